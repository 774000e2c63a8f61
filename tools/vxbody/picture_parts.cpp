#include "picture_parts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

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

// One box pass down the columns of a field whose rows arrive one at a time
// from the stage above: the same sums, in the same order, as boxLine along
// each column, with only the rows the box reaches held in a ring.
class ColumnBox {
public:
    ColumnBox(int width, int height, int radius, std::function<void(Rgb*)> above)
        : width_(static_cast<std::size_t>(width)),
          height_(height),
          radius_(radius),
          ringRows_(2 * radius + 2),
          ring_(width_ * static_cast<std::size_t>(ringRows_)),
          sums_(width_),
          above_(std::move(above)) {}

    // Row next_ of the pass into out (width colours).
    void next(Rgb* out) {
        if (next_ == 0)
            for (int i = -radius_; i <= radius_; ++i) {
                const Rgb* in = row(i);
                for (std::size_t x = 0; x < width_; ++x) {
                    sums_[x].r += in[x].r;
                    sums_[x].g += in[x].g;
                    sums_[x].b += in[x].b;
                }
            }
        const double scale = 1.0 / (2 * radius_ + 1);
        for (std::size_t x = 0; x < width_; ++x)
            out[x] = {sums_[x].r * scale, sums_[x].g * scale, sums_[x].b * scale};
        // The row leaving the box is still in the ring when the row entering
        // it is fetched: the ring holds one row more than the box.
        const Rgb* leaving = row(next_ - radius_);
        const Rgb* entering = row(next_ + radius_ + 1);
        for (std::size_t x = 0; x < width_; ++x) {
            sums_[x].r += entering[x].r - leaving[x].r;
            sums_[x].g += entering[x].g - leaving[x].g;
            sums_[x].b += entering[x].b - leaving[x].b;
        }
        ++next_;
    }

private:
    // Row i of the stage above (the edge row beyond either end), fetched
    // when first needed.
    const Rgb* row(int i) {
        i = std::clamp(i, 0, height_ - 1);
        while (fetched_ <= i) {
            above_(slot(fetched_));
            ++fetched_;
        }
        return slot(i);
    }
    Rgb* slot(int i) { return ring_.data() + static_cast<std::size_t>(i % ringRows_) * width_; }

    std::size_t width_;
    int height_, radius_, ringRows_;
    std::vector<Rgb> ring_, sums_;
    std::function<void(Rgb*)> above_;
    int fetched_ = 0, next_ = 0;
};

}  // namespace

void smoothColourRows(int width, int height, int radius,
                      const std::function<void(int, Rgb*)>& source,
                      const std::function<void(int, const Rgb*)>& sink) {
    if (width < 1 || height < 1) return;
    std::vector<Rgb> line(static_cast<std::size_t>(width));
    if (radius < 1) {
        for (int y = 0; y < height; ++y) {
            source(y, line.data());
            sink(y, line.data());
        }
        return;
    }
    // Along the rows, down the columns, along the rows, down the columns.
    std::vector<Rgb> tmp;
    int sourced = 0;
    ColumnBox first(width, height, radius, [&](Rgb* row) {
        source(sourced++, row);
        boxLine(row, 1, width, radius, tmp);
    });
    ColumnBox second(width, height, radius, [&](Rgb* row) {
        first.next(row);
        boxLine(row, 1, width, radius, tmp);
    });
    for (int y = 0; y < height; ++y) {
        second.next(line.data());
        sink(y, line.data());
    }
}

void smoothColours(std::vector<Rgb>& field, int width, int height, int radius) {
    if (radius < 1 || width < 1 || height < 1 ||
        field.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return;
    const auto w = static_cast<std::size_t>(width);
    // Row y is read before row y comes back smoothed: the box reaches no
    // further up than the rows already handed out.
    smoothColourRows(
        width, height, radius,
        [&](int y, Rgb* row) {
            std::copy_n(field.data() + static_cast<std::size_t>(y) * w, w, row);
        },
        [&](int y, const Rgb* row) {
            std::copy_n(row, w, field.data() + static_cast<std::size_t>(y) * w);
        });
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
