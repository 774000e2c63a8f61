// The CIE 1931 standard colorimetric observer (2 degrees): its spectral
// locus (chromaticity x, y of monochromatic light from 380 to 700 nm in 5 nm
// steps) and its colour-matching functions from 360 to 830 nm in 5 nm steps.
#pragma once

#include <cstdint>
#include <span>

namespace vxhost {

struct LocusPoint {
    int32_t nanometres;
    double x;
    double y;
};

std::span<const LocusPoint> spectralLocus();

struct ColourMatch {
    int32_t nanometres;
    double x, y, z;  // x-bar, y-bar, z-bar
};

std::span<const ColourMatch> colourMatching();

}  // namespace vxhost
