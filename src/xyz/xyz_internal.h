// Shared geometry, flag values and helper steps of the XYZ computation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tables/matrix_inverse.h"
#include "vxbody/geometry.hpp"
#include "vxbody/vxbody.h"
#include "xyz/xyz_computation.h"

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

// ---- the stages, as the staged computation and the band sweep share them ----

// What the count stage needs besides the planes: the limits of the flags
// and the column offsets of each channel, with the signal and dark plane of
// each channel.
struct CountSetup {
    // A count of the full scale of every exposure (unreachable when it does
    // not fit in a count).
    int32_t saturatedCount = 0;
    bool saturationReachable = false;
    double saturationLevel = 0.0;
    double darkLevel = 0.0;
    double offsets[kChannels][kSensorSize] = {};
    const int32_t* signal[kChannels] = {};
    const int32_t* dark[kChannels] = {};
};
void prepareCounts(const Inputs& in, const int32_t* rawCounts, float levelLimit, int32_t calcMode,
                   CountSetup& out);
// Sensor row `row` of channel c: the count above dark less the column
// offset into out, and its flags.
void countRow(const CountSetup& setup, int32_t c, int32_t row, float* out, uint8_t* flags);

// The defective pixels of entries (calibration defect list entries) in the
// images and flags of the three channels, whose index 0 is sensor pixel
// firstPixel.
void repairDefects(std::span<const uint32_t> entries, float* const images[kChannels],
                   uint8_t* const flags[kChannels], std::size_t firstPixel);

// The linearity table of channel c, and n values through it times the flat
// map.
const float* linearityTable(const CCalibrationSet& calibration, int32_t c);
void linearize(const float* table, const float* flat, float* image, std::size_t n,
               double exposures);

// Sensor rows [firstRow, firstRow + rows) of one channel's image and flags.
struct SensorWindow {
    const float* image;
    const uint8_t* flags;
    int32_t firstRow;
};
// n grid points from the window through their sampling coordinates into out
// and outFlags.  The window holds the rows every point reads (see
// sensorRowsRead).
void resamplePoints(const SensorWindow& window, const float* columnMap, const float* rowMap,
                    float* out, uint8_t* outFlags, std::size_t n);
// The first and last sensor row the resampling of n points reads.
void sensorRowsRead(const float* rowMap, std::size_t n, int32_t& first, int32_t& last);

// Repair of the zero-calibration defects of grid rows [firstRow, endRow) of
// one channel; image and flags hold the grid rows from originRow on, at
// least two rows around the repaired ones (as far as the grid goes).
void repairGridRows(const uint8_t* defects, float* image, uint8_t* flags, int32_t originRow,
                    int32_t firstRow, int32_t endRow);

// What the colour matrices read: the grid images standing for X, Y, Z (in
// single-filter mode all three are the measured one), the flags of each
// channel, the luminance map and the nine element maps (elementStride
// values apart), each at its first point, and the coefficient of each
// element.
struct ColourSources {
    const float* image[kChannels];
    const uint8_t* flags[kChannels];
    const float* luminance;
    const float* elements;
    std::size_t elementStride;
    const float* scale;
};
// The matrices of a calibration set, at its first grid point.
ColourSources matrixSourcesOf(const CCalibrationSet& calibration);
// The colour matrices of n points into xs, ys, zs.
void colourPoints(const ColourSources& s, std::size_t n, float* xs, float* ys, float* zs);
// One result row of X, Y, Z (results) from factor grid rows (rows[r] the
// sources at the first column of grid row r): the colour matrices over width
// points of each, binning by factor and the user matrix (when um is set).
void colourResultRow(const ColourSources* rows, int32_t width, int32_t factor, const float (*um)[3],
                     float* const results[kChannels]);
// One result row binned from factor rows of width values, row after row.
void binRow(const float* rows, std::size_t rowStride, int32_t width, int32_t factor, float* out);
// The user matrix over n points of X, Y, Z; marked points keep their marks.
void applyUserMatrixTo(const float (*um)[3], float* xs, float* ys, float* zs, std::size_t n);

// The channel a single-filter measurement measured through filter.
int32_t measuredChannel(int32_t filter);

// Edge of the square block of grid points that forms one result pixel, by
// resolution index (490 x 490, 980 x 980, 196 x 196); 1 for any other index.
int32_t binFactorOf(int32_t resolutionIndex);
// Largest edge of a binning block.
inline constexpr int32_t kLargestBinFactor = 5;

// The calculation rectangle in grid points; false when it does not fit the
// grid.
struct GridRect {
    int32_t firstRow, firstCol, width, height, factor;
};
bool gridRectOf(VXRect calcRect, int32_t resolutionIndex, GridRect& out);

// The band sweep: every stage fused over bands of grid rows, from the count
// planes to the result set.  False (nothing written) when this computation
// needs the staged way: recorded frames, a flat map or defect list that is
// not at hand, or a rectangle outside the grid.
bool sweepBands(const Inputs& in, Workspace& work, const int32_t* rawCounts, sMesDataSet* data,
                const Settings& settings, int32_t* nonFinitePoints);
// Points of n in the rows x, y, z where a value is not a finite number.
inline constexpr uint32_t kFloatExponentBits = 0x7f800000u;
inline constexpr std::size_t kNonFiniteChunk = 256;
int32_t countNonFiniteRow(const float* x, const float* y, const float* z, std::size_t n);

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
