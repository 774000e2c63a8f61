// The user defect map of a zero calibration: which sensor pixels six dark
// exposures show to be bad, widened along their rows, merged with the
// factory defect map and the previous user defect map, and judged against
// the two limits the host gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vxbody/geometry.hpp"

namespace vx::zerocal {

// Status codes of a zero calibration.
inline constexpr int32_t kMapFileError = -75000;      // map not computable or not storable
inline constexpr int32_t kAboveFirstLimit = -77000;   // more defects than the first limit
inline constexpr int32_t kAboveSecondLimit = -78000;  // more defects than the second limit

// The three gains, each with a long and a short dark exposure.
inline constexpr int32_t kGains = 3;
inline constexpr int32_t kFrames = 2 * kGains;  // frame g: long at gain g; 3 + g: short
inline constexpr int32_t kLongShutterUs = 1000000;
inline constexpr int32_t kShortShutterUs = 40;
inline constexpr int32_t kLongAveraging = 64;
inline constexpr int32_t kShortAveraging = 256;
// A long-exposure level at or above this, or below 0, is bad.
inline constexpr int32_t kLevelLimit = 16383;
// The largest difference allowed between the long and the short level.
inline constexpr int32_t kAllowedDifference[kGains] = {200, 400, 800};

inline constexpr std::size_t kMapBytes = VX_SENSOR_PIXELS;

// One pixel: the summed long and short counts of each gain.  A pixel is good
// when at every gain 0 <= long / 64 < 16383 and long / 64 - short / 256 lies
// within the gain's allowed difference (bounds included); integer divisions.
bool isGoodPixel(std::span<const int32_t, kGains> longSums,
                 std::span<const int32_t, kGains> shortSums);

// Classifies every pixel of the 1000 x 1000 image and widens the bad ones in
// map (kMapBytes, cleared first): a pixel is marked 1 when it or its left or
// right neighbour is bad, and marks its neighbours too, so a bad pixel marks
// itself and up to two pixels on each side in its row (rows do not wrap).  frames: the six frames
// of kFrames order, each holding at least the image rows (row x 1000 + column).
void classifyAndWiden(std::span<const int32_t* const, kFrames> frames, std::span<uint8_t> map);

// The same widening of the pixels that are non-zero in bad (1000 x 1000) into
// map (not cleared).
void widenAlongRows(std::span<const uint8_t> bad, std::span<uint8_t> map);

struct MergeCounts {
    int32_t factory = 0;  // pixels defective in the factory map
    int32_t user = 0;     // pixels defective only in the user map
};

// Merges the factory defect map (empty: missing) and the previous user
// defect map (empty: missing; a shorter one counts as 0 past its end) into
// map.  A factory value that is not 0 marks the pixel: its low byte where
// that is not 0, else 1.
MergeCounts mergeDefectMaps(std::span<uint8_t> map, std::span<const int32_t> factory,
                            std::span<const uint8_t> previous);

// 0, kAboveFirstLimit when total exceeds limit1, kAboveSecondLimit when it
// exceeds limit2 (the second test wins).
int32_t judgeLimits(int64_t total, int32_t limit1, int32_t limit2);

}  // namespace vx::zerocal
