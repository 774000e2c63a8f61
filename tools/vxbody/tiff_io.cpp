/*
 * Writes and reads single-plane float32 TIFF images through libtiff, uncompressed, one scanline at
 * a time, with four text tags carried along. Both entry points first install the process-wide
 * libtiff handlers once. They then clear a thread-local error text that the error handler fills,
 * so a failing libtiff call can be reported with libtiff's own message. Each open file is closed
 * by a unique_ptr deleter on every return path. tiffDateTimeNow formats the local time for the
 * DateTime tag.
 */
#include "tiff_io.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

namespace vxhost {
namespace {

constexpr uint16_t kBitsPerFloat = 32;
constexpr uint16_t kOneSample = 1;

// Deleter, so TIFFClose runs on every return, including the early error returns.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// libtiff reports through process-wide handlers; the last text is kept per
// thread so that the caller can say what went wrong.
thread_local std::string t_lastTiffError;

// vsnprintf cuts the message to 511 characters plus the terminator; the module name, or "tiff"
// when none is given, goes in front.
extern "C" void keepTiffError(const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    t_lastTiffError = std::string(module != nullptr ? module : "tiff") + ": " + text;
}

// Warnings are discarded.
extern "C" void ignoreTiffWarning(const char*, const char*, va_list) {}

void installHandlers() {
    // A function-local static is initialised exactly once even when threads race, so the handlers
    // are set only on the first call.
    static const bool once = [] {
        TIFFSetErrorHandler(keepTiffError);
        TIFFSetWarningHandler(ignoreTiffWarning);
        return true;
    }();
    (void)once;
}

// An absent tag gives an empty string, so absent and empty tags read the same.
std::string readTag(TIFF* t, uint32_t tag) {
    const char* text = nullptr;
    if (TIFFGetField(t, tag, &text) == 1 && text != nullptr) return text;
    return {};
}

}  // namespace

bool writeFloatTiff(const std::filesystem::path& file, int32_t width, int32_t height,
                    std::span<const float> values, const TiffTags& tags, std::string& error) {
    installHandlers();
    // Rejects a non-positive size, or a span whose length is not width times height: 4 by 3 needs
    // exactly 12 values. The check runs before any file is created.
    if (width <= 0 || height <= 0 ||
        values.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        error = "no image to write";
        return false;
    }
    // Cleared so that the text appended on failure belongs to this call only.
    t_lastTiffError.clear();
    TiffPtr t(TIFFOpen(file.c_str(), "w"));
    if (!t) {
        error = "cannot create " + file.string() + ": " + t_lastTiffError;
        return false;
    }
    TIFF* tif = t.get();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kBitsPerFloat);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kOneSample);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // A request of 0 lets libtiff choose the rows per strip from its default strip size.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // Empty tags are left out of the file, and readFloatTiff turns an absent tag back into an
    // empty string, so a round trip keeps them.
    if (!tags.description.empty())
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, tags.description.c_str());
    if (!tags.software.empty()) TIFFSetField(tif, TIFFTAG_SOFTWARE, tags.software.c_str());
    if (!tags.dateTime.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, tags.dateTime.c_str());
    if (!tags.documentName.empty())
        TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, tags.documentName.c_str());

    // TIFFWriteScanline takes a non-const buffer, so each row is copied out of the const span
    // first.
    std::vector<float> row(static_cast<std::size_t>(width));
    for (int32_t r = 0; r < height; ++r) {
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(r) * width;
        std::copy(first, first + width, row.begin());
        if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(r), 0) != 1) {
            error = "cannot write " + file.string() + ": " + t_lastTiffError;
            return false;
        }
    }
    // The flush is checked here because the close done by the deleter returns nothing to this
    // code.
    if (TIFFFlush(tif) != 1) {
        error = "cannot write " + file.string() + ": " + t_lastTiffError;
        return false;
    }
    return true;
}

std::optional<FloatImage> readFloatTiff(const std::filesystem::path& file, std::string& error) {
    installHandlers();
    t_lastTiffError.clear();
    TiffPtr t(TIFFOpen(file.c_str(), "r"));
    if (!t) {
        error = "cannot open " + file.string() + ": " + t_lastTiffError;
        return std::nullopt;
    }
    TIFF* tif = t.get();
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, format = 0;
    // Width and height have no default; when they are missing they stay 0 and fail the check
    // below.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    // The scanline-size check makes one row exactly w floats, so each read fills exactly w values;
    // a width of 1000 must give 4000 bytes.
    if (bits != kBitsPerFloat || samples != kOneSample || format != SAMPLEFORMAT_IEEEFP || w == 0 ||
        h == 0 || static_cast<tmsize_t>(w * sizeof(float)) != TIFFScanlineSize(tif)) {
        error = file.string() + " is not a single-sample float32 image";
        return std::nullopt;
    }
    FloatImage img;
    img.width = static_cast<int32_t>(w);
    img.height = static_cast<int32_t>(h);
    // Rows are read straight into the result at offset r times w, with no copy.
    img.values.resize(static_cast<std::size_t>(w) * h);
    for (uint32_t r = 0; r < h; ++r) {
        if (TIFFReadScanline(tif, img.values.data() + static_cast<std::size_t>(r) * w, r, 0) != 1) {
            error = "cannot read " + file.string() + ": " + t_lastTiffError;
            return std::nullopt;
        }
    }
    img.tags.description = readTag(tif, TIFFTAG_IMAGEDESCRIPTION);
    img.tags.software = readTag(tif, TIFFTAG_SOFTWARE);
    img.tags.dateTime = readTag(tif, TIFFTAG_DATETIME);
    img.tags.documentName = readTag(tif, TIFFTAG_DOCUMENTNAME);
    return img;
}

std::string tiffDateTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's tm instead of a shared static one, so concurrent calls do not
    // interfere.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

}  // namespace vxhost
