// Shared geometry, flag values and helper steps of the XYZ computation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tables/matrix_inverse.h"
#include "vxbody/geometry.hpp"
#include "vxbody/vxbody.h"

// The hot loops of the computation are written without control flow in
// their bodies so that the compiler vectorises them; each is built for AVX2
// and for the x86-64 baseline (SSE2), and the loader picks the one the CPU
// runs.  Contraction stays off in both, so the two give the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VX_VECTOR_CLONES
#endif

namespace vx::xyz {

// Sensor image and optical-black rows of a count plane.
inline constexpr int32_t kSensorSize = VX_SENSOR_COLUMNS;  // rows and columns of the image
inline constexpr std::size_t kSensorPixels = static_cast<std::size_t>(kSensorSize) * kSensorSize;
inline constexpr int32_t kBlackRows = 2;  // rows 1000 and 1001 of a plane
inline constexpr std::size_t kBlackPositions = static_cast<std::size_t>(kBlackRows) * kSensorSize;
inline constexpr std::size_t kPlaneValues = kSensorPixels + kBlackPositions;

// Output grid.
inline constexpr int32_t kGridSize = VX_GRID_SIZE;
inline constexpr std::size_t kGridPoints = static_cast<std::size_t>(kGridSize) * kGridSize;

// Count planes by filter position.
inline constexpr int32_t kPlaneY = 0;
inline constexpr int32_t kPlaneDarkY = 1;
inline constexpr int32_t kPlaneX = 2;
inline constexpr int32_t kPlaneZ = 3;
inline constexpr int32_t kPlaneDarkXZ = 4;
inline constexpr int32_t kPlaneCount = VX_FILTER_POSITIONS;

// Channels of the result set, the flag images and the sampling maps.
inline constexpr int32_t kChannelX = 0;
inline constexpr int32_t kChannelY = 1;
inline constexpr int32_t kChannelZ = 2;
inline constexpr int32_t kChannels = 3;

// Quality flags of a pixel.
inline constexpr uint8_t kFlagGood = 0;
inline constexpr uint8_t kFlagDark = 1;      // below the level limit
inline constexpr uint8_t kFlagNegative = 2;  // negative after dark subtraction
inline constexpr uint8_t kFlagSaturated = 4;
inline constexpr uint8_t kFlagGoodNeighbour = 0x10;  // only while a defect is repaired

// One exposure reads at most this count.
inline constexpr int32_t kFullScaleCount = VX_FULL_SCALE_COUNT;
// A corrected count of this much per exposure is taken as saturated.
inline constexpr double kSaturationPerExposure = 8000.0;
// The level limit of the settings counts in units of this many counts.
inline constexpr double kLevelLimitUnit = 80.0;
// calcMode values.
inline constexpr int32_t kCalcModeMean = 1;
inline constexpr int32_t kCalcModeFit = 2;

// std::max(v, 0.0f) as a value, not a reference, so that loops using it
// stay free of control flow (a value that is not a number stays).
inline float atLeastZero(float v) { return v < 0.0f ? 0.0f : v; }

// Image c (X, Y, Z) of a result set.
inline float* channelImage(sMesDataSet* d, int32_t c) {
    return c == kChannelX ? d->X : (c == kChannelY ? d->Y : d->Z);
}

// Repairs the two optical-black rows: a position marked in the defect map
// takes the mean of its usable neighbours in the 2 x 1000 block.  rows,
// defects and repaired hold row 1000 and then row 1001.
void fillOpticalBlackDefects(std::span<const double> rows, std::span<const int32_t> defects,
                             std::span<double> repaired);

// Fourth-order least-squares fit along the columns of the mean of the two
// repaired rows; 0, or -1 when the normal matrix cannot be inverted
// (offsets are then left as they are).
int32_t fitColumnOffsets(std::span<const double> repaired, std::span<double> offsets);

// The n x n inversion of the fit (tables/matrix_inverse.h).
using tables::fixPivot;
using tables::invertMatrix;
using tables::kMaxInvertOrder;

}  // namespace vx::xyz
