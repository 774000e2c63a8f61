// The calculation rectangle, the colour matrices with their markers, binning,
// the user matrix and the single-filter copies.
#include <cstring>

#include "xyz_fixture.h"

namespace vx::xyztest {
namespace {

class RectAndMarks : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        fillSensorRamp();
    }
    // Sensor pixel of grid point (r, c) in the neutral fixture.
    static std::size_t sensorOf(int32_t r, int32_t c) { return sensorIndex(r + 10, c + 10); }
};

struct RectCase {
    const char* name;
    int32_t resolution;
    VXRect rect;
    int32_t result;
    int32_t sizeX;
    int32_t sizeY;
    float firstX;  // X of the first result pixel
};

TEST_F(RectAndMarks, RectangleCases) {
    const RectCase cases[] = {
        {"whole grid at 490", 0, {0, 0, 489, 489}, 0, 490, 490, gridX(0, 0) + 0.5f + 0.5f},
        {"one column too many at 490",
         0,
         {0, 0, 490, 489},
         VX_ERR_CALC_RECT,
         980,
         980,
         gridX(0, 0)},
        {"one pixel at 196", 2, {10, 20, 10, 20}, 0, 1, 1, gridX(102, 52)},
        {"whole grid at 196", 2, {0, 0, 195, 195}, 0, 196, 196, gridX(2, 2)},
        {"swapped edges", 1, {30, 40, 20, 10}, 0, 11, 31, gridX(10, 20)},
        {"negative edge", 1, {-1, 0, 5, 5}, VX_ERR_CALC_RECT, 980, 980, gridX(0, 0)},
        {"negative after swapping", 1, {5, 5, 5, -2}, VX_ERR_CALC_RECT, 980, 980, gridX(0, 0)},
        {"last grid row", 1, {0, 979, 979, 979}, 0, 980, 1, gridX(979, 0)},
        {"huge edge does not wrap",
         2,
         {0, 0, 2147483647, 0},
         VX_ERR_CALC_RECT,
         980,
         980,
         gridX(0, 0)},
    };
    for (const RectCase& c : cases) {
        fillSensorRamp();
        store.resolutionIndex = c.resolution;
        EXPECT_EQ(store.composeXYZ(data, c.rect, 0, 0, 0), c.result) << c.name;
        EXPECT_EQ(data->sizeX, c.sizeX) << c.name;
        EXPECT_EQ(data->sizeY, c.sizeY) << c.name;
        EXPECT_FLOAT_EQ(data->X[0], c.firstX) << c.name;
        EXPECT_FLOAT_EQ(data->Z[0], 3 * c.firstX) << c.name;
    }
}

TEST_F(RectAndMarks, PixelMatricesMixTheChannels) {
    const float matrix[9] = {1, 0.5f, 0, 0, 1, 0, -1, 0, 0};
    setPixelMatrix(store, gridIndex(0, 0), matrix);
    data->Y[sensorOf(0, 0)] = -4.0f;  // a negative input counts as 0
    store.resolutionIndex = 1;
    ASSERT_EQ(store.composeXYZ(data, {0, 0, 1, 0}, 0, 0, 0), 0);
    EXPECT_FLOAT_EQ(data->X[0], gridX(0, 0));
    EXPECT_EQ(data->Y[0], 0.0f);
    EXPECT_EQ(data->Z[0], 0.0f);  // negative result becomes 0
    EXPECT_FLOAT_EQ(data->X[1], gridX(0, 1));
}

struct MarkCase {
    const char* name;
    uint8_t fx, fy, fz;
    float expected;  // 0 for "no marker"
};

// A flagged sensor pixel sampled at a whole coordinate loses its weight, so
// the grid point reads 0 unless a marker replaces it.

TEST_F(RectAndMarks, MarkerRulesOfTheMatrixStep) {
    const MarkCase cases[] = {
        {"all dark", 1, 1, 1, UNDER_LEVEL_MARK},
        {"all negative", 2, 2, 2, UNDER_LEVEL_MARK},
        {"all dark and one saturated too", 1, 5, 1, UNDER_LEVEL_MARK},
        {"saturated only in Z", 0, 0, 4, OVER_LEVEL_MARK},
        {"dark in two channels", 1, 1, 0, 0.0f},
        {"dark and negative mixed", 1, 2, 1, 0.0f},
        {"dark, negative and saturated", 1, 2, 4, OVER_LEVEL_MARK},
    };
    store.resolutionIndex = 1;
    for (const MarkCase& c : cases) {
        fillSensorRamp();
        ASSERT_EQ(store.resampleToGrid(data), 0);
        // flags are grid-indexed now; set them and run the rest again from
        // fresh sensor images
        fillSensorRamp();
        flags(kChannelX)[sensorOf(0, 0)] = c.fx;
        flags(kChannelY)[sensorOf(0, 0)] = c.fy;
        flags(kChannelZ)[sensorOf(0, 0)] = c.fz;
        ASSERT_EQ(store.composeXYZ(data, {0, 0, 0, 0}, 0, 0, 0), 0);
        if (c.expected == 0.0f) {
            EXPECT_FALSE(isLevelMark(data->X[0]) || isLevelMark(data->Y[0]) ||
                         isLevelMark(data->Z[0]))
                << c.name;
        } else {
            EXPECT_EQ(data->X[0], c.expected) << c.name;
            EXPECT_EQ(data->Y[0], c.expected) << c.name;
            EXPECT_EQ(data->Z[0], c.expected) << c.name;
        }
    }
}

TEST_F(RectAndMarks, BinningWithMarkers) {
    data->sizeX = 4;
    data->sizeY = 2;
    // 2 x 2 blocks: [ordinary], [one under], [one over], [over and under]
    const float x[8] = {1, 2, UNDER_LEVEL_MARK, 5, 3, 4, 6, 7};
    const float y[8] = {OVER_LEVEL_MARK, 2, UNDER_LEVEL_MARK, 5, 3, 4, 6, OVER_LEVEL_MARK};
    std::memcpy(data->X, x, sizeof x);
    std::memcpy(data->Y, y, sizeof y);
    std::memcpy(data->Z, x, sizeof x);
    ASSERT_EQ(store.binImages(data, 2), 0);
    EXPECT_EQ(data->sizeX, 2);
    EXPECT_EQ(data->sizeY, 1);
    EXPECT_FLOAT_EQ(data->X[0], (1 + 2 + 3 + 4) / 4.0f);
    EXPECT_EQ(data->X[1], UNDER_LEVEL_MARK);
    EXPECT_EQ(data->Y[0], OVER_LEVEL_MARK);
    EXPECT_EQ(data->Y[1], OVER_LEVEL_MARK);  // over wins over under

    // An incomplete last block is dropped: 5 x 5 of a 7 x 6 image.
    data->sizeX = 7;
    data->sizeY = 6;
    for (int i = 0; i < 42; ++i) data->X[i] = static_cast<float>(i % 7 < 5 && i / 7 < 5 ? 2 : 1000);
    ASSERT_EQ(store.binImages(data, 5), 0);
    EXPECT_EQ(data->sizeX, 1);
    EXPECT_EQ(data->sizeY, 1);
    EXPECT_EQ(data->X[0], 2.0f);
}

TEST_F(RectAndMarks, UserMatrix) {
    store.resolutionIndex = 1;
    const VXRect rect = {0, 0, 9, 9};
    ASSERT_EQ(store.composeXYZ(data, rect, 0, 0, 0), 0);
    std::vector<float> plain(data->X, data->X + 100);
    // The identity changes nothing.
    fillSensorRamp();
    ASSERT_EQ(store.composeXYZ(data, rect, 1, 0, 0), 0);
    EXPECT_EQ(std::memcmp(plain.data(), data->X, 100 * sizeof(float)), 0);

    // A mixing matrix applies to ordinary pixels only.
    const float um[3][3] = {{1, 0, 0.5f}, {0, 2, 0}, {0, 0, -1}};
    std::memcpy(store.userMatrix, um, sizeof um);
    fillSensorRamp();
    flags(kChannelX)[sensorOf(0, 0)] = kFlagSaturated;
    ASSERT_EQ(store.composeXYZ(data, rect, 1, 0, 0), 0);
    EXPECT_EQ(data->X[0], OVER_LEVEL_MARK);
    EXPECT_EQ(data->Z[0], OVER_LEVEL_MARK);
    EXPECT_FLOAT_EQ(data->X[1], gridX(0, 1) + 0.5f * 3 * gridX(0, 1));
    EXPECT_FLOAT_EQ(data->Y[1], 4 * gridX(0, 1));
    EXPECT_EQ(data->Z[1], 0.0f);
}

TEST_F(RectAndMarks, SingleFilterModeGivesThreeEqualImages) {
    // Filter 0 copies Y, 1 copies X, 2 copies Z.
    const std::pair<int32_t, float> cases[] = {{0, 2.0f}, {1, 1.0f}, {2, 3.0f}};
    store.resolutionIndex = 0;
    for (auto [filter, factor] : cases) {
        fillSensorRamp();
        ASSERT_EQ(store.composeXYZ(data, {0, 0, 4, 4}, 1, 1, filter), 0);
        ASSERT_EQ(data->sizeX, 5);
        for (int i = 0; i < 25; ++i) {
            ASSERT_EQ(data->X[i], data->Y[i]) << filter;
            ASSERT_EQ(data->Z[i], data->Y[i]) << filter;
        }
        EXPECT_FLOAT_EQ(data->X[0], factor * (gridX(0, 0) + 1.0f)) << filter;
    }
}

TEST_F(RectAndMarks, RecordedTestFramesKeepTheWholeGrid) {
    store.testFramesLoaded = 1;
    store.resolutionIndex = 2;
    ASSERT_EQ(store.composeXYZ(data, {0, 0, 0, 0}, 0, 0, 0), 0);
    EXPECT_EQ(data->sizeX, 196);
    EXPECT_EQ(data->sizeY, 196);
    EXPECT_FLOAT_EQ(data->X[0], gridX(2, 2));
}

}  // namespace
}  // namespace vx::xyztest
