#include "pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "cie1931.h"

namespace vxhost {
namespace {

// ---- cairo with RAII -------------------------------------------------------

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

Surface makeSurface(int32_t width, int32_t height) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

uint32_t packRgb(const Rgb& c) {
    auto channel = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    return (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

// Fills an RGB24 surface pixel by pixel.
template <class F>
void fillPixels(cairo_surface_t* s, F&& colourAt) {
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) row[x] = colourAt(x, y);
    }
    cairo_surface_mark_dirty(s);
}

bool savePng(cairo_surface_t* s, const std::filesystem::path& file, std::string& error) {
    const cairo_status_t st = cairo_surface_write_to_png(s, file.c_str());
    if (st != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + file.string() + ": " + cairo_status_to_string(st);
        return false;
    }
    return true;
}

void setColour(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Text goes through cairo's font caches and the system font library, which
// keep their data for the life of the process.  Once text has been drawn,
// both are released again at exit, so that leak checkers see a clean end.
struct FontCachesAtExit {
    ~FontCachesAtExit() {
        cairo_debug_reset_static_data();
        FcFini();
    }
};

void text(cairo_t* cr, double x, double y, const std::string& t, double size = 13.0,
          double alignX = 0.0, bool bold = false) {
    static FontCachesAtExit releaseAtExit;
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, t.c_str(), &ext);
    cairo_move_to(cr, x - alignX * ext.x_advance, y);
    cairo_show_text(cr, t.c_str());
}

std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string formatCount(const char* fmt, std::size_t n) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

void whiteBackground(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
}

// ---- False colour ----------------------------------------------------------

// A perceptually ordered scale from dark violet through blue and green to
// yellow, in eleven evenly spaced stops.
constexpr std::array<uint32_t, 11> kScaleStops{0x440154, 0x482475, 0x414487, 0x355F8D,
                                               0x2A788E, 0x21918C, 0x22A884, 0x44BF70,
                                               0x7AD151, 0xBDDF26, 0xFDE725};

Rgb unpack(uint32_t c) {
    return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0};
}

// The luminance range shown; a flat image gets a small range around its value.
std::pair<double, double> displayRange(const Statistics& s) {
    double lo = s.minY.value_or(0.0);
    double hi = s.maxY.value_or(1.0);
    if (hi <= lo) {
        const double pad = std::max(std::abs(lo) * 0.01, 1e-6);
        lo -= pad;
        hi += pad;
    }
    return {lo, hi};
}

// ---- Chromaticity diagram geometry -------------------------------------------

constexpr double kDiagramXMax = 0.8;
constexpr double kDiagramYMax = 0.9;
constexpr double kPixelsPerUnit = 800.0;
constexpr double kMarginLeft = 60.0, kMarginRight = 30.0, kMarginTop = 50.0, kMarginBottom = 70.0;
constexpr double kGridStep = 0.1;
constexpr int32_t kLabelledWavelengths[] = {460, 470, 480, 490, 500, 510, 520, 540,
                                            560, 580, 600, 620, 700};

struct Plot {
    double width = kDiagramXMax * kPixelsPerUnit;
    double height = kDiagramYMax * kPixelsPerUnit;
    double px(double x) const { return kMarginLeft + x * kPixelsPerUnit; }
    double py(double y) const { return kMarginTop + height - y * kPixelsPerUnit; }
};

// Approximate display colour of a chromaticity (sRGB primaries, normalised
// to the brightest channel).
Rgb displayColourOf(double x, double y) {
    if (y <= 0.0) return {1, 1, 1};
    const double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    double b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
    r = std::max(r, 0.0);
    g = std::max(g, 0.0);
    b = std::max(b, 0.0);
    const double m = std::max({r, g, b, 1e-9});
    auto gamma = [m](double v) { return std::pow(v / m, 1.0 / 2.2); };
    return {gamma(r), gamma(g), gamma(b)};
}

void locusPath(cairo_t* cr, const Plot& p) {
    const auto locus = spectralLocus();
    cairo_new_path(cr);
    for (const LocusPoint& q : locus) cairo_line_to(cr, p.px(q.x), p.py(q.y));
    cairo_close_path(cr);  // the line of purples
}

}  // namespace

Rgb falseColour(double t) {
    if (!(t > 0.0)) return unpack(kScaleStops.front());
    if (t >= 1.0) return unpack(kScaleStops.back());
    const double pos = t * static_cast<double>(kScaleStops.size() - 1);
    const auto i = static_cast<std::size_t>(pos);
    const double f = pos - static_cast<double>(i);
    const Rgb a = unpack(kScaleStops[i]), b = unpack(kScaleStops[i + 1]);
    return {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b)};
}

bool writeLuminancePicture(const std::filesystem::path& file, const ResultPlanes& r,
                           const Statistics& s, std::string& error) {
    if (r.empty()) {
        error = "no result to draw";
        return false;
    }
    constexpr double kImageBox = 720.0, kMargin = 40.0, kTitleHeight = 40.0, kBarGap = 30.0,
                     kBarWidth = 24.0, kLabelWidth = 170.0;
    constexpr int32_t kTicks = 6;
    const double scale = std::min(kImageBox / r.sizeX, kImageBox / r.sizeY);
    const double imgW = r.sizeX * scale, imgH = r.sizeY * scale;
    const auto width = static_cast<int32_t>(kMargin + imgW + kBarGap + kBarWidth + kLabelWidth);
    const auto height = static_cast<int32_t>(kTitleHeight + std::max(imgH, 300.0) + kMargin + 30.0);

    Surface image = makeSurface(r.sizeX, r.sizeY);
    Surface canvas = makeSurface(width, height);
    if (!image || !canvas) {
        error = "out of memory for the luminance picture";
        return false;
    }
    const auto [lo, hi] = displayRange(s);
    fillPixels(image.get(), [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(y) * r.sizeX + x;
        switch (classifyPoint(r.X[i], r.Y[i], r.Z[i])) {
        case PointKind::TooDark: return packRgb(kTooDarkColour);
        case PointKind::Saturated: return packRgb(kSaturatedColour);
        case PointKind::NotFinite: return packRgb({1, 1, 1});
        case PointKind::Valid: break;
        }
        return packRgb(falseColour((r.Y[i] - lo) / (hi - lo)));
    });

    Context ctx(cairo_create(canvas.get()));
    cairo_t* cr = ctx.get();
    whiteBackground(cr);
    setColour(cr, {0, 0, 0});
    text(cr, kMargin, 26, "Luminance Y (cd/m\xC2\xB2), " + std::to_string(r.sizeX) + " x " +
                              std::to_string(r.sizeY) + " points", 16, 0, true);

    // The image, each point a sharp square.
    cairo_save(cr);
    cairo_translate(cr, kMargin, kTitleHeight);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, r.sizeX, r.sizeY);
    cairo_fill(cr);
    cairo_restore(cr);

    // The colour bar, highest value on top, with its scale.
    const double barX = kMargin + imgW + kBarGap, barTop = kTitleHeight, barH = std::max(imgH, 300.0) - 90.0;
    for (int32_t i = 0; i < static_cast<int32_t>(barH); ++i) {
        setColour(cr, falseColour(1.0 - i / (barH - 1.0)));
        cairo_rectangle(cr, barX, barTop + i, kBarWidth, 1.0);
        cairo_fill(cr);
    }
    setColour(cr, {0, 0, 0});
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, barX + 0.5, barTop + 0.5, kBarWidth, barH);
    cairo_stroke(cr);
    for (int32_t k = 0; k < kTicks; ++k) {
        const double f = static_cast<double>(k) / (kTicks - 1);
        const double y = barTop + barH - f * barH;
        cairo_move_to(cr, barX + kBarWidth, y);
        cairo_line_to(cr, barX + kBarWidth + 5, y);
        cairo_stroke(cr);
        text(cr, barX + kBarWidth + 8, y + 4, format("%.6g", lo + f * (hi - lo)), 12);
    }

    // Legend of the marker colours.
    double ly = barTop + barH + 24;
    auto legend = [&](const Rgb& c, const std::string& label) {
        setColour(cr, c);
        cairo_rectangle(cr, barX, ly - 11, 14, 14);
        cairo_fill(cr);
        setColour(cr, {0, 0, 0});
        text(cr, barX + 20, ly, label, 12);
        ly += 22;
    };
    legend(kTooDarkColour, formatCount("too dark: %zu", s.tooDark));
    legend(kSaturatedColour, formatCount("saturated: %zu", s.saturated));

    // Statistics line under the image.
    std::string line = "mean " + format("%.6g", s.meanY.value_or(0.0)) + "  min " +
                       format("%.6g", s.minY.value_or(0.0)) + "  max " +
                       format("%.6g", s.maxY.value_or(0.0));
    if (s.uniformity) line += "  uniformity " + format("%.3f", *s.uniformity);
    text(cr, kMargin, kTitleHeight + std::max(imgH, 300.0) + 24, line, 13);

    cairo_surface_flush(canvas.get());
    return savePng(canvas.get(), file, error);
}

bool writeChromaticityDiagram(const std::filesystem::path& file, const ResultPlanes& r,
                              const Statistics& s, std::string& error) {
    const Plot p;
    const auto width = static_cast<int32_t>(kMarginLeft + p.width + kMarginRight);
    const auto height = static_cast<int32_t>(kMarginTop + p.height + kMarginBottom);
    Surface canvas = makeSurface(width, height);
    Surface gamut = makeSurface(width, height);
    if (!canvas || !gamut) {
        error = "out of memory for the chromaticity diagram";
        return false;
    }
    fillPixels(gamut.get(), [&](int x, int y) {
        const double cx = (x - kMarginLeft) / kPixelsPerUnit;
        const double cy = (kMarginTop + p.height - y) / kPixelsPerUnit;
        return packRgb(displayColourOf(cx, cy));
    });

    Context ctx(cairo_create(canvas.get()));
    cairo_t* cr = ctx.get();
    whiteBackground(cr);

    // The colours inside the locus, pale.
    cairo_save(cr);
    locusPath(cr, p);
    cairo_clip(cr);
    cairo_set_source_surface(cr, gamut.get(), 0, 0);
    cairo_paint_with_alpha(cr, 0.45);
    cairo_restore(cr);

    // Grid and axes.
    cairo_set_line_width(cr, 1.0);
    for (double v = 0.0; v <= kDiagramXMax + 1e-9; v += kGridStep) {
        cairo_set_source_rgba(cr, 0, 0, 0, v == 0.0 ? 1.0 : 0.15);
        cairo_move_to(cr, p.px(v), p.py(0));
        cairo_line_to(cr, p.px(v), p.py(kDiagramYMax));
        cairo_stroke(cr);
        setColour(cr, {0, 0, 0});
        text(cr, p.px(v), p.py(0) + 18, format("%.1f", v), 12, 0.5);
    }
    for (double v = 0.0; v <= kDiagramYMax + 1e-9; v += kGridStep) {
        cairo_set_source_rgba(cr, 0, 0, 0, v == 0.0 ? 1.0 : 0.15);
        cairo_move_to(cr, p.px(0), p.py(v));
        cairo_line_to(cr, p.px(kDiagramXMax), p.py(v));
        cairo_stroke(cr);
        setColour(cr, {0, 0, 0});
        text(cr, p.px(0) - 8, p.py(v) + 4, format("%.1f", v), 12, 1.0);
    }
    text(cr, p.px(kDiagramXMax / 2), p.py(0) + 40, "x", 15, 0.5, true);
    text(cr, p.px(0) - 45, p.py(kDiagramYMax / 2), "y", 15, 0.5, true);

    // The spectral locus and its wavelengths.
    setColour(cr, {0, 0, 0});
    cairo_set_line_width(cr, 1.5);
    locusPath(cr, p);
    cairo_stroke(cr);
    constexpr double kCentreX = 0.33, kCentreY = 0.33;
    for (const LocusPoint& q : spectralLocus()) {
        if (std::find(std::begin(kLabelledWavelengths), std::end(kLabelledWavelengths),
                      q.nanometres) == std::end(kLabelledWavelengths))
            continue;
        const double dx = q.x - kCentreX, dy = q.y - kCentreY;
        const double len = std::hypot(dx, dy);
        const double ox = dx / len * 14.0, oy = -dy / len * 14.0;
        cairo_arc(cr, p.px(q.x), p.py(q.y), 2.0, 0, 2 * M_PI);
        cairo_fill(cr);
        text(cr, p.px(q.x) + ox, p.py(q.y) + oy + 4, std::to_string(q.nanometres), 11,
             ox < 0 ? 1.0 : 0.0);
    }

    // The measured points: each plot pixel that holds at least one point.
    const auto pw = static_cast<std::size_t>(width), ph = static_cast<std::size_t>(height);
    std::vector<uint8_t> occupied(pw * ph, 0);
    for (std::size_t i = 0; i < r.points(); ++i) {
        if (classifyPoint(r.X[i], r.Y[i], r.Z[i]) != PointKind::Valid) continue;
        auto c = chromaticityOf(r.X[i], r.Y[i], r.Z[i]);
        if (!c) continue;
        const long x = std::lround(p.px(c->x)), y = std::lround(p.py(c->y));
        if (x < 0 || y < 0 || x >= static_cast<long>(pw) || y >= static_cast<long>(ph)) continue;
        occupied[static_cast<std::size_t>(y) * pw + static_cast<std::size_t>(x)] = 1;
    }
    setColour(cr, {0, 0, 0});
    for (std::size_t y = 0; y < ph; ++y)
        for (std::size_t x = 0; x < pw; ++x)
            if (occupied[y * pw + x] != 0) {
                cairo_arc(cr, static_cast<double>(x), static_cast<double>(y), 1.6, 0, 2 * M_PI);
                cairo_fill(cr);
            }
    if (s.meanX && s.meanSmallY) {
        const double mx = p.px(*s.meanX), my = p.py(*s.meanSmallY);
        cairo_set_source_rgb(cr, 0.85, 0.0, 0.0);
        cairo_set_line_width(cr, 2.0);
        cairo_move_to(cr, mx - 8, my);
        cairo_line_to(cr, mx + 8, my);
        cairo_move_to(cr, mx, my - 8);
        cairo_line_to(cr, mx, my + 8);
        cairo_stroke(cr);
        text(cr, mx + 10, my - 10,
             "mean x " + format("%.4f", *s.meanX) + ", y " + format("%.4f", *s.meanSmallY), 12);
    }

    setColour(cr, {0, 0, 0});
    text(cr, kMarginLeft, 30, "CIE 1931 chromaticity, 2\xC2\xB0 observer", 16, 0, true);
    text(cr, p.px(kDiagramXMax), 30,
         formatCount("%zu points", s.chromaticityPoints) + formatCount(", too dark %zu", s.tooDark) +
             formatCount(", saturated %zu (not plotted)", s.saturated),
         12, 1.0);
    cairo_surface_flush(canvas.get());
    return savePng(canvas.get(), file, error);
}

namespace {

// The grey picture of a 16-bit image, stretched from its lowest to its
// highest value; null with error set when there is none.
Surface greySurface(int32_t width, int32_t height, std::span<const int16_t> values, std::string& error) {
    if (width <= 0 || height <= 0 ||
        values.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        error = "no image to draw";
        return nullptr;
    }
    Surface s = makeSurface(width, height);
    if (!s) {
        error = "out of memory for the picture";
        return nullptr;
    }
    const auto [mn, mx] = std::minmax_element(values.begin(), values.begin() + width * height);
    const double lo = *mn, span = std::max(1.0, static_cast<double>(*mx) - lo);
    fillPixels(s.get(), [&](int x, int y) {
        const double v = (values[static_cast<std::size_t>(y) * width + x] - lo) / span;
        return packRgb({v, v, v});
    });
    return s;
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool writeGreyPicture(const std::filesystem::path& file, int32_t width, int32_t height,
                      std::span<const int16_t> values, std::string& error) {
    Surface s = greySurface(width, height, values, error);
    return s && savePng(s.get(), file, error);
}

bool encodeGreyPng(int32_t width, int32_t height, std::span<const int16_t> values, std::string& png,
                   std::string& error) {
    Surface s = greySurface(width, height, values, error);
    if (!s) return false;
    png.clear();
    const cairo_status_t st = cairo_surface_write_to_png_stream(s.get(), appendToString, &png);
    if (st != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot encode the picture: ") + cairo_status_to_string(st);
        return false;
    }
    return true;
}

}  // namespace vxhost
