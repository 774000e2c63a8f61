// The fault syntax of VX_SIM_FAULTS.
#include <charconv>
#include <string>

#include "usb_simulator.h"

namespace vx::sim::usb {
namespace {

// One accepted action word: whether it may carry "=N" and the value it gets when it does not.
struct ActionName {
    const char* name;
    FaultAction action;
    bool takesValue;
    int32_t defaultValue;
};

constexpr ActionName kActions[] = {
    {"fail", FaultAction::Fail, true, kStatusFailed},
    {"timeout", FaultAction::Timeout, false, 0},
    {"status", FaultAction::Status, true, 0},
    {"nocr", FaultAction::NoCR, false, 0},
    {"garbage", FaultAction::Garbage, false, 0},
    {"leadcr", FaultAction::LeadingCR, false, 0},
    {"busy", FaultAction::Busy, false, 0},
    {"serial", FaultAction::Serial, true, 0},
    {"stuck", FaultAction::Stuck, false, 0},
    {"unplug", FaultAction::Unplug, false, 0},
};

// Strips spaces and tabs from both ends only.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole text must be an integer within lo..hi inclusive; trailing characters, overflow or an
// out-of-range value fail without touching out.
bool toInt(std::string_view s, int64_t lo, int64_t hi, int32_t& out) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Parses TARGET:ACTION[=N][@K[+]]: "MES:fail@2+" gives target "MES", action Fail with value
// kStatusFailed, from 2 and onwards true. Without @, from is 1 and onwards true; "@K" without '+'
// sets onwards false.
bool parseOne(std::string_view item, Fault& f, std::string& error) {
    const std::string quoted = "'" + std::string(item) + "'";
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        error = "fault " + quoted + ": expected TARGET:ACTION";
        return false;
    }
    f.target = std::string(trim(item.substr(0, colon)));
    std::string_view rest = item.substr(colon + 1);
    f.from = 1;
    f.onwards = true;
    // The @ part is cut off before the action is read, so it may follow "=N"; an empty count after
    // @ fails in toInt.
    if (const std::size_t at = rest.find('@'); at != std::string_view::npos) {
        std::string_view when = rest.substr(at + 1);
        rest = rest.substr(0, at);
        f.onwards = !when.empty() && when.back() == '+';
        if (f.onwards) when.remove_suffix(1);
        if (!toInt(when, 1, INT32_MAX, f.from)) {
            error = "fault " + quoted +
                    ": after @ give a call number from 1 on, optionally followed by +";
            return false;
        }
    }
    std::string_view value;
    const std::size_t eq = rest.find('=');
    const bool hasValue = eq != std::string_view::npos;
    if (hasValue) value = rest.substr(eq + 1);
    const std::string_view name = rest.substr(0, eq);
    for (const ActionName& a : kActions) {
        if (name != a.name) continue;
        f.action = a.action;
        // The default is set first so an action without "=N" still carries a defined value.
        f.value = a.defaultValue;
        if (hasValue && !a.takesValue) {
            error = "fault " + quoted + ": " + a.name + " takes no value";
            return false;
        }
        // Only serial takes values from 0 to INT32_MAX; the other valued actions are limited to
        // the signed 16-bit range.
        const bool wide = a.action == FaultAction::Serial;
        if (hasValue &&
            !toInt(value, wide ? 0 : INT16_MIN, wide ? INT32_MAX : INT16_MAX, f.value)) {
            error = "fault " + quoted + ": the value must be a whole number" +
                    (wide ? " from 0 on" : " from -32768 to 32767");
            return false;
        }
        // serial must carry an explicit value, unlike fail and status, which fall back to their
        // defaults.
        if (a.action == FaultAction::Serial && !hasValue) {
            error = "fault " + quoted + ": serial needs a number (serial=N)";
            return false;
        }
        return true;
    }
    error = "fault " + quoted +
            ": unknown action (fail, timeout, status, nocr, garbage, leadcr, busy, serial, stuck, "
            "unplug)";
    return false;
}

}  // namespace

// Items are separated by ';', trimmed, and empty ones skipped, so "a:fail; ;b:busy;" gives two
// faults. faults is replaced only when every item parses; on the first bad item error is set and
// faults keeps its old contents.
bool parseFaults(std::string_view text, std::vector<Fault>& faults, std::string& error) {
    std::vector<Fault> parsed;
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view item = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (item.empty()) continue;
        Fault f;
        if (!parseOne(item, f, error)) return false;
        parsed.push_back(std::move(f));
    }
    faults = std::move(parsed);
    return true;
}

}  // namespace vx::sim::usb
