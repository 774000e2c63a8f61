// Second step of the XYZ computation: sensor pixels marked in the factory
// defect map take a weighted mean of their usable neighbours.
#include <array>

#include "calib/calibration_files.h"
#include "calib/mapped_file.h"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_computation.h"

namespace vx {

using namespace xyz;

namespace {

// Weights proportional to 1 for the direct and 1 / sqrt 2 for the diagonal
// neighbours; four of each add up to 1.
constexpr float kDirectWeight = 0.14644662f;    // (2 - sqrt 2) / 4
constexpr float kDiagonalWeight = 0.10355339f;  // (sqrt 2 - 1) / 4

struct Neighbour {
    int32_t dRow;
    int32_t dColumn;
    float weight;
};
// Up, down, left, right, up-left, up-right, down-left, down-right.
constexpr std::array<Neighbour, 8> kNeighbours = {
    Neighbour{-1, 0, kDirectWeight},    Neighbour{1, 0, kDirectWeight},
    Neighbour{0, -1, kDirectWeight},    Neighbour{0, 1, kDirectWeight},
    Neighbour{-1, -1, kDiagonalWeight}, Neighbour{-1, 1, kDiagonalWeight},
    Neighbour{1, -1, kDiagonalWeight},  Neighbour{1, 1, kDiagonalWeight},
};

void repairPixel(std::span<const int32_t> defects, float* image, uint8_t* flags, int32_t row,
                 int32_t column) {
    double goodSum = 0.0;
    double goodWeight = 0.0;
    double saturatedSum = 0.0;
    double saturatedWeight = 0.0;
    uint32_t combined = 0;
    for (const Neighbour& nb : kNeighbours) {
        const int32_t r = row + nb.dRow;
        const int32_t c = column + nb.dColumn;
        if (r < 0 || r >= kSensorSize || c < 0 || c >= kSensorSize) continue;
        const std::size_t q = static_cast<std::size_t>(r) * kSensorSize + c;
        if (defects[q] != 0) continue;
        const uint8_t f = flags[q];
        const double weighted = static_cast<double>(image[q] * nb.weight);
        combined |= f;
        if (f < kFlagSaturated) {
            goodSum += weighted;
            goodWeight += nb.weight;
            if (f == kFlagGood) combined |= kFlagGoodNeighbour;
        } else {
            saturatedSum += weighted;
            saturatedWeight += nb.weight;
        }
    }
    if ((combined & kFlagGoodNeighbour) != 0) combined &= ~static_cast<uint32_t>(kFlagSaturated);
    const std::size_t p = static_cast<std::size_t>(row) * kSensorSize + column;
    if ((combined & kFlagSaturated) != 0) {
        image[p] = static_cast<float>(saturatedSum / saturatedWeight);
        flags[p] = kFlagSaturated;
    } else if (goodSum == 0.0 || goodWeight == 0.0) {
        image[p] = 0.0f;
        flags[p] = kFlagNegative;
    } else {
        image[p] = static_cast<float>(goodSum / goodWeight);
        flags[p] = (combined & kFlagGoodNeighbour) != 0 ? kFlagGood : static_cast<uint8_t>(combined);
    }
}

}  // namespace

int32_t xyz::correctDefectPixels(const Inputs& in, Workspace& work, sMesDataSet* data) {
    if (data == nullptr) return 0;
    CMappedFile file;
    const std::span<const int32_t> defects = calib::mapDefectMap(file, in.lensFileBase);
    if (defects.empty()) return VX_ERR_CALIB_FILE;

    for (int32_t row = 0; row < kSensorSize; ++row) {
        const int32_t* line = defects.data() + static_cast<std::size_t>(row) * kSensorSize;
        for (int32_t column = 0; column < kSensorSize; ++column) {
            if (line[column] == 0) continue;
            // Defective pixels never serve as neighbours, so the visiting
            // order does not matter.
            for (int32_t c = 0; c < kChannels; ++c) {
                repairPixel(defects, channelImage(data, c),
                            work.pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels, row, column);
            }
        }
    }
    return 0;
}

}  // namespace vx
