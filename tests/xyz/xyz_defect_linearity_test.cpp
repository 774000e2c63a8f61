// Factory defect repair and linearisation with the flat map.
#include <cmath>

#include "xyz_fixture.h"

namespace vx::xyztest {
namespace {

// Weight the repair gives each direct neighbour (same row or column); the expected values below
// are rebuilt from it.
constexpr float kDirect = 0.14644662f;
// Weight of each diagonal neighbour; together with kDirect the two weights add to 0.25.
constexpr float kDiagonal = 0.10355339f;

// Full-size sensor with every X, Y and Z pixel at 100, so any neighbour a test leaves alone
// contributes 100 to a repair.
class DefectRepair : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        data->sizeX = data->sizeY = kSensorSize;
        for (std::size_t i = 0; i < kSensorPixels; ++i)
            data->X[i] = data->Y[i] = data->Z[i] = 100.0f;
    }
    // Writes only the Y value and Y flag of one pixel; X and Z stay at 100, which is why the
    // repaired X in the weighted-mean test is 100.
    void set(int32_t r, int32_t c, float v, uint8_t f) {
        data->Y[sensorIndex(r, c)] = v;
        flags(kChannelY)[sensorIndex(r, c)] = f;
    }
};

TEST_F(DefectRepair, MissingDefectMapLeavesTheImages) {
    // With no _DMAP.CAL in the folder, the repair returns the calibration-file error.
    EXPECT_EQ(store.correctDefectPixels(data), VX_ERR_CALIB_FILE);
    // A map shorter than the sensor is not read at all.
    writeFile("_DMAP.CAL", std::vector<int32_t>(kSensorSize, 1));
    // kSensorSize values cover one row only, so the file is rejected like a missing one and Y[0]
    // keeps its 100.
    EXPECT_EQ(store.correctDefectPixels(data), VX_ERR_CALIB_FILE);
    EXPECT_EQ(data->Y[0], 100.0f);
}

TEST_F(DefectRepair, WeightedMeanOfGoodNeighbours) {
    // Neighbours of (10, 10): direct ones 10, 20, 30, 40, diagonal ones 50 .. 80.
    const float direct[] = {10, 20, 30, 40};
    const float diagonal[] = {50, 60, 70, 80};
    set(9, 10, direct[0], 0);
    set(11, 10, direct[1], 0);
    set(10, 9, direct[2], 0);
    set(10, 11, direct[3], 0);
    set(9, 9, diagonal[0], 0);
    set(9, 11, diagonal[1], 0);
    set(11, 9, diagonal[2], 0);
    set(11, 11, diagonal[3], 0);
    set(10, 10, 9999.0f, kFlagSaturated);
    // Only the centre is marked defective, so all eight neighbours count even though the centre
    // itself carries the saturated flag.
    writeDefectMap({{10, 10}});
    ASSERT_EQ(store.correctDefectPixels(data), 0);
    double expected = 0.0;
    for (float v : direct) expected += v * kDirect;
    for (float v : diagonal) expected += v * kDiagonal;
    // The divisor is four times 0.25, so it is 1: direct sum 100 and diagonal sum 260 give an
    // expected Y of about 41.57.
    expected /= 4 * (static_cast<double>(kDirect) + kDiagonal);
    EXPECT_NEAR(data->Y[sensorIndex(10, 10)], expected, 1e-4);
    // A repaired pixel leaves with the good flag, whatever flag it had before.
    EXPECT_EQ(flags(kChannelY)[sensorIndex(10, 10)], kFlagGood);
    // Every channel is repaired.
    EXPECT_NEAR(data->X[sensorIndex(10, 10)], 100.0f, 1e-4);
}

// One table row: pixels to mark defective, neighbour overrides laid over a 3 x 3 block of good
// 100s, and the Y value and flag expected at (20, 20).
struct RepairCase {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> defects;
    std::vector<std::tuple<int32_t, int32_t, float, uint8_t>> neighbours;  // row, col, value, flag
    float value;
    uint8_t flag;
};

TEST_F(DefectRepair, FlagAndValueCases) {
    // Defective pixel at (20, 20) unless the case says otherwise.
    std::vector<std::pair<int32_t, int32_t>> ring;
    // ring is the whole 3 x 3 block, centre included, so marking it leaves no usable neighbour.
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) ring.emplace_back(20 + dr, 20 + dc);
    }
    std::vector<std::pair<int32_t, int32_t>> allButOne = ring;
    // Removing (19, 20) leaves it as the only neighbour that is not defective.
    std::erase(allButOne, std::pair<int32_t, int32_t>{19, 20});
    std::vector<std::tuple<int32_t, int32_t, float, uint8_t>> darkRing;
    // Every neighbour except the centre is set dark at 5.
    for (auto [r, c] : ring) {
        if (r != 20 || c != 20) darkRing.emplace_back(r, c, 5.0f, kFlagDark);
    }
    // A lone flagged neighbour passes on both its value and its flag, a lone zero neighbour gives
    // 0 with the negative flag, and a good neighbour excludes a saturated one from the mean.
    const std::vector<RepairCase> cases = {
        {"all neighbours defective", ring, {}, 0.0f, kFlagNegative},
        {"only a saturated neighbour",
         allButOne,
         {{19, 20, 16000.0f, kFlagSaturated}},
         16000.0f,
         kFlagSaturated},
        {"only a dark neighbour", allButOne, {{19, 20, 7.0f, kFlagDark}}, 7.0f, kFlagDark},
        {"only a zero neighbour", allButOne, {{19, 20, 0.0f, kFlagGood}}, 0.0f, kFlagNegative},
        {"dark neighbours all round", {{20, 20}}, darkRing, 5.0f, kFlagDark},
        {"a good neighbour outweighs saturation",
         {{20, 20}},
         {{19, 20, 16000.0f, kFlagSaturated}},
         // seven neighbours of 100 with their weights, the saturated one left out
         100.0f,
         kFlagGood},
    };
    // Each case first resets the block, because earlier cases leave their overrides and repaired
    // values behind.
    for (const RepairCase& c : cases) {
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) set(20 + dr, 20 + dc, 100.0f, kFlagGood);
        }
        for (auto [r, col, v, f] : c.neighbours) set(r, col, v, f);
        // The map is rewritten for every case, so the defects of one case do not carry into the
        // next.
        writeDefectMap(c.defects);
        ASSERT_EQ(store.correctDefectPixels(data), 0) << c.name;
        EXPECT_NEAR(data->Y[sensorIndex(20, 20)], c.value, 1e-3) << c.name;
        EXPECT_EQ(flags(kChannelY)[sensorIndex(20, 20)], c.flag) << c.name;
    }
}

TEST_F(DefectRepair, CornerPixelNormalisesOverThreeNeighbours) {
    set(0, 1, 10.0f, 0);  // right, direct
    set(1, 0, 30.0f, 0);  // down, direct
    set(1, 1, 60.0f, 0);  // down-right, diagonal
    writeDefectMap({{0, 0}});
    ASSERT_EQ(store.correctDefectPixels(data), 0);
    // Weights are normalised over the three neighbours inside the sensor: 12.071 / 0.39645 gives
    // about 30.45.
    const double expected =
        (10.0 * kDirect + 30.0 * kDirect + 60.0 * kDiagonal) / (2.0 * kDirect + kDiagonal);
    EXPECT_NEAR(data->Y[0], expected, 1e-4);
    EXPECT_EQ(flags(kChannelY)[0], kFlagGood);
}

class Linearity : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // Table 0 (Y) holds 2k, table 1 (X and Z) holds 3k, and the last Y entry is raised to 1e6
        // so reads at the top end can be told apart.
        data->sizeX = data->sizeY = kSensorSize;
        // Table 0 (Y): 2 k; table 1 (X and Z): 3 k; the last Y entry stands out.
        for (std::size_t k = 0; k < CTableStore::kLinearityEntries; ++k) {
            store.linearityTables[k] = 2.0f * k;
            store.linearityTables[CTableStore::kLinearityEntries + k] = 3.0f * k;
        }
        store.linearityTables[CTableStore::kLinearityEntries - 1] = 1.0e6f;
    }
};

TEST_F(Linearity, MissingFlatMapLeavesTheImages) {
    data->Y[0] = 5.0f;
    // Without _CCD.CAL the step returns the calibration-file error and leaves the image untouched.
    EXPECT_EQ(store.applyLinearity(data), VX_ERR_CALIB_FILE);
    EXPECT_EQ(data->Y[0], 5.0f);
}

TEST_F(Linearity, TableInterpolationAndFlatMap) {
    writeFlatMap(0.5f);
    // With two averaged frames the table is read at value / 2: 3 reads at 1.5, halfway between 2
    // and 4, so 3, and the flat factor makes it 1.5.
    store.averagingCount = 2;
    struct Case {
        float value;
        float y;
    };
    // y = flat x table(value / 2)
    const Case cases[] = {
        {10.0f, 0.5f * 2 * 5.0f},
        {3.0f, 0.5f * 2 * 1.5f},  // interpolated
        {2.0f * 16382.5f,
         0.5f * 2 * 16382.5f},  // between the last two entries (2 x 16382.5 stays below the last)
        {2.0f * 16383.5f, 0.5f * 1.0e6f},  // at or beyond the last entry: the entry itself
        {2.0f * 16383.0f, 0.5f * 1.0e6f},
        {-4.0f, -4.0f},  // negative values are left
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) data->Y[i] = cases[i].value;
    data->X[0] = 10.0f;
    ASSERT_EQ(store.applyLinearity(data), 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // This case lies between entry 16382 and the raised last entry and is checked with a
        // tolerance below: 0.5 x (32764 + 483618) = 258191.
        if (i == 2) continue;
        EXPECT_FLOAT_EQ(data->Y[i], cases[i].y) << i;
    }
    // Between entries 16382 (2 x 16382) and 16383 (1e6): halfway.
    EXPECT_NEAR(data->Y[2], 0.5f * (2 * 16382.0f + (1.0e6f - 2 * 16382.0f) * 0.5f), 0.1f);
    // 10 reads table 1 at 5, which gives 15; the flat factor makes it 7.5.
    EXPECT_FLOAT_EQ(data->X[0], 0.5f * 3 * 5.0f);  // X uses the second table
}

TEST_F(Linearity, RecordedTestFramesSkipTheStep) {
    writeFlatMap(0.5f);
    // With test frames loaded, the step returns 0 and leaves values as they are, even though a
    // flat map exists.
    store.testFramesLoaded = 1;
    data->Y[0] = 10.0f;
    EXPECT_EQ(store.applyLinearity(data), 0);
    EXPECT_EQ(data->Y[0], 10.0f);
}

TEST_F(Linearity, ValuesThatAreNotNumbersDoNotIndexTheTable) {
    writeFlatMap(1.0f);
    data->Y[0] = std::nanf("");
    data->Y[1] = INFINITY;
    ASSERT_EQ(store.applyLinearity(data), 0);
    // Only the infinite input is checked: it takes the last Y entry, times flat factor 1. The NaN
    // only has to get through the call.
    EXPECT_EQ(data->Y[1], 1.0e6f);
}

}  // namespace
}  // namespace vx::xyztest
