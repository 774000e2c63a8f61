/*
 * Turns an environment variable into a factor for the demo's waits: parseDemoTimeScale checks the
 * text, demoTimeScale reads the variable on every call and falls back to 1 when it is unset, empty
 * or refused, and demoDelay multiplies a nominal wait by that factor.
 */
#include "body/demo_timing.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/notify.h"

namespace vx {

std::optional<double> parseDemoTimeScale(std::string_view text, std::string& why) {
    why.clear();
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    const double scale = copy.empty() ? 0.0 : std::strtod(begin, &end);
    // strtod would skip leading spaces and stop at junk, so both are refused here: " 2" and "2x"
    // are not numbers, while "inf" parses and then fails the finite check.
    if (copy.empty() || end == begin || *end != '\0' ||
        std::isspace(static_cast<unsigned char>(*begin))) {
        why = "is not a number";
    } else if (!std::isfinite(scale)) {
        why = "is not a finite number";
    } else if (scale < 0.0 || scale > kDemoTimeScaleMax) {
        why = "is outside 0 to " + std::to_string(static_cast<int>(kDemoTimeScaleMax));
    }
    if (!why.empty()) return std::nullopt;
    return scale;
}

double demoTimeScale() {
    const char* text = std::getenv(kDemoTimeScaleVariable);
    if (text == nullptr || *text == '\0') return 1.0;
    std::string why;
    if (const auto scale = parseDemoTimeScale(text, why)) return *scale;
    // Told once for each refused value, not at every wait.
    static std::mutex mutex;
    static std::string lastRefused;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only the last refused text is remembered, so alternating between two bad values notifies
        // again at each change.
        if (lastRefused == text) return 1.0;
        lastRefused = text;
    }
    notifyUser(std::string(kDemoTimeScaleVariable) + "=\"" + text + "\" " + why +
               " and is ignored: the demo runs at its normal speed (scale 1)");
    return 1.0;
}

std::chrono::milliseconds demoDelay(std::chrono::milliseconds nominal) {
    const double ms = static_cast<double>(nominal.count()) * demoTimeScale();
    // Rounds to the nearest millisecond: 3 ms at scale 0.5 becomes 2 ms.
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(ms)));
}

}  // namespace vx
