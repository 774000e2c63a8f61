// Resampling, zero-calibration repair, colour matrices, the calculation
// rectangle, binning and the user matrix.
#include <cmath>
#include <cstring>

#include "xyz_fixture.h"

namespace vx::xyztest {
namespace {

// Every test starts from the fixture's sensor ramp, in which, by the checks below, the X value at
// sensor (row, col) is 1 + row + col, with Y twice and Z three times that. compose passes user
// calibration, Y-only and filter as 0 unless given.
class Compose : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        fillSensorRamp();
    }
    int32_t compose(VXRect rect, int32_t userCalibration = 0, int32_t yOnly = 0,
                    int32_t filter = 0) {
        return store.composeXYZ(data, rect, userCalibration, yOnly, filter);
    }
    static constexpr VXRect kWholeGrid = {0, 0, kGridSize - 1, kGridSize - 1};
};

TEST_F(Compose, ResamplingSamplesTheMappedSensorPixels) {
    ASSERT_EQ(store.resampleToGrid(data), 0);
    EXPECT_EQ(data->sizeX, kGridSize);
    EXPECT_EQ(data->sizeY, kGridSize);
    // Y and Z are the X value times 2 and 3, which matches the channel factors of the ramp.
    EXPECT_EQ(data->X[gridIndex(0, 0)], gridX(0, 0));
    EXPECT_EQ(data->Y[gridIndex(979, 5)], 2 * gridX(979, 5));
    EXPECT_EQ(data->Z[gridIndex(3, 979)], 3 * gridX(3, 979));
}

TEST_F(Compose, BilinearWeightsAndTheLastSensorPixel) {
    float* colX = store.samplingMaps.get();
    float* rowX = colX + kGridPoints;
    // The first kGridPoints floats hold the X column coordinates and the next kGridPoints the row
    // coordinates. Because the ramp is linear, bilinear sampling at (100.25, 200.5) gives exactly
    // 1 + 100.25 + 200.5 = 301.75.
    colX[0] = 100.25f;
    rowX[0] = 200.5f;
    colX[1] = 999.0f;  // right and lower neighbours lie outside: no part
    rowX[1] = 999.0f;
    // A NaN column is read as 0 and row 5000 as 999, giving 1 + 0 + 999 = 1000.
    colX[2] = std::nanf("");  // unusable coordinates stay inside the image
    rowX[2] = 5000.0f;
    ASSERT_EQ(store.resampleToGrid(data), 0);
    EXPECT_FLOAT_EQ(data->X[0], 1.0f + 100.25f + 200.5f);
    EXPECT_EQ(data->X[1], 1.0f + 999 + 999);
    EXPECT_EQ(data->X[2], 1.0f + 0 + 999);
}

TEST_F(Compose, SamplingAtAWholePixelWithAndWithoutAFlag) {
    for (int32_t c = 0; c < kChannels; ++c) {
        // Each channel has a column map and a row map, each kGridPoints long, so the channel's
        // pair starts 2 x c x kGridPoints in.
        float* maps = store.samplingMaps.get() + 2 * static_cast<std::size_t>(c) * kGridPoints;
        maps[0] = 500.0f;
        maps[kGridPoints] = 500.0f;
    }
    ASSERT_EQ(store.resampleToGrid(data), 0);
    EXPECT_EQ(data->X[0], 1.0f + 500 + 500);
    EXPECT_EQ(flags(kChannelX)[0], 0);

    fillSensorRamp();
    // The flag buffer holds sensor flags before resampling and grid flags after it, so index 0
    // read below is grid point 0.
    flags(kChannelY)[sensorIndex(500, 500)] = kFlagDark;
    ASSERT_EQ(store.resampleToGrid(data), 0);
    EXPECT_EQ(data->Y[0], 0.0f);  // its only weight is removed
    EXPECT_EQ(flags(kChannelY)[0], kFlagDark);
    EXPECT_EQ(data->X[0], 1.0f + 500 + 500);

    // A flagged neighbour of weight 0 passes its flag on but not its value.
    fillSensorRamp();
    flags(kChannelY)[sensorIndex(500, 501)] = kFlagSaturated;
    ASSERT_EQ(store.resampleToGrid(data), 0);
    EXPECT_EQ(data->Y[0], 2 * (1.0f + 500 + 500));
    EXPECT_EQ(flags(kChannelY)[0], kFlagSaturated);
}

// At (100.5, 100.5) each of the four neighbours has weight 1/4. The first flagged one, (100, 100),
// is dropped, and the other three are averaged: (202 + 202 + 203) / 3. Both flags are ORed into
// the grid flag.
TEST_F(Compose, OnlyTheFirstFlaggedNeighbourLosesItsWeight) {
    float* colX = store.samplingMaps.get();
    colX[0] = 100.5f;
    colX[kGridPoints] = 100.5f;
    flags(kChannelX)[sensorIndex(100, 100)] = kFlagDark;
    flags(kChannelX)[sensorIndex(100, 101)] = kFlagNegative;
    ASSERT_EQ(store.resampleToGrid(data), 0);
    // (100,101), (101,100), (101,101) with 1/4 each: values 202, 202, 203.
    EXPECT_FLOAT_EQ(data->X[0], (202.0f + 202.0f + 203.0f) / 3.0f);
    EXPECT_EQ(flags(kChannelX)[0], kFlagDark | kFlagNegative);
}

TEST_F(Compose, UserDefectRepair) {
    ASSERT_EQ(store.resampleToGrid(data), 0);
    // Without the maps nothing is repaired.
    EXPECT_EQ(store.repairUserDefects(data), VX_ERR_NO_USER_DEFECT_MAP);

    std::vector<uint8_t> maps(3 * kGridPoints, 0);
    uint8_t* mx = maps.data();
    uint8_t* my = mx + kGridPoints;
    uint8_t* mz = my + kGridPoints;
    // The first reference is null, and the X, Y and Z maps are three consecutive kGridPoints
    // blocks of one vector, which stays alive until the repair has run.
    store.setZeroCalibRefs(nullptr, mx, my, mz);
    mx[gridIndex(50, 50)] = 1;  // lone defect: mean of the 3 x 3 ring
    for (int r = 99; r <= 101; ++r) {
        for (int c = 99; c <= 101; ++c) my[gridIndex(r, c)] = 1;  // 3 x 3 block: 5 x 5 ring
    }
    for (int r = 0; r <= 2; ++r) {
        for (int c = 0; c <= 2; ++c)
            mz[gridIndex(r, c)] = 1;  // corner block: 5 x 5 cut at the edge
    }
    // Neither the huge value nor the saturated flag of the defect itself enters the result: the
    // ring around a linear ramp averages back to the centre's ramp value.
    data->X[gridIndex(50, 50)] = 1.0e9f;
    flags(kChannelX)[gridIndex(50, 50)] = kFlagSaturated;
    for (int c = 49; c <= 51; ++c) flags(kChannelX)[gridIndex(49, c)] = kFlagSaturated;
    ASSERT_EQ(store.repairUserDefects(data), 0);
    EXPECT_FLOAT_EQ(data->X[gridIndex(50, 50)], gridX(50, 50));  // the ring's mean is the centre
    EXPECT_EQ(flags(kChannelX)[gridIndex(50, 50)], kFlagGood);   // 3 of 8 saturated: flag stays
    // A point whose eight nearest neighbours are all defective falls back to points two away. For
    // the block centre those points form a symmetric ring, so the mean is the centre value.
    EXPECT_FLOAT_EQ(data->Y[gridIndex(100, 100)], 2 * gridX(100, 100));
    // Grid (99, 99) still has five usable nearest neighbours, so their mean is used. Corner (2, 2)
    // below likewise keeps five, while (0, 0) has none within two.
    EXPECT_FLOAT_EQ(
        data->Y[gridIndex(99, 99)],
        2 * (gridX(98, 98) + gridX(98, 99) + gridX(98, 100) + gridX(99, 98) + gridX(100, 98)) / 5);
    // No usable point within two: value 0, flag saturated.
    EXPECT_EQ(data->Z[gridIndex(0, 0)], 0.0f);
    EXPECT_EQ(flags(kChannelZ)[gridIndex(0, 0)], kFlagSaturated);
    EXPECT_FLOAT_EQ(data->Z[gridIndex(2, 2)],
                    3 * (gridX(1, 3) + gridX(2, 3) + gridX(3, 1) + gridX(3, 2) + gridX(3, 3)) / 5);
}

// The repaired point is flagged only when every ring point carries a flag. Row 500, with one
// unflagged point, and row 600, flagged only with value 2, stay good.
TEST_F(Compose, UserDefectFlagsFollowTheRing) {
    ASSERT_EQ(store.resampleToGrid(data), 0);
    std::vector<uint8_t> maps(3 * kGridPoints, 0);
    uint8_t* my = maps.data() + kGridPoints;
    store.setZeroCalibRefs(nullptr, maps.data(), my, my + kGridPoints);
    struct Case {
        int32_t row;
        uint8_t ringFlags[8];
        uint8_t expected;
    };
    const Case cases[] = {
        {200, {1, 1, 1, 1, 1, 1, 1, 1}, kFlagDark},
        {300, {4, 5, 4, 4, 4, 4, 4, 4}, kFlagSaturated},
        {400, {1, 4, 1, 4, 1, 4, 1, 4}, kFlagSaturated},  // only dark and saturated
        {500, {1, 4, 1, 4, 1, 4, 1, 0}, kFlagGood},
        {600, {2, 2, 2, 2, 2, 2, 2, 2}, kFlagGood},  // negative alone does not count
    };
    for (const Case& c : cases) {
        // The rings lie 100 rows apart and so never overlap. k walks the eight neighbours in
        // row-major order, skipping the centre.
        my[gridIndex(c.row, 10)] = 1;
        int k = 0;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                if (dr != 0 || dc != 0)
                    flags(kChannelY)[gridIndex(c.row + dr, 10 + dc)] = c.ringFlags[k++];
            }
        }
    }
    ASSERT_EQ(store.repairUserDefects(data), 0);
    for (const Case& c : cases)
        EXPECT_EQ(flags(kChannelY)[gridIndex(c.row, 10)], c.expected) << c.row;
}

}  // namespace
}  // namespace vx::xyztest
