#include "body/demo_timing.h"

#include <cmath>
#include <cstdlib>

namespace vx {

double demoTimeScale() {
    const char* text = std::getenv("VX_DEMO_TIME_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    if (end == text || !std::isfinite(scale) || scale < 0.0) return 1.0;
    return scale;
}

std::chrono::milliseconds demoDelay(std::chrono::milliseconds nominal) {
    const double ms = static_cast<double>(nominal.count()) * demoTimeScale();
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(ms)));
}

}  // namespace vx
