/*
 * Carries a sensor defect map onto a channel's grid and judges the result. A channel's sensor
 * coordinates come from samplingFromFiles (X, Z) or ySampling (Y), both clamped into the sensor.
 * resampleChannel then marks each grid point from the four pixels at its truncated position, and
 * hasFullyDefectiveWindow looks for a window of marked points.
 */
#include "calib/defect_map_resampling.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vx::zerocal {

namespace {

constexpr int32_t kSensor = VX_SENSOR_COLUMNS;

bool defectiveAt(const uint8_t* map, int32_t row, int32_t column) {
    // Pixels outside the sensor count as sound, so the neighbours (r, c + 1) and (r + 1, c) of a
    // point at index 999 are read safely.
    if (row < 0 || row >= kSensor || column < 0 || column >= kSensor) return false;
    return map[static_cast<std::size_t>(row) * kSensor + column] != 0;
}

}  // namespace

float clampSensorCoordinate(float value) {
    if (std::isnan(value) || value < 0.0f) return 0.0f;
    // Values of 1000 or more become the last index: 1003.5 gives 999.
    if (value >= static_cast<float>(kSensor)) return kLastSensorIndex;
    return value;
}

void samplingFromFiles(std::span<const float> horizontal, std::span<const float> vertical,
                       std::span<float> columns, std::span<float> rows) {
    for (std::size_t j = 0; j < kGridPoints; ++j) {
        // The files hold sensor-frame coordinates: H = 20.7 and V = 7.0 give column 6.7 and row
        // 5.0.
        columns[j] = clampSensorCoordinate(horizontal[j] - kFrameColumnOffset);
        rows[j] = clampSensorCoordinate(vertical[j] - kFrameRowOffset);
    }
}

void ySampling(std::span<float> columns, std::span<float> rows) {
    for (int32_t r = 0; r < kGridSize; ++r) {
        for (int32_t c = 0; c < kGridSize; ++c) {
            const std::size_t j = static_cast<std::size_t>(r) * kGridSize + c;
            // Y's grid point (0, 0) samples sensor pixel (10, 10).
            columns[j] = clampSensorCoordinate(static_cast<float>(c + kYGridOrigin));
            rows[j] = clampSensorCoordinate(static_cast<float>(r + kYGridOrigin));
        }
    }
}

void resampleChannel(const uint8_t* sensorMap, std::span<const float> columns,
                     std::span<const float> rows, std::span<uint8_t> out) {
    if (sensorMap == nullptr) {
        std::fill_n(out.begin(), kGridPoints, uint8_t{0});
        return;
    }
    for (std::size_t j = 0; j < kGridPoints; ++j) {
        // The coordinates are clamped to [0, 999], so the truncation fits.
        const auto c = static_cast<int32_t>(clampSensorCoordinate(columns[j]));
        const auto r = static_cast<int32_t>(clampSensorCoordinate(rows[j]));
        // Column 12.8 and row 5.3 truncate to (5, 12), so pixels (5, 12), (5, 13), (6, 12) and (6,
        // 13) decide the point.
        const bool defective = defectiveAt(sensorMap, r, c) || defectiveAt(sensorMap, r, c + 1) ||
                               defectiveAt(sensorMap, r + 1, c) ||
                               defectiveAt(sensorMap, r + 1, c + 1);
        out[j] = defective ? 1 : 0;
    }
}

bool hasFullyDefectiveWindow(std::span<const uint8_t> grid) {
    // Sums of ones over the rectangle from the origin: (n + 1) x (n + 1).
    constexpr int32_t n = kGridSize;
    constexpr int32_t stride = n + 1;
    // The extra leading row and column of zeros let a window starting at row or column 0 subtract
    // at(0, ...) with no bounds test.
    std::vector<int32_t> sums(static_cast<std::size_t>(stride) * stride, 0);
    for (int32_t r = 0; r < n; ++r) {
        int32_t rowSum = 0;
        for (int32_t c = 0; c < n; ++c) {
            rowSum += grid[static_cast<std::size_t>(r) * n + c] == 1 ? 1 : 0;
            // Each cell is the cell above plus the running sum of this row up to column c; only
            // entries exactly 1 count.
            sums[static_cast<std::size_t>(r + 1) * stride + c + 1] =
                sums[static_cast<std::size_t>(r) * stride + c + 1] + rowSum;
        }
    }
    auto at = [&](int32_t r, int32_t c) { return sums[static_cast<std::size_t>(r) * stride + c]; };
    for (int32_t r = 0; r < n; ++r) {
        const int32_t top = std::max(r - kJudgeRadius, 0);
        // Windows are cut at the edges: at r = 0 the rows run 0 to 2, giving top 0 and bottom 3.
        const int32_t bottom = std::min(r + kJudgeRadius, n - 1) + 1;
        for (int32_t c = 0; c < n; ++c) {
            const int32_t left = std::max(c - kJudgeRadius, 0);
            const int32_t right = std::min(c + kJudgeRadius, n - 1) + 1;
            const int32_t ones =
                at(bottom, right) - at(top, right) - at(bottom, left) + at(top, left);
            // A window is full when its count of ones equals its area, e.g. 9 for a 3 x 3 corner
            // window or 25 inside the grid.
            if (ones == (bottom - top) * (right - left)) return true;
        }
    }
    return false;
}

}  // namespace vx::zerocal
