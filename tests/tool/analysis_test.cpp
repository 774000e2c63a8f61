// The display measurement analysis against the reference values that the
// Python package's tests read too.
#include "analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "colour.h"

using nlohmann::json;

namespace {

// The file is parsed once, on first use, and kept in a function-local static. Parsing without
// exceptions yields a discarded value when the file is unreadable, and ReferenceFileIsThere
// reports that case.
const json& reference() {
    static const json j = [] {
        std::ifstream in(std::string(VX_TEST_DATA_DIR) + "/colour_reference.json");
        return json::parse(in, nullptr, false);
    }();
    return j;
}

// CIE 1960 coordinates, whose v is two thirds of v'.
struct Uv60 {
    double u, v;
};

Uv60 uv60(double kelvin) {
    const vxhost::XyPoint p = vxhost::planckianXy(kelvin);
    const auto uv = *vxhost::uvPrimeFromXy(p.x, p.y);
    // Dereferences the optional returned by uvPrimeFromXy without checking it, so the Planckian
    // point must be convertible.
    return {uv.u, uv.v * 2.0 / 3.0};
}

// The point duv from the Planckian point of T along the locus normal.
vxhost::UvPrime offLocus(double T, double duv) {
    // The tangent of the locus is estimated from points at T·(1 ± 1e-6) in 1960 uv. Rotating it a
    // quarter turn gives the normal, which is flipped so that its v part is positive. The result
    // is converted back to u'v' by v' = 1.5·v.
    const Uv60 p = uv60(T), hi = uv60(T * (1 + 1e-6)), lo = uv60(T * (1 - 1e-6));
    const double tu = hi.u - lo.u, tv = hi.v - lo.v, n = std::hypot(tu, tv);
    double nu = -tv / n, nv = tu / n;
    if (nv < 0) nu = -nu, nv = -nv;
    return {p.u + duv * nu, (p.v + duv * nv) * 1.5};
}

TEST(Colour, ReferenceFileIsThere) {
    ASSERT_FALSE(reference().is_discarded()) << "cannot read colour_reference.json";
}

// A zero XYZ and a negative y give no u'v'.
TEST(Colour, UvPrimeOfPublishedChromaticities) {
    for (const json& c : reference()["uvPrime"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto uv = vxhost::uvPrimeFromXy(c["x"], c["y"]);
        ASSERT_TRUE(uv);
        EXPECT_NEAR(uv->u, c["u"].get<double>(), c["tolerance"].get<double>());
        EXPECT_NEAR(uv->v, c["v"].get<double>(), c["tolerance"].get<double>());
    }
    EXPECT_FALSE(vxhost::uvPrimeOf(0, 0, 0));
    EXPECT_FALSE(vxhost::uvPrimeFromXy(0.0, -0.5));
}

TEST(Colour, CctOfCieIlluminants) {
    for (const json& c : reference()["cctOfIlluminants"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto t = vxhost::cctDuvOf(*vxhost::uvPrimeFromXy(c["x"], c["y"]));
        EXPECT_NEAR(t.cct, c["cct"].get<double>(), c["cctTolerance"].get<double>());
        // Duv is checked only for illuminants whose reference entry gives one.
        if (c.contains("duv")) {
            EXPECT_NEAR(t.duv, c["duv"].get<double>(), c["duvTolerance"].get<double>());
        }
    }
}

// Each Planckian xy must match the reference. Converting it back must return the same temperature
// within the relative tolerance and a Duv near zero.
TEST(Colour, PlanckianChromaticitiesAndTheirCct) {
    const json& ref = reference()["planckian"];
    const double rel = reference()["offLocus"]["cctRelativeTolerance"];
    const double duvTol = reference()["offLocus"]["duvTolerance"];
    for (const json& p : ref["points"]) {
        const double T = p["cct"];
        SCOPED_TRACE(T);
        const vxhost::XyPoint xy = vxhost::planckianXy(T);
        EXPECT_NEAR(xy.x, p["x"].get<double>(), ref["xyTolerance"].get<double>());
        EXPECT_NEAR(xy.y, p["y"].get<double>(), ref["xyTolerance"].get<double>());
        const auto t = vxhost::cctDuvOf(*vxhost::uvPrimeFromXy(xy.x, xy.y));
        EXPECT_NEAR(t.cct, T, T * rel);
        EXPECT_NEAR(t.duv, 0.0, duvTol);
    }
}

TEST(Colour, PointsOffTheLocusGiveTheirTemperatureAndDuv) {
    const json& ref = reference()["offLocus"];
    const double rel = ref["cctRelativeTolerance"], duvTol = ref["duvTolerance"];
    // Every reference temperature is combined with every Duv, and both values must be recovered
    // from the point built by offLocus.
    for (double T : ref["temperatures"])
        for (double duv : ref["duvs"]) {
            SCOPED_TRACE(std::to_string(T) + " K, Duv " + std::to_string(duv));
            const auto t = vxhost::cctDuvOf(offLocus(T, duv));
            EXPECT_NEAR(t.cct, T, T * rel);
            EXPECT_NEAR(t.duv, duv, duvTol);
        }
}

TEST(Colour, CctOutsideTheRangeIsNaN) {
    for (const json& c : reference()["outOfRange"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        // Each case is either a point off the locus at a given temperature or a plain xy. Outside
        // the supported range, both cct and duv must be NaN, and so must the result for a NaN u.
        const vxhost::UvPrime p = c.contains("planckianCct")
                                      ? offLocus(c["planckianCct"], c.value("duv", 0.0))
                                      : *vxhost::uvPrimeFromXy(c["x"], c["y"]);
        const auto t = vxhost::cctDuvOf(p);
        EXPECT_TRUE(std::isnan(t.cct));
        EXPECT_TRUE(std::isnan(t.duv));
    }
    EXPECT_TRUE(std::isnan(vxhost::cctDuvOf({NAN, 0.4}).cct));
}

TEST(Analysis, PatternsAreTheDocumentedPositions) {
    // The reference keys are pattern sizes written as JSON strings, hence std::stoi. patternCentre
    // must index the point at exactly (0.5, 0.5), and pattern 10 gives an empty pattern.
    for (const auto& [name, positions] : reference()["patterns"].items()) {
        SCOPED_TRACE(name);
        const auto p = vxhost::samplingPattern(std::stoi(name));
        ASSERT_EQ(p.size(), positions.size());
        for (std::size_t i = 0; i < p.size(); ++i) {
            EXPECT_NEAR(p[i].fx, positions[i][0].get<double>(), 1e-12);
            EXPECT_NEAR(p[i].fy, positions[i][1].get<double>(), 1e-12);
        }
        const auto c = p[vxhost::patternCentre(std::stoi(name))];
        EXPECT_EQ(c.fx, 0.5);
        EXPECT_EQ(c.fy, 0.5);
    }
    EXPECT_TRUE(vxhost::samplingPattern(10).empty());
}

// The planes that a reference image describes.
vxhost::ResultPlanes buildImage(const json& spec) {
    // Every pixel starts from the background Y plus rampYPerColumn·column and the background x, y.
    // The last patch covering it wins, because the loop does not stop at the first match. The
    // result is converted from xyY to XYZ, and markers then overwrite all three planes.
    vxhost::ResultPlanes r;
    r.sizeX = spec["width"];
    r.sizeY = spec["height"];
    r.X.resize(r.points());
    r.Y.resize(r.points());
    r.Z.resize(r.points());
    const json& b = spec["background"];
    const double ramp = spec.value("rampYPerColumn", 0.0);
    for (int32_t row = 0; row < r.sizeY; ++row)
        for (int32_t col = 0; col < r.sizeX; ++col) {
            double Y = b["Y"].get<double>() + ramp * col, x = b["x"], y = b["y"];
            for (const json& p : spec.value("patches", json::array()))
                if (col >= p["left"] && col < p["left"].get<int>() + p["width"].get<int>() &&
                    row >= p["top"] && row < p["top"].get<int>() + p["height"].get<int>()) {
                    Y = p["Y"];
                    x = p["x"];
                    y = p["y"];
                }
            // The planes are stored row by row, so the index is row·sizeX + column.
            const std::size_t i = static_cast<std::size_t>(row) * r.sizeX + col;
            r.X[i] = static_cast<float>(x / y * Y);
            r.Y[i] = static_cast<float>(Y);
            r.Z[i] = static_cast<float>((1.0 - x - y) / y * Y);
        }
    for (const json& m : spec.value("markers", json::array())) {
        // A kind of "saturated" gives the over-level mark; any other kind gives the under-level
        // mark.
        const float mark = m["kind"] == "saturated" ? VX_OVER_LEVEL_MARK : VX_UNDER_LEVEL_MARK;
        const std::size_t i =
            m["row"].get<std::size_t>() * r.sizeX + m["column"].get<std::size_t>();
        r.X[i] = r.Y[i] = r.Z[i] = mark;
    }
    return r;
}

// A dotted path into the figures; a name applied to a list takes it from
// every element.
json lookup(const json& root, const std::string& path) {
    // Keys made only of digits index arrays. Any other key applied to an array collects that key
    // from every element and ends the walk. For example, "points.cct" gives a list of all point
    // cct values, while "points.0.cct" gives only the first.
    json node = root;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t dot = path.find('.', start);
        const std::string key =
            path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const bool index = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
        if (node.is_array() && !index) {
            json all = json::array();
            for (const json& e : node) all.push_back(e[key]);
            return all;
        }
        // A key that is missing from an object gives null, which expectNear then reports as not a
        // number.
        node = node.is_array() ? json(node[std::stoul(key)]) : json(node[key]);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return node;
}

// Arrays are compared element by element, and the index is appended to the path used in failure
// messages. A failed ASSERT returns only from the current call.
void expectNear(const json& got, const json& want, double tol, const std::string& path) {
    if (want.is_array()) {
        ASSERT_TRUE(got.is_array()) << path << ": " << got;
        ASSERT_EQ(got.size(), want.size()) << path;
        for (std::size_t i = 0; i < want.size(); ++i)
            expectNear(got[i], want[i], tol, path + "[" + std::to_string(i) + "]");
        return;
    }
    ASSERT_TRUE(got.is_number()) << path << ": " << got;
    EXPECT_NEAR(got.get<double>(), want.get<double>(), tol) << path;
}

// Each reference image is built once and analysed with every option set it lists. Each expected
// figure is found by its dotted path in the JSON form of the result and compared with a per-path
// tolerance, or the file's default.
TEST(Analysis, SyntheticImages) {
    const double defaultTol = reference()["tolerance"];
    for (const json& spec : reference()["images"]) {
        const vxhost::ResultPlanes r = buildImage(spec);
        for (const json& c : spec["analyses"]) {
            SCOPED_TRACE(spec["name"].get<std::string>() + ", pattern " +
                         std::to_string(c["pattern"].get<int>()));
            vxhost::AnalysisOptions o;
            o.pattern = c["pattern"];
            o.spot = c["spot"];
            // Each region is given as four numbers in the order the Region aggregate takes them.
            for (const json& g : c.value("rois", json::array()))
                o.rois.push_back({g[0], g[1], g[2], g[3]});
            std::string error;
            const auto a = vxhost::analyse(r, o, error);
            ASSERT_TRUE(a) << error;
            const json figures = vxhost::toJson(*a);
            for (const auto& [path, want] : c["expect"].items()) {
                const double tol =
                    c.contains("tolerance") ? c["tolerance"].value(path, defaultTol) : defaultTol;
                expectNear(lookup(figures, path), want, tol, path);
            }
        }
    }
}

// Marker pixels must be NaN in both the Duv map and the CCT map. The count of finite Duv values
// must equal validPoints, so no other pixel may be NaN.
TEST(Analysis, MapsLeaveOutMarkerPoints) {
    for (const json& spec : reference()["images"]) {
        if (!spec.contains("markers")) continue;
        const vxhost::ResultPlanes r = buildImage(spec);
        std::string error;
        const auto a = vxhost::analyse(r, {}, error);
        ASSERT_TRUE(a) << error;
        for (const json& m : spec["markers"]) {
            const std::size_t i =
                m["row"].get<std::size_t>() * r.sizeX + m["column"].get<std::size_t>();
            EXPECT_TRUE(std::isnan(a->deltaUvMap[i]));
            EXPECT_TRUE(std::isnan(a->cctMap[i]));
        }
        std::size_t finite = 0;
        for (float d : a->deltaUvMap) finite += std::isfinite(d) ? 1 : 0;
        EXPECT_EQ(finite, a->image.validPoints);
    }
}

// An image entirely at the under-level mark must still be analysed: it has no valid points, no
// uniformity ratio and no point luminance, and its point cct is NaN, which becomes null in the
// JSON.
TEST(Analysis, DarkImageHasNoFiguresButNoFailure) {
    vxhost::ResultPlanes r;
    r.sizeX = r.sizeY = 20;
    r.X.assign(400, VX_UNDER_LEVEL_MARK);
    r.Y = r.Z = r.X;
    std::string error;
    const auto a = vxhost::analyse(r, {}, error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->image.validPoints, 0u);
    EXPECT_FALSE(a->uniformity.luminance.minOverMax);
    for (const auto& p : a->points) {
        EXPECT_FALSE(p.Y);
        EXPECT_TRUE(std::isnan(p.colour.cct));
    }
    const json j = vxhost::toJson(*a);
    EXPECT_TRUE(j["points"][0]["cct"].is_null());
    // The CSV keeps one line per point, with empty fields.
    const std::string csv = vxhost::pointsCsv(*a);
    // The ten line ends and the quoted line fix the CSV layout. Point 1 sits at fractional
    // position 1/6, 1/6, and its figure fields stay empty.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 10);
    EXPECT_NE(csv.find("\n1,0.166666667,0.166666667,3,3,4,4,0,,,,,,,,,\n"), std::string::npos)
        << csv;
}

TEST(Analysis, UnusableRequestsAreRefused) {
    vxhost::ResultPlanes r;
    r.sizeX = r.sizeY = 20;
    r.X.assign(400, 1.0f);
    r.Y = r.Z = r.X;
    struct Case {
        const char* name;
        vxhost::AnalysisOptions o;
        const char* message;
    };
    // The options are given in the order pattern, spot, regions, area. A region at left 15 with
    // width 10 runs past the 20-pixel image, and its error message must name the region number and
    // its four values.
    const Case cases[] = {
        {"pattern", {7, 0.03, {}, {}}, "9, 13 or 25"},
        {"spot", {9, 0.0, {}, {}}, "spot"},
        {"spot too large", {9, 1.5, {}, {}}, "spot"},
        {"region", {9, 0.03, {{15, 0, 10, 10}}, {}}, "region 1 (15,0,10,10)"},
        {"area", {9, 0.03, {}, vxhost::Region{0, 0, 30, 10}}, "area"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(vxhost::analyse(r, c.o, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    // Empty planes are refused as well.
    EXPECT_FALSE(vxhost::analyse(vxhost::ResultPlanes{}, {}, error));
}

TEST(Analysis, RegionTexts) {
    struct Case {
        const char* text;
        bool ok;
    };
    // A region text needs exactly four comma-separated integers. Missing or extra fields, a
    // trailing comma, letters, a zero size, a negative value and a number too large for the field
    // are all refused, each with an error message.
    const Case cases[] = {{"1,2,3,4", true},    {"0,0,1,1", true},           {"1,2,3", false},
                          {"1,2,3,4,5", false}, {"a,b,c,d", false},          {"1,2,0,4", false},
                          {"-1,0,2,2", false},  {"1,,3,4", false},           {"", false},
                          {"1,2,3,4,", false},  {"99999999999,0,1,1", false}};
    for (const Case& c : cases) {
        std::string error;
        const auto g = vxhost::parseRegion(c.text, error);
        EXPECT_EQ(g.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
    std::string error;
    // The four values are taken in the order left, top, width, height.
    const auto g = vxhost::parseRegion("5,6,7,8", error);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->left, 5);
    EXPECT_EQ(g->top, 6);
    EXPECT_EQ(g->width, 7);
    EXPECT_EQ(g->height, 8);
}

}  // namespace
