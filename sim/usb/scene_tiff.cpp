// A scene read from the X, Y and Z float TIFF images of a measurement
// ("X.tif", "Y.tif", "Z.tif" in one folder, as the host tool writes them).
#include "scene_tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vx::sim::usb {
namespace {

// Planes are read in this order; index k selects grid[k], which gridScene receives as its X, Y and
// Z arguments.
constexpr const char* kPlaneFiles[3] = {"X.tif", "Y.tif", "Z.tif"};
// Caps each side so a plane holds at most 10000 x 10000 floats before its buffer is allocated.
constexpr int32_t kMaxSide = 10000;

// Lets unique_ptr close the TIFF handle on every return path of readPlane, each early failure
// included.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Swallows libtiff's own messages; readPlane reports through its error string instead, and the
// handlers it is installed as are process-wide.
void quiet(const char*, const char*, va_list) {}

bool readPlane(const std::string& path, uint32_t& width, uint32_t& height,
               std::vector<float>& values, std::string& error) {
    TIFFSetWarningHandler(quiet);
    TIFFSetErrorHandler(quiet);
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
    if (!tiff) {
        error = "cannot read the TIFF image " + path;
        return false;
    }
    // bits starts at 0 so a file without that tag fails the 32-bit check; the defaulted reads take
    // libtiff's defaults when their tags are absent.
    uint16_t bits = 0, samples = 1, format = SAMPLEFORMAT_UINT;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format);
    if (bits != 32 || samples != 1 || format != SAMPLEFORMAT_IEEEFP || width == 0 || height == 0 ||
        width > kMaxSide || height > kMaxSide || TIFFIsTiled(tiff.get())) {
        error = path + " is not a single-channel 32-bit float TIFF image of at most 10000 x 10000";
        return false;
    }
    // Each scanline is read directly into a slot of width floats, so a differing row size is
    // refused before any read.
    if (TIFFScanlineSize(tiff.get()) != static_cast<tmsize_t>(width * sizeof(float))) {
        error = path + ": unexpected row size";
        return false;
    }
    // Rows lie one after another, row r starting at r x width.
    values.assign(static_cast<std::size_t>(width) * height, 0.0f);
    for (uint32_t row = 0; row < height; ++row)
        if (TIFFReadScanline(tiff.get(), values.data() + static_cast<std::size_t>(row) * width,
                             row) < 0) {
            error = path + ": cannot read row " + std::to_string(row);
            return false;
        }
    return true;
}

}  // namespace

bool readTiffScene(const std::string& folder, Scene& scene, std::string& error) {
    std::vector<float> grid[3];
    uint32_t width0 = 0, height0 = 0;
    for (int k = 0; k < 3; ++k) {
        uint32_t width = 0, height = 0;
        std::vector<float> values;
        if (!readPlane(folder + "/" + kPlaneFiles[k], width, height, values, error)) return false;
        // All three planes must match the first one's size, since one scene is built from them
        // point by point.
        if (k > 0 && (width != width0 || height != height0)) {
            error = "the X, Y and Z images in " + folder + " differ in size";
            return false;
        }
        width0 = width, height0 = height;
        // Onto the 980 x 980 grid, nearest point; markers and other values
        // that are no light become 0.
        grid[k].resize(static_cast<std::size_t>(kGridSize) * kGridSize);
        for (int32_t r = 0; r < kGridSize; ++r)
            for (int32_t c = 0; c < kGridSize; ++c) {
                // Nearest lower source point: with a source twice the grid side, grid row r reads
                // source row 2r, and with a smaller source rows repeat; r below the grid side
                // keeps sr below height.
                const std::size_t sr = static_cast<std::size_t>(r) * height / kGridSize;
                const std::size_t sc = static_cast<std::size_t>(c) * width / kGridSize;
                const float v = values[sr * width + sc];
                grid[k][static_cast<std::size_t>(r) * kGridSize + c] =
                    std::isfinite(v) && v > 0.0f ? v : 0.0f;
            }
    }
    // scene is written only here, so on any failure the caller's scene stays as it was.
    scene = gridScene(grid[0], grid[1], grid[2]);
    return true;
}

}  // namespace vx::sim::usb
