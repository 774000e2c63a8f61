/*
 * Computes display-uniformity figures from a measured XYZ result and writes them out as JSON or
 * CSV. analyse checks its inputs, then averages square spots placed at a fixed 9, 13 or 25 point
 * pattern inside a measured area, turning each spot's mean XYZ into chromaticity, CCT and Duv. It
 * compares each spot's u'v' with the centre spot and with the mean of the spots. It then computes
 * whole-image luminance, Δu'v' and CCT maps and figures for each region of interest. toJson,
 * pointsCsv and roisCsv only read the finished Analysis; missing or non-finite values become JSON
 * null or an empty CSV field.
 */
#include "analysis.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vxhost {
namespace {

constexpr double kSixth = 1.0 / 6.0;

// Centres of a 3 x 3 grid at 1/6, 1/2 and 5/6 of the area, listed row by row from the top; the
// centre spot is index 4.
constexpr std::array<PatternPoint, 9> kNinePoints{{
    {kSixth, kSixth},
    {0.5, kSixth},
    {5 * kSixth, kSixth},
    {kSixth, 0.5},
    {0.5, 0.5},
    {5 * kSixth, 0.5},
    {kSixth, 5 * kSixth},
    {0.5, 5 * kSixth},
    {5 * kSixth, 5 * kSixth},
}};
// The 3 x 3 grid at 0.1, 0.5 and 0.9 plus four points at 0.25 and 0.75, row by row; the centre
// spot is index 6.
constexpr std::array<PatternPoint, 13> kThirteenPoints{{
    {0.1, 0.1},
    {0.5, 0.1},
    {0.9, 0.1},
    {0.25, 0.25},
    {0.75, 0.25},
    {0.1, 0.5},
    {0.5, 0.5},
    {0.9, 0.5},
    {0.25, 0.75},
    {0.75, 0.75},
    {0.1, 0.9},
    {0.5, 0.9},
    {0.9, 0.9},
}};
// A 5 x 5 grid from 0.1 to 0.9 in steps of 0.2, row by row; the centre spot is index 12.
constexpr std::array<PatternPoint, 25> kTwentyFivePoints{{
    {0.1, 0.1}, {0.3, 0.1}, {0.5, 0.1}, {0.7, 0.1}, {0.9, 0.1}, {0.1, 0.3}, {0.3, 0.3},
    {0.5, 0.3}, {0.7, 0.3}, {0.9, 0.3}, {0.1, 0.5}, {0.3, 0.5}, {0.5, 0.5}, {0.7, 0.5},
    {0.9, 0.5}, {0.1, 0.7}, {0.3, 0.7}, {0.5, 0.7}, {0.7, 0.7}, {0.9, 0.7}, {0.1, 0.9},
    {0.3, 0.9}, {0.5, 0.9}, {0.7, 0.9}, {0.9, 0.9},
}};

// Halves round towards +infinity: 2.5 gives 3 and -2.5 gives -2.
int32_t roundHalfUp(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

// The sums are done in 64 bits so that a large left plus width cannot overflow int32 and wrap into
// range.
bool fits(const Region& g, int32_t sizeX, int32_t sizeY) {
    return g.left >= 0 && g.top >= 0 && g.width > 0 && g.height > 0 &&
           static_cast<int64_t>(g.left) + g.width <= sizeX &&
           static_cast<int64_t>(g.top) + g.height <= sizeY;
}

std::string regionText(const Region& g) {
    return std::to_string(g.left) + "," + std::to_string(g.top) + "," + std::to_string(g.width) +
           "," + std::to_string(g.height);
}

// Sums over the valid points of a rectangle (right and bottom exclusive).
struct Sums {
    // n counts valid points; uvN counts only those for which uvPrimeOf gave a value, so it can be
    // smaller than n.
    std::size_t n = 0;
    double X = 0.0, Y = 0.0, Z = 0.0;
    // lo and hi start at +/-infinity so that the first valid Y replaces both.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    std::size_t uvN = 0;
    double u = 0.0, v = 0.0;
};

// Indexes the result row-major as row * sizeX + col; the caller must keep the rectangle inside the
// result, because nothing here clips it.
Sums sumOver(const ResultView& r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Sums s;
    for (int32_t row = top; row < bottom; ++row)
        for (int32_t col = left; col < right; ++col) {
            const std::size_t i =
                static_cast<std::size_t>(row) * static_cast<std::size_t>(r.sizeX) +
                static_cast<std::size_t>(col);
            if (classifyPoint(r.X[i], r.Y[i], r.Z[i]) != PointKind::Valid) continue;
            ++s.n;
            s.X += r.X[i];
            s.Y += r.Y[i];
            s.Z += r.Z[i];
            s.lo = std::min(s.lo, static_cast<double>(r.Y[i]));
            s.hi = std::max(s.hi, static_cast<double>(r.Y[i]));
            if (auto uv = uvPrimeOf(r.X[i], r.Y[i], r.Z[i])) {
                ++s.uvN;
                s.u += uv->u;
                s.v += uv->v;
            }
        }
    return s;
}

// Chromaticity comes from the mean XYZ, not from the mean of per-point chromaticities. With means
// X 30, Y 40, Z 30, x is 0.3 and y is 0.4. The figures stay empty with no valid points; x and y
// are kept even when u'v' cannot be formed.
ColourFigures colourOfMeans(const Sums& s) {
    ColourFigures c;
    if (s.n == 0) return c;
    const double n = static_cast<double>(s.n);
    const double sum = (s.X + s.Y + s.Z) / n;
    // The negated test also catches NaN, which fails every comparison.
    if (!(sum > 0.0) || !std::isfinite(sum)) return c;
    c.x = s.X / n / sum;
    c.y = s.Y / n / sum;
    const auto uv = uvPrimeFromXy(*c.x, *c.y);
    if (!uv) return c;
    c.u = uv->u;
    c.v = uv->v;
    const CctDuv t = cctDuvOf(*uv);
    c.cct = t.cct;
    c.duv = t.duv;
    return c;
}

// The ratios need hi > 0. With lo 80 and hi 100, minOverMax is 0.8 and nonUniformity is 0.2.
LuminanceFigures luminanceOf(double lo, double hi, bool any) {
    LuminanceFigures f;
    if (!any) return f;
    f.minY = lo;
    f.maxY = hi;
    if (hi > 0.0) {
        f.minOverMax = lo / hi;
        f.nonUniformity = (hi - lo) / hi;
    }
    return f;
}

// An empty side is ignored, so folding maxOf over values starts from the first value that is
// present.
std::optional<double> maxOf(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

// ---- Output ----------------------------------------------------------------

nlohmann::json num(const std::optional<double>& v) {
    // JSON has no NaN or infinity, so such values are written as null, the same as a missing
    // value.
    return v && std::isfinite(*v) ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
nlohmann::json num(double v) {
    return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
}

void put(nlohmann::json& j, const LuminanceFigures& f) {
    j["minY"] = num(f.minY);
    j["maxY"] = num(f.maxY);
    j["minOverMax"] = num(f.minOverMax);
    j["nonUniformity"] = num(f.nonUniformity);
}

void put(nlohmann::json& j, const ColourFigures& c) {
    j["x"] = num(c.x);
    j["y"] = num(c.y);
    j["u"] = num(c.u);
    j["v"] = num(c.v);
    j["cct"] = num(c.cct);
    j["duv"] = num(c.duv);
}

std::string field(double v) {
    if (!std::isfinite(v)) return {};
    char buf[40];
    // %.9g keeps enough digits to tell the values apart while dropping trailing zeros; non-finite
    // and missing values give an empty field.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}
std::string field(const std::optional<double>& v) { return v ? field(*v) : std::string{}; }

template <class... T>
std::string csvLine(const T&... values) {
    std::string line;
    bool first = true;
    ((line += first ? "" : ",", line += values, first = false), ...);
    return line + "\n";
}

}  // namespace

std::span<const PatternPoint> samplingPattern(int32_t points) {
    switch (points) {
        case 9: return kNinePoints;
        case 13: return kThirteenPoints;
        case 25: return kTwentyFivePoints;
        default: return {};
    }
}

// Finds the spot at (0.5, 0.5); an unknown pattern has no points and yields 0.
std::size_t patternCentre(int32_t points) {
    const auto p = samplingPattern(points);
    for (std::size_t i = 0; i < p.size(); ++i)
        if (p[i].fx == 0.5 && p[i].fy == 0.5) return i;
    return 0;
}

std::optional<Region> parseRegion(std::string_view text, std::string& error) {
    std::array<int32_t, 4> v{};
    std::size_t k = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (true) {
        // This check runs before each number is read, so a fifth number, or a trailing comma after
        // the fourth, is refused here.
        if (k == v.size()) {
            error = "a region is LEFT,TOP,WIDTH,HEIGHT (four whole numbers), got '" +
                    std::string(text) + "'";
            return std::nullopt;
        }
        auto [next, ec] = std::from_chars(p, end, v[k]);
        // Each number must be followed by a comma or the end of the text; from_chars takes no
        // leading '+' or space, and an empty text fails at once.
        if (ec != std::errc{} || (next != end && *next != ',')) {
            error = "a region is LEFT,TOP,WIDTH,HEIGHT (four whole numbers), got '" +
                    std::string(text) + "'";
            return std::nullopt;
        }
        ++k;
        if (next == end) break;
        p = next + 1;
    }
    // Fewer than four numbers, for example "1,2,3", end the loop with k at 3.
    if (k != v.size()) {
        error = "a region is LEFT,TOP,WIDTH,HEIGHT (four whole numbers), got '" +
                std::string(text) + "'";
        return std::nullopt;
    }
    Region g{v[0], v[1], v[2], v[3]};
    // Negative corners and empty sizes are refused here; whether the region fits a result is
    // checked later, in analyse.
    if (g.left < 0 || g.top < 0 || g.width <= 0 || g.height <= 0) {
        error =
            "a region needs LEFT, TOP >= 0 and WIDTH, HEIGHT > 0, got '" + std::string(text) + "'";
        return std::nullopt;
    }
    return g;
}

std::optional<Analysis> analyse(const ResultView& r, const AnalysisOptions& o, std::string& error) {
    // X, Y and Z must each hold at least sizeX * sizeY values, because every index below assumes
    // that.
    if (r.empty() || r.X.size() < r.points() || r.Y.size() < r.points() ||
        r.Z.size() < r.points()) {
        error = "no result to analyse";
        return std::nullopt;
    }
    const auto pattern = samplingPattern(o.pattern);
    if (pattern.empty()) {
        error = "the pattern has 9, 13 or 25 points, not " + std::to_string(o.pattern);
        return std::nullopt;
    }
    if (!(o.spot > 0.0 && o.spot <= 1.0)) {
        error = "the spot is a fraction of the width above 0 and at most 1";
        return std::nullopt;
    }
    Analysis a;
    a.pattern = o.pattern;
    a.spot = o.spot;
    a.sizeX = r.sizeX;
    a.sizeY = r.sizeY;
    // With no area given, the whole result is the measured area.
    a.area = o.area.value_or(Region{0, 0, r.sizeX, r.sizeY});
    if (!fits(a.area, r.sizeX, r.sizeY)) {
        error = "the measured area (" + regionText(a.area) + ") lies outside the " +
                std::to_string(r.sizeX) + " x " + std::to_string(r.sizeY) + " result";
        return std::nullopt;
    }
    for (std::size_t k = 0; k < o.rois.size(); ++k)
        if (!fits(o.rois[k], r.sizeX, r.sizeY)) {
            error = "region " + std::to_string(k + 1) + " (" + regionText(o.rois[k]) +
                    ") lies outside the " + std::to_string(r.sizeX) + " x " +
                    std::to_string(r.sizeY) + " result";
            return std::nullopt;
        }

    // The sampled points.
    const int32_t side = std::max(1, roundHalfUp(o.spot * a.area.width));
    std::vector<std::optional<UvPrime>> pointUv;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        SampledPoint p;
        p.number = static_cast<int32_t>(k + 1);
        p.fx = pattern[k].fx;
        p.fy = pattern[k].fy;
        // Each spot is centred on its pattern point. With area 0,0,490,490, fx 0.5 and side 49,
        // 245 - 24.5 = 220.5 rounds to 221, so the columns are 221 to 270, end exclusive.
        const int32_t l = roundHalfUp(a.area.left + p.fx * a.area.width - side / 2.0);
        const int32_t t = roundHalfUp(a.area.top + p.fy * a.area.height - side / 2.0);
        p.left = std::max(l, 0);
        p.top = std::max(t, 0);
        // right and bottom come from the unclamped l and t, so a spot that crosses an edge is cut
        // short rather than moved inside.
        p.right = std::min(l + side, r.sizeX);
        p.bottom = std::min(t + side, r.sizeY);
        const Sums s = sumOver(r, p.left, p.top, p.right, p.bottom);
        p.validPoints = s.n;
        if (s.n > 0) p.Y = s.Y / static_cast<double>(s.n);
        p.colour = colourOfMeans(s);
        // A spot counts for the u'v' comparisons only when both u' and v' could be formed.
        pointUv.push_back(p.colour.u && p.colour.v
                              ? std::optional<UvPrime>(UvPrime{*p.colour.u, *p.colour.v})
                              : std::nullopt);
        a.points.push_back(p);
    }
    const std::size_t centre = patternCentre(o.pattern);
    a.uniformity.centre = a.points[centre].number;
    const std::optional<UvPrime> centreUv = pointUv[centre];
    std::size_t withUv = 0;
    UvPrime mean;
    // The reference mean is the plain average of the spots' u'v', each spot weighing the same
    // whatever its number of valid points.
    for (const auto& uv : pointUv)
        if (uv) {
            ++withUv;
            mean.u += uv->u;
            mean.v += uv->v;
        }
    if (withUv > 0) {
        mean.u /= static_cast<double>(withUv);
        mean.v /= static_cast<double>(withUv);
        a.uniformity.meanU = mean.u;
        a.uniformity.meanV = mean.v;
    }
    // Uniformity luminance compares the spots' mean Y values, not single points.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool anyY = false;
    for (std::size_t k = 0; k < a.points.size(); ++k) {
        SampledPoint& p = a.points[k];
        if (p.Y) {
            anyY = true;
            lo = std::min(lo, *p.Y);
            hi = std::max(hi, *p.Y);
        }
        // Spots without u'v' get no Δu'v'. When the centre spot has none, only the mean-based
        // figures are filled.
        if (!pointUv[k]) continue;
        if (centreUv) p.deltaUvCentre = deltaUv(*pointUv[k], *centreUv);
        p.deltaUvMean = deltaUv(*pointUv[k], mean);
        a.uniformity.maxDeltaUvCentre = maxOf(a.uniformity.maxDeltaUvCentre, p.deltaUvCentre);
        a.uniformity.maxDeltaUvMean = maxOf(a.uniformity.maxDeltaUvMean, p.deltaUvMean);
    }
    a.uniformity.luminance = luminanceOf(lo, hi, anyY);

    // The whole image, point by point.
    const Sums all = sumOver(r, 0, 0, r.sizeX, r.sizeY);
    a.image.validPoints = all.n;
    // excludedPoints is every point that classifyPoint did not find valid.
    a.image.excludedPoints = r.points() - all.n;
    a.image.luminance = luminanceOf(all.lo, all.hi, all.n > 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Points without a value stay NaN in both maps.
    a.deltaUvMap.assign(r.points(), nan);
    a.cctMap.assign(r.points(), nan);
    std::optional<UvPrime> imageMean;
    if (all.uvN > 0) {
        imageMean =
            UvPrime{all.u / static_cast<double>(all.uvN), all.v / static_cast<double>(all.uvN)};
        a.image.meanU = imageMean->u;
        a.image.meanV = imageMean->v;
    }
    for (std::size_t i = 0; i < r.points(); ++i) {
        if (classifyPoint(r.X[i], r.Y[i], r.Z[i]) != PointKind::Valid) continue;
        const auto uv = uvPrimeOf(r.X[i], r.Y[i], r.Z[i]);
        if (!uv) continue;
        // This is reached only when uvPrimeOf gave a value for a valid point, which means all.uvN
        // > 0, so imageMean is set.
        a.image.maxDeltaUvMean = maxOf(a.image.maxDeltaUvMean, deltaUv(*uv, *imageMean));
        // The Δu'v' map is filled only when the centre spot has u'v'.
        if (centreUv) {
            const double d = deltaUv(*uv, *centreUv);
            a.deltaUvMap[i] = static_cast<float>(d);
            a.image.maxDeltaUvCentre = maxOf(a.image.maxDeltaUvCentre, d);
        }
        const double cct = cctDuvOf(*uv).cct;
        if (std::isfinite(cct)) {
            a.cctMap[i] = static_cast<float>(cct);
            a.image.cctMin = a.image.cctMin ? std::min(*a.image.cctMin, cct) : cct;
            a.image.cctMax = a.image.cctMax ? std::max(*a.image.cctMax, cct) : cct;
        }
    }

    // The regions of interest.
    for (std::size_t k = 0; k < o.rois.size(); ++k) {
        const Region& g = o.rois[k];
        RegionFigures f;
        f.number = static_cast<int32_t>(k + 1);
        f.region = g;
        // The region was checked against the result size above, so its rectangle needs no
        // clipping.
        const Sums s = sumOver(r, g.left, g.top, g.left + g.width, g.top + g.height);
        f.validPoints = s.n;
        if (s.n > 0) f.meanY = s.Y / static_cast<double>(s.n);
        f.luminance = luminanceOf(s.lo, s.hi, s.n > 0);
        f.colour = colourOfMeans(s);
        // Unlike the region's colour, which comes from the mean XYZ, maxDeltaUvMean measures
        // against the mean of the per-point u'v' inside the region.
        if (s.uvN > 0) {
            const UvPrime m{s.u / static_cast<double>(s.uvN), s.v / static_cast<double>(s.uvN)};
            for (int32_t row = g.top; row < g.top + g.height; ++row)
                for (int32_t col = g.left; col < g.left + g.width; ++col) {
                    const std::size_t i =
                        static_cast<std::size_t>(row) * static_cast<std::size_t>(r.sizeX) +
                        static_cast<std::size_t>(col);
                    if (classifyPoint(r.X[i], r.Y[i], r.Z[i]) != PointKind::Valid) continue;
                    if (auto uv = uvPrimeOf(r.X[i], r.Y[i], r.Z[i]))
                        f.maxDeltaUvMean = maxOf(f.maxDeltaUvMean, deltaUv(*uv, m));
                }
        }
        a.rois.push_back(f);
    }
    return a;
}

nlohmann::json toJson(const Analysis& a) {
    nlohmann::json points = nlohmann::json::array();
    for (const SampledPoint& p : a.points) {
        nlohmann::json j{{"number", p.number}, {"fx", p.fx},
                         {"fy", p.fy},         {"left", p.left},
                         {"top", p.top},       {"right", p.right},
                         {"bottom", p.bottom}, {"validPoints", p.validPoints},
                         {"Y", num(p.Y)}};
        put(j, p.colour);
        j["deltaUvCentre"] = num(p.deltaUvCentre);
        j["deltaUvMean"] = num(p.deltaUvMean);
        points.push_back(j);
    }
    nlohmann::json uniformity{{"centre", a.uniformity.centre},
                              {"meanU", num(a.uniformity.meanU)},
                              {"meanV", num(a.uniformity.meanV)},
                              {"maxDeltaUvCentre", num(a.uniformity.maxDeltaUvCentre)},
                              {"maxDeltaUvMean", num(a.uniformity.maxDeltaUvMean)}};
    put(uniformity, a.uniformity.luminance);
    nlohmann::json image{{"validPoints", a.image.validPoints},
                         {"excludedPoints", a.image.excludedPoints},
                         {"meanU", num(a.image.meanU)},
                         {"meanV", num(a.image.meanV)},
                         {"maxDeltaUvCentre", num(a.image.maxDeltaUvCentre)},
                         {"maxDeltaUvMean", num(a.image.maxDeltaUvMean)},
                         {"cctMin", num(a.image.cctMin)},
                         {"cctMax", num(a.image.cctMax)}};
    put(image, a.image.luminance);
    nlohmann::json rois = nlohmann::json::array();
    for (const RegionFigures& f : a.rois) {
        nlohmann::json j{{"number", f.number},        {"left", f.region.left},
                         {"top", f.region.top},       {"width", f.region.width},
                         {"height", f.region.height}, {"validPoints", f.validPoints},
                         {"meanY", num(f.meanY)}};
        put(j, f.luminance);
        put(j, f.colour);
        j["maxDeltaUvMean"] = num(f.maxDeltaUvMean);
        rois.push_back(j);
    }
    return {{"pattern", a.pattern},
            {"spot", a.spot},
            {"area", {a.area.left, a.area.top, a.area.width, a.area.height}},
            {"cctMethod", kCctMethod},
            {"points", points},
            {"uniformity", uniformity},
            {"image", image},
            {"rois", rois}};
}

std::string pointsCsv(const Analysis& a) {
    // 17 columns, in the same order as the csvLine arguments below; the two lists must be changed
    // together.
    std::string out =
        "point,fx,fy,left,top,right,bottom,valid_points,Y,x,y,u_prime,v_prime,cct,duv,"
        "delta_uv_centre,delta_uv_mean\n";
    for (const SampledPoint& p : a.points)
        out += csvLine(std::to_string(p.number), field(p.fx), field(p.fy), std::to_string(p.left),
                       std::to_string(p.top), std::to_string(p.right), std::to_string(p.bottom),
                       std::to_string(p.validPoints), field(p.Y), field(p.colour.x),
                       field(p.colour.y), field(p.colour.u), field(p.colour.v), field(p.colour.cct),
                       field(p.colour.duv), field(p.deltaUvCentre), field(p.deltaUvMean));
    return out;
}

std::string roisCsv(const Analysis& a) {
    // 18 columns, matching the csvLine arguments below in order.
    std::string out =
        "roi,left,top,width,height,valid_points,mean_Y,min_Y,max_Y,min_over_max,non_uniformity,x,y,"
        "u_prime,v_prime,cct,duv,max_delta_uv_mean\n";
    for (const RegionFigures& f : a.rois)
        out += csvLine(std::to_string(f.number), std::to_string(f.region.left),
                       std::to_string(f.region.top), std::to_string(f.region.width),
                       std::to_string(f.region.height), std::to_string(f.validPoints),
                       field(f.meanY), field(f.luminance.minY), field(f.luminance.maxY),
                       field(f.luminance.minOverMax), field(f.luminance.nonUniformity),
                       field(f.colour.x), field(f.colour.y), field(f.colour.u), field(f.colour.v),
                       field(f.colour.cct), field(f.colour.duv), field(f.maxDeltaUvMean));
    return out;
}

}  // namespace vxhost
