/*
 * Checks the figures computed over result planes, the copying of a measurement data set into
 * planes, and the luminance and chromaticity pictures drawn from them. Most cases build a result
 * with plane(), which puts the same values in X, Y and Z. Every unmarked point therefore has
 * chromaticity x = y = 1/3 unless a plane is changed afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "pictures.h"
#include "result_data.h"
#include "tool_test_support.h"

namespace {

// Marker values, not levels: points holding them are counted, but they are kept out of the means,
// the minimum and the maximum.
constexpr float kDark = VX_UNDER_LEVEL_MARK;
constexpr float kSaturated = VX_OVER_LEVEL_MARK;

using vxtest::plane;

TEST(Statistics, MarkerPointsAreCountedButLeftOut) {
    // Markers stand in all three planes; a point counts as a marker as soon
    // as one of its values is one.
    vxhost::ResultPlanes r = plane(3, 2, {10.0f, kDark, 40.0f, kSaturated, 20.0f, 30.0f});
    r.Z[4] = kDark;  // X, Y fine, Z marked: the point is too dark
    r.X[2] = 80.0f;  // chromaticity of this point: x = 0.5, y = 0.25
    const vxhost::Statistics s = vxhost::computeStatistics(r);
    EXPECT_EQ(s.points, 6u);
    // The valid points are 0, 2 and 5 (Y 10, 40 and 30). Points 1 and 4 are too dark and point 3
    // is saturated.
    EXPECT_EQ(s.valid, 3u);
    EXPECT_EQ(s.tooDark, 2u);
    EXPECT_EQ(s.saturated, 1u);
    EXPECT_DOUBLE_EQ(*s.meanY, (10.0 + 40.0 + 30.0) / 3.0);
    EXPECT_DOUBLE_EQ(*s.minY, 10.0);
    EXPECT_DOUBLE_EQ(*s.maxY, 40.0);
    // Uniformity is the minimum over the maximum of the valid Y values: 10 / 40 = 0.25.
    EXPECT_DOUBLE_EQ(*s.uniformity, 0.25);
    EXPECT_EQ(s.chromaticityPoints, 3u);
    // Point 2 has X 80, Y 40 and Z 40, so x = 80 / 160 = 0.5. Points 0 and 5 keep 1/3.
    EXPECT_NEAR(*s.meanX, (1.0 / 3 + 0.5 + 1.0 / 3) / 3.0, 1e-12);
    EXPECT_NEAR(*s.meanSmallY, (1.0 / 3 + 0.25 + 1.0 / 3) / 3.0, 1e-12);
}

TEST(Statistics, NothingValidLeavesTheFiguresOpen) {
    // A NaN is counted as not finite, not as too dark. With no valid point, every optional figure
    // stays empty.
    const vxhost::Statistics s =
        vxhost::computeStatistics(plane(2, 1, {kDark, std::numeric_limits<float>::quiet_NaN()}));
    EXPECT_EQ(s.valid, 0u);
    EXPECT_EQ(s.tooDark, 1u);
    EXPECT_EQ(s.notFinite, 1u);
    EXPECT_FALSE(s.meanY);
    EXPECT_FALSE(s.uniformity);
    EXPECT_FALSE(s.meanX);
}

TEST(Statistics, BlackPointsHaveLuminanceButNoChromaticity) {
    // Zero in all planes is a valid luminance. But x = X / (X + Y + Z) has no value when the sum
    // is zero, so these points add no chromaticity.
    const vxhost::Statistics s = vxhost::computeStatistics(plane(2, 1, {0.0f, 0.0f}));
    EXPECT_EQ(s.valid, 2u);
    EXPECT_DOUBLE_EQ(*s.maxY, 0.0);
    EXPECT_FALSE(s.uniformity);  // no minimum over a zero maximum
    EXPECT_EQ(s.chromaticityPoints, 0u);
    EXPECT_FALSE(s.meanX);
}

TEST(ResultCopy, RefusesSizesThatDoNotFitThePlanes) {
    // One data set is reused and only its sizes change. A zero or negative side, or 1001 x 1000
    // points, gives an empty result, and so does a null data set. Sizes of 1000 x 1000 and 3 x 2
    // are copied with one Y value per point.
    auto data = std::make_unique<sMesDataSet>();
    for (auto [x, y, ok] :
         {std::tuple{0, 5, false}, std::tuple{-1, 5, false}, std::tuple{1001, 1000, false},
          std::tuple{1000, 1000, true}, std::tuple{3, 2, true}}) {
        data->sizeX = x;
        data->sizeY = y;
        const vxhost::ResultPlanes r = vxhost::copyResult(data.get());
        EXPECT_EQ(!r.empty(), ok) << x << " x " << y;
        if (ok) {
            EXPECT_EQ(r.Y.size(), static_cast<std::size_t>(x) * y);
        }
    }
    EXPECT_TRUE(vxhost::copyResult(nullptr).empty());
}

using vxtest::countColour;

TEST(Pictures, MarkerPointsGetTheirOwnColour) {
    vxtest::ScratchFolder dir("pictures");
    // 4 x 4 points drawn at 180 x 180 pixels each.
    constexpr std::size_t kPointPixels = 180 * 180;
    std::vector<float> values(16);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 10.0f + static_cast<float>(i);
    const vxhost::ResultPlanes plain = plane(4, 4, values);
    // Points 5 and 6 become too dark and point 10 becomes saturated. Subtracting the counts of the
    // unmarked picture cancels pixels of these colours drawn anywhere else. That leaves 2 x 32400
    // and 32400 pixels.
    values[5] = kDark;
    values[6] = kDark;
    values[10] = kSaturated;
    const vxhost::ResultPlanes marked = plane(4, 4, values);

    std::string error;
    const auto a = dir.path() / "plain.png", b = dir.path() / "marked.png";
    ASSERT_TRUE(vxhost::writeLuminancePicture(a, plain, vxhost::computeStatistics(plain), error))
        << error;
    ASSERT_TRUE(vxhost::writeLuminancePicture(b, marked, vxhost::computeStatistics(marked), error))
        << error;
    EXPECT_EQ(countColour(b, vxhost::kTooDarkColour) - countColour(a, vxhost::kTooDarkColour),
              2 * kPointPixels);
    EXPECT_EQ(countColour(b, vxhost::kSaturatedColour) - countColour(a, vxhost::kSaturatedColour),
              kPointPixels);

    // The diagram is only required to be written from a result that has markers.
    ASSERT_TRUE(vxhost::writeChromaticityDiagram(dir.path() / "c.png", marked,
                                                 vxhost::computeStatistics(marked), error))
        << error;
}

TEST(Pictures, NoResultIsNoPicture) {
    vxtest::ScratchFolder dir("empty");
    std::string error;
    const vxhost::ResultPlanes none;
    // An empty result gives false with an error text, and no file is left behind.
    EXPECT_FALSE(vxhost::writeLuminancePicture(dir.path() / "l.png", none, {}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "l.png"));
}

}  // namespace
