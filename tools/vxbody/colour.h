// Colour of one point: CIE 1976 u', v', the Planckian locus, and correlated
// colour temperature (CCT) with Duv.
//
// CCT and Duv follow Ohno's combined method: the triangular solution near
// the Planckian locus and the parabolic one for |Duv| >= 0.002, on a table
// of the locus in 0.1 % steps (computed from Planck's law with
// c2 = 1.4388e-2 m K and the CIE 1931 2 degree colour-matching functions at
// 5 nm) that is searched coarse to fine.  Over 1000-25000 K and
// |Duv| <= 0.05 it agrees with the exact Planckian geometry within 1.5e-5 of
// the temperature (0.4 K at 25000 K) and 1e-6 in Duv.  Outside that range
// both are NaN.
#pragma once

#include <optional>

namespace vxhost {

inline constexpr double kCctMin = 1000.0;
inline constexpr double kCctMax = 25000.0;
inline constexpr double kDuvLimit = 0.05;
inline constexpr const char* kCctMethod =
    "Ohno combined (triangular/parabolic), 0.1 % Planckian table, CIE 1931 2 deg";

struct UvPrime {
    double u = 0.0;
    double v = 0.0;
};

// u' = 4x / (-2x + 12y + 3), v' = 9y / (-2x + 12y + 3); none when the
// denominator is not positive.
std::optional<UvPrime> uvPrimeFromXy(double x, double y);
// From X, Y, Z; none when X + Y + Z or X + 15Y + 3Z is not positive.
std::optional<UvPrime> uvPrimeOf(double X, double Y, double Z);

// Euclidean distance in u', v'.
double deltaUv(const UvPrime& a, const UvPrime& b);

struct XyPoint {
    double x = 0.0;
    double y = 0.0;
};

// Chromaticity of a Planckian radiator at kelvin.
XyPoint planckianXy(double kelvin);

struct CctDuv {
    double cct;  // kelvin, NaN outside the range
    double duv;  // distance from the locus in CIE 1960 u, v; positive above it
};

CctDuv cctDuvOf(const UvPrime& p);

}  // namespace vxhost
