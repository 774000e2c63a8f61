// One simulated instrument: the state its commands set and report, and the
// command set it answers (one command text in, one reply out).  The library
// around it (usb_simulator.cpp) adds handles, exchanges, faults and images.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "instrument_model.h"

namespace vx::sim::usb {

using Clock = std::chrono::steady_clock;

inline constexpr int32_t kDefaultShutterUs = 16667;
inline constexpr int32_t kDefaultAreaEnd = 979;
inline constexpr int32_t kFinderSide = 500;
inline constexpr int32_t kMotors = 2;
inline constexpr int32_t kMotorRegisters = 7;
inline constexpr int32_t kMotorValueMax = 255;

// The exposure a measurement ("MES,0") or a finder capture ("MVF") took.
struct Capture {
    bool taken = false;
    int32_t wheel = 0, nd = 0, shutter = kDefaultShutterUs, gain = 0, averaging = 1;
    uint64_t seed = 1;
    float temperature = kReferenceTemperature;
};

// What injected faults change in a reply's contents.
struct ReplyOverrides {
    bool busy = false;    // GMS answers busy
    bool serial = false;  // gci carries serialValue
    int64_t serialValue = 0;
};

// What a command needs of the library around the instrument.
struct CommandContext {
    double timeScale = 1.0;
    uint64_t seed = 1;
    uint64_t& measurementNumber;  // counts measurements; seeds their noise
    int64_t& measurements;        // the library's counter of accepted "MES,0"
};

struct InstrumentState {
    int64_t serial = 0;
    int32_t averaging = 1, fb = 0, cd = 0, shutter = kDefaultShutterUs, gain = 0, scf = 0;
    std::array<int32_t, 4> area{0, 0, kDefaultAreaEnd, kDefaultAreaEnd};
    int32_t colourWheel = 0, ndWheel = 0;
    int32_t motorRegisters[kMotors][kMotorRegisters][3] = {};
    int32_t motorControl[kMotors][2] = {};
    Clock::time_point busyUntil{};
    Capture measurement, finder;
    float temperature = kReferenceTemperature;

    // Executes one command text (without CR LF); the reply without CR LF:
    // the mnemonic and a two-digit status, then the values.
    std::string execute(std::string_view text, const ReplyOverrides& overrides,
                        CommandContext& context);
    // The exposure as it stands, with the noise seed given.
    Capture capture(uint64_t seed) const;
    // How long a measurement runs: shutter time x averaging count, scaled.
    Clock::duration exposureTime(double timeScale) const;
};

// Two digits at least, as a reply's status field prints them.
std::string twoDigits(int32_t v);

}  // namespace vx::sim::usb
