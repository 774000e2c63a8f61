// Display measurement analysis of a result: each point's chromaticity,
// u'v', CCT and Duv; sampled uniformity on a 9, 13 or 25 point pattern;
// the same figures over the whole image (with maps of delta u'v' and CCT)
// and over regions of interest.  Too dark, saturated and not finite points
// are left out of every figure.
//
// Patterns, as fractions of the measured area (x to the right, y down),
// numbered from 1 row by row from the top left:
//   9:  the centres of a 3 x 3 division, at 1/6, 1/2 and 5/6;
//   13: 1/10, 1/2 and 9/10 in both directions, and the four points at
//       1/4 and 3/4;
//   25: the centres of a 5 x 5 division, at 1/10, 3/10, 1/2, 7/10, 9/10.
// Each point is the mean over a square spot whose side is a fraction of the
// area's width (default 3 %, at least one point), centred on the position.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "colour.h"
#include "result_data.h"

namespace vxhost {

inline constexpr int32_t kDefaultPattern = 9;
inline constexpr double kDefaultSpot = 0.03;

struct PatternPoint {
    double fx, fy;
};

// The positions of a pattern of 9, 13 or 25 points; empty for any other count.
std::span<const PatternPoint> samplingPattern(int32_t points);
// Index (from 0) of the centre point of a pattern.
std::size_t patternCentre(int32_t points);

// A rectangle of result points: left, top, width, height.
struct Region {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

// "LEFT,TOP,WIDTH,HEIGHT" with LEFT, TOP >= 0 and WIDTH, HEIGHT > 0.
std::optional<Region> parseRegion(std::string_view text, std::string& error);

struct AnalysisOptions {
    int32_t pattern = kDefaultPattern;
    double spot = kDefaultSpot;
    std::vector<Region> rois;
    std::optional<Region> area;  // the measured area; default the whole result
};

// The colour of the mean X, Y, Z of some points.
struct ColourFigures {
    std::optional<double> x, y, u, v;
    double cct = std::numeric_limits<double>::quiet_NaN();
    double duv = std::numeric_limits<double>::quiet_NaN();
};

struct LuminanceFigures {
    std::optional<double> minY, maxY;
    std::optional<double> minOverMax;     // min / max
    std::optional<double> nonUniformity;  // (max - min) / max
};

struct SampledPoint {
    int32_t number = 0;
    double fx = 0.0, fy = 0.0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // the spot, right and bottom exclusive
    std::size_t validPoints = 0;
    std::optional<double> Y;
    ColourFigures colour;
    std::optional<double> deltaUvCentre, deltaUvMean;
};

struct UniformityFigures {
    int32_t centre = 0;  // number of the centre point
    LuminanceFigures luminance;
    std::optional<double> meanU, meanV;  // mean u', v' of the points
    std::optional<double> maxDeltaUvCentre, maxDeltaUvMean;
};

struct ImageFigures {
    std::size_t validPoints = 0, excludedPoints = 0;
    LuminanceFigures luminance;
    std::optional<double> meanU, meanV;  // mean u', v' of the valid points
    std::optional<double> maxDeltaUvCentre, maxDeltaUvMean;
    std::optional<double> cctMin, cctMax;
};

struct RegionFigures {
    int32_t number = 0;
    Region region;
    std::size_t validPoints = 0;
    std::optional<double> meanY;
    LuminanceFigures luminance;
    ColourFigures colour;
    std::optional<double> maxDeltaUvMean;  // against the region's mean u', v'
};

struct Analysis {
    int32_t pattern = kDefaultPattern;
    double spot = kDefaultSpot;
    Region area;
    int32_t sizeX = 0, sizeY = 0;
    std::vector<SampledPoint> points;
    UniformityFigures uniformity;
    ImageFigures image;
    std::vector<RegionFigures> rois;
    // Per result point, NaN where a point is left out: delta u'v' against
    // the centre point of the pattern, and CCT.
    std::vector<float> deltaUvMap, cctMap;
};

// None, with the reason, for an empty result, a pattern other than 9, 13
// or 25, a spot outside (0, 1], or an area or region outside the result.
std::optional<Analysis> analyse(const ResultView& r, const AnalysisOptions& o, std::string& error);

// The figures (not the maps); a missing figure is null.
nlohmann::json toJson(const Analysis& a);

// points.csv and rois.csv: a header line, then one line per point or region;
// a missing figure is an empty field.
std::string pointsCsv(const Analysis& a);
std::string roisCsv(const Analysis& a);

}  // namespace vxhost
