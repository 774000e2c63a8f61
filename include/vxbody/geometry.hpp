// The instrument's fixed geometry: sensor, count planes, output grid, finder
// frames and the full-scale count of one exposure.  Every part of the
// library and its tools takes these numbers from here.
#pragma once

#include <cstdint>

inline constexpr int32_t VX_SENSOR_COLUMNS = 1000;
inline constexpr int32_t VX_SENSOR_ROWS = 1002;  // rows 1000 and 1001: optical black
inline constexpr int32_t VX_SENSOR_IMAGE_ROWS = 1000;
inline constexpr int32_t VX_SENSOR_PIXELS = VX_SENSOR_COLUMNS * VX_SENSOR_IMAGE_ROWS;
inline constexpr int32_t VX_PLANE_SIZE = VX_SENSOR_COLUMNS * VX_SENSOR_ROWS;
inline constexpr int32_t VX_FILTER_POSITIONS = 5;
inline constexpr int32_t VX_FINDER_FRAME_VALUES = 500000;
inline constexpr int32_t VX_FINDER_WIDTH = 500;
inline constexpr int32_t VX_DARK_FRAME_VALUES = 250000;
inline constexpr int32_t VX_FINDER_IMAGE_SIZE = 490;
inline constexpr int32_t VX_GRID_SIZE = 980;
inline constexpr int32_t VX_GRID_POINTS = VX_GRID_SIZE * VX_GRID_SIZE;
// One exposure reads at most this count.
inline constexpr int32_t VX_FULL_SCALE_COUNT = 16383;
