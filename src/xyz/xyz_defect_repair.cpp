// Second step of the XYZ computation: sensor pixels marked in the factory
// defect map take a weighted mean of their usable neighbours.
#include <array>
#include <cstddef>
#include <span>

#include "calib/calibration_files.h"
#include "calib/mapped_file.h"
#include "xyz/xyz_computation.h"
#include "xyz/xyz_internal.h"

namespace vx {

using namespace xyz;

namespace {

// Weights proportional to 1 for the direct and 1 / sqrt 2 for the diagonal
// neighbours; four of each add up to 1.
constexpr float kDirectWeight = 0.14644662f;    // (2 - sqrt 2) / 4
constexpr float kDiagonalWeight = 0.10355339f;  // (sqrt 2 - 1) / 4

// Up, down, left, right, up-left, up-right, down-left, down-right, as the
// neighbour bits of a defect list entry.
constexpr std::array<float, calib::kDefectNeighbourCount> kNeighbourWeights = {
    kDirectWeight,   kDirectWeight,   kDirectWeight,   kDirectWeight,
    kDiagonalWeight, kDiagonalWeight, kDiagonalWeight, kDiagonalWeight,
};
constexpr std::array<std::ptrdiff_t, calib::kDefectNeighbourCount> kNeighbourOffsets = [] {
    std::array<std::ptrdiff_t, calib::kDefectNeighbourCount> o{};
    for (int32_t k = 0; k < calib::kDefectNeighbourCount; ++k) {
        o[k] = static_cast<std::ptrdiff_t>(calib::kDefectNeighbourRows[k]) * kSensorSize +
               calib::kDefectNeighbourColumns[k];
    }
    return o;
}();

// p is the defective pixel, usable one bit per neighbour that may stand in.
void repairPixel(float* image, uint8_t* flags, std::size_t p, uint32_t usable) {
    double goodSum = 0.0;
    double goodWeight = 0.0;
    double saturatedSum = 0.0;
    double saturatedWeight = 0.0;
    uint32_t combined = 0;
    for (int32_t k = 0; k < calib::kDefectNeighbourCount; ++k) {
        if ((usable & (1u << k)) == 0) continue;
        const std::size_t q = p + kNeighbourOffsets[k];
        const float weight = kNeighbourWeights[k];
        const uint8_t f = flags[q];
        const double weighted = static_cast<double>(image[q] * weight);
        combined |= f;
        if (f < kFlagSaturated) {
            goodSum += weighted;
            goodWeight += weight;
            if (f == kFlagGood) combined |= kFlagGoodNeighbour;
        } else {
            saturatedSum += weighted;
            saturatedWeight += weight;
        }
    }
    if ((combined & kFlagGoodNeighbour) != 0) combined &= ~static_cast<uint32_t>(kFlagSaturated);
    if ((combined & kFlagSaturated) != 0) {
        image[p] = static_cast<float>(saturatedSum / saturatedWeight);
        flags[p] = kFlagSaturated;
    } else if (goodSum == 0.0 || goodWeight == 0.0) {
        image[p] = 0.0f;
        flags[p] = kFlagNegative;
    } else {
        image[p] = static_cast<float>(goodSum / goodWeight);
        flags[p] =
            (combined & kFlagGoodNeighbour) != 0 ? kFlagGood : static_cast<uint8_t>(combined);
    }
}

}  // namespace

void xyz::repairDefects(std::span<const uint32_t> entries, float* const images[kChannels],
                        uint8_t* const flags[kChannels], std::size_t firstPixel) {
    // Defective pixels never serve as neighbours, so the visiting order does
    // not matter.
    for (const uint32_t e : entries) {
        const std::size_t p = (e & calib::kDefectIndexMask) - firstPixel;
        const uint32_t usable = e >> calib::kDefectIndexBits;
        for (int32_t c = 0; c < kChannels; ++c) repairPixel(images[c], flags[c], p, usable);
    }
}

int32_t xyz::correctDefectPixels(const Inputs& in, Workspace& work, sMesDataSet* data) {
    if (data == nullptr) return 0;
    // The list the calibration load built, while its defect map is unchanged.
    bool found = false;
    const std::span<const uint32_t> entries =
        in.calibration.defectList.entriesFor(in.lensFileBase, found);
    float* const images[kChannels] = {data->X, data->Y, data->Z};
    uint8_t* const flags[kChannels] = {work.pixelFlags.get(), work.pixelFlags.get() + kSensorPixels,
                                       work.pixelFlags.get() + 2 * kSensorPixels};
    if (found) {
        repairDefects(entries, images, flags, 0);
        return 0;
    }
    CMappedFile file;
    const std::span<const int32_t> defects = calib::mapDefectMap(file, in.lensFileBase);
    if (defects.empty()) return VX_ERR_CALIB_FILE;
    for (int32_t row = 0; row < kSensorSize; ++row) {
        const int32_t* line = defects.data() + static_cast<std::size_t>(row) * kSensorSize;
        for (int32_t column = 0; column < kSensorSize; ++column) {
            if (line[column] == 0) continue;
            const uint32_t entry = calib::defectEntry(defects, row, column);
            repairDefects({&entry, 1}, images, flags, 0);
        }
    }
    return 0;
}

}  // namespace vx
