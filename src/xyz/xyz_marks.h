// The two marker values that stand in the X, Y and Z result images for points
// that are too dark or saturated.  Every real result value is 0 or more; any
// value at or below UNDER_LEVEL_MARK is a marker.
#pragma once

#include <bit>
#include <cstdint>

#include "vxbody/vxbody.h"

namespace vx {

inline constexpr uint32_t kUnderLevelMarkBits = 0xff34c4b0u;
inline constexpr uint32_t kOverLevelMarkBits = 0xff787a0fu;

// Too dark: -2.402823e+38.
inline constexpr float UNDER_LEVEL_MARK = std::bit_cast<float>(kUnderLevelMarkBits);
// Saturated: -3.302823e+38.
inline constexpr float OVER_LEVEL_MARK = std::bit_cast<float>(kOverLevelMarkBits);

// The public header spells the markers as float literals; they must be the
// very same values.
static_assert(std::bit_cast<uint32_t>(VX_UNDER_LEVEL_MARK) == kUnderLevelMarkBits);
static_assert(std::bit_cast<uint32_t>(VX_OVER_LEVEL_MARK) == kOverLevelMarkBits);

inline constexpr bool isLevelMark(float v) { return v <= UNDER_LEVEL_MARK; }

}  // namespace vx
