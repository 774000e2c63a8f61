// Fourth step of the XYZ computation: resampling onto the 980 x 980 grid,
// repair of the zero-calibration defects, the per-pixel colour matrices, the
// calculation rectangle, binning and the user matrix.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "xyz/xyz_computation.h"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_marks.h"
#include "xyz/xyz_parallel.h"

namespace vx {

using namespace xyz;

namespace {

constexpr int32_t kLastSensorIndex = kSensorSize - 1;

// Edge of the square block of grid points that forms one result pixel, by
// resolution index.
constexpr int32_t kBinFactors[] = {2, 1, kLargestBinFactor};
constexpr int32_t kResolutionCount = static_cast<int32_t>(std::size(kBinFactors));

// Values of a result set, at most one full image.
std::size_t valueCount(const sMesDataSet* d) {
    const int64_t sx = std::clamp<int64_t>(d->sizeX, 0, VX_MES_POINTS);
    const int64_t sy = std::clamp<int64_t>(d->sizeY, 0, VX_MES_POINTS);
    return static_cast<std::size_t>(std::min<int64_t>(sx * sy, VX_MES_POINTS));
}

// In single-filter mode one image is copied over the two others.
void copyMeasuredChannel(sMesDataSet* d, int32_t filter) {
    const std::size_t bytes = valueCount(d) * sizeof(float);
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
    if (!(v >= 0.0f)) return 0.0;
    return v > kLastSensorIndex ? kLastSensorIndex : v;
}

// A grid point of one channel at sampling coordinates (column, row) from its
// (up to) four sensor neighbours, any of them flagged or outside the image:
// neighbours outside take no part, the first flagged one loses its weight,
// and the point carries every flag.
void resamplePoint(const SensorWindow& window, float column, float row, float& out,
                   uint8_t& outFlag) {
    const double x = sensorCoordinate(column);
    const double y = sensorCoordinate(row);
    const auto ix = static_cast<int32_t>(x);
    const auto iy = static_cast<int32_t>(y);
    const double fx = x - ix;
    const double fy = y - iy;
    const bool right = ix < kLastSensorIndex;
    const bool below = iy < kLastSensorIndex;
    const std::size_t p = static_cast<std::size_t>(iy - window.firstRow) * kSensorSize + ix;
    // (iy, ix), (iy, ix+1), (iy+1, ix), (iy+1, ix+1).
    const bool inside[4] = {true, right, below, right && below};
    const std::size_t at[4] = {p, p + 1, p + kSensorSize, p + kSensorSize + 1};
    double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), fy * (1 - fx), fx * fy};
    uint8_t combined = 0;
    bool dropped = false;
    double sum = 0.0;
    double weights = 0.0;
    for (int k = 0; k < 4; ++k) {
        if (!inside[k]) continue;
        const uint8_t f = window.flags[at[k]];
        combined |= f;
        if (f != 0 && !dropped) {
            w[k] = 0.0;
            dropped = true;
        }
        sum += w[k] * window.image[at[k]];
        weights += w[k];
    }
    double v = weights > 0.0 ? sum / weights : sum;
    if (v < 0.0) v = 0.0;
    out = static_cast<float>(v);
    outFlag = combined;
}

// n grid points (at most kResampleChunk) of one channel.  The common case,
// four unflagged neighbours inside the image, is computed for every point
// without control flow (with the neighbours' position kept inside the
// image); the points that are not that case are then computed again one by
// one.  Same sums in the same order on both paths.
constexpr std::size_t kResampleChunk = 256;
constexpr auto kLastSensorCoordinate = static_cast<float>(kLastSensorIndex);

// A sampling coordinate inside the image (a value that is not a number
// counts as 0): exact in float, as in double.
inline float clampedCoordinate(float v) {
    return !(v >= 0.0f) ? 0.0f : (v > kLastSensorCoordinate ? kLastSensorCoordinate : v);
}
// The first of the two sensor rows (or columns) the common case reads.
inline int32_t firstNeighbourOf(float clamped) {
    const auto i = static_cast<int32_t>(clamped);
    return i < kLastSensorIndex ? i : kLastSensorIndex - 1;
}

VX_VECTOR_CLONES
void resampleChunk(const float* __restrict image, const uint8_t* __restrict flags,
                   int32_t windowRow, const float* __restrict columnMap,
                   const float* __restrict rowMap, float* __restrict out,
                   uint8_t* __restrict outFlags, std::size_t n) {
    float xs[kResampleChunk];
    float ys[kResampleChunk];
    int32_t ixs[kResampleChunk];
    int32_t iys[kResampleChunk];
    int32_t position[kResampleChunk];
    int32_t slow[kResampleChunk];
    for (std::size_t k = 0; k < n; ++k) {
        xs[k] = clampedCoordinate(columnMap[k]);
        ys[k] = clampedCoordinate(rowMap[k]);
        ixs[k] = static_cast<int32_t>(xs[k]);
        iys[k] = static_cast<int32_t>(ys[k]);
        // Both are 0 or more: the larger tells whether either is on the last
        // row or column (written so, the loop vectorises).
        slow[k] = (ixs[k] > iys[k] ? ixs[k] : iys[k]) >= kLastSensorIndex ? 1 : 0;
        position[k] = (firstNeighbourOf(ys[k]) - windowRow) * kSensorSize + firstNeighbourOf(xs[k]);
    }
    // The neighbours in pairs: (iy, ix) and (iy, ix+1), then the two below,
    // each pair and its flags in one load.
    float upper[2 * kResampleChunk];
    float lower[2 * kResampleChunk];
    for (std::size_t k = 0; k < n; ++k) {
        const auto p = static_cast<std::size_t>(position[k]);
        std::memcpy(&upper[2 * k], image + p, 2 * sizeof(float));
        std::memcpy(&lower[2 * k], image + p + kSensorSize, 2 * sizeof(float));
        uint16_t upperFlags = 0;
        uint16_t lowerFlags = 0;
        std::memcpy(&upperFlags, flags + p, sizeof upperFlags);
        std::memcpy(&lowerFlags, flags + p + kSensorSize, sizeof lowerFlags);
        slow[k] |= (upperFlags | lowerFlags) != 0 ? 1 : 0;
    }
    for (std::size_t k = 0; k < n; ++k) {
        const double fx = static_cast<double>(xs[k]) - ixs[k];
        const double fy = static_cast<double>(ys[k]) - iys[k];
        const double w0 = (1 - fx) * (1 - fy);
        const double w1 = fx * (1 - fy);
        const double w2 = fy * (1 - fx);
        const double w3 = fx * fy;
        const double sum =
            w0 * upper[2 * k] + w1 * upper[2 * k + 1] + w2 * lower[2 * k] + w3 * lower[2 * k + 1];
        // The weights add up to exactly 1 for nearly every point, and sum / 1
        // is sum; the others are divided on the way below.
        const double weights = w0 + w1 + w2 + w3;
        slow[k] |= weights != 1.0 ? 1 : 0;
        out[k] = static_cast<float>(sum < 0.0 ? 0.0 : sum);
        outFlags[k] = 0;
    }
    const SensorWindow window{image, flags, windowRow};
    for (std::size_t k = 0; k < n; ++k) {
        if (slow[k] != 0) resamplePoint(window, columnMap[k], rowMap[k], out[k], outFlags[k]);
    }
}

// Lowest and highest first neighbour row of n points.
VX_VECTOR_CLONES
void neighbourRowRange(const float* __restrict rowMap, std::size_t n, int32_t& low, int32_t& high) {
    int32_t lo = kLastSensorIndex;
    int32_t hi = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const int32_t r = firstNeighbourOf(clampedCoordinate(rowMap[k]));
        lo = r < lo ? r : lo;
        hi = r > hi ? r : hi;
    }
    low = lo;
    high = hi;
}

}  // namespace

void xyz::resamplePoints(const SensorWindow& window, const float* columnMap, const float* rowMap,
                         float* out, uint8_t* outFlags, std::size_t n) {
    for (std::size_t k = 0; k < n; k += kResampleChunk) {
        resampleChunk(window.image, window.flags, window.firstRow, columnMap + k, rowMap + k,
                      out + k, outFlags + k, std::min(kResampleChunk, n - k));
    }
}

void xyz::sensorRowsRead(const float* rowMap, std::size_t n, int32_t& first, int32_t& last) {
    int32_t lo = kLastSensorIndex;
    int32_t hi = 0;
    for (std::size_t k = 0; k < n; k += kResampleChunk) {
        int32_t l = 0;
        int32_t h = 0;
        neighbourRowRange(rowMap + k, std::min(kResampleChunk, n - k), l, h);
        lo = std::min(lo, l);
        hi = std::max(hi, h);
    }
    // Each point reads its first neighbour row and the one below.
    first = lo;
    last = hi + 1;
}

void xyz::repairGridRows(const uint8_t* defects, float* image, uint8_t* flags, int32_t originRow,
                         int32_t firstRow, int32_t endRow) {
    auto at = [originRow](int32_t r, int32_t c) {
        return static_cast<std::size_t>(r - originRow) * kGridSize + c;
    };
    auto windowMean = [&](int32_t row, int32_t col, int32_t radius, double& mean) {
        double sum = 0.0;
        int32_t count = 0;
        for (int32_t r = std::max(row - radius, 0); r <= std::min(row + radius, kGridSize - 1);
             ++r) {
            for (int32_t c = std::max(col - radius, 0); c <= std::min(col + radius, kGridSize - 1);
                 ++c) {
                if (defects[static_cast<std::size_t>(r) * kGridSize + c] != 0) continue;
                sum += image[at(r, c)];
                ++count;
            }
        }
        if (count > 0) mean = sum / count;
        return count > 0;
    };
    // Only points marked in the map change and only unmarked points are
    // read, so the repair can work in place.
    for (int32_t row = firstRow; row < endRow; ++row) {
        for (int32_t col = 0; col < kGridSize; ++col) {
            if (defects[static_cast<std::size_t>(row) * kGridSize + col] == 0) continue;
            double mean = 0.0;
            uint8_t flag = kFlagGood;
            if (!windowMean(row, col, 1, mean) && !windowMean(row, col, 2, mean)) {
                mean = 0.0;
                flag = kFlagSaturated;
            }
            int32_t total = 0;
            int32_t saturated = 0;
            int32_t dark = 0;
            for (int32_t r = std::max(row - 1, 0); r <= std::min(row + 1, kGridSize - 1); ++r) {
                for (int32_t c = std::max(col - 1, 0); c <= std::min(col + 1, kGridSize - 1); ++c) {
                    if (defects[static_cast<std::size_t>(r) * kGridSize + c] != 0) continue;
                    ++total;
                    const uint8_t f = flags[at(r, c)];
                    if ((f & kFlagSaturated) != 0) {
                        ++saturated;
                    } else if ((f & kFlagDark) != 0) {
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
            image[at(row, col)] = static_cast<float>(mean);
            flags[at(row, col)] = flag;
        }
    }
}

namespace {

// Resamples the sensor images of every channel in from onto the grid in to;
// the flags of each channel end indexed by grid point.
void resampleChannels(const Inputs& in, Workspace& space, const sMesDataSet* from,
                      sMesDataSet* to) {
    // Whole images read Y's maps whole.
    in.calibration.makeYSamplingMaps();
    const float* samplingMaps = in.calibration.samplingMaps.get();
    uint8_t* scratchFlags = space.scratchFlags.get();
    for (int32_t c = 0; c < kChannels; ++c) {
        uint8_t* flags = space.pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels;
        const float* maps = samplingMaps + 2 * static_cast<std::size_t>(c) * kGridPoints;
        const float* image = channelImage(const_cast<sMesDataSet*>(from), c);
        float* out = channelImage(to, c);
        const SensorWindow window{image, flags, 0};
        splitRange(kGridSize, [&](int64_t firstRow, int64_t endRow) {
            const auto u = static_cast<std::size_t>(firstRow) * kGridSize;
            resamplePoints(window, maps + u, maps + kGridPoints + u, out + u, scratchFlags + u,
                           static_cast<std::size_t>(endRow - firstRow) * kGridSize);
        });
        // The sensor flags of this channel are read to the end before the grid
        // flags take their place.
        std::memcpy(flags, scratchFlags, kGridPoints);
    }
    to->sizeX = kGridSize;
    to->sizeY = kGridSize;
}

void copyImages(const sMesDataSet* from, sMesDataSet* to) {
    const std::size_t bytes = valueCount(from) * sizeof(float);
    for (int32_t c = 0; c < kChannels; ++c)
        std::memcpy(channelImage(to, c), channelImage(const_cast<sMesDataSet*>(from), c), bytes);
    to->sizeX = from->sizeX;
    to->sizeY = from->sizeY;
}

int32_t repairUserDefectsOf(const Inputs& in, Workspace& space, sMesDataSet* images) {
    const uint8_t* const* channelMismatchMaps = in.channelMismatchMaps;
    if (channelMismatchMaps == nullptr) return VX_ERR_NO_USER_DEFECT_MAP;
    for (int32_t c = 0; c < kChannels; ++c) {
        if (channelMismatchMaps[c] == nullptr) return VX_ERR_NO_USER_DEFECT_MAP;
    }
    for (int32_t c = 0; c < kChannels; ++c) {
        repairGridRows(channelMismatchMaps[c], channelImage(images, c),
                       space.pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels, 0, 0,
                       kGridSize);
    }
    return 0;
}

// The sources at grid point u.
ColourSources sourcesAt(const ColourSources& s, std::size_t u) {
    ColourSources at = s;
    for (int32_t c = 0; c < kChannels; ++c) {
        at.image[c] += u;
        at.flags[c] += u;
    }
    at.luminance += u;
    at.elements += u;
    return at;
}

// Colour matrices over the rectangle of the grid, binning and the user
// matrix in one sweep over bands of result rows: the colour-corrected
// rows of a block of grid rows stay on the stack until they are binned.
void colourBinAndCorrect(const ColourSources& sources, sMesDataSet* data, const GridRect& rect,
                         const float (*um)[3]) {
    const int64_t firstRow = rect.firstRow;
    const int64_t firstCol = rect.firstCol;
    const int32_t width = rect.width;
    const int32_t factor = rect.factor;
    const int32_t newX = width / factor;
    const int32_t newY = rect.height / factor;
    splitRange(newY, [&](int64_t begin, int64_t end) {
        for (int64_t row = begin; row < end; ++row) {
            const auto out = static_cast<std::size_t>(row) * newX;
            float* const results[kChannels] = {data->X + out, data->Y + out, data->Z + out};
            ColourSources rows[kLargestBinFactor];
            for (int32_t r = 0; r < factor; ++r) {
                const int64_t gridRow = firstRow + row * factor + r;
                rows[r] =
                    sourcesAt(sources, static_cast<std::size_t>(gridRow * kGridSize + firstCol));
            }
            colourResultRow(rows, width, factor, um, results);
        }
    });
    data->sizeX = newX;
    data->sizeY = newY;
}

// The colour matrix of n points (at most kColourChunk) into x, y, z: a
// point too dark in every channel gets the under-level mark, else one
// saturated in any channel the over-level mark.  Each element of a point's
// matrix is luminance x element x coefficient in float, as the calibration
// defines it.
constexpr std::size_t kColourChunk = 256;
VX_VECTOR_CLONES
void colourChunk(const ColourSources& s, std::size_t n, float* __restrict xs, float* __restrict ys,
                 float* __restrict zs) {
    // The matrices element by element, and per point what its flags make
    // of it: 0 a value, else the mark it gets.
    float m[9][kColourChunk];
    float mark[kColourChunk];
    int32_t marked[kColourChunk];
    const float* __restrict lum = s.luminance;
    for (std::size_t e = 0; e < 9; ++e) {
        const float* __restrict element = s.elements + e * s.elementStride;
        const float scale = s.scale[e];
        for (std::size_t k = 0; k < n; ++k) m[e][k] = lum[k] * element[k] * scale;
    }
    const uint8_t* fx = s.flags[kChannelX];
    const uint8_t* fy = s.flags[kChannelY];
    const uint8_t* fz = s.flags[kChannelZ];
    for (std::size_t k = 0; k < n; ++k) {
        const uint32_t all = fx[k] & fy[k] & fz[k];
        const uint32_t any = fx[k] | fy[k] | fz[k];
        const bool under = (all & (kFlagDark | kFlagNegative)) != 0;
        const bool over = (any & kFlagSaturated) != 0;
        mark[k] = under ? UNDER_LEVEL_MARK : OVER_LEVEL_MARK;
        marked[k] = under | over;
    }
    const float* ix = s.image[kChannelX];
    const float* iy = s.image[kChannelY];
    const float* iz = s.image[kChannelZ];
    for (std::size_t k = 0; k < n; ++k) {
        const double a = atLeastZero(ix[k]);
        const double b = atLeastZero(iy[k]);
        const double c = atLeastZero(iz[k]);
        const auto x = static_cast<float>(m[0][k] * a + m[1][k] * b + m[2][k] * c);
        const auto y = static_cast<float>(m[3][k] * a + m[4][k] * b + m[5][k] * c);
        const auto z = static_cast<float>(m[6][k] * a + m[7][k] * b + m[8][k] * c);
        xs[k] = marked[k] != 0 ? mark[k] : atLeastZero(x);
        ys[k] = marked[k] != 0 ? mark[k] : atLeastZero(y);
        zs[k] = marked[k] != 0 ? mark[k] : atLeastZero(z);
    }
}

}  // namespace

ColourSources xyz::matrixSourcesOf(const CCalibrationSet& calibration) {
    ColourSources s{};
    s.luminance = calibration.luminanceMap.get();
    s.elements = calibration.matrixElements.get();
    s.elementStride = CCalibrationSet::kGridPoints;
    s.scale = calibration.matrixScale;
    return s;
}

void xyz::colourPoints(const ColourSources& s, std::size_t n, float* xs, float* ys, float* zs) {
    for (std::size_t k = 0; k < n; k += kColourChunk) {
        colourChunk(sourcesAt(s, k), std::min(kColourChunk, n - k), xs + k, ys + k, zs + k);
    }
}

void xyz::colourResultRow(const ColourSources* rows, int32_t width, int32_t factor,
                          const float (*um)[3], float* const results[kChannels]) {
    const auto n = static_cast<std::size_t>(width);
    if (factor == 1) {
        colourPoints(rows[0], n, results[0], results[1], results[2]);
    } else {
        // Channel by channel, factor rows of at most the grid's width.
        float binned[kChannels][kLargestBinFactor][kGridSize];
        for (int32_t r = 0; r < factor; ++r)
            colourPoints(rows[r], n, binned[kChannelX][r], binned[kChannelY][r],
                         binned[kChannelZ][r]);
        for (int32_t c = 0; c < kChannels; ++c)
            binRow(&binned[c][0][0], kGridSize, width, factor, results[c]);
    }
    if (um != nullptr)
        applyUserMatrixTo(um, results[0], results[1], results[2],
                          static_cast<std::size_t>(width / factor));
}

// One result row binned from factor rows of width values, row after row.
namespace {

// binRow for one binning factor, column blocks side by side: the sums of
// every block are made in the order of the block's values (row after row),
// without control flow, so that the loop over the blocks vectorises.  All
// values are read before any result is written.
template <int32_t Factor>
VX_VECTOR_CLONES void binBlocks(const float* rows, std::size_t rowStride, int32_t newX,
                                int32_t factor, float* out) {
    const int32_t f = Factor > 0 ? Factor : factor;
    double sum[kSensorSize];
    int32_t count[kSensorSize];
    int32_t over[kSensorSize];
    int32_t under[kSensorSize];
    for (int32_t col = 0; col < newX; ++col) {
        sum[col] = 0.0;
        count[col] = 0;
        over[col] = 0;
        under[col] = 0;
    }
    for (int32_t r = 0; r < f; ++r) {
        for (int32_t k = 0; k < f; ++k) {
            const float* __restrict line = rows + static_cast<std::size_t>(r) * rowStride + k;
            for (int32_t col = 0; col < newX; ++col) {
                const float v = line[static_cast<std::size_t>(col) * f];
                const int32_t mark = isLevelMark(v) ? 1 : 0;
                over[col] |= v == OVER_LEVEL_MARK ? 1 : 0;
                under[col] |= v == UNDER_LEVEL_MARK ? 1 : 0;
                sum[col] += mark != 0 ? 0.0 : static_cast<double>(v);
                count[col] += 1 - mark;
            }
        }
    }
    for (int32_t col = 0; col < newX; ++col) {
        const float mean = static_cast<float>(sum[col] / (count[col] > 0 ? count[col] : 1));
        const float marked = over[col] != 0 ? OVER_LEVEL_MARK : UNDER_LEVEL_MARK;
        out[col] = (over[col] | under[col]) != 0 || count[col] == 0 ? marked : mean;
    }
}

}  // namespace

void xyz::binRow(const float* rows, std::size_t rowStride, int32_t width, int32_t factor,
                 float* out) {
    const int32_t newX = std::min(width / factor, kSensorSize);
    if (factor == 2) {
        binBlocks<2>(rows, rowStride, newX, factor, out);
    } else if (factor == kLargestBinFactor) {
        binBlocks<kLargestBinFactor>(rows, rowStride, newX, factor, out);
    } else {
        binBlocks<0>(rows, rowStride, newX, factor, out);
    }
}

// The user matrix over n points of X, Y, Z; marked points keep their marks.
VX_VECTOR_CLONES
void xyz::applyUserMatrixTo(const float (*um)[3], float* xs, float* ys, float* zs, std::size_t n) {
    const double m00 = um[0][0], m01 = um[0][1], m02 = um[0][2];
    const double m10 = um[1][0], m11 = um[1][1], m12 = um[1][2];
    const double m20 = um[2][0], m21 = um[2][1], m22 = um[2][2];
    for (std::size_t p = 0; p < n; ++p) {
        const float x = xs[p];
        const float y = ys[p];
        const float z = zs[p];
        const bool marked = isLevelMark(x) | isLevelMark(y) | isLevelMark(z);
        const double a = atLeastZero(x);
        const double b = atLeastZero(y);
        const double c = atLeastZero(z);
        const auto nx = static_cast<float>(m00 * a + m01 * b + m02 * c);
        const auto ny = static_cast<float>(m10 * a + m11 * b + m12 * c);
        const auto nz = static_cast<float>(m20 * a + m21 * b + m22 * c);
        xs[p] = marked ? x : atLeastZero(nx);
        ys[p] = marked ? y : atLeastZero(ny);
        zs[p] = marked ? z : atLeastZero(nz);
    }
}

int32_t xyz::measuredChannel(int32_t filter) {
    return filter == 1 ? kChannelX : (filter == 2 ? kChannelZ : kChannelY);
}

int32_t xyz::binFactorOf(int32_t resolutionIndex) {
    return resolutionIndex >= 0 && resolutionIndex < kResolutionCount ? kBinFactors[resolutionIndex]
                                                                      : 1;
}

bool xyz::gridRectOf(VXRect calcRect, int32_t resolutionIndex, GridRect& out) {
    int64_t left = calcRect.left;
    int64_t right = calcRect.right;
    int64_t top = calcRect.top;
    int64_t bottom = calcRect.bottom;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    const int32_t factor = binFactorOf(resolutionIndex);
    const int64_t firstCol = left * factor;
    const int64_t firstRow = top * factor;
    const int64_t lastCol = right * factor + factor - 1;
    const int64_t lastRow = bottom * factor + factor - 1;
    if (left < 0 || right < 0 || top < 0 || bottom < 0 || lastCol >= kGridSize ||
        lastRow >= kGridSize) {
        return false;
    }
    out.firstRow = static_cast<int32_t>(firstRow);
    out.firstCol = static_cast<int32_t>(firstCol);
    out.width = static_cast<int32_t>(lastCol - firstCol + 1);
    out.height = static_cast<int32_t>(lastRow - firstRow + 1);
    out.factor = factor;
    return true;
}

int32_t xyz::resampleToGrid(const Inputs& in, Workspace& space, sMesDataSet* data) {
    if (data == nullptr) return 0;
    sMesDataSet* work = space.workImages.get();
    resampleChannels(in, space, data, work);
    copyImages(work, data);
    return 0;
}

int32_t xyz::repairUserDefects(const Inputs& in, Workspace& space, sMesDataSet* data) {
    if (data == nullptr) return 0;
    return repairUserDefectsOf(in, space, data);
}

int32_t xyz::binImages(Workspace& space, sMesDataSet* data, int32_t factor) {
    if (data == nullptr || factor < 1) return 0;
    const int32_t oldX = std::clamp<int32_t>(data->sizeX, 0, kSensorSize);
    const int32_t oldY = std::clamp<int32_t>(data->sizeY, 0, kSensorSize);
    const int32_t newX = oldX / factor;
    const int32_t newY = oldY / factor;
    // Each result point is written after its block was read and before any
    // later block, so the images can be binned in place.
    for (int32_t c = 0; c < kChannels; ++c) {
        float* image = channelImage(data, c);
        for (int32_t row = 0; row < newY; ++row)
            binRow(image + static_cast<std::size_t>(row) * factor * oldX, oldX, oldX, factor,
                   image + static_cast<std::size_t>(row) * newX);
    }
    space.workImages.get()->sizeX = newX;
    space.workImages.get()->sizeY = newY;
    data->sizeX = newX;
    data->sizeY = newY;
    return 0;
}

int32_t xyz::composeXYZ(const Inputs& in, Workspace& space, sMesDataSet* data, VXRect calcRect,
                        int32_t userCalibration, int32_t yOnly, int32_t filter) {
    if (data == nullptr) return 0;
    HelperScope helperScope(space.helper);
    // The grid images stay in the workspace: the colour matrices read them
    // from there and write the result set.
    sMesDataSet* grid = space.workImages.get();
    resampleChannels(in, space, data, grid);
    repairUserDefectsOf(in, space, grid);
    GridRect rect{};
    if (!gridRectOf(calcRect, in.resolutionIndex, rect)) {
        // The result set then holds the uncorrected grid images.
        copyImages(grid, data);
        return VX_ERR_CALC_RECT;
    }
    const int32_t factor = rect.factor;
    const float(*um)[3] = userCalibration != 0 ? in.userMatrix : nullptr;

    if (in.calibration.testFramesLoaded == 0) {
        ColourSources sources = matrixSourcesOf(in.calibration);
        // In single-filter mode the measured image stands for all three.
        const int32_t measured = measuredChannel(filter);
        for (int32_t c = 0; c < kChannels; ++c) {
            sources.image[c] = channelImage(grid, yOnly != 0 ? measured : c);
            sources.flags[c] = space.pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels;
        }
        colourBinAndCorrect(sources, data, rect, um);
    } else {
        // Recorded frames: the whole grid, binned and corrected as it is.
        copyImages(grid, data);
        if (yOnly != 0) copyMeasuredChannel(data, filter);
        if (factor != 1) binImages(space, data, factor);
        if (um != nullptr) {
            splitRange(static_cast<int64_t>(valueCount(data)), [&](int64_t begin, int64_t end) {
                const auto b = static_cast<std::size_t>(begin);
                applyUserMatrixTo(um, data->X + b, data->Y + b, data->Z + b,
                                  static_cast<std::size_t>(end - begin));
            });
        }
    }

    if (yOnly != 0) copyMeasuredChannel(data, filter);
    return 0;
}

}  // namespace vx
