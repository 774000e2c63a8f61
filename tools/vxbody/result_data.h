// A copy of the body's result set and the statistics a display engineer
// reads first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vxbody/vxbody.h"

namespace vxhost {

struct ResultPlanes {
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    std::vector<float> X, Y, Z;  // sizeX values per row, sizeY rows

    std::size_t points() const {
        return static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(sizeY);
    }
    bool empty() const { return points() == 0; }
};

// Copies sizeX x sizeY values of each plane.  A null set, a zero size or a
// size that does not fit the planes gives an empty copy.
ResultPlanes copyResult(const sMesDataSet* data);

enum class PointKind { Valid, TooDark, Saturated, NotFinite };

// A point whose value is at or below the too-dark marker in any plane is a
// marker point; at or below the saturation marker it is saturated.
PointKind classifyPoint(float x, float y, float z);

struct Chromaticity {
    double x = 0.0;
    double y = 0.0;
};

// x = X / (X + Y + Z), y = Y / (X + Y + Z); none when the sum is not positive.
std::optional<Chromaticity> chromaticityOf(float X, float Y, float Z);

struct Statistics {
    std::size_t points = 0;
    std::size_t valid = 0;
    std::size_t tooDark = 0;
    std::size_t saturated = 0;
    std::size_t notFinite = 0;
    // Luminance Y over the valid points.
    std::optional<double> meanY, minY, maxY;
    std::optional<double> uniformity;  // minimum over maximum, when the maximum is positive
    // Mean chromaticity over the valid points with a positive X + Y + Z.
    std::size_t chromaticityPoints = 0;
    std::optional<double> meanX, meanSmallY;  // mean x, mean y
};

Statistics computeStatistics(const ResultPlanes& r);

}  // namespace vxhost
