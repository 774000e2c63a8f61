// PNG pictures of a result: the luminance in false colour with its scale,
// the chromaticity diagram (CIE 1931 x, y or CIE 1976 u', v') with the
// measured points, maps of delta u'v' and CCT; and the one-page PDF report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis.h"
#include "result_data.h"

namespace vxhost {

struct Rgb {
    double r, g, b;  // 0 to 1
};

// Colours of the marker points in the pictures.
inline constexpr Rgb kTooDarkColour{0.55, 0.55, 0.55};
inline constexpr Rgb kSaturatedColour{1.0, 0.0, 1.0};

// The false-colour scale: t from 0 (lowest luminance) to 1 (highest).
Rgb falseColour(double t);

// A sampled point drawn on the pictures: its spot in result points (right
// and bottom exclusive) and its chromaticity.
struct PointMark {
    int32_t number = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::optional<Chromaticity> xy;
};

// The marks of an analysis's sampled points.
std::vector<PointMark> marksOf(const Analysis& a);

bool writeLuminancePicture(const std::filesystem::path& file, const ResultView& r,
                           const Statistics& s, std::string& error,
                           std::span<const PointMark> marks = {});

enum class ChromaticityPlane { Xy1931, UvPrime1976 };

bool writeChromaticityDiagram(const std::filesystem::path& file, const ResultView& r,
                              const Statistics& s, std::string& error,
                              std::span<const PointMark> marks = {},
                              ChromaticityPlane plane = ChromaticityPlane::Xy1931);

// A map of per-point values (NaN: left out, drawn grey) in false colour
// from lo to hi, with a colour bar labelled by unit.
bool writeMapPicture(const std::filesystem::path& file, int32_t sizeX, int32_t sizeY,
                     std::span<const float> values, double lo, double hi, const std::string& title,
                     const char* valueFormat, std::span<const PointMark> marks, std::string& error);

// The one-page A4 report: what the summary tells of the instrument, its
// calibration, the settings and the time, the pictures given (PNG files, in
// order, two by two), and the uniformity table of the analysis.
bool writeReportPdf(const std::filesystem::path& file, const nlohmann::json& summary,
                    const Analysis& a, std::span<const std::filesystem::path> pictures,
                    std::string& error);

// A grey picture of a 16-bit image, stretched from its lowest to its
// highest value (the finder frame).
bool writeGreyPicture(const std::filesystem::path& file, int32_t width, int32_t height,
                      std::span<const int16_t> values, std::string& error);
// The same picture as PNG bytes in png.
bool encodeGreyPng(int32_t width, int32_t height, std::span<const int16_t> values, std::string& png,
                   std::string& error);

}  // namespace vxhost
