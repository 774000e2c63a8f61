// The simulated instrument's waits, and their time scale.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

inline constexpr std::chrono::milliseconds kDemoFrameTime{300};
inline constexpr std::chrono::milliseconds kDemoZeroCalStepTime{5000};

inline constexpr const char* kDemoTimeScaleVariable = "VX_DEMO_TIME_SCALE";
// The slowest the demo may be made: a 5-second step then takes 50 seconds
// (a cancel still ends every wait at once).
inline constexpr double kDemoTimeScaleMax = 10.0;

// VX_DEMO_TIME_SCALE (a number from 0 to 10, default 1) multiplies every
// wait of the demo instrument: 0.01 makes a 5-second step take 50 ms.  A
// value that is not such a number is refused with a message to the user and
// the scale stays 1.
double demoTimeScale();
std::chrono::milliseconds demoDelay(std::chrono::milliseconds nominal);

// The scale written in text: the whole text one finite number from 0 to 10;
// else nothing, and why says what is wrong.
std::optional<double> parseDemoTimeScale(std::string_view text, std::string& why);

}  // namespace vx
