// First step of the XYZ computation: dark subtraction, optical-black offset
// and quality flags, from the five count planes to three float images.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "calib/calibration_files.h"
#include "calib/mapped_file.h"
#include "xyz/xyz_computation.h"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_parallel.h"

namespace vx {

namespace xyz {

void fillOpticalBlackDefects(std::span<const double> rows, std::span<const int32_t> defects,
                             std::span<double> repaired) {
    if (rows.size() < kBlackPositions || defects.size() < kBlackPositions ||
        repaired.size() < kBlackPositions) {
        return;
    }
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
            if (usable(1 - r, j)) {
                sum += at(1 - r, j);
                ++count;
            }
            takeColumnsAt(1);
            for (int32_t d = 2; count == 0 && d < kSensorSize; ++d) takeColumnsAt(d);
            repaired[p] = count > 0 ? sum / count : 0.0;
        }
    }
}

int32_t fitColumnOffsets(std::span<const double> repaired, std::span<double> offsets) {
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
        const std::array<double, 2 * kOrder - 1> p = {1.0,    x,       x2,          x2 * x, x4,
                                                      x4 * x, x4 * x2, x4 * x2 * x, x4 * x4};
        for (std::size_t k = 0; k < s.size(); ++k) s[k] += p[k];
        for (std::size_t k = 0; k < t.size(); ++k) t[k] += p[k] * y;
    }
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
        offsets[j] = (((c[4] * j + c[3]) * j + c[2]) * j + c[1]) * j + c[0];
    }
    return 0;
}

}  // namespace xyz

using namespace xyz;

namespace {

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

// One sensor row: the count above dark less the column offset, and its flag.
// Arithmetic on the conditions instead of branches.  The difference
// of two int32 counts is exact in a double, and rounding that double to
// float gives the float of the integer difference.
VX_VECTOR_CLONES
void countValues(const int32_t* __restrict signal, const int32_t* __restrict dark,
                 const double* __restrict offset, float* __restrict out, uint8_t* __restrict flags,
                 int32_t saturatedCount, int32_t reachable, double saturationLevel,
                 double darkLevel) {
    for (int32_t j = 0; j < kSensorSize; ++j) {
        const double diff = static_cast<double>(signal[j]) - static_cast<double>(dark[j]);
        const float v =
            static_cast<float>(static_cast<double>(static_cast<float>(diff)) - offset[j]);
        const int32_t saturated = reachable & (signal[j] == saturatedCount);
        const int32_t negative = v < 0.0f;
        const float clamped = negative != 0 ? 0.0f : v;
        const int32_t tooDark = clamped < darkLevel;
        const int32_t over = clamped >= saturationLevel;
        // Saturated counts first, then too dark, negative, over the level.
        const int32_t kept = 1 - saturated;
        const int32_t isDark = kept & tooDark;
        const int32_t isNegative = kept & (1 - tooDark) & negative;
        const int32_t isOver = kept & (1 - tooDark) & (1 - negative) & over;
        const auto keep = static_cast<uint32_t>(-saturated);
        out[j] = std::bit_cast<float>((std::bit_cast<uint32_t>(v) & keep) |
                                      (std::bit_cast<uint32_t>(clamped) & ~keep));
        flags[j] = static_cast<uint8_t>(kFlagSaturated * (saturated | isOver) + kFlagDark * isDark +
                                        kFlagNegative * isNegative);
    }
}

}  // namespace

// The count planes of the measured filter copied over the others, so that
// every channel uses the one measured filter.
void xyz::copyMeasuredFilter(int32_t* raw, int32_t filter) {
    auto plane = [raw](int32_t p) { return raw + static_cast<std::size_t>(p) * kPlaneValues; };
    auto copy = [&](int32_t from, int32_t to) {
        std::memcpy(plane(to), plane(from), kPlaneValues * sizeof(int32_t));
    };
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

void xyz::prepareCounts(const Inputs& in, const int32_t* rawCounts, float levelLimit,
                        int32_t calcMode, CountSetup& out) {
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
    const int64_t saturatedCount = static_cast<int64_t>(n) * kFullScaleCount;
    out.saturationLevel = n * kSaturationPerExposure;
    out.darkLevel = static_cast<double>(levelLimit) * kLevelLimitUnit;
    out.saturationReachable = saturatedCount <= std::numeric_limits<int32_t>::max();
    out.saturatedCount = out.saturationReachable ? static_cast<int32_t>(saturatedCount) : 0;

    // Column offsets of each channel from its optical-black rows.
    for (const ChannelPlanes& cp : kChannelPlanes) {
        const int32_t* signal = rawCounts + static_cast<std::size_t>(cp.signal) * kPlaneValues;
        const int32_t* dark = rawCounts + static_cast<std::size_t>(cp.dark) * kPlaneValues;
        out.signal[cp.channel] = signal;
        out.dark[cp.channel] = dark;
        std::array<double, kBlackPositions> black{};
        for (std::size_t p = 0; p < kBlackPositions; ++p) {
            const int64_t d =
                static_cast<int64_t>(signal[kSensorPixels + p]) - dark[kSensorPixels + p];
            black[p] = d < 0 ? 0.0 : static_cast<double>(d);
        }
        std::array<double, kBlackPositions> repaired{};
        fillOpticalBlackDefects(black, blackDefects, repaired);
        double* offset = out.offsets[cp.channel];
        std::fill(offset, offset + kSensorSize, 0.0);
        if (calcMode == kCalcModeMean) {
            for (int32_t j = 0; j < kSensorSize; ++j)
                offset[j] = (repaired[j] + repaired[kSensorSize + j]) / 2;
        } else if (calcMode == kCalcModeFit) {
            if (fitColumnOffsets(repaired, std::span<double>(offset, kSensorSize)) != 0)
                std::fill(offset, offset + kSensorSize, 0.0);
        }
    }
}

void xyz::countRow(const CountSetup& setup, int32_t c, int32_t row, float* out, uint8_t* flags) {
    const std::size_t first = static_cast<std::size_t>(row) * kSensorSize;
    countValues(setup.signal[c] + first, setup.dark[c] + first, setup.offsets[c], out, flags,
                setup.saturatedCount, setup.saturationReachable ? 1 : 0, setup.saturationLevel,
                setup.darkLevel);
}

int32_t xyz::makeCountImages(const Inputs& in, Workspace& work, const int32_t* rawCounts,
                             sMesDataSet* data, float levelLimit, int32_t calcMode) {
    if (rawCounts == nullptr || data == nullptr) return 0;
    // Every flag of the three sensor images is written below.
    CountSetup setup;
    prepareCounts(in, rawCounts, levelLimit, calcMode, setup);
    splitRange(kSensorSize, [&](int64_t firstRow, int64_t endRow) {
        for (int32_t c = 0; c < kChannels; ++c) {
            float* out = channelImage(data, c);
            uint8_t* flags = work.pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels;
            for (int64_t row = firstRow; row < endRow; ++row) {
                const std::size_t first = static_cast<std::size_t>(row) * kSensorSize;
                countRow(setup, c, static_cast<int32_t>(row), out + first, flags + first);
            }
        }
    });
    data->sizeX = kSensorSize;
    data->sizeY = kSensorSize;
    return 0;
}

}  // namespace vx
