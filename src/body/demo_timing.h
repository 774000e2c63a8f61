// The simulated instrument's waits, and their time scale.
#pragma once

#include <chrono>

namespace vx {

inline constexpr std::chrono::milliseconds kDemoFrameTime{300};
inline constexpr std::chrono::milliseconds kDemoZeroCalStepTime{5000};

// VX_DEMO_TIME_SCALE (a positive number, default 1) multiplies every wait
// of the demo instrument: 0.01 makes a 5-second step take 50 ms.
double demoTimeScale();
std::chrono::milliseconds demoDelay(std::chrono::milliseconds nominal);

}  // namespace vx
