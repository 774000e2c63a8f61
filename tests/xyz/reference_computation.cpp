// The XYZ computation as it was before the fused sweep, kept unchanged as
// the reference the fused computation must match byte for byte.  Single
// threaded: the split passes give the same bytes with one thread or two.
#include "reference_computation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "calib/calibration_files.h"
#include "calib/mapped_file.h"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_marks.h"

// ---- xyz_count_images ----
// First step of the XYZ computation: dark subtraction, optical-black offset
// and quality flags, from the five count planes to three float images.

namespace vx::xyzref {

using namespace vx::xyz;

namespace {

// Copies each usable optical-black value unchanged and replaces each defective one with the mean
// of its usable neighbours. For example, a defect at (0, 5) with (1, 5) = 10 and columns 4 and 6
// of both rows at 8, 12, 9 and 11 becomes (10 + 8 + 12 + 9 + 11) / 5 = 10. If any span is shorter
// than kBlackPositions, nothing is written.
void referenceFillOpticalBlackDefects(std::span<const double> rows,
                                      std::span<const int32_t> defects,
                                      std::span<double> repaired) {
    if (rows.size() < kBlackPositions || defects.size() < kBlackPositions ||
        repaired.size() < kBlackPositions) {
        return;
    }
    // The column is checked before the map is indexed, so a neighbour past either end of a row is
    // never read.
    auto usable = [&](int32_t r, int32_t j) {
        return j >= 0 && j < kSensorSize &&
               defects[static_cast<std::size_t>(r) * kSensorSize + j] == 0;
    };
    auto at = [&](int32_t r, int32_t j) {
        return rows[static_cast<std::size_t>(r) * kSensorSize + j];
    };
    for (int32_t r = 0; r < kBlackRows; ++r) {
        for (int32_t j = 0; j < kSensorSize; ++j) {
            const std::size_t p = static_cast<std::size_t>(r) * kSensorSize + j;
            if (defects[p] == 0) {
                repaired[p] = rows[p];
                continue;
            }
            double sum = 0.0;
            int32_t count = 0;
            // The usable neighbours within the 2 x 1000 block: the other row's
            // position in the same column, then both rows one column away.
            // When there is none, the search widens column by column to the
            // nearest columns holding a usable position; a block without any
            // usable position gives 0.
            auto takeColumnsAt = [&](int32_t d) {
                for (int32_t rr = 0; rr < kBlackRows; ++rr) {
                    for (int32_t jj : {j - d, j + d}) {
                        if (usable(rr, jj)) {
                            sum += at(rr, jj);
                            ++count;
                        }
                    }
                }
            };
            // 1 - r is the other of the two black rows.
            if (usable(1 - r, j)) {
                sum += at(1 - r, j);
                ++count;
            }
            takeColumnsAt(1);
            // Widening happens only while nothing usable has been found; it stops at the first
            // distance that yields a value.
            for (int32_t d = 2; count == 0 && d < kSensorSize; ++d) takeColumnsAt(d);
            repaired[p] = count > 0 ? sum / count : 0.0;
        }
    }
}

// Fits a quartic in the column index to the mean of the two repaired black rows by least squares,
// then writes the fitted value of every column. Returns -1 and leaves offsets unwritten when a
// span is too short or the normal matrix cannot be inverted.
int32_t referenceFitColumnOffsets(std::span<const double> repaired, std::span<double> offsets) {
    constexpr int32_t kOrder = 5;  // coefficients c0 ... c4
    if (repaired.size() < kBlackPositions ||
        offsets.size() < static_cast<std::size_t>(kSensorSize)) {
        return -1;
    }
    std::array<double, 2 * kOrder - 1> s{};  // sums of x^k, k = 0 .. 8
    std::array<double, kOrder> t{};          // sums of x^k y, k = 0 .. 4
    for (int32_t j = 0; j < kSensorSize; ++j) {
        const double y = (repaired[j] + repaired[kSensorSize + j]) * 0.5;
        const double x = j;
        const double x2 = x * x;
        const double x4 = x2 * x2;
        // p[k] is x to the power k, built from x2 and x4 so that x^8 takes few multiplications.
        const std::array<double, 2 * kOrder - 1> p = {1.0,    x,       x2,          x2 * x, x4,
                                                      x4 * x, x4 * x2, x4 * x2 * x, x4 * x4};
        for (std::size_t k = 0; k < s.size(); ++k) s[k] += p[k];
        for (std::size_t k = 0; k < t.size(); ++k) t[k] += p[k] * y;
    }
    // The normal matrix has entry (i, k) = s[i + k]. invertMatrix replaces it with its inverse, so
    // c = m t gives the coefficients c0 to c4.
    std::array<double, kOrder * kOrder> m{};
    for (int32_t i = 0; i < kOrder; ++i) {
        for (int32_t k = 0; k < kOrder; ++k) m[static_cast<std::size_t>(i) * kOrder + k] = s[i + k];
    }
    if (invertMatrix(m, kOrder) != 0) return -1;
    std::array<double, kOrder> c{};
    for (int32_t i = 0; i < kOrder; ++i) {
        for (int32_t k = 0; k < kOrder; ++k)
            c[i] += m[static_cast<std::size_t>(i) * kOrder + k] * t[k];
    }
    for (int32_t j = 0; j < kSensorSize; ++j) {
        // Evaluates the polynomial c0 + c1 j + ... + c4 j^4 by Horner's rule.
        offsets[j] = (((c[4] * j + c[3]) * j + c[2]) * j + c[1]) * j + c[0];
    }
    return 0;
}

}  // namespace

using namespace vx::xyz;

namespace {

// Names, for one output channel, its signal plane and its dark plane. X and Z share one dark
// plane.
struct ChannelPlanes {
    int32_t channel;
    int32_t signal;
    int32_t dark;
};
constexpr std::array<ChannelPlanes, kChannels> kChannelPlanes = {
    ChannelPlanes{kChannelX, kPlaneX, kPlaneDarkXZ},
    ChannelPlanes{kChannelY, kPlaneY, kPlaneDarkY},
    ChannelPlanes{kChannelZ, kPlaneZ, kPlaneDarkXZ},
};

}  // namespace

// The count planes of the measured filter copied over the others, so that
// every channel uses the one measured filter.
void copyMeasuredFilter(int32_t* raw, int32_t filter) {
    auto plane = [raw](int32_t p) { return raw + static_cast<std::size_t>(p) * kPlaneValues; };
    auto copy = [&](int32_t from, int32_t to) {
        std::memcpy(plane(to), plane(from), kPlaneValues * sizeof(int32_t));
    };
    // Filter 1 makes X the measured plane, filter 2 makes Z, and any other value makes Y. When the
    // measured plane is X or Z, the shared X/Z dark plane also overwrites the Y dark plane; for Y
    // the copy goes the other way.
    if (filter == 1) {
        copy(kPlaneX, kPlaneY);
        copy(kPlaneX, kPlaneZ);
        copy(kPlaneDarkXZ, kPlaneDarkY);
    } else if (filter == 2) {
        copy(kPlaneZ, kPlaneY);
        copy(kPlaneZ, kPlaneX);
        copy(kPlaneDarkXZ, kPlaneDarkY);
    } else {
        copy(kPlaneY, kPlaneX);
        copy(kPlaneY, kPlaneZ);
        copy(kPlaneDarkY, kPlaneDarkXZ);
    }
}

// Builds one float image and one flag plane per channel: signal minus dark minus a column offset
// taken from the optical-black rows. With a null argument it returns 0 and writes nothing. The
// flag planes are zeroed before any other work.
int32_t makeCountImages(const Inputs& in, Workspace& work, const int32_t* rawCounts,
                        sMesDataSet* data, float levelLimit, int32_t calcMode) {
    if (rawCounts == nullptr || data == nullptr) return 0;
    ZeroedBuffer<uint8_t>& pixelFlags = work.pixelFlags;
    std::memset(pixelFlags.get(), 0, pixelFlags.size());
    std::array<int32_t, kBlackPositions> blackDefects{};
    {
        calib::PathBuffer path;
        calib::blackRowDefectMapFileName(path, in.lensFileBase);
        CMappedFile file;
        // A missing or short map means no defective optical-black position.
        const std::span<const int32_t> map = mapArray<int32_t>(file, path.c_str(), kBlackPositions);
        if (!map.empty()) std::copy(map.begin(), map.end(), blackDefects.begin());
    }

    // A count is the sum of averagingCount exposures; a count below one
    // exposure is not meaningful and is taken as one.
    const int32_t n = std::max<int32_t>(in.averagingCount, 1);
    // A raw signal exactly at n full-scale counts is clipped. saturationLevel is the matching
    // limit for the dark-subtracted value.
    const int64_t saturatedCount = static_cast<int64_t>(n) * kFullScaleCount;
    const double saturationLevel = n * kSaturationPerExposure;
    // Values below levelLimit times kLevelLimitUnit are flagged dark.
    const double darkLevel = static_cast<double>(levelLimit) * kLevelLimitUnit;

    // Column offsets of each channel from its optical-black rows.
    std::array<std::array<double, kSensorSize>, kChannels> offsets{};
    for (const ChannelPlanes& cp : kChannelPlanes) {
        const int32_t* signal = rawCounts + static_cast<std::size_t>(cp.signal) * kPlaneValues;
        // In each plane, the optical-black positions follow the kSensorPixels image values.
        const int32_t* dark = rawCounts + static_cast<std::size_t>(cp.dark) * kPlaneValues;
        std::array<double, kBlackPositions> black{};
        for (std::size_t p = 0; p < kBlackPositions; ++p) {
            const int64_t d =
                static_cast<int64_t>(signal[kSensorPixels + p]) - dark[kSensorPixels + p];
            // A black value below its dark value is taken as 0 before repair.
            black[p] = d < 0 ? 0.0 : static_cast<double>(d);
        }
        std::array<double, kBlackPositions> repaired{};
        referenceFillOpticalBlackDefects(black, blackDefects, repaired);
        std::array<double, kSensorSize>& offset = offsets[cp.channel];
        // The mean mode averages the two rows of each column. The fit mode uses the polynomial, or
        // zero offsets if the fit fails. Any other mode leaves the offsets at their zero start, so
        // only dark subtraction applies.
        if (calcMode == kCalcModeMean) {
            for (int32_t j = 0; j < kSensorSize; ++j)
                offset[j] = (repaired[j] + repaired[kSensorSize + j]) / 2;
        } else if (calcMode == kCalcModeFit) {
            if (referenceFitColumnOffsets(repaired, offset) != 0) offset.fill(0.0);
        }
    }

    // Each call of the lambda writes only the rows in its own range, so the ranges never write to
    // the same pixel.
    splitRange(kSensorSize, [&](int64_t firstRow, int64_t endRow) {
        for (const ChannelPlanes& cp : kChannelPlanes) {
            const int32_t* signal = rawCounts + static_cast<std::size_t>(cp.signal) * kPlaneValues;
            const int32_t* dark = rawCounts + static_cast<std::size_t>(cp.dark) * kPlaneValues;
            float* out = channelImage(data, cp.channel);
            uint8_t* flags =
                pixelFlags.get() + static_cast<std::size_t>(cp.channel) * kSensorPixels;
            const std::array<double, kSensorSize>& offset = offsets[cp.channel];
            for (int64_t row = firstRow; row < endRow; ++row) {
                const std::size_t first = static_cast<std::size_t>(row) * kSensorSize;
                for (int32_t j = 0; j < kSensorSize; ++j) {
                    const std::size_t i = first + j;
                    const int64_t diff = static_cast<int64_t>(signal[i]) - dark[i];
                    // The difference is rounded to float before the double subtraction and the
                    // result is rounded to float again; this rounding order is part of the bytes
                    // the fused computation must reproduce.
                    float v = static_cast<float>(static_cast<double>(static_cast<float>(diff)) -
                                                 offset[j]);
                    uint8_t f = kFlagGood;
                    // A clipped raw count is flagged saturated whatever its value. Otherwise a
                    // negative value is clamped to 0 and flagged negative, and a value at or above
                    // saturationLevel is flagged saturated. The dark test runs last and overrides
                    // both flags. With darkLevel 0, a clamped 0 is not below it and stays
                    // negative.
                    if (signal[i] == saturatedCount) {
                        f = kFlagSaturated;
                    } else {
                        if (v < 0.0f) {
                            v = 0.0f;
                            f = kFlagNegative;
                        } else if (v >= saturationLevel) {
                            f = kFlagSaturated;
                        }
                        if (v < darkLevel) f = kFlagDark;
                    }
                    out[i] = v;
                    flags[i] = f;
                }
            }
        }
    });
    // The data set is sized to the whole sensor for the steps that follow.
    data->sizeX = kSensorSize;
    data->sizeY = kSensorSize;
    return 0;
}

}  // namespace vx::xyzref
// ---- xyz_defect_repair ----
// Second step of the XYZ computation: sensor pixels marked in the factory
// defect map take a weighted mean of their usable neighbours.

namespace vx::xyzref {

using namespace vx::xyz;

namespace {

// Weights proportional to 1 for the direct and 1 / sqrt 2 for the diagonal
// neighbours; four of each add up to 1.
constexpr float kDirectWeight = 0.14644662f;    // (2 - sqrt 2) / 4
// Four direct plus four diagonal weights add up to 1; where neighbours are missing, the sums are
// divided by the weight actually used.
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

// Repairs one defective pixel of one channel from its in-image, non-defective neighbours.
// Neighbours flagged below kFlagSaturated (good, negative or dark) add to the good sums; the rest
// add to the saturated sums. combined collects the OR of their flags.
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
    // One good neighbour is enough to drop the saturated bit, so the good mean wins over any
    // saturated neighbours.
    if ((combined & kFlagGoodNeighbour) != 0) combined &= ~static_cast<uint32_t>(kFlagSaturated);
    const std::size_t p = static_cast<std::size_t>(row) * kSensorSize + column;
    if ((combined & kFlagSaturated) != 0) {
        // A flag carrying the saturated bit is never below kFlagSaturated, so such a neighbour was
        // added here and saturatedWeight is not 0.
        image[p] = static_cast<float>(saturatedSum / saturatedWeight);
        flags[p] = kFlagSaturated;
    } else if (goodSum == 0.0 || goodWeight == 0.0) {
        image[p] = 0.0f;
        flags[p] = kFlagNegative;
    } else {
        image[p] = static_cast<float>(goodSum / goodWeight);
        // With no good neighbour the stored flag is the OR of the others, for example dark and
        // negative together.
        flags[p] =
            (combined & kFlagGoodNeighbour) != 0 ? kFlagGood : static_cast<uint8_t>(combined);
    }
}

}  // namespace

// Repairs each pixel marked non-zero in the factory defect map, in all three channels. The flag
// planes indexed here are per sensor pixel, as makeCountImages wrote them. A missing map returns
// VX_ERR_CALIB_FILE with nothing changed.
int32_t correctDefectPixels(const Inputs& in, Workspace& work, sMesDataSet* data) {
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
                            work.pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels,
                            row, column);
            }
        }
    }
    return 0;
}

}  // namespace vx::xyzref
// ---- xyz_linearity ----
// Third step of the XYZ computation: the mean count of one exposure through
// the linearity table of its filter, times the flat map.

namespace vx::xyzref {

using namespace vx::xyz;

namespace {

// Linearity table index of channel X, Y, Z: the Y table first, then the
// table shared by X and Z.
constexpr int32_t kLinearityTableOf[kChannels] = {1, 0, 1};

}  // namespace

// Does nothing and returns 0 when test frames are loaded. Otherwise the flat map is required, and
// its absence returns VX_ERR_CALIB_FILE. Negative values are skipped and left as they are.
int32_t applyLinearity(const Inputs& in, sMesDataSet* data) {
    if (data == nullptr || in.calibration.testFramesLoaded == 1) return 0;
    calib::PathBuffer path;
    calib::flatMapFileName(path, in.lensFileBase);
    CMappedFile file;
    const std::span<const float> flat = mapArray<float>(file, path.c_str(), kSensorPixels);
    if (flat.empty()) return VX_ERR_CALIB_FILE;

    // Both sizes are clamped to the sensor, so the loop never runs past the image or the flat map.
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
                // The per-exposure value is interpolated linearly between table entries. For
                // example, q = 2.25 gives table[2] + (table[3] - table[2]) * 0.25. Values at or
                // past the last index take the last entry.
                if (q < kLast) {
                    const auto i = static_cast<int32_t>(q);
                    const double f = q - i;
                    g = table[i];
                    if (f != 0.0) g += (static_cast<double>(table[i + 1]) - table[i]) * f;
                } else {
                    // Also a value that is not a number.
                    g = table[kLast];
                }
                // The flat map is indexed by the same position p as the image.
                image[p] = static_cast<float>(flat[p] * g);
            }
        }
    });
    return 0;
}

}  // namespace vx::xyzref
// ---- xyz_compose ----
// Fourth step of the XYZ computation: resampling onto the 980 x 980 grid,
// repair of the zero-calibration defects, the per-pixel colour matrices, the
// calculation rectangle, binning and the user matrix.

namespace vx::xyzref {

using namespace vx::xyz;

namespace {

constexpr int32_t kLastSensorIndex = kSensorSize - 1;

// Edge of the square block of grid points that forms one result pixel, by
// resolution index (490 x 490, 980 x 980, 196 x 196).
constexpr int32_t kBinFactors[] = {2, 1, 5};
constexpr int32_t kResolutionCount = static_cast<int32_t>(std::size(kBinFactors));

// Values of a result set, at most one full image.
std::size_t valueCount(const sMesDataSet* d) {
    // Each side is clamped and the product is capped at VX_MES_POINTS, so a copy never runs past
    // one full image.
    const int64_t sx = std::clamp<int64_t>(d->sizeX, 0, VX_MES_POINTS);
    const int64_t sy = std::clamp<int64_t>(d->sizeY, 0, VX_MES_POINTS);
    return static_cast<std::size_t>(std::min<int64_t>(sx * sy, VX_MES_POINTS));
}

// In single-filter mode one image is copied over the two others.
void copyMeasuredChannel(sMesDataSet* d, int32_t filter) {
    const std::size_t bytes = valueCount(d) * sizeof(float);
    // Filter 1 keeps X, filter 2 keeps Z, and any other value keeps Y, the same choice as
    // copyMeasuredFilter.
    if (filter == 1) {
        std::memcpy(d->Y, d->X, bytes);
        std::memcpy(d->Z, d->X, bytes);
    } else if (filter == 2) {
        std::memcpy(d->Y, d->Z, bytes);
        std::memcpy(d->X, d->Z, bytes);
    } else {
        std::memcpy(d->X, d->Y, bytes);
        std::memcpy(d->Z, d->Y, bytes);
    }
}

// A sampling coordinate inside the sensor image (a value that is not a
// number counts as 0).
double sensorCoordinate(float v) {
    // !(v >= 0) is true for negatives and for a value that is not a number.
    if (!(v >= 0.0f)) return 0.0;
    return v > kLastSensorIndex ? kLastSensorIndex : v;
}

// Grid rows [firstRow, endRow) of one channel.
void resampleChannel(const float* image, const uint8_t* flags, const float* columnMap,
                     const float* rowMap, float* out, uint8_t* outFlags, int64_t firstRow,
                     int64_t endRow) {
    // Bilinear sampling of the sensor image at the coordinates the maps give for each grid point.
    // For example, x = 10.25 and y = 3.5 give ix = 10, iy = 3 and weights 0.375, 0.125, 0.375,
    // 0.125. The output flag is the OR of the flags of the in-image neighbours.
    const auto endPoint = static_cast<std::size_t>(endRow) * kGridSize;
    for (auto u = static_cast<std::size_t>(firstRow) * kGridSize; u < endPoint; ++u) {
        const double x = sensorCoordinate(columnMap[u]);
        const double y = sensorCoordinate(rowMap[u]);
        const auto ix = static_cast<int32_t>(x);
        const auto iy = static_cast<int32_t>(y);
        const double fx = x - ix;
        const double fy = y - iy;
        // On the last column or row, the coordinate was clamped to kLastSensorIndex, so fx or fy
        // is 0 and the missing neighbour would have had no weight.
        const bool right = ix < kLastSensorIndex;
        const bool below = iy < kLastSensorIndex;
        const std::size_t p = static_cast<std::size_t>(iy) * kSensorSize + ix;
        if (right && below &&
            (flags[p] | flags[p + 1] | flags[p + kSensorSize] | flags[p + kSensorSize + 1]) == 0) {
            // The common case: four unflagged neighbours inside the image.
            // Same sums in the same order as below.
            const double w0 = (1 - fx) * (1 - fy);
            const double w1 = fx * (1 - fy);
            const double w2 = fy * (1 - fx);
            const double w3 = fx * fy;
            const double sum = w0 * image[p] + w1 * image[p + 1] + w2 * image[p + kSensorSize] +
                               w3 * image[p + kSensorSize + 1];
            const double weights = w0 + w1 + w2 + w3;
            double v = weights > 0.0 ? sum / weights : sum;
            if (v < 0.0) v = 0.0;
            out[u] = static_cast<float>(v);
            outFlags[u] = 0;
            continue;
        }
        // (iy, ix), (iy, ix+1), (iy+1, ix), (iy+1, ix+1); neighbours outside
        // the image take no part.
        const bool inside[4] = {true, right, below, right && below};
        const std::size_t at[4] = {p, p + 1, p + kSensorSize, p + kSensorSize + 1};
        double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), fy * (1 - fx), fx * fy};
        uint8_t combined = 0;
        bool dropped = false;
        double sum = 0.0;
        double weights = 0.0;
        // A flagged neighbour after the first keeps its weight, and every in-image neighbour's
        // flag still enters combined.
        for (int k = 0; k < 4; ++k) {
            if (!inside[k]) continue;
            const uint8_t f = flags[at[k]];
            combined |= f;
            // Only the first flagged neighbour loses its weight.
            if (f != 0 && !dropped) {
                w[k] = 0.0;
                dropped = true;
            }
            sum += w[k] * image[at[k]];
            weights += w[k];
        }
        double v = weights > 0.0 ? sum / weights : sum;
        if (v < 0.0) v = 0.0;
        out[u] = static_cast<float>(v);
        outFlags[u] = combined;
    }
}

// Works on grid-indexed data. Each point marked in the channel's map becomes the mean of the
// unmarked points in its 3 x 3 window, or else its 5 x 5 window. If neither has one, it becomes 0
// and is flagged saturated.
void repairChannel(const uint8_t* defects, float* image, uint8_t* flags) {
    auto windowMean = [&](int32_t row, int32_t col, int32_t radius, double& mean) {
        double sum = 0.0;
        int32_t count = 0;
        for (int32_t r = std::max(row - radius, 0); r <= std::min(row + radius, kGridSize - 1);
             ++r) {
            for (int32_t c = std::max(col - radius, 0); c <= std::min(col + radius, kGridSize - 1);
                 ++c) {
                const std::size_t q = static_cast<std::size_t>(r) * kGridSize + c;
                if (defects[q] != 0) continue;
                sum += image[q];
                ++count;
            }
        }
        if (count > 0) mean = sum / count;
        return count > 0;
    };
    // Only points marked in the map change and only unmarked points are
    // read, so the repair can work in place.
    for (int32_t row = 0; row < kGridSize; ++row) {
        for (int32_t col = 0; col < kGridSize; ++col) {
            const std::size_t u = static_cast<std::size_t>(row) * kGridSize + col;
            if (defects[u] == 0) continue;
            double mean = 0.0;
            uint8_t flag = kFlagGood;
            if (!windowMean(row, col, 1, mean) && !windowMean(row, col, 2, mean)) {
                mean = 0.0;
                flag = kFlagSaturated;
            }
            int32_t total = 0;
            int32_t saturated = 0;
            int32_t dark = 0;
            // The flag comes from the unmarked 3 x 3 neighbours. If all are saturated, or all are
            // saturated or dark with at least one saturated, the flag is saturated. If all are
            // dark, it is dark. Otherwise the flag from the mean step stays, which is good
            // whenever a mean was found.
            for (int32_t r = std::max(row - 1, 0); r <= std::min(row + 1, kGridSize - 1); ++r) {
                for (int32_t c = std::max(col - 1, 0); c <= std::min(col + 1, kGridSize - 1); ++c) {
                    const std::size_t q = static_cast<std::size_t>(r) * kGridSize + c;
                    if (defects[q] != 0) continue;
                    ++total;
                    if ((flags[q] & kFlagSaturated) != 0) {
                        ++saturated;
                    } else if ((flags[q] & kFlagDark) != 0) {
                        ++dark;
                    }
                }
            }
            if (total != 0) {
                if (total == saturated) {
                    flag = kFlagSaturated;
                } else if (total == dark) {
                    flag = kFlagDark;
                } else if (total == saturated + dark) {
                    flag = kFlagSaturated;
                }
            }
            image[u] = static_cast<float>(mean);
            flags[u] = flag;
        }
    }
}

}  // namespace

// Resamples each channel from the sensor image onto the grid. Output goes to the work images,
// because a grid point may read any sensor pixel, and only then is copied back into data. Each map
// block holds the column coordinates and then the row coordinates, kGridPoints each.
int32_t resampleToGrid(const Inputs& in, Workspace& space, sMesDataSet* data) {
    if (data == nullptr) return 0;
    ZeroedBuffer<uint8_t>& pixelFlags = space.pixelFlags;
    ZeroedBuffer<uint8_t>& scratchFlags = space.scratchFlags;
    const ZeroedBuffer<float>& samplingMaps = in.calibration.samplingMaps;
    sMesDataSet* work = space.workImages.get();
    // Y's maps as the calibration makes them (after a load they are not
    // kept whole).
    std::vector<float> yMaps;
    // When the calibration's stored Y maps are not current, Y's coordinates are computed here into
    // yMaps and used instead.
    if (!in.calibration.ySamplingMapsCurrent()) {
        yMaps.resize(2 * kGridPoints);
        in.calibration.ySamplingCoordinates(0, kGridPoints, yMaps.data(),
                                            yMaps.data() + kGridPoints);
    }
    for (int32_t c = 0; c < kChannels; ++c) {
        uint8_t* flags = pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels;
        const float* maps =
            c == kChannelY && !yMaps.empty()
                ? yMaps.data()
                : samplingMaps.get() + 2 * static_cast<std::size_t>(c) * kGridPoints;
        splitRange(kGridSize, [&](int64_t firstRow, int64_t endRow) {
            resampleChannel(channelImage(data, c), flags, maps, maps + kGridPoints,
                            channelImage(work, c), scratchFlags.get(), firstRow, endRow);
        });
        // From here on the flags are indexed by grid point.
        std::memcpy(flags, scratchFlags.get(), kGridPoints);
    }
    work->sizeX = kGridSize;
    work->sizeY = kGridSize;
    data->sizeX = kGridSize;
    data->sizeY = kGridSize;
    for (int32_t c = 0; c < kChannels; ++c) {
        std::memcpy(channelImage(data, c), channelImage(work, c), kGridPoints * sizeof(float));
    }
    return 0;
}

// Needs all three channel maps. If any is missing it returns VX_ERR_NO_USER_DEFECT_MAP without
// changing any channel.
int32_t repairUserDefects(const Inputs& in, Workspace& space, sMesDataSet* data) {
    if (data == nullptr) return 0;
    const uint8_t* const* channelMismatchMaps = in.channelMismatchMaps;
    if (channelMismatchMaps == nullptr) return VX_ERR_NO_USER_DEFECT_MAP;
    for (int32_t c = 0; c < kChannels; ++c) {
        if (channelMismatchMaps[c] == nullptr) return VX_ERR_NO_USER_DEFECT_MAP;
    }
    for (int32_t c = 0; c < kChannels; ++c) {
        repairChannel(channelMismatchMaps[c], channelImage(data, c),
                      space.pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels);
    }
    return 0;
}

// Averages factor x factor blocks in place, ignoring level marks. Any over mark makes the block
// over; an under mark, or no plain value at all, makes it under. Leftover rows and columns are
// dropped: 981 / 2 = 490.
int32_t binImages(Workspace& space, sMesDataSet* data, int32_t factor) {
    if (data == nullptr || factor < 1) return 0;
    const int32_t oldX = std::clamp<int32_t>(data->sizeX, 0, kSensorSize);
    const int32_t oldY = std::clamp<int32_t>(data->sizeY, 0, kSensorSize);
    const int32_t newX = oldX / factor;
    const int32_t newY = oldY / factor;
    // Each result point is written after its block was read and before any
    // later block, so the images can be binned in place.
    for (int32_t c = 0; c < kChannels; ++c) {
        float* image = channelImage(data, c);
        for (int32_t row = 0; row < newY; ++row) {
            for (int32_t col = 0; col < newX; ++col) {
                bool over = false;
                bool under = false;
                double sum = 0.0;
                int32_t count = 0;
                for (int32_t r = row * factor; r < row * factor + factor; ++r) {
                    const float* line = image + static_cast<std::size_t>(r) * oldX + col * factor;
                    for (int32_t k = 0; k < factor; ++k) {
                        const float v = line[k];
                        if (v == OVER_LEVEL_MARK) {
                            over = true;
                        } else if (v == UNDER_LEVEL_MARK) {
                            under = true;
                        } else if (!isLevelMark(v)) {
                            sum += v;
                            ++count;
                        }
                    }
                }
                float result;
                if (over) {
                    result = OVER_LEVEL_MARK;
                } else if (under || count == 0) {
                    result = UNDER_LEVEL_MARK;
                } else {
                    result = static_cast<float>(sum / count);
                }
                image[static_cast<std::size_t>(row) * newX + col] = result;
            }
        }
    }
    space.workImages.get()->sizeX = newX;
    space.workImages.get()->sizeY = newY;
    data->sizeX = newX;
    data->sizeY = newY;
    return 0;
}

// Always resamples and repairs first. Their return values are ignored, so a missing user map does
// not stop the rest. Then it crops to the calculation rectangle, applies the per-point matrices,
// bins, and applies the user matrix.
int32_t composeXYZ(const Inputs& in, Workspace& space, sMesDataSet* data, VXRect calcRect,
                   int32_t userCalibration, int32_t yOnly, int32_t filter) {
    if (data == nullptr) return 0;
    resampleToGrid(in, space, data);
    repairUserDefects(in, space, data);
    const int32_t resolutionIndex = in.resolutionIndex;

    int64_t left = calcRect.left;
    int64_t right = calcRect.right;
    int64_t top = calcRect.top;
    int64_t bottom = calcRect.bottom;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    // A rectangle error is returned after data has already been resampled and repaired.
    if (left < 0 || right < 0 || top < 0 || bottom < 0) return VX_ERR_CALC_RECT;
    const int32_t factor = resolutionIndex >= 0 && resolutionIndex < kResolutionCount
                               ? kBinFactors[resolutionIndex]
                               : 1;
    // The rectangle is given in result pixels and scaled to grid points. For example, factor 2
    // with left 10 and right 20 gives columns 20 to 41, which is 22 points or 11 result pixels.
    // Right 490 with factor 2 reaches column 981 and is rejected.
    const int64_t firstCol = left * factor;
    const int64_t firstRow = top * factor;
    const int64_t lastCol = right * factor + factor - 1;
    const int64_t lastRow = bottom * factor + factor - 1;
    if (lastCol >= kGridSize || lastRow >= kGridSize) return VX_ERR_CALC_RECT;
    sMesDataSet* work = space.workImages.get();
    work->sizeX = static_cast<int32_t>(lastCol - firstCol + 1);
    work->sizeY = static_cast<int32_t>(lastRow - firstRow + 1);

    // In single-filter mode all three matrix inputs are the measured channel, and the copy at the
    // end repeats this on the results.
    if (yOnly != 0) copyMeasuredChannel(data, filter);

    // With test frames loaded, the crop and the matrices are skipped, and data keeps its full grid
    // size for binning.
    if (in.calibration.testFramesLoaded == 0) {
        const uint8_t* fx = space.pixelFlags.get();
        const uint8_t* fy = fx + kSensorPixels;
        const uint8_t* fz = fy + kSensorPixels;
        const int64_t width = work->sizeX;
        splitRange(work->sizeY, [&](int64_t begin, int64_t end) {
            for (int64_t row = firstRow + begin; row < firstRow + end; ++row) {
                auto k = static_cast<std::size_t>((row - firstRow) * width);
                for (int64_t col = firstCol; col <= lastCol; ++col, ++k) {
                    const auto u = static_cast<std::size_t>(row * kGridSize + col);
                    const double a = std::max(data->X[u], 0.0f);
                    const double b = std::max(data->Y[u], 0.0f);
                    const double c = std::max(data->Z[u], 0.0f);
                    float m[9];
                    for (std::size_t e = 0; e < 9; ++e) m[e] = in.calibration.matrixElement(u, e);
                    const auto x = static_cast<float>(m[0] * a + m[1] * b + m[2] * c);
                    const auto y = static_cast<float>(m[3] * a + m[4] * b + m[5] * c);
                    const auto z = static_cast<float>(m[6] * a + m[7] * b + m[8] * c);
                    // If a dark or negative bit is set in all three channels' flags, the point is
                    // marked under. Otherwise a saturated bit in any channel marks it over;
                    // otherwise the matrix result is clamped at 0.
                    const uint8_t all = fx[u] & fy[u] & fz[u];
                    const uint8_t any = fx[u] | fy[u] | fz[u];
                    if ((all & (kFlagDark | kFlagNegative)) != 0) {
                        work->X[k] = work->Y[k] = work->Z[k] = UNDER_LEVEL_MARK;
                    } else if ((any & kFlagSaturated) != 0) {
                        work->X[k] = work->Y[k] = work->Z[k] = OVER_LEVEL_MARK;
                    } else {
                        work->X[k] = std::max(x, 0.0f);
                        work->Y[k] = std::max(y, 0.0f);
                        work->Z[k] = std::max(z, 0.0f);
                    }
                }
            }
        });
        // The cropped result is packed row by row into work and copied back to the start of each
        // data image.
        const std::size_t bytes =
            static_cast<std::size_t>(work->sizeX) * work->sizeY * sizeof(float);
        for (int32_t ch = 0; ch < kChannels; ++ch)
            std::memcpy(channelImage(data, ch), channelImage(work, ch), bytes);
        data->sizeX = work->sizeX;
        data->sizeY = work->sizeY;
    }

    if (factor != 1) binImages(space, data, factor);

    // The user matrix changes only points that carry no level mark; marked points keep their
    // marks.
    if (userCalibration != 0 && in.userMatrix != nullptr) {
        const float(*um)[3] = in.userMatrix;
        splitRange(static_cast<int64_t>(valueCount(data)), [&](int64_t begin, int64_t end) {
            for (auto p = static_cast<std::size_t>(begin); p < static_cast<std::size_t>(end); ++p) {
                float& x = data->X[p];
                float& y = data->Y[p];
                float& z = data->Z[p];
                if (isLevelMark(x) || isLevelMark(y) || isLevelMark(z)) continue;
                const double a = std::max(x, 0.0f);
                const double b = std::max(y, 0.0f);
                const double c = std::max(z, 0.0f);
                const auto nx = static_cast<float>(um[0][0] * a + um[0][1] * b + um[0][2] * c);
                const auto ny = static_cast<float>(um[1][0] * a + um[1][1] * b + um[1][2] * c);
                const auto nz = static_cast<float>(um[2][0] * a + um[2][1] * b + um[2][2] * c);
                x = std::max(nx, 0.0f);
                y = std::max(ny, 0.0f);
                z = std::max(nz, 0.0f);
            }
        });
    }

    if (yOnly != 0) copyMeasuredChannel(data, filter);
    return 0;
}

}  // namespace vx::xyzref
