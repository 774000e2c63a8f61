/*
 * Answers one command text at a time for a simulated instrument. execute splits the text into a
 * mnemonic and comma-separated integers, matches them against the command set with exact argument
 * counts and ranges, updates InstrumentState and builds the reply. A measurement snapshots the
 * current settings into a Capture seeded from the CommandContext and sets a busy deadline, which
 * the status query reports. The calibration query returns a fixed-layout text built around a
 * serial number.
 */
#include "simulated_instrument.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "usb_simulator.h"

namespace vx::sim::usb {
namespace {

// Instrument limits.
constexpr int32_t kMaxAveraging = 999;
constexpr int32_t kMaxAreaBound = 999;
// Shutter times are accepted from 1 up to this many; exposureTime reads them as microseconds.
constexpr int32_t kMaxShutterUs = 9999999;
constexpr int32_t kColourWheelPositions = 5;
// Upper bound for SFB, SCD, SCF and the second smc argument.
constexpr int32_t kDigitMax = 9;

// The calibration-information text.
constexpr std::size_t kCalibTextLength = 1010;
// Fixed layout of the calibration text: the identifier from 0, the serial at 16..31, a date at
// 32..47, two flag characters at 48..49 and five more dates at 50..129; every other position up to
// 1010 stays '0'.
constexpr std::size_t kCalibSerialPos = 16, kCalibSerialLength = 16;
constexpr std::size_t kCalibDate0Pos = 32, kCalibFlagsPos = 48, kCalibDate1Pos = 50;
constexpr std::size_t kCalibDateLength = 16, kCalibLaterDates = 5;
constexpr const char* kCalibId = "SIMULATED-000001";
constexpr const char* kCalibDate = "2005/06/17-12:34";
constexpr const char* kCalibFlags = "AC";

}  // namespace

// Zero-pads to two digits without truncating: 5 gives "05", 123 gives "123".
std::string twoDigits(int32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

namespace {

// Splits on commas into whole int32 numbers; an empty piece (as in "1,,2"), a leading '+', any
// other non-digit or an out-of-range number fails the list, though values already pushed stay in
// args.
bool parseArgs(std::string_view text, std::vector<int32_t>& args) {
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view a = text.substr(0, comma);
        int32_t v = 0;
        const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
        if (a.empty() || ec != std::errc() || end != a.data() + a.size()) return false;
        args.push_back(v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return true;
}

}  // namespace

Capture InstrumentState::capture(uint64_t seed) const {
    Capture c;
    c.taken = true;
    c.wheel = colourWheel;
    c.nd = ndWheel;
    c.shutter = shutter;
    c.gain = gain;
    c.averaging = averaging;
    c.seed = seed;
    c.temperature = temperature;
    return c;
}

Clock::duration InstrumentState::exposureTime(double timeScale) const {
    // Shutter x averaging x timeScale microseconds, clamped at 0 and truncated: 16667 with
    // averaging 3 and scale 1 gives 50001 us, and a scale of 0 ends every measurement at once.
    const double us = static_cast<double>(shutter) * averaging * timeScale;
    return std::chrono::microseconds(static_cast<int64_t>(std::max(0.0, us)));
}

std::string InstrumentState::execute(std::string_view text, const ReplyOverrides& hits,
                                     CommandContext& context) {
    InstrumentState& in = *this;
    const std::size_t comma = text.find(',');
    const std::string mnemonic(text.substr(0, comma));
    std::vector<int32_t> a;
    // Text without a comma has no arguments; "MES,0" gives mnemonic "MES" and arguments {0}.
    const bool argsOk = comma == std::string_view::npos || parseArgs(text.substr(comma + 1), a);
    auto reply = [&mnemonic](int32_t status, const std::string& values = {}) {
        return mnemonic + twoDigits(status) + values;
    };
    auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    auto value = [](int32_t v) { return "," + std::to_string(v); };
    const std::size_t n = a.size();
    // Mnemonics must be 1 to 3 visible ASCII characters; anything else is answered with ERR and
    // the unknown-command status instead of an echo.
    const bool printable =
        !mnemonic.empty() && mnemonic.size() <= 3 &&
        std::all_of(mnemonic.begin(), mnemonic.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (!printable) return "ERR" + twoDigits(kReplyUnknownCommand);
    // Unparsable arguments are refused before the mnemonic is looked up, so even an unknown
    // mnemonic then gets the bad-parameter status.
    if (!argsOk) return reply(kReplyBadParameter);
    const auto now = Clock::now();

    // Each branch fires only on its exact argument count and range; any mismatch falls through to
    // the known-mnemonic check at the end.
    if (mnemonic == "SAT" && n == 1 && within(a[0], 1, kMaxAveraging)) {
        in.averaging = a[0];
        return reply(kReplyOk);
    }
    if (mnemonic == "GAT" && n == 0) return reply(kReplyOk, value(in.averaging));
    if (mnemonic == "SFB" && n == 1 && within(a[0], 0, kDigitMax)) {
        in.fb = a[0];
        return reply(kReplyOk);
    }
    if (mnemonic == "GFB" && n == 0) return reply(kReplyOk, value(in.fb));
    if (mnemonic == "SEA" && n == 4 &&
        std::all_of(a.begin(), a.end(), [&](int32_t v) { return within(v, 0, kMaxAreaBound); })) {
        std::copy(a.begin(), a.end(), in.area.begin());
        return reply(kReplyOk);
    }
    if (mnemonic == "GEA" && n == 0) {
        char b[64];
        // Bounds print zero-padded to three digits, so the default area gives ",000,000,979,979".
        std::snprintf(b, sizeof b, ",%03d,%03d,%03d,%03d", in.area[0], in.area[1], in.area[2],
                      in.area[3]);
        return reply(kReplyOk, b);
    }
    if (mnemonic == "SSS" && n == 1 && within(a[0], 1, kMaxShutterUs)) {
        in.shutter = a[0];
        return reply(kReplyOk);
    }
    if (mnemonic == "GSS" && n == 0) return reply(kReplyOk, value(in.shutter));
    if (mnemonic == "SAG" && n == 1 && within(a[0], 0, kGainLevels - 1)) {
        in.gain = a[0];
        return reply(kReplyOk);
    }
    if (mnemonic == "GAG" && n == 0) return reply(kReplyOk, value(in.gain));
    if (mnemonic == "SCD" && n == 1 && within(a[0], 0, kDigitMax)) {
        in.cd = a[0];
        return reply(kReplyOk);
    }
    if (mnemonic == "GCD" && n == 0) return reply(kReplyOk, value(in.cd));
    // The Capture is seeded from seed plus the running measurement number, then both counters
    // advance, so consecutive measurements get different noise; busy lasts the exposure time.
    if (mnemonic == "MES" && n == 1 && a[0] == 0) {
        in.measurement = capture(context.seed + context.measurementNumber);
        ++context.measurementNumber;
        ++context.measurements;
        in.busyUntil = now + exposureTime(context.timeScale);
        return reply(kReplyOk);
    }
    if (mnemonic == "MES" && n == 1 && a[0] == 1) {
        in.busyUntil = now;
        return reply(kReplyOk);
    }
    if (mnemonic == "MVF" && n == 0) {
        // The finder takes the seed the next measurement will get without advancing the counter,
        // and a single exposure.
        in.finder = capture(context.seed + context.measurementNumber);
        in.finder.averaging = 1;
        return reply(kReplyOk);
    }
    if (mnemonic == "GMS" && n == 0)
        return reply(hits.busy || now < in.busyUntil ? kReplyBusy : kReplyOk);
    if (mnemonic == "GXV" && n == 0)
        return reply(kReplyOk,
                     value(in.area[2] - in.area[0] + 1) + value(in.area[3] - in.area[1] + 1));
    if (mnemonic == "SCF" && n == 1 && within(a[0], 0, kDigitMax)) {
        in.scf = a[0];
        return reply(kReplyOk);
    }
    if (mnemonic == "GSN" && n == 0) return reply(kReplyOk, value(static_cast<int32_t>(in.serial)));
    if (mnemonic == "GVN" && n == 0)
        return reply(kReplyOk, std::string(",") + kFirmwareVersionText);
    if (mnemonic == "smr" && n == 5 && within(a[0], 0, kMotors - 1) &&
        within(a[1], 0, kMotorRegisters - 1) && within(a[2], 0, kMotorValueMax) &&
        within(a[3], 0, kMotorValueMax) && within(a[4], 0, kMotorValueMax)) {
        // Copies the three values a[2..4] into the slot chosen by motor a[0] and register a[1].
        std::copy(a.begin() + 2, a.end(), in.motorRegisters[a[0]][a[1]]);
        return reply(kReplyOk);
    }
    if (mnemonic == "smc" && n == 3 && within(a[0], 0, kMotors - 1) && within(a[1], 0, kDigitMax) &&
        within(a[2], 0, kMotorValueMax)) {
        in.motorControl[a[0]][0] = a[1];
        in.motorControl[a[0]][1] = a[2];
        return reply(kReplyOk);
    }
    // Argument 0 resets the colour wheel, 1 the ND wheel, to position 0.
    if (mnemonic == "FIN" && n == 1 && within(a[0], 0, 1)) {
        (a[0] == 0 ? in.colourWheel : in.ndWheel) = 0;
        return reply(kReplyOk);
    }
    if (mnemonic == "FST" && n == 2 && within(a[0], 0, 1) &&
        within(a[1], 0, a[0] == 0 ? kColourWheelPositions - 1 : kNdPositions - 1)) {
        (a[0] == 0 ? in.colourWheel : in.ndWheel) = a[1];
        return reply(kReplyOk);
    }
    if (mnemonic == "gci" && n == 0)
        return reply(kReplyOk, "," + calibrationText(hits.serial ? hits.serialValue : in.serial));
    static constexpr const char* kKnown[] = {
        "SAT", "GAT", "SFB", "GFB", "SEA", "GEA", "SSS", "GSS", "SAG", "GAG", "SCD", "GCD",
        "MES", "MVF", "GMS", "GXV", "SCF", "GSN", "GVN", "smr", "smc", "FIN", "FST", "gci"};
    // Known mnemonics with wrong arguments get bad-parameter; anything else gets unknown-command.
    const bool known =
        std::find(std::begin(kKnown), std::end(kKnown), mnemonic) != std::end(kKnown);
    return reply(known ? kReplyBadParameter : kReplyUnknownCommand);
}

std::string calibrationText(int64_t serial) {
    std::string t(kCalibTextLength, '0');
    t.replace(0, std::strlen(kCalibId), kCalibId);
    char number[32];
    // The serial is zero-padded to 16 digits and its last 16 characters kept, so 42 fills
    // positions 16..31 with "0000000000000042".
    std::snprintf(number, sizeof number, "%016lld", static_cast<long long>(serial));
    const std::string_view digits(number);
    t.replace(kCalibSerialPos, kCalibSerialLength,
              digits.substr(digits.size() - kCalibSerialLength));
    t.replace(kCalibDate0Pos, kCalibDateLength, kCalibDate);
    t.replace(kCalibFlagsPos, 2, kCalibFlags);
    for (std::size_t k = 0; k < kCalibLaterDates; ++k)
        t.replace(kCalibDate1Pos + k * kCalibDateLength, kCalibDateLength, kCalibDate);
    return t;
}

}  // namespace vx::sim::usb
