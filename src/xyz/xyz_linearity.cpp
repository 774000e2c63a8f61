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

}  // namespace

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
    constexpr auto kLast = static_cast<int32_t>(CCalibrationSet::kLinearityEntries - 1);
    splitRange(static_cast<int64_t>(pixels), [&](int64_t begin, int64_t end) {
        for (int32_t c = 0; c < kChannels; ++c) {
            const float* table = in.calibration.linearityTables.get() +
                                 kLinearityTableOf[c] * CCalibrationSet::kLinearityEntries;
            float* image = channelImage(data, c);
            for (auto p = static_cast<std::size_t>(begin); p < static_cast<std::size_t>(end); ++p) {
                const float v = image[p];
                if (v < 0.0f) continue;
                const double q = v / exposures;
                double g;
                if (q < kLast) {
                    const auto i = static_cast<int32_t>(q);
                    const double f = q - i;
                    g = table[i];
                    if (f != 0.0) g += (static_cast<double>(table[i + 1]) - table[i]) * f;
                } else {
                    // Also a value that is not a number.
                    g = table[kLast];
                }
                image[p] = static_cast<float>(flat[p] * g);
            }
        }
    });
    return 0;
}

}  // namespace vx
