#include "picture_parts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vxhost {

std::vector<double> roundTicks(double lo, double hi, int wanted) {
    if (!(std::isfinite(lo) && std::isfinite(hi)) || !(hi > lo) || wanted < 2) return {lo, hi};
    const double raw = (hi - lo) / (wanted - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / magnitude;
    const double mantissa = f <= 1.0   ? 1.0
                            : f <= 2.0 ? 2.0
                            : f <= 2.5 ? 2.5
                            : f <= 5.0 ? 5.0
                                       : 10.0;
    const double step = mantissa * magnitude;
    // k * mantissa is exact; dividing by a whole power of ten keeps 0.6 from
    // becoming 0.6000000000000001.
    const double divisor = magnitude < 1.0 ? std::round(1.0 / magnitude) : 0.0;
    auto value = [&](double k) {
        return divisor > 0.0 ? k * mantissa / divisor : k * mantissa * magnitude;
    };
    std::vector<double> ticks;
    for (double k = std::ceil(lo / step) - 1.0;; k += 1.0) {
        double v = value(k);
        if (v < lo - step * 1e-9) continue;
        if (v > hi + step * 1e-9) break;
        if (std::fabs(v) < step * 1e-9) v = 0.0;  // no "-0"
        ticks.push_back(v);
        if (ticks.size() > static_cast<std::size_t>(4 * wanted)) break;
    }
    if (ticks.size() < 2) return {lo, hi};
    return ticks;
}

namespace {

// One box pass along a line of n colours, count apart; edges repeat the end.
void boxLine(Rgb* first, std::ptrdiff_t count, std::ptrdiff_t n, int radius,
             std::vector<Rgb>& tmp) {
    tmp.resize(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) tmp[static_cast<std::size_t>(i)] = first[i * count];
    auto at = [&](std::ptrdiff_t i) -> const Rgb& {
        return tmp[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, n - 1))];
    };
    Rgb sum{0, 0, 0};
    for (std::ptrdiff_t i = -radius; i <= radius; ++i) {
        sum.r += at(i).r;
        sum.g += at(i).g;
        sum.b += at(i).b;
    }
    const double scale = 1.0 / (2 * radius + 1);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        first[i * count] = {sum.r * scale, sum.g * scale, sum.b * scale};
        const Rgb& out = at(i - radius);
        const Rgb& in = at(i + radius + 1);
        sum.r += in.r - out.r;
        sum.g += in.g - out.g;
        sum.b += in.b - out.b;
    }
}

}  // namespace

void smoothColours(std::vector<Rgb>& field, int width, int height, int radius) {
    if (radius < 1 || width < 1 || height < 1 ||
        field.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return;
    std::vector<Rgb> tmp;
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < height; ++y)
            boxLine(field.data() + static_cast<std::ptrdiff_t>(y) * width, 1, width, radius, tmp);
        for (int x = 0; x < width; ++x) boxLine(field.data() + x, width, height, radius, tmp);
    }
}

bool hasChromaticity(const nlohmann::json& summary) {
    const nlohmann::json* settings =
        summary.is_object() && summary.contains("settings") ? &summary["settings"] : nullptr;
    if (settings == nullptr || !settings->is_object() || !settings->contains("yOnlyMode"))
        return true;
    const nlohmann::json& y = (*settings)["yOnlyMode"];
    return !(y.is_number_integer() && y.get<int64_t>() != 0);
}

}  // namespace vxhost
