#include "xyz/xyz_computation.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "xyz/xyz_internal.h"

namespace vx::xyz {

Settings Settings::of(const VXBodySettingStruct& body) {
    Settings s;
    s.levelLimit = body.levelLimit;
    s.calcMode = body.calcMode;
    s.calcRect = body.calcRect;
    s.userCalibration = body.userCalibration;
    s.yOnlyMode = body.yOnlyMode;
    s.filterIndex = body.filterIndex;
    return s;
}

namespace {

// 1 for each of n values that is not a finite number (all exponent bits set).
VX_VECTOR_CLONES
int32_t nonFiniteIn(const float* __restrict v, std::size_t n) {
    int32_t count = 0;
    for (std::size_t k = 0; k < n; ++k)
        count += (std::bit_cast<uint32_t>(v[k]) & kFloatExponentBits) == kFloatExponentBits ? 1 : 0;
    return count;
}

}  // namespace

int32_t countNonFiniteRow(const float* x, const float* y, const float* z, std::size_t n) {
    // A point counts once however many of its values are not finite.
    int32_t count = 0;
    for (std::size_t k = 0; k < n; k += kNonFiniteChunk) {
        const std::size_t m = std::min(kNonFiniteChunk, n - k);
        if (nonFiniteIn(x + k, m) + nonFiniteIn(y + k, m) + nonFiniteIn(z + k, m) == 0) continue;
        for (std::size_t i = k; i < k + m; ++i)
            count += !std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]) ? 1 : 0;
    }
    return count;
}

int32_t countNonFinitePoints(const sMesDataSet& data) {
    const int64_t sx = std::clamp<int64_t>(data.sizeX, 0, kSensorSize);
    const int64_t sy = std::clamp<int64_t>(data.sizeY, 0, kSensorSize);
    const auto points = static_cast<std::size_t>(std::min<int64_t>(sx * sy, VX_MES_POINTS));
    return countNonFiniteRow(data.X, data.Y, data.Z, points);
}

int32_t computeXYZ(const Inputs& in, Workspace& work, const int32_t* rawCounts, sMesDataSet* data,
                   const Settings& settings, int32_t* nonFinitePoints) {
    // The sweep over bands of grid rows, unless this computation needs the
    // stages one after the other over whole images.
    if (sweepBands(in, work, rawCounts, data, settings, nonFinitePoints)) return 0;
    HelperScope helperScope(work.helper);
    // The steps report missing calibration files by skipping themselves; the
    // computation always goes on to the end.
    makeCountImages(in, work, rawCounts, data, settings.levelLimit, settings.calcMode);
    correctDefectPixels(in, work, data);
    applyLinearity(in, data);
    const int32_t composed = composeXYZ(in, work, data, settings.calcRect, settings.userCalibration,
                                        settings.yOnlyMode, settings.filterIndex);
    // An unusable calculation rectangle stops the composition before the
    // colour matrices: the planes then hold uncorrected values, and the
    // host must learn that from the result.
    if (nonFinitePoints != nullptr && data != nullptr)
        *nonFinitePoints = countNonFinitePoints(*data);
    if (composed == VX_ERR_CALC_RECT) return composed;
    return 0;
}

}  // namespace vx::xyz
