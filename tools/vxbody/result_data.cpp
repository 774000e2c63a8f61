/*
 * Exposes the body's result planes as spans without copying them, copies them into owned vectors
 * on request, and reduces a view to point counts and to luminance and chromaticity statistics.
 * computeStatistics sorts each point with classifyPoint and feeds only the valid ones into its
 * sums, taking their chromaticity from chromaticityOf.
 */
#include "result_data.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vxhost {

ResultView viewResult(const sMesDataSet* data) {
    ResultView r;
    if (data == nullptr || data->sizeX <= 0 || data->sizeY <= 0) return r;
    const auto n = static_cast<std::size_t>(data->sizeX) * static_cast<std::size_t>(data->sizeY);
    // A size whose product exceeds VX_MES_POINTS would let the spans reach past the planes, so it
    // gives an empty view.
    if (n > VX_MES_POINTS) return r;
    r.sizeX = data->sizeX;
    r.sizeY = data->sizeY;
    r.X = {data->X, n};
    r.Y = {data->Y, n};
    r.Z = {data->Z, n};
    return r;
}

ResultPlanes copyResult(const ResultView& r) {
    ResultPlanes c;
    c.sizeX = r.sizeX;
    c.sizeY = r.sizeY;
    c.X.assign(r.X.begin(), r.X.end());
    c.Y.assign(r.Y.begin(), r.Y.end());
    c.Z.assign(r.Z.begin(), r.Z.end());
    return c;
}

ResultPlanes copyResult(const sMesDataSet* data) { return copyResult(viewResult(data)); }

PointKind classifyPoint(float x, float y, float z) {
    const float lowest = std::min({x, y, z});
    // The saturation marker is tested first, so a point at or below both markers counts as
    // saturated.
    if (lowest <= VX_OVER_LEVEL_MARK) return PointKind::Saturated;
    if (lowest <= VX_UNDER_LEVEL_MARK) return PointKind::TooDark;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return PointKind::NotFinite;
    return PointKind::Valid;
}

std::optional<Chromaticity> chromaticityOf(float X, float Y, float Z) {
    const double sum = static_cast<double>(X) + Y + Z;
    // The negated test also rejects a NaN sum. Example: X 20, Y 30 and Z 50 give a sum of 100, so
    // x is 0.2 and y is 0.3.
    if (!(sum > 0.0) || !std::isfinite(sum)) return std::nullopt;
    return Chromaticity{X / sum, Y / sum};
}

Statistics computeStatistics(const ResultView& r) {
    Statistics s;
    s.points = r.points();
    double sumY = 0.0, sumx = 0.0, sumy = 0.0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < s.points; ++i) {
        switch (classifyPoint(r.X[i], r.Y[i], r.Z[i])) {
            case PointKind::TooDark: ++s.tooDark; continue;
            case PointKind::Saturated: ++s.saturated; continue;
            case PointKind::NotFinite: ++s.notFinite; continue;
            case PointKind::Valid: break;
        }
        ++s.valid;
        const double y = r.Y[i];
        sumY += y;
        lo = std::min(lo, y);
        hi = std::max(hi, y);
        // A valid point whose sum is not positive counts toward the luminance but not toward the
        // chromaticity, so chromaticityPoints can be below valid.
        if (auto c = chromaticityOf(r.X[i], r.Y[i], r.Z[i])) {
            ++s.chromaticityPoints;
            sumx += c->x;
            sumy += c->y;
        }
    }
    // With no valid points the luminance fields stay empty. Example: minY 50 and maxY 200 give a
    // uniformity of 0.25.
    if (s.valid > 0) {
        s.meanY = sumY / static_cast<double>(s.valid);
        s.minY = lo;
        s.maxY = hi;
        if (hi > 0.0) s.uniformity = lo / hi;
    }
    if (s.chromaticityPoints > 0) {
        s.meanX = sumx / static_cast<double>(s.chromaticityPoints);
        s.meanSmallY = sumy / static_cast<double>(s.chromaticityPoints);
    }
    return s;
}

}  // namespace vxhost
