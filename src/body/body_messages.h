// The codes a body sends or posts to the host window, in wParam.
#pragma once

#include <cstdint>

#include "vxbody/vxbody.h"

namespace vx {

enum BodyMessage : int32_t {
    BM_FILTER = VX_BM_FILTER_Y,  // 0 to 4: the filter position about to be measured
    BM_MEASURE_DONE = VX_BM_MEASURE_DONE,
    BM_MEASURE_ERROR = VX_BM_MEASURE_ERROR,
    BM_MEASURE_CANCELLED = VX_BM_MEASURE_CANCELLED,
    BM_FINDER_FRAME = VX_BM_FINDER_FRAME,
    BM_FINDER_END = VX_BM_FINDER_END,
    BM_FINDER_ERROR = VX_BM_FINDER_ERROR,
    BM_AE_DONE = VX_BM_AE_DONE,
    BM_DARK_BEGIN = VX_BM_DARK_BEGIN,
    BM_DARK_STEP = VX_BM_DARK_STEP,
    BM_DARK_DONE = VX_BM_DARK_DONE,
    BM_AE_INDEX = VX_BM_AE_INDEX,
    BM_MEASURE_BEGIN = VX_BM_MEASURE_BEGIN,
    BM_ZERO_PROGRESS = VX_BM_ZERO_PROGRESS,
    BM_ZERO_DONE = VX_BM_ZERO_DONE,
    BM_ZERO_FAILED = VX_BM_ZERO_FAILED,
};

// Filter positions: the planes of rawCounts and the argument of doOneFilterMeasure.
enum FilterPosition : int32_t {
    FILTER_Y = 0,
    FILTER_DARK_Y = 1,
    FILTER_X = 2,
    FILTER_Z = 3,
    FILTER_DARK_XZ = 4,
};

// Auto-exposure results after which the measurement stops with message 7.
inline constexpr int32_t kAeFailed = -45000;
inline constexpr int32_t kAeTooBright = -46000;  // too bright even at exposure index 0
inline constexpr int32_t kAeNoSuitableStep = -47000;

}  // namespace vx
