// The pictures' parts: round colour-bar ticks, points that are not finite,
// a result without a valid point, the wavelength labels and single-channel
// results.
#include "picture_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "pictures.h"
#include "result_data.h"
#include "tool_test_support.h"

namespace {

using vxtest::plane;

using vxtest::countColour;

constexpr double kMantissas[] = {1.0, 2.0, 2.5, 5.0, 10.0};

TEST(ColourBarTicks, AreRoundValuesInsideTheRange) {
    struct Case {
        double lo, hi;
    };
    const Case cases[] = {{0.0, 1.0},        {5683.21, 6120.77}, {-3.7, 12.2},
                          {0.00123, 0.0041}, {1e-6, 1e9},        {181969.0, 181969.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + " to " + std::to_string(c.hi));
        const std::vector<double> t = vxhost::roundTicks(c.lo, c.hi, 6);
        ASSERT_GE(t.size(), 3u);
        EXPECT_LE(t.size(), 12u);
        const double step = t[1] - t[0];
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        const bool round = std::any_of(std::begin(kMantissas), std::end(kMantissas), [&](double m) {
            return std::fabs(mantissa / m - 1) < 1e-6;
        });
        EXPECT_TRUE(round) << step;
        for (double v : t) {
            EXPECT_GE(v, c.lo - 1e-9 * (c.hi - c.lo));
            EXPECT_LE(v, c.hi + 1e-9 * (c.hi - c.lo));
            const double k = v / step;
            EXPECT_NEAR(k, std::round(k), 1e-6 * std::max(1.0, std::fabs(k))) << v;
        }
    }
    EXPECT_EQ(vxhost::roundTicks(0.0, 1.0, 6), (std::vector<double>{0.0, 0.2, 0.4, 0.6, 0.8, 1.0}));
    // Nothing to divide: the ends themselves.
    EXPECT_EQ(vxhost::roundTicks(3.0, 3.0).size(), 2u);
    EXPECT_EQ(vxhost::roundTicks(0.0, std::numeric_limits<double>::infinity()).size(), 2u);
}

TEST(LuminancePicture, NotFiniteAndNoValidPoints) {
    vxtest::ScratchFolder dir("picture-parts");
    constexpr std::size_t kPointPixels = 180 * 180;  // 4 x 4 points at 180 pixels each
    std::vector<float> values(16);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 10.0f + static_cast<float>(i);
    const vxhost::ResultPlanes plain = plane(4, 4, values);
    values[3] = std::numeric_limits<float>::quiet_NaN();
    values[9] = std::numeric_limits<float>::infinity();
    const vxhost::ResultPlanes damaged = plane(4, 4, values);
    std::string error;
    const auto a = dir.path() / "plain.png", b = dir.path() / "damaged.png";
    ASSERT_TRUE(vxhost::writeLuminancePicture(a, plain, vxhost::computeStatistics(plain), error));
    ASSERT_TRUE(
        vxhost::writeLuminancePicture(b, damaged, vxhost::computeStatistics(damaged), error));
    const vxhost::Rgb notFinite = vxhost::kNotFiniteColour;
    // Both carry the legend's swatch; the damaged one its two points too.
    EXPECT_GT(countColour(a, notFinite), 0u);
    EXPECT_EQ(countColour(b, notFinite) - countColour(a, notFinite), 2 * kPointPixels);

    // No valid point: no colour scale (its top colour nowhere), no figures.
    const vxhost::ResultPlanes dark = plane(4, 4, std::vector<float>(16, VX_UNDER_LEVEL_MARK));
    const vxhost::Statistics s = vxhost::computeStatistics(dark);
    EXPECT_FALSE(s.meanY.has_value());
    const auto c = dir.path() / "dark.png";
    ASSERT_TRUE(vxhost::writeLuminancePicture(c, dark, s, error));
    const vxhost::Rgb top = vxhost::falseColour(1.0);
    EXPECT_GT(countColour(a, top), 0u);
    EXPECT_EQ(countColour(c, top), 0u);
}

TEST(ChromaticityDiagram, WavelengthLabelsClearTheAxisLabels) {
    for (const auto plane :
         {vxhost::ChromaticityPlane::Xy1931, vxhost::ChromaticityPlane::UvPrime1976}) {
        const auto labels = vxhost::wavelengthLabels(plane);
        const auto axes = vxhost::axisLabelBoxes(plane);
        EXPECT_EQ(labels.size(), 13u);
        for (const auto& l : labels) {
            for (const auto& a : axes) EXPECT_FALSE(l.box.overlaps(a)) << l.nanometres;
            for (const auto& o : labels)
                if (o.nanometres != l.nanometres) {
                    EXPECT_FALSE(l.box.overlaps(o.box)) << l.nanometres << " " << o.nanometres;
                }
        }
    }
}

TEST(ChromaticityDiagram, OnlyWhenTheResultHasChromaticity) {
    using nlohmann::json;
    EXPECT_TRUE(vxhost::hasChromaticity(json{{"settings", {{"yOnlyMode", 0}}}}));
    EXPECT_FALSE(vxhost::hasChromaticity(json{{"settings", {{"yOnlyMode", 1}}}}));
    // A summary that does not say: drawn as before.
    EXPECT_TRUE(vxhost::hasChromaticity(json::object()));
    EXPECT_TRUE(vxhost::hasChromaticity(json{{"settings", "?"}}));
}

}  // namespace

namespace {

// The largest change of slope along a row of the red channel: a kink is a
// seam to the eye.
double largestKink(const std::vector<vxhost::Rgb>& f, int w, int y) {
    double k = 0.0;
    for (int x = 1; x + 1 < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        k = std::max(k, std::fabs(f[i + 1].r - 2 * f[i].r + f[i - 1].r));
    }
    return k;
}

TEST(ChromaticityDiagram, ColourFillIsSmoothedAcrossKinks) {
    constexpr int w = 200, h = 20;
    std::vector<vxhost::Rgb> field(static_cast<std::size_t>(w) * h);
    // A ramp that turns at x = 100, as a channel does where it reaches zero.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            field[static_cast<std::size_t>(y) * w + x] = {std::max(0.0, (x - 100) / 100.0), 0.5,
                                                          0.5};
    const double before = largestKink(field, w, h / 2);
    vxhost::smoothColours(field, w, h, 12);
    EXPECT_LT(largestKink(field, w, h / 2), before / 10);
    // Far from the kink the ramp is left as it was.
    EXPECT_NEAR(field[static_cast<std::size_t>(h / 2) * w + 160].r, 0.6, 1e-9);
    EXPECT_NEAR(field[static_cast<std::size_t>(h / 2) * w + 40].r, 0.0, 1e-9);
}

// The smoothing as a whole field: every row, then every column, twice, each
// box repeating the edge colour.  The row-at-a-time form must give these
// colours to the bit.
void referenceBox(vxhost::Rgb* first, std::ptrdiff_t step, int n, int radius) {
    const std::vector<vxhost::Rgb> line = [&] {
        std::vector<vxhost::Rgb> l(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) l[static_cast<std::size_t>(i)] = first[i * step];
        return l;
    }();
    auto at = [&](int i) -> const vxhost::Rgb& {
        return line[static_cast<std::size_t>(std::clamp(i, 0, n - 1))];
    };
    vxhost::Rgb sum{0, 0, 0};
    for (int i = -radius; i <= radius; ++i) {
        sum.r += at(i).r;
        sum.g += at(i).g;
        sum.b += at(i).b;
    }
    const double scale = 1.0 / (2 * radius + 1);
    for (int i = 0; i < n; ++i) {
        first[i * step] = {sum.r * scale, sum.g * scale, sum.b * scale};
        sum.r += at(i + radius + 1).r - at(i - radius).r;
        sum.g += at(i + radius + 1).g - at(i - radius).g;
        sum.b += at(i + radius + 1).b - at(i - radius).b;
    }
}

std::vector<vxhost::Rgb> referenceSmoothing(std::vector<vxhost::Rgb> f, int w, int h, int radius) {
    if (radius < 1) return f;
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            referenceBox(f.data() + static_cast<std::ptrdiff_t>(y) * w, 1, w, radius);
        for (int x = 0; x < w; ++x) referenceBox(f.data() + x, w, h, radius);
    }
    return f;
}

// Colours with no pattern a sum could hide a mistake in.
std::vector<vxhost::Rgb> noiseField(int w, int h) {
    std::vector<vxhost::Rgb> f(static_cast<std::size_t>(w) * h);
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
    };
    for (vxhost::Rgb& c : f) c = {next(), next(), next()};
    return f;
}

TEST(ChromaticityDiagram, RowAtATimeSmoothingIsTheWholeFieldSmoothingToTheBit) {
    struct Case {
        int w, h, radius;
    };
    // Fields taller and shorter than the box, one row or column, a box
    // wider than the field, no box at all, and the diagram's own.
    const Case cases[] = {{40, 60, 12}, {40, 25, 12}, {40, 26, 12},  {40, 27, 12},
                          {7, 5, 12},   {1, 30, 3},   {30, 1, 3},    {1, 1, 2},
                          {9, 9, 1},    {12, 8, 0},   {730, 840, 12}};
    for (const Case& c : cases) {
        const std::vector<vxhost::Rgb> field = noiseField(c.w, c.h);
        const std::vector<vxhost::Rgb> want = referenceSmoothing(field, c.w, c.h, c.radius);
        std::vector<vxhost::Rgb> got(field.size(), vxhost::Rgb{-1, -1, -1});
        int sourced = 0, sunk = 0;
        bool inOrder = true;
        vxhost::smoothColourRows(
            c.w, c.h, c.radius,
            [&](int y, vxhost::Rgb* row) {
                inOrder = inOrder && y == sourced++;
                std::copy_n(field.data() + static_cast<std::size_t>(y) * c.w, c.w, row);
            },
            [&](int y, const vxhost::Rgb* row) {
                inOrder = inOrder && y == sunk++;
                std::copy_n(row, c.w, got.data() + static_cast<std::size_t>(y) * c.w);
            });
        const std::string name = std::to_string(c.w) + " x " + std::to_string(c.h) + " radius " +
                                 std::to_string(c.radius);
        EXPECT_TRUE(inOrder) << name;
        EXPECT_EQ(sourced, c.h) << name;
        EXPECT_EQ(sunk, c.h) << name;
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(vxhost::Rgb)), 0)
            << name;
        // The whole-field call is the same smoothing.
        std::vector<vxhost::Rgb> inPlace = field;
        vxhost::smoothColours(inPlace, c.w, c.h, c.radius);
        EXPECT_EQ(std::memcmp(inPlace.data(), want.data(), want.size() * sizeof(vxhost::Rgb)), 0)
            << name;
    }
}

}  // namespace
