// The user defect map on the three channel grids: sampling positions,
// resampling from the sensor, and the judgement of 5 x 5 windows.
#include "calib/defect_map_resampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "calib/zero_calibration_map.h"

namespace vx::zerocal {
namespace {

constexpr int32_t kSide = VX_SENSOR_COLUMNS;

// Index of a sensor pixel in a map with kSide columns per row.
std::size_t sensorIndex(int32_t row, int32_t column) {
    return static_cast<std::size_t>(row) * kSide + column;
}
// Index of a grid point, with kGridSize points per row.
std::size_t gridIndex(int32_t row, int32_t column) {
    return static_cast<std::size_t>(row) * kGridSize + column;
}

// Y-grid sampling positions, built once by ySampling. resample fills its output with 9 first, so a
// point it failed to write would show.
struct YGrid {
    std::vector<float> columns = std::vector<float>(kGridPoints);
    std::vector<float> rows = std::vector<float>(kGridPoints);
    YGrid() { ySampling(columns, rows); }
    std::vector<uint8_t> resample(const std::vector<uint8_t>& sensor) const {
        std::vector<uint8_t> out(kMapBytes, 9);
        resampleChannel(sensor.data(), columns, rows, out);
        return out;
    }
};

// Grid point (r, c) samples sensor column c + 10 and row r + 10, so (3, 979) gives 989 and 13. The
// point is marked when any pixel of the 2 x 2 block starting there is marked: rows and columns 10
// to 11 for the origin, while row 9, column 12 and row 12 miss it.
TEST(DefectMapResampling, YGridPointSamplesFourSensorPixels) {
    const YGrid y;
    EXPECT_EQ(y.columns[gridIndex(0, 0)], 10.0f);
    EXPECT_EQ(y.rows[gridIndex(0, 0)], 10.0f);
    EXPECT_EQ(y.columns[gridIndex(3, 979)], 989.0f);
    EXPECT_EQ(y.rows[gridIndex(3, 979)], 13.0f);
    struct Case {
        int32_t row, column;
        bool marksOrigin;
    };
    const Case cases[] = {{10, 10, true}, {10, 11, true},  {11, 10, true}, {11, 11, true},
                          {9, 10, false}, {10, 12, false}, {12, 11, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> sensor(kMapBytes, 0);
        sensor[sensorIndex(c.row, c.column)] = 1;
        EXPECT_EQ(y.resample(sensor)[gridIndex(0, 0)], c.marksOrigin ? 1 : 0)
            << c.row << "," << c.column;
    }
}

// Sensor pixel (500, 500) falls in the 2 x 2 block of every grid point whose sample is at 499 or
// 500 in each direction, which after the offset of 10 are points 489 and 490.
TEST(DefectMapResampling, OneSensorPixelMarksUpToFourGridPoints) {
    const YGrid y;
    std::vector<uint8_t> sensor(kMapBytes, 0);
    sensor[sensorIndex(500, 500)] = 3;  // any non-zero value
    const std::vector<uint8_t> grid = y.resample(sensor);
    std::vector<std::size_t> marked;
    for (std::size_t j = 0; j < kGridPoints; ++j)
        if (grid[j] != 0) marked.push_back(j);
    EXPECT_EQ(marked, (std::vector<std::size_t>{gridIndex(489, 489), gridIndex(489, 490),
                                                gridIndex(490, 489), gridIndex(490, 490)}));
    // The sensor map may be absent: nothing is defective.
    std::vector<uint8_t> none(kMapBytes, 9);
    // A null sensor map writes 0 to every grid point, replacing the 9s.
    resampleChannel(nullptr, y.columns, y.rows, none);
    EXPECT_EQ(std::count(none.begin(), none.begin() + kGridPoints, 0),
              static_cast<std::ptrdiff_t>(kGridPoints));
}

// File positions become sampling positions by subtracting 14 horizontally and 2 vertically, then
// clamping. So 514.25 and 502.5 give 500.25 and 500.5. Values below 0, NaN and -inf give 0; 1000
// or more and inf give 999, while 999.5 is kept.
TEST(DefectMapResampling, FileCoordinatesAreOffsetAndClamped) {
    struct Case {
        float h, v;
        float column, row;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {5.0f, 1.0f, 0.0f, 0.0f},           {1020.0f, 1010.0f, 999.0f, 999.0f},
        {1013.5f, 1001.5f, 999.5f, 999.5f}, {1014.0f, 1002.0f, 999.0f, 999.0f},
        {514.25f, 502.5f, 500.25f, 500.5f}, {nan, -inf, 0.0f, 0.0f},
        {inf, 14.0f, 999.0f, 12.0f},
    };
    for (const Case& c : cases) {
        // Every grid point gets the same value, so point 12345 stands for all of them.
        std::vector<float> h(kGridPoints, c.h), v(kGridPoints, c.v);
        std::vector<float> columns(kGridPoints), rows(kGridPoints);
        samplingFromFiles(h, v, columns, rows);
        EXPECT_EQ(columns[12345], c.column) << c.h;
        EXPECT_EQ(rows[12345], c.row) << c.v;
    }
    // At the last sensor pixel the neighbours beyond the edge count as 0.
    std::vector<float> columns(kGridPoints, 999.0f), rows(kGridPoints, 999.0f);
    std::vector<uint8_t> sensor(kMapBytes, 0), out(kMapBytes, 0);
    sensor[sensorIndex(999, 999)] = 1;
    resampleChannel(sensor.data(), columns, rows, out);
    EXPECT_EQ(out[0], 1);
    sensor[sensorIndex(999, 999)] = 0;
    // Pixel (0, 0) must not be reached by an index past the end of row 999 wrapping to the map's
    // start.
    sensor[sensorIndex(0, 0)] = 1;  // not reached by wrapping
    resampleChannel(sensor.data(), columns, rows, out);
    EXPECT_EQ(out[0], 0);
}

// hasFullyDefectiveWindow is true when a 5 x 5 window inside the grid is all 1s. At the edges a
// smaller block suffices, as a 3 x 3 block in any corner and a 3 x 5 block on the top row show,
// but only when it touches the edge. A value of 2 does not count.
TEST(DefectMapJudgement, FullyDefectiveWindows) {
    auto grid = [] { return std::vector<uint8_t>(kMapBytes, 0); };
    auto block = [](std::vector<uint8_t>& g, int32_t top, int32_t left, int32_t h, int32_t w) {
        for (int32_t r = top; r < top + h; ++r)
            for (int32_t c = left; c < left + w; ++c) g[gridIndex(r, c)] = 1;
    };
    std::vector<uint8_t> g = grid();
    EXPECT_FALSE(hasFullyDefectiveWindow(g));
    block(g, 400, 300, 5, 5);
    EXPECT_TRUE(hasFullyDefectiveWindow(g)) << "5 x 5 of ones inside";
    g[gridIndex(402, 302)] = 0;
    EXPECT_FALSE(hasFullyDefectiveWindow(g)) << "one zero in it";
    g = grid();
    block(g, 400, 300, 4, 20);
    EXPECT_FALSE(hasFullyDefectiveWindow(g)) << "four rows are not enough inside";
    for (const auto& [top, left] :
         {std::pair{0, 0}, std::pair{0, 977}, std::pair{977, 0}, std::pair{977, 977}}) {
        g = grid();
        block(g, top, left, 3, 3);
        EXPECT_TRUE(hasFullyDefectiveWindow(g)) << "3 x 3 corner " << top << "," << left;
    }
    g = grid();
    block(g, 1, 1, 3, 3);
    EXPECT_FALSE(hasFullyDefectiveWindow(g)) << "3 x 3 one pixel off the corner";
    g = grid();
    block(g, 0, 500, 3, 5);
    EXPECT_TRUE(hasFullyDefectiveWindow(g)) << "3 x 5 at the top edge";
    g = grid();
    block(g, 0, 0, 3, 3);
    g[gridIndex(1, 1)] = 2;  // only entries equal to 1 count
    EXPECT_FALSE(hasFullyDefectiveWindow(g));
}

}  // namespace
}  // namespace vx::zerocal
