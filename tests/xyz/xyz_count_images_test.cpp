// Dark subtraction, optical-black offsets and level flags.
#include <cstring>

#include "xyz_fixture.h"

namespace vx::xyztest {
namespace {

class CountImages : public StoreFixture {
protected:
    // One pixel of the Y channel: signal and dark counts.
    void setPixel(int32_t row, int32_t col, int32_t signal, int32_t dark) {
        plane(kPlaneY)[sensorIndex(row, col)] = signal;
        plane(kPlaneDarkY)[sensorIndex(row, col)] = dark;
    }
    int32_t run(float levelLimit = 0.0f, int32_t calcMode = 0) {
        // The last two arguments, 0 and 0, leave single-filter mode off;
        // SingleFilterModeCopiesTheMeasuredPlanes passes 1 and a filter index instead.
        return store.makeCountImages(raw.get(), data, levelLimit, calcMode, 0, 0);
    }
};

struct LevelCase {
    const char* name;
    int32_t averaging;
    float levelLimit;
    int32_t signal;
    int32_t dark;
    float value;
    uint8_t flag;
};

TEST_F(CountImages, SaturationNegativeAndLevelRules) {
    // Full scale is 16383 counts per exposure, so 65532 for 4 exposures, and it saturates whatever
    // the corrected value. One below full scale saturates only when the corrected value reaches
    // 32000. Level limit 1 puts the dark threshold at 80; limit 200 makes 9000 dark even above the
    // saturation level.
    const LevelCase cases[] = {
        {"full scale of 4 exposures, large dark", 4, 0.0f, 65532, 60000, 5532.0f, kFlagSaturated},
        {"one below full scale", 4, 0.0f, 65531, 40000, 25531.0f, kFlagGood},
        {"one below full scale, corrected 32000", 4, 0.0f, 65531, 33531, 32000.0f, kFlagSaturated},
        {"corrected just below 32000", 4, 0.0f, 65531, 33532, 31999.0f, kFlagGood},
        {"negative", 1, 0.0f, 100, 150, 0.0f, kFlagNegative},
        {"level limit 0 never flags dark", 1, 0.0f, 1, 0, 1.0f, kFlagGood},
        {"level limit 1: below 80", 1, 1.0f, 79, 0, 79.0f, kFlagDark},
        {"level limit 1: at 80", 1, 1.0f, 80, 0, 80.0f, kFlagGood},
        {"level limit 1: negative is dark", 1, 1.0f, 10, 20, 0.0f, kFlagDark},
        {"full scale is not overridden by the level limit", 1, 1.0f, 16383, 16383 - 5, 5.0f,
         kFlagSaturated},
        {"level limit overrides the saturation level", 1, 200.0f, 9000, 0, 9000.0f, kFlagDark},
        // No averaging choice made yet: one exposure.
        {"averaging count 0 counts as 1", 0, 0.0f, 0, 0, 0.0f, kFlagGood},
        {"averaging count 0, full scale of one", 0, 0.0f, 16383, 0, 16383.0f, kFlagSaturated},
    };
    // All cases reuse pixel (3, 4), and each case sets the averaging count it needs before
    // running.
    for (const LevelCase& c : cases) {
        store.averagingCount = c.averaging;
        setPixel(3, 4, c.signal, c.dark);
        ASSERT_EQ(run(c.levelLimit), 0);
        EXPECT_EQ(data->Y[sensorIndex(3, 4)], c.value) << c.name;
        EXPECT_EQ(flags(kChannelY)[sensorIndex(3, 4)], c.flag) << c.name;
    }
    // The count images keep the sensor's size; resampling to the grid comes later.
    EXPECT_EQ(data->sizeX, kSensorSize);
    EXPECT_EQ(data->sizeY, kSensorSize);
}

TEST_F(CountImages, ExactFullScaleKeepsItsValueAndFlag) {
    // A saturated raw count stays flagged 4 even under the level limit.
    store.averagingCount = 4;
    // The raw 65532 is 4 x 16383, so the pixel stays saturated. The dark flag that level limit 1
    // would give its corrected value of 0 does not replace it.
    setPixel(0, 0, 65532, 65532);
    ASSERT_EQ(run(1.0f), 0);
    EXPECT_EQ(data->Y[0], 0.0f);
    EXPECT_EQ(flags(kChannelY)[0], kFlagSaturated);
}

TEST_F(CountImages, MeanOffsetSubtractsTheOpticalBlackMean) {
    // The two optical-black rows hold 100 and 120, so each column's offset is their mean, 110, and
    // 1000 - 110 = 890.
    for (int32_t j = 0; j < kSensorSize; ++j) {
        plane(kPlaneY)[kSensorPixels + j] = 100;
        plane(kPlaneY)[kSensorPixels + kSensorSize + j] = 120;
    }
    setPixel(7, 9, 1000, 0);
    ASSERT_EQ(run(0.0f, kCalcModeMean), 0);
    EXPECT_EQ(data->Y[sensorIndex(7, 9)], 890.0f);
    EXPECT_EQ(data->Y[sensorIndex(0, 0)], 0.0f);  // -110 becomes 0 ...
    EXPECT_EQ(flags(kChannelY)[sensorIndex(0, 0)], kFlagNegative);
    // ... and mode 0 subtracts nothing.
    ASSERT_EQ(run(0.0f, 0), 0);
    EXPECT_EQ(data->Y[sensorIndex(7, 9)], 1000.0f);
}

TEST_F(CountImages, FittedOffsetFollowsAStraightOpticalBlackLine) {
    // Dark-subtracted optical-black rows whose mean is 50 + 0.5 j.
    for (int32_t j = 0; j < kSensorSize; ++j) {
        // After subtracting the dark 10, column j holds 50 + j/2 in one row and 50 + (j + 1)/2 in
        // the other, with integer division. The mean is exactly 50 + 0.5 j; for example j = 1
        // gives (50 + 51) / 2 = 50.5.
        plane(kPlaneX)[kSensorPixels + j] = 60 + j / 2;
        plane(kPlaneDarkXZ)[kSensorPixels + j] = 10;
        plane(kPlaneX)[kSensorPixels + kSensorSize + j] = 50 + (j + 1) / 2;
        plane(kPlaneX)[sensorIndex(500, j)] = 5000;
    }
    ASSERT_EQ(run(0.0f, kCalcModeFit), 0);
    // Every 111th column is checked against the fitted line to within 1e-3.
    for (int32_t j = 0; j < kSensorSize; j += 111) {
        EXPECT_NEAR(data->X[sensorIndex(500, j)], 5000.0 - (50 + 0.5 * j), 1e-3) << j;
    }
}

TEST_F(CountImages, DefectiveOpticalBlackPositionsAreRepaired) {
    for (int32_t j = 0; j < kSensorSize; ++j) {
        plane(kPlaneY)[kSensorPixels + j] = 100;
        plane(kPlaneY)[kSensorPixels + kSensorSize + j] = 100;
    }
    // A hot optical-black pixel in column 42 of row 1000, marked defective.
    plane(kPlaneY)[kSensorPixels + 42] = 10000;
    // Index 42 of the black-defect list marks position kSensorPixels + 42, the hot pixel in the
    // first optical-black row.
    std::vector<int32_t> blackDefects(kBlackPositions, 0);
    blackDefects[42] = 1;
    setPixel(1, 42, 500, 0);
    // Unmarked, the hot pixel gives column 42 an offset of (10000 + 100) / 2 = 5050, so 500 - 5050
    // is cut to 0.
    ASSERT_EQ(run(0.0f, kCalcModeMean), 0);
    // Unmarked, the hot pixel lifts the column's offset to 5050.
    EXPECT_EQ(data->Y[sensorIndex(1, 42)], 0.0f);
    // The second run picks up this map, which repairs position 42 to the offset 100 and gives 500
    // - 100 = 400.
    writeFile("_SDMap.cal", blackDefects);
    ASSERT_EQ(run(0.0f, kCalcModeMean), 0);
    EXPECT_EQ(data->Y[sensorIndex(1, 42)], 400.0f);
}

TEST_F(CountImages, SingleFilterModeCopiesTheMeasuredPlanes) {
    struct Case {
        int32_t filter;
        int32_t signal;
        int32_t dark;
    };
    for (const Case c : {Case{0, kPlaneY, kPlaneDarkY}, Case{1, kPlaneX, kPlaneDarkXZ},
                         Case{2, kPlaneZ, kPlaneDarkXZ}}) {
        // All planes are cleared between cases, so counts from the previous filter cannot show up.
        std::memset(raw.get(), 0, raw.size() * sizeof(int32_t));
        plane(c.signal)[sensorIndex(2, 2)] = 300;
        plane(c.dark)[sensorIndex(2, 2)] = 100;
        // In single-filter mode the chosen filter's signal minus its dark, 300 - 100 = 200, goes
        // into all three channels.
        ASSERT_EQ(store.makeCountImages(raw.get(), data, 0.0f, 0, 1, c.filter), 0);
        EXPECT_EQ(data->X[sensorIndex(2, 2)], 200.0f) << c.filter;
        EXPECT_EQ(data->Y[sensorIndex(2, 2)], 200.0f) << c.filter;
        EXPECT_EQ(data->Z[sensorIndex(2, 2)], 200.0f) << c.filter;
    }
}

TEST_F(CountImages, ChannelsUseTheirOwnPlanes) {
    plane(kPlaneX)[5] = 30;
    plane(kPlaneY)[5] = 20;
    plane(kPlaneZ)[5] = 50;
    // X and Z share the dark plane kPlaneDarkXZ while Y uses kPlaneDarkY: 30 - 10, 20 - 5 and 50 -
    // 10.
    plane(kPlaneDarkXZ)[5] = 10;
    plane(kPlaneDarkY)[5] = 5;
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(data->X[5], 20.0f);
    EXPECT_EQ(data->Y[5], 15.0f);
    EXPECT_EQ(data->Z[5], 40.0f);
}

TEST_F(CountImages, ExtremeCountsDoNotOverflow) {
    setPixel(0, 1, INT32_MAX, INT32_MIN);
    setPixel(0, 2, INT32_MIN, INT32_MAX);
    ASSERT_EQ(run(), 0);
    // INT32_MAX - INT32_MIN = 4294967295 must be formed without 32-bit overflow. The expected
    // value converts the same double to float, so it carries the same rounding.
    EXPECT_EQ(data->Y[1], static_cast<float>(4294967295.0));
    // INT32_MIN - INT32_MAX is negative, so the value is cut to 0 and flagged negative.
    EXPECT_EQ(data->Y[2], 0.0f);
    EXPECT_EQ(flags(kChannelY)[2], kFlagNegative);
}

}  // namespace
}  // namespace vx::xyztest
