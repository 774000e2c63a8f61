// Float32 TIFF images of the result planes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vxhost {

struct TiffTags {
    std::string description;   // ImageDescription: JSON with settings and instrument
    std::string software;      // Software
    std::string dateTime;      // DateTime, "YYYY:MM:DD HH:MM:SS"
    std::string documentName;  // DocumentName: "X", "Y" or "Z"
};

// One plane of width x height float32 values, one sample per pixel.
bool writeFloatTiff(const std::filesystem::path& file, int32_t width, int32_t height,
                    std::span<const float> values, const TiffTags& tags, std::string& error);

struct FloatImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> values;
    TiffTags tags;
};

// Reads back a file written by writeFloatTiff (single-sample float32 only).
std::optional<FloatImage> readFloatTiff(const std::filesystem::path& file, std::string& error);

// The TIFF DateTime text of now, local time.
std::string tiffDateTimeNow();

}  // namespace vxhost
