// Third step of the XYZ computation: the mean count of one exposure through
// the linearity table of its filter, times the flat map.
#include <algorithm>

#include "calib/calibration_files.h"
#include "calib/mapped_file.h"
#include "xyz/xyz_computation.h"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_parallel.h"

namespace vx {

using namespace xyz;

namespace {

// Linearity table index of channel X, Y, Z: the Y table first, then the
// table shared by X and Z.
constexpr int32_t kLinearityTableOf[kChannels] = {1, 0, 1};
constexpr auto kLast = static_cast<int32_t>(CCalibrationSet::kLinearityEntries - 1);

// n values (at most kChunk) of an image through the table, times the flat
// map.  A negative value stays as it is; a value past the table's end (also
// one that is not a number) takes its last entry.  Without control flow:
// every point computes an index inside the table, the entries are gathered
// and the selections pick the result.
constexpr std::size_t kChunk = 256;
VX_VECTOR_CLONES
void linearizeChunk(const float* __restrict table, const float* __restrict flat,
                    float* __restrict image, std::size_t n, double exposures) {
    double q[kChunk];
    int32_t index[kChunk];
    float below[kChunk];
    float above[kChunk];
    // One exposure (the common case) divides by 1, which changes nothing.
    if (exposures == 1.0) {
        for (std::size_t p = 0; p < n; ++p) q[p] = image[p];
    } else {
        for (std::size_t p = 0; p < n; ++p) q[p] = image[p] / exposures;
    }
    for (std::size_t p = 0; p < n; ++p) {
        const bool usable = (q[p] < kLast) & (q[p] >= 0.0);
        index[p] = static_cast<int32_t>(usable ? q[p] : 0.0);
    }
    for (std::size_t p = 0; p < n; ++p) {
        below[p] = table[index[p]];
        above[p] = table[index[p] + 1];
    }
    const double last = table[kLast];
    for (std::size_t p = 0; p < n; ++p) {
        const float v = image[p];
        const double f = q[p] - index[p];
        const double t0 = below[p];
        const double t1 = above[p];
        const double between = f != 0.0 ? t0 + (t1 - t0) * f : t0;
        const double g = q[p] < kLast ? between : last;
        const auto result = static_cast<float>(flat[p] * g);
        image[p] = v < 0.0f ? v : result;
    }
}

}  // namespace

void xyz::linearize(const float* table, const float* flat, float* image, std::size_t n,
                    double exposures) {
    for (std::size_t p = 0; p < n; p += kChunk)
        linearizeChunk(table, flat + p, image + p, std::min(kChunk, n - p), exposures);
}

const float* xyz::linearityTable(const CCalibrationSet& calibration, int32_t c) {
    return calibration.linearityTables.get() +
           kLinearityTableOf[c] * CCalibrationSet::kLinearityEntries;
}

int32_t xyz::applyLinearity(const Inputs& in, sMesDataSet* data) {
    if (data == nullptr || in.calibration.testFramesLoaded == 1) return 0;
    calib::PathBuffer path;
    calib::flatMapFileName(path, in.lensFileBase);
    CMappedFile file;
    const std::span<const float> flat = mapArray<float>(file, path.c_str(), kSensorPixels);
    if (flat.empty()) return VX_ERR_CALIB_FILE;

    const int64_t sx = std::clamp<int64_t>(data->sizeX, 0, kSensorSize);
    const int64_t sy = std::clamp<int64_t>(data->sizeY, 0, kSensorSize);
    const std::size_t pixels = static_cast<std::size_t>(sx * sy);
    // A count below one exposure is taken as one, as in the count images.
    const double exposures = std::max<int32_t>(in.averagingCount, 1);
    splitRange(static_cast<int64_t>(pixels), [&](int64_t begin, int64_t end) {
        for (int32_t c = 0; c < kChannels; ++c) {
            linearize(linearityTable(in.calibration, c), flat.data() + begin,
                      channelImage(data, c) + begin, static_cast<std::size_t>(end - begin),
                      exposures);
        }
    });
    return 0;
}

}  // namespace vx
