/*
 * Turns six dark exposures into a per-pixel defect map. Each pixel is tested against a level range
 * and a long-versus-short difference per gain, and every bad pixel is marked together with two
 * neighbours on each side in its row. mergeDefectMaps then adds the factory and previous user maps
 * to that map and counts the defects, and judgeLimits grades a total against the host's two
 * limits. classifyAndWiden clears the map, so it has to run before the merge.
 */
#include "calib/zero_calibration_map.h"

#include <algorithm>

namespace vx::zerocal {

namespace {

constexpr int32_t kSize = VX_SENSOR_COLUMNS;
// A bad pixel, its neighbours and theirs: a pixel is marked when it, its
// left or its right neighbour is bad, and marks itself and both neighbours.
constexpr int32_t kWidening = 2;

// Marks column-2 through column+2, clipped to the row: column 0 marks 0..2 and column kSize-1
// marks kSize-3..kSize-1, so no mark spills into the next row.
void markAround(uint8_t* line, int32_t column) {
    const int32_t from = std::max(column - kWidening, 0);
    const int32_t to = std::min(column + kWidening, kSize - 1);
    for (int32_t c = from; c <= to; ++c) line[c] = 1;
}

}  // namespace

bool isGoodPixel(std::span<const int32_t, kGains> longSums,
                 std::span<const int32_t, kGains> shortSums) {
    for (int32_t g = 0; g < kGains; ++g) {
        // Integer division truncates toward zero: a long sum of -63 gives level 0 and passes the
        // negative test, and 640000 / 64 = 10000 against 2508800 / 256 = 9800 gives 200, still
        // allowed at gain 0.
        const int32_t level = longSums[g] / kLongAveraging;
        const int32_t shortLevel = shortSums[g] / kShortAveraging;
        if (level < 0 || level >= kLevelLimit) return false;
        const int32_t difference = level - shortLevel;
        if (difference < -kAllowedDifference[g] || difference > kAllowedDifference[g]) return false;
    }
    return true;
}

void widenAlongRows(std::span<const uint8_t> bad, std::span<uint8_t> map) {
    for (int32_t row = 0; row < kSize; ++row) {
        const std::size_t first = static_cast<std::size_t>(row) * kSize;
        for (int32_t column = 0; column < kSize; ++column) {
            if (bad[first + column] != 0) markAround(map.data() + first, column);
        }
    }
}

void classifyAndWiden(std::span<const int32_t* const, kFrames> frames, std::span<uint8_t> map) {
    // markAround only ever sets bytes, so marks left from an earlier run would survive without
    // this clearing.
    std::fill(map.begin(), map.begin() + kMapBytes, uint8_t{0});
    for (int32_t row = 0; row < kSize; ++row) {
        const std::size_t first = static_cast<std::size_t>(row) * kSize;
        for (int32_t column = 0; column < kSize; ++column) {
            const std::size_t p = first + column;
            const int32_t longSums[kGains] = {frames[0][p], frames[1][p], frames[2][p]};
            const int32_t shortSums[kGains] = {frames[3][p], frames[4][p], frames[5][p]};
            if (!isGoodPixel(longSums, shortSums)) markAround(map.data() + first, column);
        }
    }
}

MergeCounts mergeDefectMaps(std::span<uint8_t> map, std::span<const int32_t> factory,
                            std::span<const uint8_t> previous) {
    MergeCounts counts;
    // A factory map shorter than the whole sensor is ignored entirely, unlike previous, which is
    // used as far as it reaches.
    const bool haveFactory = factory.size() >= kMapBytes;
    for (std::size_t p = 0; p < kMapBytes; ++p) {
        const int32_t f = haveFactory ? factory[p] : 0;
        const uint8_t u = p < previous.size() ? previous[p] : 0;
        const auto z = static_cast<uint8_t>(map[p] | u);
        // Each pixel is counted once: as factory when the factory map marks it, as user only
        // otherwise.
        if (f != 0) {
            ++counts.factory;
        } else if (z != 0) {
            ++counts.user;
        }
        // A factory value whose low byte is 0 (256, 512, ...) still marks
        // the pixel it counted.
        auto low = static_cast<uint8_t>(static_cast<uint32_t>(f) & 0xFFu);
        // 0x0103 keeps 3, while 0x0100 would give 0 and is raised to 1.
        if (f != 0 && low == 0) low = 1;
        map[p] = static_cast<uint8_t>(low | z);
    }
    return counts;
}

int32_t judgeLimits(int64_t total, int32_t limit1, int32_t limit2) {
    int32_t status = 0;
    // The tests are independent: with limit1 100 and limit2 200, a total of 150 gives
    // kAboveFirstLimit and 250 gives kAboveSecondLimit; with limit2 below limit1, exceeding limit2
    // alone already gives kAboveSecondLimit.
    if (total > limit1) status = kAboveFirstLimit;
    if (total > limit2) status = kAboveSecondLimit;
    return status;
}

}  // namespace vx::zerocal
