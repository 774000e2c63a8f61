// The finder image and the peak search of the auto exposure: raw frames
// against their dark frames, defective pixels left out.
#include "xyz/finder_peaks.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "xyz/xyz_internal.h"

namespace vx::xyz {

namespace {

constexpr std::size_t kSensorSide = static_cast<std::size_t>(kSensorSize);
constexpr int32_t kSaturatedCount = kFullScaleCount;
// Finder frames: 500 values per row, of which rows and columns 5 to 494 are
// shown; each finder pixel stands for 2 x 2 sensor pixels.
constexpr std::size_t kFinderFrameSide = 500;
constexpr std::size_t kFinderMargin = 5;
constexpr std::size_t kFinderImageSide = 490;
constexpr std::size_t kFinderBinning = 2;
constexpr int32_t kFinderValueMax = std::numeric_limits<int16_t>::max();
// The peak search of the auto exposure works on sensor rows and columns
// counted from the grid, 10 pixels in.
constexpr int32_t kPeakAreaOffset = 10;

bool isInside(int64_t v, int64_t first, int64_t endExclusive) {
    return v >= first && v < endExclusive;
}

}  // namespace

int32_t makeFinderDifference(std::span<const int32_t> defects, int16_t* out, const int16_t* frame,
                             const int16_t* dark, VXRect area) {
    if (defects.size() < kSensorPixels) return VX_ERR_CALIB_FILE;
    if (out == nullptr || frame == nullptr || dark == nullptr) return 0;

    // The area in finder-frame coordinates, right and bottom exclusive;
    // wide enough that no area a host can set overflows.
    const int64_t margin = static_cast<int64_t>(kFinderMargin);
    const int64_t left = int64_t{area.left} + margin;
    const int64_t top = int64_t{area.top} + margin;
    const int64_t right = int64_t{area.right} + margin + 1;
    const int64_t bottom = int64_t{area.bottom} + margin + 1;

    int32_t peak = 0;
    const std::size_t end = kFinderMargin + kFinderImageSide;
    for (std::size_t x = kFinderMargin; x < end; ++x) {  // finder row
        const int32_t* defectRow = defects.data() + kFinderBinning * x * kSensorSide;
        const bool rowInArea = isInside(static_cast<int64_t>(x), top, bottom);
        // A defective first pixel takes the value shown above it (0 in the
        // first row): there is no pixel before it in its own row.
        int32_t carried =
            x == kFinderMargin ? 0 : out[-static_cast<std::ptrdiff_t>(kFinderImageSide)];
        for (std::size_t y = kFinderMargin; y < end; ++y) {  // finder column
            const std::size_t at = x * kFinderFrameSide + y;
            int32_t d = static_cast<int32_t>(frame[at]) - static_cast<int32_t>(dark[at]);
            if (d < 0) d = 0;
            if (d > kFinderValueMax) d = kFinderValueMax;
            if (defectRow[kFinderBinning * y] == 0) {
                if (rowInArea && isInside(static_cast<int64_t>(y), left, right)) {
                    if (frame[at] >= kSaturatedCount) peak = kSaturatedCount;
                    if (d > peak) peak = d;
                }
            } else {
                d = carried;
            }
            carried = d;
            *out++ = static_cast<int16_t>(d);
        }
    }
    return peak;
}

int32_t getPeakCounts(std::span<const int32_t> defects, const uint8_t* ccdMismatchMap, int32_t* out,
                      const int32_t* rawCounts, VXRect area, int32_t selector) {
    if (defects.size() < kSensorPixels) return VX_ERR_CALIB_FILE;
    if (out == nullptr || rawCounts == nullptr) return 0;

    const bool wantY = selector == 0 || selector == 4;
    const bool wantX = selector == 2 || selector == 4;
    const bool wantZ = selector == 3 || selector == 4;
    const int32_t* planeY = rawCounts + kPlaneY * kPlaneValues;
    const int32_t* planeDarkY = rawCounts + kPlaneDarkY * kPlaneValues;
    const int32_t* planeX = rawCounts + kPlaneX * kPlaneValues;
    const int32_t* planeZ = rawCounts + kPlaneZ * kPlaneValues;
    const int32_t* planeDarkXZ = rawCounts + kPlaneDarkXZ * kPlaneValues;
    auto track = [](int32_t& peak, int32_t signal, int32_t darkCount) {
        if (signal >= kSaturatedCount) {
            peak = kSaturatedCount;
        } else {
            const int64_t d = static_cast<int64_t>(signal) - darkCount;
            if (d > peak) peak = static_cast<int32_t>(d);
        }
    };

    // Rows top+10 to bottom+10 (both included), columns left+10 up to
    // right+10, kept inside the sensor image.
    const int64_t side = static_cast<int64_t>(kSensorSide);
    const int64_t rowFirst = std::max<int64_t>(0, int64_t{area.top} + kPeakAreaOffset);
    const int64_t rowEnd = std::min<int64_t>(side, int64_t{area.bottom} + kPeakAreaOffset + 1);
    const int64_t colFirst = std::max<int64_t>(0, int64_t{area.left} + kPeakAreaOffset);
    const int64_t colEnd = std::min<int64_t>(side, int64_t{area.right} + kPeakAreaOffset);

    int32_t peakY = 0, peakX = 0, peakZ = 0;
    for (int64_t r = rowFirst; r < rowEnd; ++r) {
        for (int64_t c = colFirst; c < colEnd; ++c) {
            const auto i = static_cast<std::size_t>(r * side + c);
            if (defects[i] != 0) continue;
            if (ccdMismatchMap != nullptr && ccdMismatchMap[i] != 0) continue;
            if (wantY) track(peakY, planeY[i], planeDarkY[i]);
            if (wantX) track(peakX, planeX[i], planeDarkXZ[i]);
            if (wantZ) track(peakZ, planeZ[i], planeDarkXZ[i]);
        }
    }
    out[0] = peakY;
    out[2] = peakX;
    out[3] = peakZ;
    return 0;
}

}  // namespace vx::xyz
