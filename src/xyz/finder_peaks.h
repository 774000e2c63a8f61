// The finder image and the peak search of the auto exposure.
#pragma once

#include <cstdint>
#include <span>

#include "vxbody/vxbody.h"

namespace vx::xyz {

// Builds a 490 x 490 finder image from a 500-wide frame and its dark frame
// over the area (left, top, right, bottom); the largest difference, or a
// negative status when the defect map (one value per sensor pixel) is
// missing.
int32_t makeFinderDifference(std::span<const int32_t> defects, int16_t* out, const int16_t* frame,
                             const int16_t* dark, VXRect area);

// Peaks of the signal above dark in the area: out[0] Y, out[2] X, out[3] Z.
// Pixels marked in the defect map or in the CCD mismatch map (may be null)
// are left out.  0, or a negative status when the defect map is missing.
int32_t getPeakCounts(std::span<const int32_t> defects, const uint8_t* ccdMismatchMap, int32_t* out,
                      const int32_t* rawCounts, VXRect area, int32_t selector);

}  // namespace vx::xyz
