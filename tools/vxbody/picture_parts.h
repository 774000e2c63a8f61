// Parts of the pictures that can be checked without drawing: the ticks of a
// colour bar, the places of the wavelength labels of the chromaticity
// diagram, and whether a result has chromaticity at all.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "pictures.h"

namespace vxhost {

// Colour of the points whose value is not a finite number.
inline constexpr Rgb kNotFiniteColour{1.0, 0.0, 0.0};

// The white point D65 (CIE 1931 x, y).
inline constexpr double kD65x = 0.3127, kD65y = 0.3290;

// Ticks at round values (1, 2, 2.5 or 5 times a power of ten) inside lo to
// hi, about wanted of them; lo and hi themselves when the range is empty or
// not finite.
std::vector<double> roundTicks(double lo, double hi, int wanted = 6);

// A text box in picture pixels: left, top, right, bottom.
struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool overlaps(const Box& o) const {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
};

struct WavelengthLabel {
    int32_t nanometres = 0;
    double dotX = 0, dotY = 0;  // the point on the locus
    double x = 0, y = 0;        // the text's baseline start
    Box box;                    // the text's extent
};

// Where the chromaticity diagram writes its wavelength labels: outside the
// locus, and clear of the axes, their tick numbers and their names.
std::vector<WavelengthLabel> wavelengthLabels(ChromaticityPlane plane);

// The boxes of the axis tick numbers and names of the diagram, which no
// wavelength label may cover.
std::vector<Box> axisLabelBoxes(ChromaticityPlane plane);

// Smooths a field of colours (width x height, row by row) with two passes of
// a box of the given radius along rows and columns: the colour fill of the
// chromaticity diagram has kinks where a display channel reaches zero or
// takes over as the brightest, and those show as seams.  Each box repeats
// the colour at the field's edge.
void smoothColours(std::vector<Rgb>& field, int width, int height, int radius);

// The same smoothing a row at a time, without the whole field: source(y, row)
// gives the width colours of row y, sink(y, row) takes row y smoothed.  Rows
// go in and come out once each, top to bottom; only about 4 x (radius + 1)
// rows are held at a time.  The colours are those smoothColours gives, to
// the bit.
void smoothColourRows(int width, int height, int radius,
                      const std::function<void(int, Rgb*)>& source,
                      const std::function<void(int, const Rgb*)>& sink);

// False when the result has no chromaticity: a single-channel measurement
// (its summary's settings say so), whose other planes are copies of the one
// measured.
bool hasChromaticity(const nlohmann::json& summary);

}  // namespace vxhost
