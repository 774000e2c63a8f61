#include "colour.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cie1931.h"

namespace vxhost {
namespace {

constexpr double kPlanckC2 = 1.4388e-2;    // second radiation constant, m K
constexpr double kTableStep = 1.001;       // ratio of neighbouring table temperatures
constexpr std::size_t kCoarseStride = 10;  // the nearest entry is sought among every tenth first
constexpr std::size_t kFineWindow = 2 * kCoarseStride;  // then this many on each side
constexpr double kParabolicFromDuv = 0.002;
constexpr double kRangeSlack = 2e-5;  // the range ends hold within the accuracy
constexpr double kNanometre = 1e-9;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The Planckian locus in CIE 1960 u, v (v = 2/3 v').
struct LocusEntry {
    double kelvin, u, v;
};

std::vector<LocusEntry> makeTable() {
    // One step beyond each end, so that every temperature of the range has
    // a neighbour on both sides.
    const double lo = kCctMin / kTableStep, hi = kCctMax * kTableStep;
    const auto n =
        static_cast<std::size_t>(std::ceil(std::log(hi / lo) / std::log(kTableStep))) + 1;
    std::vector<LocusEntry> t;
    t.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double T = lo * std::pow(kTableStep, static_cast<double>(i));
        const XyPoint p = planckianXy(T);
        const UvPrime uv = *uvPrimeFromXy(p.x, p.y);
        t.push_back({T, uv.u, uv.v * 2.0 / 3.0});
    }
    return t;
}

const std::vector<LocusEntry>& table() {
    static const std::vector<LocusEntry> t = makeTable();
    return t;
}

}  // namespace

std::optional<UvPrime> uvPrimeFromXy(double x, double y) {
    const double d = -2.0 * x + 12.0 * y + 3.0;
    if (!(d > 0.0) || !std::isfinite(d)) return std::nullopt;
    return UvPrime{4.0 * x / d, 9.0 * y / d};
}

std::optional<UvPrime> uvPrimeOf(double X, double Y, double Z) {
    const double d = X + 15.0 * Y + 3.0 * Z;
    if (!(d > 0.0) || !(X + Y + Z > 0.0) || !std::isfinite(d)) return std::nullopt;
    return UvPrime{4.0 * X / d, 9.0 * Y / d};
}

double deltaUv(const UvPrime& a, const UvPrime& b) { return std::hypot(a.u - b.u, a.v - b.v); }

XyPoint planckianXy(double kelvin) {
    double X = 0.0, Y = 0.0, Z = 0.0;
    for (const ColourMatch& c : colourMatching()) {
        const double wl = c.nanometres * kNanometre;
        // Relative spectral radiance; the constant c1 cancels out.
        const double m = std::pow(wl, -5.0) / std::expm1(kPlanckC2 / (wl * kelvin));
        X += m * c.x;
        Y += m * c.y;
        Z += m * c.z;
    }
    const double s = X + Y + Z;
    return {X / s, Y / s};
}

CctDuv cctDuvOf(const UvPrime& p) {
    const CctDuv none{kNaN, kNaN};
    if (!std::isfinite(p.u) || !std::isfinite(p.v)) return none;
    const double u = p.u, v = p.v * 2.0 / 3.0;
    const std::vector<LocusEntry>& t = table();
    const std::size_t n = t.size();
    // The search compares squared distances.
    auto squared = [&](std::size_t i) {
        const double du = u - t[i].u, dv = v - t[i].v;
        return du * du + dv * dv;
    };
    auto dist = [&](std::size_t i) { return std::sqrt(squared(i)); };

    std::size_t m = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; i += kCoarseStride)
        if (const double d = squared(i); d < best) best = d, m = i;
    const std::size_t from = m > kFineWindow ? m - kFineWindow : 0;
    const std::size_t to = std::min(n - 1, m + kFineWindow);
    for (std::size_t i = from; i <= to; ++i)
        if (const double d = squared(i); d < best) best = d, m = i;
    if (m == 0 || m == n - 1) return none;

    const LocusEntry &a = t[m - 1], &b = t[m], &c = t[m + 1];
    const double dp = dist(m - 1), d0 = dist(m), dn = dist(m + 1);
    // Triangular solution between the neighbours of the nearest entry.
    const double l = std::hypot(c.u - a.u, c.v - a.v);
    const double xl = (dp * dp - dn * dn + l * l) / (2.0 * l);
    double T = a.kelvin + (c.kelvin - a.kelvin) * xl / l;
    const double vtx = a.v + (c.v - a.v) * xl / l;
    const double sign = v - vtx >= 0.0 ? 1.0 : -1.0;
    double D = std::sqrt(std::max(dp * dp - xl * xl, 0.0)) * sign;
    // Parabolic solution: the vertex of the parabola through the three
    // distances.
    if (std::abs(D) >= kParabolicFromDuv) {
        const double f01 = (d0 - dp) / (b.kelvin - a.kelvin);
        const double f12 = (dn - d0) / (c.kelvin - b.kelvin);
        const double pa = (f12 - f01) / (c.kelvin - a.kelvin);
        const double pb = f01 - pa * (a.kelvin + b.kelvin);
        const double pc = dp - a.kelvin * (f01 - pa * b.kelvin);
        if (pa > 0.0) {
            T = -pb / (2.0 * pa);
            D = sign * (pc - pb * pb / (4.0 * pa));
        }
    }
    if (T < kCctMin * (1.0 - kRangeSlack) || T > kCctMax * (1.0 + kRangeSlack) ||
        std::abs(D) > kDuvLimit)
        return none;
    return {T, D};
}

}  // namespace vxhost
