// PNG pictures of a result: the luminance in false colour with its scale,
// and the CIE 1931 chromaticity diagram with the measured points.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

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

bool writeLuminancePicture(const std::filesystem::path& file, const ResultPlanes& r,
                           const Statistics& s, std::string& error);

bool writeChromaticityDiagram(const std::filesystem::path& file, const ResultPlanes& r,
                              const Statistics& s, std::string& error);

// A grey picture of a 16-bit image, stretched from its lowest to its
// highest value (the finder frame).
bool writeGreyPicture(const std::filesystem::path& file, int32_t width, int32_t height,
                      std::span<const int16_t> values, std::string& error);
// The same picture as PNG bytes in png.
bool encodeGreyPng(int32_t width, int32_t height, std::span<const int16_t> values, std::string& png,
                   std::string& error);

}  // namespace vxhost
