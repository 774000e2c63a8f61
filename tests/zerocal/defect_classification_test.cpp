// The pure parts of the zero calibration: classification of one pixel, the
// widening along a row, the merge with the factory and previous user maps,
// and the two limits.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "calib/zero_calibration_map.h"

namespace vx::zerocal {
namespace {

// Row stride of the sensor-sized maps: the index of (row, column) is row * kSide + column.
constexpr int32_t kSide = VX_SENSOR_COLUMNS;

// One classification case: the long and short sums for each gain, and whether the pixel should be
// judged good.
struct LevelCase {
    const char* what;
    std::array<int32_t, kGains> longSums;
    std::array<int32_t, kGains> shortSums;
    bool good;
};

// Sums of the averaged exposures for a level of one exposure.
constexpr int32_t L(int32_t level) { return level * kLongAveraging; }
constexpr int32_t S(int32_t level) { return level * kShortAveraging; }

// The cases show these rules. Each gain's level is its sum divided by the averaging count,
// truncated. A level of 16383 in any gain, or a level of -1, makes the pixel bad. The long minus
// short difference may reach ±200 at gain 0, ±400 at gain 1 and ±800 at gain 2, with the bound
// itself still good. In the second case, for example, 100 − 350 = −250 at gain 0 is past −200, so
// the pixel is bad.
TEST(PixelClassification, LevelsAndDifferencesPerGain) {
    const LevelCase cases[] = {
        {"quiet pixel", {L(300), L(330), L(390)}, {S(290), S(290), S(290)}, true},
        {"100 long, 350 short at gain 0",
         {L(100), L(300), L(300)},
         {S(350), S(300), S(300)},
         false},
        {"300 long, 100 short at gain 2", {L(300), L(300), L(300)}, {S(300), S(300), S(100)}, true},
        {"gain 0 difference +200 (bound)", {L(400), L(0), L(0)}, {S(200), S(0), S(0)}, true},
        {"gain 0 difference +201", {L(401), L(0), L(0)}, {S(200), S(0), S(0)}, false},
        {"gain 0 difference -200 (bound)", {L(0), L(0), L(0)}, {S(200), S(0), S(0)}, true},
        {"gain 1 difference 400 (bound)", {L(0), L(600), L(0)}, {S(0), S(200), S(0)}, true},
        {"gain 1 difference 401", {L(0), L(601), L(0)}, {S(0), S(200), S(0)}, false},
        {"gain 2 difference 800 (bound)", {L(0), L(0), L(1000)}, {S(0), S(0), S(200)}, true},
        {"gain 2 difference -801", {L(0), L(0), L(0)}, {S(0), S(0), S(801)}, false},
        {"level 16382", {L(16382), L(16382), L(16382)}, {S(16382), S(16382), S(16382)}, true},
        {"level 16383", {L(16383), L(16382), L(16382)}, {S(16383), S(16382), S(16382)}, false},
        {"level 16383 at gain 2 only", {L(0), L(0), L(16383)}, {S(0), S(0), S(16383)}, false},
        // Integer division truncates toward zero: -63 / 64 is level 0.
        {"sum -63 is level 0", {-63, 0, 0}, {0, 0, 0}, true},
        {"sum -64 is level -1", {-64, 0, 0}, {0, 0, 0}, false},
        {"remainders dropped", {L(400) + 63, L(0), L(0)}, {S(200) + 255, S(0), S(0)}, true},
    };
    for (const LevelCase& c : cases)
        EXPECT_EQ(isGoodPixel(c.longSums, c.shortSums), c.good) << c.what;
}

// Six frames of quiet pixels with room for the optical-black rows.
struct Frames {
    // Planes 0 to 2 hold the long sums for gains 0 to 2, and planes 3 to 5 the short sums.
    std::vector<std::vector<int32_t>> planes;
    Frames() : planes(kFrames, std::vector<int32_t>(VX_PLANE_SIZE)) {
        // Every pixel starts at long level 300 and short level 290 in all gains, a difference of
        // 10 that passes at each gain.
        for (int32_t g = 0; g < kGains; ++g) {
            std::fill(planes[g].begin(), planes[g].end(), L(300));
            std::fill(planes[3 + g].begin(), planes[3 + g].end(), S(290));
        }
    }
    // A long gain 0 level of 16383 alone makes the pixel bad, as the classification cases show.
    void makeBad(int32_t row, int32_t column) {
        planes[0][static_cast<std::size_t>(row) * kSide + column] = L(16383);
    }
    std::vector<uint8_t> classify() const {
        std::array<const int32_t*, kFrames> p{};
        for (int32_t f = 0; f < kFrames; ++f) p[f] = planes[f].data();
        // Starting at 7 shows that classifyAndWiden writes every byte, not only the marks, so
        // unmarked pixels come back as 0.
        std::vector<uint8_t> map(kMapBytes, 7);  // cleared by the classification
        classifyAndWiden(p, map);
        return map;
    }
};

// Columns of one row whose map byte is non-zero, in ascending order.
std::vector<int32_t> markedColumns(const std::vector<uint8_t>& map, int32_t row) {
    std::vector<int32_t> out;
    for (int32_t c = 0; c < kSide; ++c)
        if (map[static_cast<std::size_t>(row) * kSide + c] != 0) out.push_back(c);
    return out;
}

// Each bad pixel marks its own column and two on either side. Marks are clipped at the row's ends
// rather than carried into the next row, and overlapping marks merge.
TEST(PixelClassification, WideningMarksTwoPixelsEachSideWithinTheRow) {
    Frames f;
    f.makeBad(3, 0);
    f.makeBad(4, 500);
    f.makeBad(5, 999);  // the row does not wrap into row 6
    f.makeBad(7, 10);
    f.makeBad(7, 13);  // overlapping widenings
    const std::vector<uint8_t> map = f.classify();
    EXPECT_EQ(markedColumns(map, 3), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(markedColumns(map, 4), (std::vector<int32_t>{498, 499, 500, 501, 502}));
    EXPECT_EQ(markedColumns(map, 5), (std::vector<int32_t>{997, 998, 999}));
    EXPECT_TRUE(markedColumns(map, 6).empty());
    EXPECT_EQ(markedColumns(map, 7), (std::vector<int32_t>{8, 9, 10, 11, 12, 13, 14, 15}));
    // The byte sum equals the 19 marked pixels. So every mark is 1, even where the widenings of
    // columns 10 and 13 overlap, and no pixel outside these rows is marked.
    std::size_t total = 0;
    for (uint8_t v : map) total += v;
    EXPECT_EQ(total, 3u + 5u + 3u + 8u);

    // The same widening from a map of bad pixels.
    std::vector<uint8_t> bad(kMapBytes, 0), widened(kMapBytes, 0);
    bad[static_cast<std::size_t>(4) * kSide + 500] = 1;
    // widenAlongRows gives the same five columns from a map that already holds the bad pixels,
    // without classifying.
    widenAlongRows(bad, widened);
    EXPECT_EQ(markedColumns(widened, 4), (std::vector<int32_t>{498, 499, 500, 501, 502}));
}

// Empty factory and previous maps add nothing: the three new marks become the user count and the
// map is unchanged.
TEST(DefectMapMerge, MissingFilesCountOnlyTheNewMarks) {
    std::vector<uint8_t> map(kMapBytes, 0);
    map[10] = map[11] = map[12] = 1;
    const MergeCounts counts = mergeDefectMaps(map, {}, {});
    EXPECT_EQ(counts.factory, 0);
    EXPECT_EQ(counts.user, 3);
    EXPECT_EQ(map[11], 1);
    EXPECT_EQ(map[13], 0);
}

// A non-zero factory value puts its low byte in the map, or 1 when that byte is 0 as for 256, and
// the pixel counts as factory even with a new mark. Elsewhere a previous mark is OR'ed with the
// new one (2 | 1 = 3 at pixel 7), and each non-zero result counts as user. Here pixels 1 to 5 give
// factory 5, and pixels 6 to 8 give user 3.
TEST(DefectMapMerge, FactoryValuesAndPreviousUserMap) {
    std::vector<uint8_t> map(kMapBytes, 0);
    std::vector<int32_t> factory(kMapBytes, 0);
    std::vector<uint8_t> previous(kMapBytes, 0);
    factory[1] = 256;    // zero low byte: still marks the pixel
    factory[2] = 3;      // low byte kept
    factory[3] = 0x105;  // low byte 5
    factory[4] = -1;     // low byte 0xFF
    factory[5] = 1;
    map[5] = 1;  // new mark on a factory defect: counted as factory
    previous[6] = 1;
    previous[7] = 2;
    map[7] = 1;  // previous and new mark: 2 | 1
    map[8] = 1;
    const MergeCounts counts = mergeDefectMaps(map, factory, previous);
    EXPECT_EQ(counts.factory, 5);
    EXPECT_EQ(counts.user, 3);
    const uint8_t expected[] = {0, 1, 3, 5, 0xFF, 1, 1, 3, 1, 0};
    for (std::size_t p = 0; p < std::size(expected); ++p) EXPECT_EQ(map[p], expected[p]) << p;
}

// Pixels 0 to 99 take the previous map's 1s and count as user; from pixel 100 on the missing bytes
// read as 0.
TEST(DefectMapMerge, ShortPreviousMapCountsAsZeroPastItsEnd) {
    std::vector<uint8_t> map(kMapBytes, 0);
    const std::vector<uint8_t> previous(100, 1);
    const MergeCounts counts = mergeDefectMaps(map, {}, previous);
    EXPECT_EQ(counts.user, 100);
    EXPECT_EQ(map[99], 1);
    EXPECT_EQ(map[100], 0);
}

// The status is kAboveSecondLimit when the total exceeds limit2. Otherwise it is kAboveFirstLimit
// when the total exceeds limit1, otherwise 0. A total equal to a limit is not above it, and with
// limits of -1 even 0 is above both.
TEST(DefectLimits, FirstAndSecondLimit) {
    struct Case {
        int64_t total;
        int32_t limit1, limit2;
        int32_t status;
    };
    const Case cases[] = {
        {0, -1, -1, kAboveSecondLimit},  // both at their starting value
        {100, 100, 200, 0},
        {101, 100, 200, kAboveFirstLimit},
        {200, 100, 200, kAboveFirstLimit},
        {201, 100, 200, kAboveSecondLimit},
        {150, 200, 100, kAboveSecondLimit},  // the second test wins
        {0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judgeLimits(c.total, c.limit1, c.limit2), c.status)
            << c.total << " " << c.limit1 << " " << c.limit2;
}

}  // namespace
}  // namespace vx::zerocal
