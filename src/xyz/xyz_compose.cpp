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
// resolution index (490 x 490, 980 x 980, 196 x 196).
constexpr int32_t kBinFactors[] = {2, 1, 5};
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

// Grid rows [firstRow, endRow) of one channel.
void resampleChannel(const float* image, const uint8_t* flags, const float* columnMap,
                     const float* rowMap, float* out, uint8_t* outFlags, int64_t firstRow,
                     int64_t endRow) {
    const auto endPoint = static_cast<std::size_t>(endRow) * kGridSize;
    for (auto u = static_cast<std::size_t>(firstRow) * kGridSize; u < endPoint; ++u) {
        const double x = sensorCoordinate(columnMap[u]);
        const double y = sensorCoordinate(rowMap[u]);
        const auto ix = static_cast<int32_t>(x);
        const auto iy = static_cast<int32_t>(y);
        const double fx = x - ix;
        const double fy = y - iy;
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

int32_t xyz::resampleToGrid(const Inputs& in, Workspace& space, sMesDataSet* data) {
    if (data == nullptr) return 0;
    ZeroedBuffer<uint8_t>& pixelFlags = space.pixelFlags;
    ZeroedBuffer<uint8_t>& scratchFlags = space.scratchFlags;
    const ZeroedBuffer<float>& samplingMaps = in.calibration.samplingMaps;
    sMesDataSet* work = space.workImages.get();
    for (int32_t c = 0; c < kChannels; ++c) {
        uint8_t* flags = pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels;
        const float* maps = samplingMaps.get() + 2 * static_cast<std::size_t>(c) * kGridPoints;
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

int32_t xyz::repairUserDefects(const Inputs& in, Workspace& space, sMesDataSet* data) {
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

int32_t xyz::composeXYZ(const Inputs& in, Workspace& space, sMesDataSet* data, VXRect calcRect,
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
    if (left < 0 || right < 0 || top < 0 || bottom < 0) return VX_ERR_CALC_RECT;
    const int32_t factor = resolutionIndex >= 0 && resolutionIndex < kResolutionCount
                               ? kBinFactors[resolutionIndex]
                               : 1;
    const int64_t firstCol = left * factor;
    const int64_t firstRow = top * factor;
    const int64_t lastCol = right * factor + factor - 1;
    const int64_t lastRow = bottom * factor + factor - 1;
    if (lastCol >= kGridSize || lastRow >= kGridSize) return VX_ERR_CALC_RECT;
    sMesDataSet* work = space.workImages.get();
    work->sizeX = static_cast<int32_t>(lastCol - firstCol + 1);
    work->sizeY = static_cast<int32_t>(lastRow - firstRow + 1);

    if (yOnly != 0) copyMeasuredChannel(data, filter);

    if (in.calibration.testFramesLoaded == 0) {
        const uint8_t* fx = space.pixelFlags.get();
        const uint8_t* fy = fx + kSensorPixels;
        const uint8_t* fz = fy + kSensorPixels;
        const float* matrices = in.calibration.pixelMatrices.get();
        const int64_t width = work->sizeX;
        splitRange(work->sizeY, [&](int64_t begin, int64_t end) {
            for (int64_t row = firstRow + begin; row < firstRow + end; ++row) {
                auto k = static_cast<std::size_t>((row - firstRow) * width);
                for (int64_t col = firstCol; col <= lastCol; ++col, ++k) {
                    const auto u = static_cast<std::size_t>(row * kGridSize + col);
                    const double a = std::max(data->X[u], 0.0f);
                    const double b = std::max(data->Y[u], 0.0f);
                    const double c = std::max(data->Z[u], 0.0f);
                    const float* m = matrices + 9 * u;
                    const auto x = static_cast<float>(m[0] * a + m[1] * b + m[2] * c);
                    const auto y = static_cast<float>(m[3] * a + m[4] * b + m[5] * c);
                    const auto z = static_cast<float>(m[6] * a + m[7] * b + m[8] * c);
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
        const std::size_t bytes =
            static_cast<std::size_t>(work->sizeX) * work->sizeY * sizeof(float);
        for (int32_t ch = 0; ch < kChannels; ++ch)
            std::memcpy(channelImage(data, ch), channelImage(work, ch), bytes);
        data->sizeX = work->sizeX;
        data->sizeY = work->sizeY;
    }

    if (factor != 1) binImages(space, data, factor);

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

}  // namespace vx
