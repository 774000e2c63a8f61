// The body's result set, seen where it is or copied, and the statistics a display engineer
// reads first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vxbody/vxbody.h"

namespace vxhost {

// The planes of a result where they lie: in the body's result set or in a
// copy.  It reads them and owns nothing.
struct ResultView {
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    std::span<const float> X, Y, Z;  // sizeX values per row, sizeY rows

    std::size_t points() const {
        return static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(sizeY);
    }
    bool empty() const { return points() == 0; }
};

struct ResultPlanes {
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    std::vector<float> X, Y, Z;  // sizeX values per row, sizeY rows

    std::size_t points() const {
        return static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(sizeY);
    }
    bool empty() const { return points() == 0; }
    // Valid while the copy is neither changed nor gone.
    operator ResultView() const { return {sizeX, sizeY, X, Y, Z}; }
};

// The sizeX x sizeY values of each plane of the body's result set, where
// they are: valid until the body measures again or goes.  A null set, a
// zero size or a size that does not fit the planes gives an empty view.
ResultView viewResult(const sMesDataSet* data);

// A copy of the values of a view, or of the body's result set (as
// viewResult takes it).
ResultPlanes copyResult(const ResultView& r);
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

Statistics computeStatistics(const ResultView& r);

}  // namespace vxhost
