// The spectral locus of the CIE 1931 standard colorimetric observer (2
// degrees): chromaticity x, y of monochromatic light from 380 to 700 nm in
// 5 nm steps, from the published colour-matching table.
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

}  // namespace vxhost
