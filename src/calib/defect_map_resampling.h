// The user defect map carried from the 1000 x 1000 sensor onto the 980 x 980
// grid of each colour channel, and the judgement of the result.
//
// Each grid point of a channel has a sensor position (column, row): for X
// and Z the sampling files give it in sensor-frame coordinates (+14 columns,
// +2 rows); Y sits at grid position + 10.  A grid point is defective when
// any of the four sensor pixels at and after its truncated position is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vxbody/geometry.hpp"

namespace vx::zerocal {

inline constexpr int32_t kGridSize = VX_GRID_SIZE;
inline constexpr std::size_t kGridPoints = VX_GRID_POINTS;
inline constexpr float kFrameColumnOffset = 14.0f;
inline constexpr float kFrameRowOffset = 2.0f;
inline constexpr int32_t kYGridOrigin = 10;
inline constexpr float kLastSensorIndex = 999.0f;
// Half the side of the judged window: 5 x 5 inside the grid.
inline constexpr int32_t kJudgeRadius = 2;

// Sensor position kept for a sampled coordinate: below 0 becomes 0, 1000 or
// more becomes 999 (a value that is not a number becomes 0).
float clampSensorCoordinate(float value);

// X or Z: columns[j] = H[j] - 14, rows[j] = V[j] - 2, clamped; all spans of
// kGridPoints.
void samplingFromFiles(std::span<const float> horizontal, std::span<const float> vertical,
                       std::span<float> columns, std::span<float> rows);
// Y: column = grid column + 10, row = grid row + 10.
void ySampling(std::span<float> columns, std::span<float> rows);

// Resamples the sensor map (null: no defects) onto one channel grid: out
// (at least kGridPoints bytes, grid order) receives 1 for every grid point
// whose sensor pixels (r, c), (r, c + 1), (r + 1, c), (r + 1, c + 1) hold a
// non-zero value (pixels outside the sensor count as 0), else 0.
void resampleChannel(const uint8_t* sensorMap, std::span<const float> columns,
                     std::span<const float> rows, std::span<uint8_t> out);

// True when some window of rows r - 2 .. r + 2 and columns c - 2 .. c + 2
// (cut at the grid's edges) of the 980 x 980 grid (row stride 980) holds
// only entries equal to 1.
bool hasFullyDefectiveWindow(std::span<const uint8_t> grid);

}  // namespace vx::zerocal
