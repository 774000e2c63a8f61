/*
 * Draws measurement results with cairo: the luminance picture, false-colour maps, the chromaticity
 * diagram in x,y or u'v', grey pictures of raw 16-bit images, and a one-page PDF report. Each
 * picture first fills an image surface with one pixel per point. It then scales that surface onto
 * a white canvas with nearest filtering and adds a colour bar, a legend and the marks of the
 * sampled points. The diagram builds its pale gamut fill row by row through smoothColourRows,
 * clips it to the spectral locus, and overlays the grid, the loci, the wavelength labels from
 * wavelengthLabels and the measured points. The report reads the summary JSON and draws PNG files
 * already written. Every writer returns false with error set, and the RAII wrappers release
 * surfaces and contexts on each return path.
 */
#include "pictures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "cie1931.h"
#include "colour.h"
#include "picture_parts.h"

namespace vxhost {
namespace {

// ---- cairo with RAII -------------------------------------------------------

struct SurfaceDeleter {
    // unique_ptr calls its deleter only for a non-null pointer, so the null surface returned by
    // makeSurface is never passed to cairo.
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// On failure cairo returns an error surface, not null; checking the status and returning null lets
// callers test with !s. The error surface is released when s goes out of scope.
Surface makeSurface(int32_t width, int32_t height) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return s;
}

// Each channel is clamped to 0..1 and rounded, as in 0.5 -> lround(127.5) = 128. Red goes to bits
// 16-23, giving the 0x00RRGGBB pixel that RGB24 expects.
uint32_t packRgb(const Rgb& c) {
    auto channel = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    return (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

// Fills an RGB24 surface pixel by pixel.
template <class F>
void fillPixels(cairo_surface_t* s, F&& colourAt) {
    // Pending drawing is flushed before the pixels are written directly, and mark_dirty afterwards
    // makes cairo reread them; without both, cairo could use stale data.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    for (int y = 0; y < h; ++y) {
        // Rows start stride bytes apart, which may be more than 4 x width.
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
    // Runs at process exit, after every surface and context has been destroyed.
    ~FontCachesAtExit() {
        cairo_debug_reset_static_data();
        FcFini();
    }
};

void text(cairo_t* cr, double x, double y, const std::string& t, double size = 13.0,
          double alignX = 0.0, bool bold = false) {
    // A function-local static is built on the first call, so the release at exit is registered
    // only once text has been drawn.
    static FontCachesAtExit releaseAtExit;
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, t.c_str(), &ext);
    // alignX is the share of the text's advance that lies left of x: 0 starts the text at x, 0.5
    // centres it, 1 ends it there.
    cairo_move_to(cr, x - alignX * ext.x_advance, y);
    cairo_show_text(cr, t.c_str());
}

std::string format(const char* fmt, double v) {
    char buf[64];
    // Output longer than the buffer is cut short by snprintf.
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// fmt must take a size_t, hence the %zu in every caller.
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

// Splits 0xRRGGBB into channels from 0 to 1.
Rgb unpack(uint32_t c) {
    return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0};
}

// The luminance range shown; a flat image gets a small range around its value.
std::pair<double, double> displayRange(const Statistics& s) {
    // With no valid point the range is 0 to 1. A flat image, as in min = max = 50, becomes 49.5 to
    // 50.5, and at 0 the pad is 1e-6, so hi - lo is never zero for finite values.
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

constexpr double kPixelsPerUnit = 800.0;
// Pixels around the plot area; the bottom and left margins hold the tick numbers and axis names.
constexpr double kMarginLeft = 60.0, kMarginRight = 30.0, kMarginTop = 50.0, kMarginBottom = 70.0;
constexpr double kGridStep = 0.1;
// Only locus points at these wavelengths get a label; a wavelength that spectralLocus does not
// list gets none.
constexpr int32_t kLabelledWavelengths[] = {460, 470, 480, 490, 500, 510, 520,
                                            540, 560, 580, 600, 620, 700};

// The plane of the diagram: coordinates a, b are x, y or u', v'.
struct Plane {
    ChromaticityPlane kind;
    double aMax, bMax;
    const char* aName;
    const char* bName;
    const char* title;

    // x,y passes straight through for the 1931 plane; a failed u'v' conversion places the point at
    // the origin.
    std::pair<double, double> of(double x, double y) const {
        if (kind == ChromaticityPlane::Xy1931) return {x, y};
        const auto uv = uvPrimeFromXy(x, y);
        return uv ? std::pair{uv->u, uv->v} : std::pair{0.0, 0.0};
    }
    // x, y of a point of the plane; none outside the meaningful half.
    std::optional<std::pair<double, double>> xyOf(double a, double b) const {
        if (kind == ChromaticityPlane::Xy1931) return std::pair{a, b};
        // Inverse of the u'v' transform: x = 9u'/d, y = 4v'/d. Where d is not positive no
        // chromaticity maps, so callers paint white there.
        const double d = 6.0 * a - 16.0 * b + 12.0;
        if (d <= 0.0) return std::nullopt;
        return std::pair{9.0 * a / d, 4.0 * b / d};
    }
};

// At 800 pixels per unit, the x,y plane's 0.8 by 0.9 gives a plot of 640 by 720 pixels, and u'v'
// gives 560 by 560.
Plane planeOf(ChromaticityPlane kind) {
    if (kind == ChromaticityPlane::Xy1931)
        return {kind, 0.8, 0.9, "x", "y", "CIE 1931 chromaticity, 2\xC2\xB0 observer"};
    return {kind, 0.7, 0.7, "u'", "v'", "CIE 1976 u'v', 2\xC2\xB0 observer"};
}

struct Plot {
    Plane plane;
    // Member initialisers run in declaration order, so plane is already set when width and height
    // are taken from it.
    double width = plane.aMax * kPixelsPerUnit;
    double height = plane.bMax * kPixelsPerUnit;
    // py flips b because pixel rows grow downward: in x,y, b = 0 gives 50 + 720 = 770, the plot's
    // bottom edge.
    double px(double a) const { return kMarginLeft + a * kPixelsPerUnit; }
    double py(double b) const { return kMarginTop + height - b * kPixelsPerUnit; }
};

// Wavelength labels: digits this wide and tall at their text size.
constexpr double kWavelengthTextSize = 11.0;
constexpr double kDigitWidth = 7.0, kTextHeight = 11.0;
constexpr double kLabelDistance = 14.0;
// Radius in pixels of the smoothing of the colour fill.
constexpr int kFillSmoothing = 12;

// Approximate display colour of a chromaticity (sRGB primaries, normalised
// to the brightest channel).
Rgb displayColourOf(double x, double y) {
    // The colour is built for Y = 1, so only chromaticity matters; y at or below zero has no such
    // colour and gives white.
    if (y <= 0.0) return {1, 1, 1};
    const double X = x / y, Y = 1.0, Z = (1.0 - x - y) / y;
    double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
    double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
    double b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
    // Outside the display's gamut, white is added until no channel is
    // negative: the colours then change smoothly across the gamut's edge,
    // where clipping each channel leaves creases.
    const double lowest = std::min({r, g, b, 0.0});
    // Example: r = -0.2, g = 0.5, b = 0.9 gives lowest -0.2 and then 0, 0.7, 1.1; in-gamut colours
    // have lowest 0 and are unchanged.
    r -= lowest;
    g -= lowest;
    b -= lowest;
    // Dividing by the brightest channel puts it at 1 before the 1/2.2 power; the 1e-9 floor keeps
    // an all-zero colour from dividing by zero.
    const double m = std::max({r, g, b, 1e-9});
    auto gamma = [m](double v) { return std::pow(v / m, 1.0 / 2.2); };
    return {gamma(r), gamma(g), gamma(b)};
}

// Builds the path only; callers either clip to it or stroke it. new_path first makes the first
// line_to start the path rather than draw from the last point.
void locusPath(cairo_t* cr, const Plot& p) {
    const auto locus = spectralLocus();
    cairo_new_path(cr);
    for (const LocusPoint& q : locus) {
        const auto [a, b] = p.plane.of(q.x, q.y);
        cairo_line_to(cr, p.px(a), p.py(b));
    }
    cairo_close_path(cr);  // the line of purples
}

// The Planckian locus over the range of the CCT, marked every few kelvin.
void planckianLocus(cairo_t* cr, const Plot& p) {
    // Each point is 2 % hotter than the one before; the loop ends at the last step not above
    // kCctMax.
    constexpr double kStep = 1.02;
    constexpr double kLabelled[] = {2000, 3000, 4000, 6500, 10000};
    cairo_new_path(cr);
    for (double T = kCctMin; T <= kCctMax; T *= kStep) {
        const XyPoint q = planckianXy(T);
        const auto [a, b] = p.plane.of(q.x, q.y);
        cairo_line_to(cr, p.px(a), p.py(b));
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    // Each labelled temperature gets a dot and its value 14 pixels below.
    for (double T : kLabelled) {
        const XyPoint q = planckianXy(T);
        const auto [a, b] = p.plane.of(q.x, q.y);
        cairo_arc(cr, p.px(a), p.py(b), 2.0, 0, 2 * M_PI);
        cairo_fill(cr);
        text(cr, p.px(a) + 2, p.py(b) + 14, format("%.0f K", T), 10);
    }
}

// Rectangles and numbers of the sampled points on an image drawn at
// origin with scale pixels per point.
void drawSpots(cairo_t* cr, std::span<const PointMark> marks, double originX, double originY,
               double scale) {
    cairo_set_line_width(cr, 1.5);
    for (const PointMark& m : marks) {
        const double x0 = originX + m.left * scale, y0 = originY + m.top * scale;
        // A point smaller than a pixel on screen still gets a one-pixel rectangle.
        const double w = std::max(1.0, (m.right - m.left) * scale),
                     h = std::max(1.0, (m.bottom - m.top) * scale);
        cairo_set_source_rgb(cr, 1, 1, 1);
        // A white frame one pixel outside the red one keeps the mark visible on both dark and
        // bright false colours.
        cairo_rectangle(cr, x0 - 1, y0 - 1, w + 2, h + 2);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.85, 0, 0);
        cairo_rectangle(cr, x0, y0, w, h);
        cairo_stroke(cr);
        text(cr, x0 + w + 3, y0 - 2, std::to_string(m.number), 11, 0, true);
    }
}

}  // namespace

// The picture's width and height are those of the diagram's canvas, so the strips reach its edges.
std::vector<Box> axisLabelBoxes(ChromaticityPlane plane) {
    const Plot p{planeOf(plane)};
    const double width = kMarginLeft + p.width + kMarginRight;
    const double height = kMarginTop + p.height + kMarginBottom;
    // Left of the y axis: its tick numbers and name; below the x axis: its
    // tick numbers and name.  Both strips take in the axis line itself.
    return {Box{0.0, 0.0, p.px(0) + 2.0, height}, Box{0.0, p.py(0) - 2.0, width, height}};
}

std::vector<WavelengthLabel> wavelengthLabels(ChromaticityPlane plane) {
    const Plot p{planeOf(plane)};
    const std::vector<Box> axes = axisLabelBoxes(plane);
    // The plot area; the clear test allows labels to run into the right margin but not into the
    // left or bottom.
    const Box inside{p.px(0), kMarginTop, p.px(p.plane.aMax), p.py(0)};
    // Labels are pushed away from the diagram's point near x = y = 0.33, so most of them end up
    // outside the locus.
    const auto [centreA, centreB] = p.plane.of(0.33, 0.33);
    std::vector<WavelengthLabel> labels;
    for (const LocusPoint& q : spectralLocus()) {
        if (std::find(std::begin(kLabelledWavelengths), std::end(kLabelledWavelengths),
                      q.nanometres) == std::end(kLabelledWavelengths))
            continue;
        const auto [qa, qb] = p.plane.of(q.x, q.y);
        WavelengthLabel l;
        l.nanometres = q.nanometres;
        l.dotX = p.px(qa);
        l.dotY = p.py(qb);
        const double textWidth =
            kDigitWidth * static_cast<double>(std::to_string(q.nanometres).size());
        // Away from the centre first; where that meets an axis's labels,
        // along the locus either way, and last inside it.
        const double dx = qa - centreA, dy = -(qb - centreB);
        const double len = std::max(std::hypot(dx, dy), 1e-9);
        const double ux = dx / len, uy = dy / len;
        // Tried in order: outward, the two perpendiculars (along the locus), two diagonals
        // (divided by 1.4 to come close to unit length) and, last, inward.
        const std::pair<double, double> directions[] = {{ux, uy},
                                                        {uy, -ux},
                                                        {-uy, ux},
                                                        {(ux + uy) / 1.4, (uy - ux) / 1.4},
                                                        {(ux - uy) / 1.4, (uy + ux) / 1.4},
                                                        {-ux, -uy}};
        // Each blocked direction overwrites the label's place, so when none is clear the last one,
        // inward, is kept; the first clear one wins and ends the search.
        bool placed = false;
        for (const auto& [ox, oy] : directions) {
            const double ax = l.dotX + ox * kLabelDistance, ay = l.dotY + oy * kLabelDistance;
            // The text sits on the side of its anchor that points away.
            const double left = ox < 0 ? ax - textWidth : ax;
            // The baseline puts the text's middle on the anchor; the box runs one text height
            // above it and 2 pixels below for descenders.
            const double baseline = ay + kTextHeight / 2.0 - 1.0;
            const Box box{left, baseline - kTextHeight, left + textWidth, baseline + 2.0};
            auto hits = [&](const Box& a) { return a.overlaps(box); };
            // A place is clear when it misses the axis strips and every label placed before it, so
            // later wavelengths give way to earlier ones. It must also stay inside the plot
            // horizontally, apart from the right margin, and above the plot's bottom.
            const bool clear =
                std::none_of(axes.begin(), axes.end(), hits) &&
                std::none_of(labels.begin(), labels.end(),
                             [&](const WavelengthLabel& o) { return hits(o.box); }) &&
                box.left >= inside.left && box.right <= inside.right + kMarginRight &&
                box.top >= 0.0 && box.bottom <= inside.bottom;
            if (!clear && !placed) {
                l.x = left;
                l.y = baseline;
                l.box = box;
            }
            if (clear) {
                l.x = left;
                l.y = baseline;
                l.box = box;
                placed = true;
                break;
            }
        }
        labels.push_back(l);
    }
    return labels;
}

Rgb falseColour(double t) {
    if (!(t > 0.0)) return unpack(kScaleStops.front());
    if (t >= 1.0) return unpack(kScaleStops.back());
    const double pos = t * static_cast<double>(kScaleStops.size() - 1);
    const auto i = static_cast<std::size_t>(pos);
    const double f = pos - static_cast<double>(i);
    const Rgb a = unpack(kScaleStops[i]), b = unpack(kScaleStops[i + 1]);
    return {a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b)};
}

namespace {
// A vertical false-colour bar, highest value on top, framed, with its
// scale of evenly spaced ticks from lo to hi.
constexpr double kColourBarWidth = 24.0;
void drawColourBar(cairo_t* cr, double barX, double barTop, double barH, double lo, double hi,
                   const char* valueFormat) {
    constexpr int32_t kTicks = 6;
    // One-pixel rows from the top: with barH 630, row 0 gets t = 1 and row 629 gets t = 0, so the
    // highest value is on top.
    for (int32_t i = 0; i < static_cast<int32_t>(barH); ++i) {
        setColour(cr, falseColour(1.0 - i / (barH - 1.0)));
        cairo_rectangle(cr, barX, barTop + i, kColourBarWidth, 1.0);
        cairo_fill(cr);
    }
    setColour(cr, {0, 0, 0});
    cairo_set_line_width(cr, 1.0);
    // The half-pixel offset centres the 1-pixel frame on pixel centres, which keeps it sharp.
    cairo_rectangle(cr, barX + 0.5, barTop + 0.5, kColourBarWidth, barH);
    cairo_stroke(cr);
    // Each tick sits at its value's share of the range, measured from the bar's bottom; callers
    // widen a flat range first, so hi - lo is positive.
    for (const double v : roundTicks(lo, hi, kTicks)) {
        const double f = (v - lo) / (hi - lo);
        const double y = barTop + barH - f * barH;
        cairo_move_to(cr, barX + kColourBarWidth, y);
        cairo_line_to(cr, barX + kColourBarWidth + 5, y);
        cairo_stroke(cr);
        text(cr, barX + kColourBarWidth + 8, y + 4, format(valueFormat, v), 12);
    }
}
}  // namespace

// Marks are drawn over the image. Statistics supply the colour range, the legend counts and the
// figures under the image.
bool writeLuminancePicture(const std::filesystem::path& file, const ResultView& r,
                           const Statistics& s, std::string& error,
                           std::span<const PointMark> marks) {
    if (r.empty()) {
        error = "no result to draw";
        return false;
    }
    constexpr double kImageBox = 720.0, kMargin = 40.0, kTitleHeight = 40.0, kBarGap = 30.0,
                     kBarWidth = kColourBarWidth, kLabelWidth = 170.0;
    // Fits the grid into a 720-pixel box: 490 x 490 points give scale about 1.47, and 196 points
    // give about 3.67 pixels per point.
    const double scale = std::min(kImageBox / r.sizeX, kImageBox / r.sizeY);
    const double imgW = r.sizeX * scale, imgH = r.sizeY * scale;
    const auto width = static_cast<int32_t>(kMargin + imgW + kBarGap + kBarWidth + kLabelWidth);
    // At least 300 pixels of image height, so the bar and legend fit beside a small image.
    const auto height = static_cast<int32_t>(kTitleHeight + std::max(imgH, 300.0) + kMargin + 30.0);

    // One pixel per point at native size; the canvas enlarges it later.
    Surface image = makeSurface(r.sizeX, r.sizeY);
    Surface canvas = makeSurface(width, height);
    if (!image || !canvas) {
        error = "out of memory for the luminance picture";
        return false;
    }
    const auto [lo, hi] = displayRange(s);
    // The point is classified before its value is used, so too dark, saturated and non-finite
    // points show their marker colours instead of the scale.
    fillPixels(image.get(), [&](int x, int y) {
        const std::size_t i = static_cast<std::size_t>(y) * r.sizeX + x;
        switch (classifyPoint(r.X[i], r.Y[i], r.Z[i])) {
            case PointKind::TooDark: return packRgb(kTooDarkColour);
            case PointKind::Saturated: return packRgb(kSaturatedColour);
            case PointKind::NotFinite: return packRgb(kNotFiniteColour);
            case PointKind::Valid: break;
        }
        return packRgb(falseColour((r.Y[i] - lo) / (hi - lo)));
    });

    Context ctx(cairo_create(canvas.get()));
    cairo_t* cr = ctx.get();
    whiteBackground(cr);
    setColour(cr, {0, 0, 0});
    text(cr, kMargin, 26,
         "Luminance Y (cd/m\xC2\xB2), " + std::to_string(r.sizeX) + " x " +
             std::to_string(r.sizeY) + " points",
         16, 0, true);

    // The image, each point a sharp square.
    cairo_save(cr);
    // After translate and scale the image is drawn at 0,0; nearest filtering keeps each point a
    // sharp square instead of a blur.
    cairo_translate(cr, kMargin, kTitleHeight);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, r.sizeX, r.sizeY);
    cairo_fill(cr);
    cairo_restore(cr);
    // Drawn after the restore, so the frames keep their 1.5-pixel lines at any scale.
    drawSpots(cr, marks, kMargin, kTitleHeight, scale);

    // The colour bar, highest value on top, with its scale.
    const double barX = kMargin + imgW + kBarGap, barTop = kTitleHeight,
                 barH = std::max(imgH, 300.0) - 90.0;
    // Without a valid point there is no scale to show.
    if (s.meanY) drawColourBar(cr, barX, barTop, barH, lo, hi, "%.6g");

    // Legend of the marker colours.
    double ly = barTop + barH + 24;
    // Each legend entry is a 14-pixel swatch with its label, 22 pixels below the one before.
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
    legend(kNotFiniteColour, formatCount("not finite: %zu", s.notFinite));

    // Statistics line under the image.
    std::string line;
    // meanY is set only when at least one point is valid, and the other figures follow from it.
    if (s.meanY) {
        line = "mean " + format("%.6g", *s.meanY) + "  min " +
               format("%.6g", s.minY.value_or(0.0)) + "  max " +
               format("%.6g", s.maxY.value_or(0.0));
        if (s.uniformity) line += "  uniformity " + format("%.3f", *s.uniformity);
    } else {
        line = "no valid point: " + formatCount("%zu too dark, ", s.tooDark) +
               formatCount("%zu saturated, ", s.saturated) +
               formatCount("%zu not finite", s.notFinite);
    }
    text(cr, kMargin, kTitleHeight + std::max(imgH, 300.0) + 24, line, 13);

    // The canvas is flushed so that all drawing is in the surface before it is written out.
    cairo_surface_flush(canvas.get());
    return savePng(canvas.get(), file, error);
}

bool writeChromaticityDiagram(const std::filesystem::path& file, const ResultView& r,
                              const Statistics& s, std::string& error,
                              std::span<const PointMark> marks, ChromaticityPlane plane) {
    // Both canvases are the size of the whole picture, so the fill can later be painted at 0,0 in
    // line with the plot.
    const Plot p{planeOf(plane)};
    const auto width = static_cast<int32_t>(kMarginLeft + p.width + kMarginRight);
    const auto height = static_cast<int32_t>(kMarginTop + p.height + kMarginBottom);
    Surface canvas = makeSurface(width, height);
    Surface gamut = makeSurface(width, height);
    if (!canvas || !gamut) {
        error = "out of memory for the chromaticity diagram";
        return false;
    }
    // The fill, smoothed a few rows at a time: the whole field of colours
    // would take six times the memory of the picture.
    cairo_surface_flush(gamut.get());
    // The data pointer is taken after the flush, as direct pixel writes require.
    unsigned char* gamutData = cairo_image_surface_get_data(gamut.get());
    const int gamutStride = cairo_image_surface_get_stride(gamut.get());
    // Rows are computed when the smoother asks for them and packed straight into the fill surface;
    // no full field of doubles is ever held.
    smoothColourRows(
        width, height, kFillSmoothing,
        [&](int y, Rgb* row) {
            for (int x = 0; x < width; ++x) {
                // Inverse of px and py: x = 460 gives a = (460 - 60) / 800 = 0.5.
                const double ca = (x - kMarginLeft) / kPixelsPerUnit;
                const double cb = (kMarginTop + p.height - y) / kPixelsPerUnit;
                const auto xy = p.plane.xyOf(ca, cb);
                // Where the plane has no chromaticity the fill is white.
                row[x] = xy ? displayColourOf(xy->first, xy->second) : Rgb{1, 1, 1};
            }
        },
        [&](int y, const Rgb* row) {
            auto* pixels = reinterpret_cast<uint32_t*>(gamutData + static_cast<std::ptrdiff_t>(y) *
                                                                       gamutStride);
            for (int x = 0; x < width; ++x) pixels[x] = packRgb(row[x]);
        });
    // Tells cairo the pixels were written directly.
    cairo_surface_mark_dirty(gamut.get());

    Context ctx(cairo_create(canvas.get()));
    cairo_t* cr = ctx.get();
    whiteBackground(cr);

    // The colours inside the locus, pale.
    cairo_save(cr);
    locusPath(cr, p);
    // The clip follows the locus and its closing line of purples. Painting at 45 % over white
    // makes the colours pale, and the restore drops the clip for what follows.
    cairo_clip(cr);
    cairo_set_source_surface(cr, gamut.get(), 0, 0);
    cairo_paint_with_alpha(cr, 0.45);
    cairo_restore(cr);

    // Grid and axes.
    cairo_set_line_width(cr, 1.0);
    // The 1e-9 lets the last line through despite the rounding of repeated 0.1 steps; only the
    // first pass has v exactly 0, so the axis is opaque and the grid lines are faint.
    for (double v = 0.0; v <= p.plane.aMax + 1e-9; v += kGridStep) {
        cairo_set_source_rgba(cr, 0, 0, 0, v == 0.0 ? 1.0 : 0.15);
        cairo_move_to(cr, p.px(v), p.py(0));
        cairo_line_to(cr, p.px(v), p.py(p.plane.bMax));
        cairo_stroke(cr);
        setColour(cr, {0, 0, 0});
        text(cr, p.px(v), p.py(0) + 18, format("%.1f", v), 12, 0.5);
    }
    for (double v = 0.0; v <= p.plane.bMax + 1e-9; v += kGridStep) {
        cairo_set_source_rgba(cr, 0, 0, 0, v == 0.0 ? 1.0 : 0.15);
        cairo_move_to(cr, p.px(0), p.py(v));
        cairo_line_to(cr, p.px(p.plane.aMax), p.py(v));
        cairo_stroke(cr);
        setColour(cr, {0, 0, 0});
        // Tick numbers end 8 pixels left of the axis, inside the left strip of axisLabelBoxes.
        text(cr, p.px(0) - 8, p.py(v) + 4, format("%.1f", v), 12, 1.0);
    }
    text(cr, p.px(p.plane.aMax / 2), p.py(0) + 40, p.plane.aName, 15, 0.5, true);
    // The b name is centred 45 pixels left of the axis, also within that strip.
    text(cr, p.px(0) - 45, p.py(p.plane.bMax / 2), p.plane.bName, 15, 0.5, true);

    // The spectral locus and its wavelengths.
    setColour(cr, {0, 0, 0});
    cairo_set_line_width(cr, 1.5);
    locusPath(cr, p);
    cairo_stroke(cr);
    // The same function computes the places, so the drawn labels are the ones the placement checks
    // covered.
    for (const WavelengthLabel& l : wavelengthLabels(plane)) {
        cairo_arc(cr, l.dotX, l.dotY, 2.0, 0, 2 * M_PI);
        cairo_fill(cr);
        text(cr, l.x, l.y, std::to_string(l.nanometres), kWavelengthTextSize);
    }
    planckianLocus(cr, p);

    // The white point D65.
    {
        // The marker is a white disc inside a black ring, visible over both the fill and the
        // points.
        const auto [wa, wb] = p.plane.of(kD65x, kD65y);
        const double wx = p.px(wa), wy = p.py(wb);
        cairo_set_line_width(cr, 1.5);
        setColour(cr, {1, 1, 1});
        cairo_arc(cr, wx, wy, 5.0, 0, 2 * M_PI);
        cairo_fill(cr);
        setColour(cr, {0, 0, 0});
        cairo_arc(cr, wx, wy, 5.0, 0, 2 * M_PI);
        cairo_stroke(cr);
        text(cr, wx - 8, wy + 17, "D65", 11, 1.0);
    }

    // The measured points: each plot pixel that holds at least one point.
    const auto pw = static_cast<std::size_t>(width), ph = static_cast<std::size_t>(height);
    // One byte per canvas pixel. Points that round to the same pixel draw a single dot, so drawing
    // costs at most one dot per pixel however many points there are.
    std::vector<uint8_t> occupied(pw * ph, 0);
    for (std::size_t i = 0; i < r.points(); ++i) {
        // Only valid points are plotted, and only those whose chromaticity can be computed.
        if (classifyPoint(r.X[i], r.Y[i], r.Z[i]) != PointKind::Valid) continue;
        auto c = chromaticityOf(r.X[i], r.Y[i], r.Z[i]);
        if (!c) continue;
        const auto [ca, cb] = p.plane.of(c->x, c->y);
        const long x = std::lround(p.px(ca)), y = std::lround(p.py(cb));
        // Points that fall outside the canvas are dropped.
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
    // Sampled points with chromaticity are drawn in blue with their numbers; marks without xy are
    // skipped.
    for (const PointMark& m : marks) {
        if (!m.xy) continue;
        const auto [ma, mb] = p.plane.of(m.xy->x, m.xy->y);
        cairo_set_source_rgb(cr, 0.0, 0.3, 0.9);
        cairo_arc(cr, p.px(ma), p.py(mb), 4.0, 0, 2 * M_PI);
        cairo_fill(cr);
        text(cr, p.px(ma) + 5, p.py(mb) + 14, std::to_string(m.number), 11, 0, true);
    }
    // The mean is labelled in x,y even on the u'v' plane.
    if (s.meanX && s.meanSmallY) {
        const auto [meanA, meanB] = p.plane.of(*s.meanX, *s.meanSmallY);
        const double mx = p.px(meanA), my = p.py(meanB);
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
    text(cr, kMarginLeft, 30, p.plane.title, 16, 0, true);
    // Right-aligned at the plot's right edge, on the title line.
    text(cr, p.px(p.plane.aMax), 30,
         formatCount("%zu points", s.chromaticityPoints) +
             formatCount(", too dark %zu", s.tooDark) +
             formatCount(", saturated %zu (not plotted)", s.saturated),
         11, 1.0);
    cairo_surface_flush(canvas.get());
    return savePng(canvas.get(), file, error);
}

namespace {

// The grey picture of a 16-bit image, stretched from its lowest to its
// highest value; null with error set when there is none.
Surface greySurface(int32_t width, int32_t height, std::span<const int16_t> values,
                    std::string& error) {
    // Values beyond width x height are ignored.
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
    // The span is at least 1, so a flat image comes out black rather than dividing by zero.
    // Example: values from -100 to 300 give span 400, and 100 maps to grey 0.5.
    const double lo = *mn, span = std::max(1.0, static_cast<double>(*mx) - lo);
    fillPixels(s.get(), [&](int x, int y) {
        const double v = (values[static_cast<std::size_t>(y) * width + x] - lo) / span;
        return packRgb({v, v, v});
    });
    return s;
}

// cairo calls this for each chunk of encoded PNG; closure is the output string, and each chunk is
// appended.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// A null surface has already set error, so only the save can set it afterwards.
bool writeGreyPicture(const std::filesystem::path& file, int32_t width, int32_t height,
                      std::span<const int16_t> values, std::string& error) {
    Surface s = greySurface(width, height, values, error);
    return s && savePng(s.get(), file, error);
}

// png is cleared first so it holds only this picture; after an encoding error it may hold part of
// one.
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

// A mark carries chromaticity only when both x and y of the point are known.
std::vector<PointMark> marksOf(const Analysis& a) {
    std::vector<PointMark> marks;
    for (const SampledPoint& p : a.points) {
        PointMark m{p.number, p.left, p.top, p.right, p.bottom, std::nullopt};
        if (p.colour.x && p.colour.y) m.xy = Chromaticity{*p.colour.x, *p.colour.y};
        marks.push_back(m);
    }
    return marks;
}

bool writeMapPicture(const std::filesystem::path& file, int32_t sizeX, int32_t sizeY,
                     std::span<const float> values, double lo, double hi, const std::string& title,
                     const char* valueFormat, std::span<const PointMark> marks,
                     std::string& error) {
    // Unlike the luminance picture, the map is drawn with lo and hi from the caller, not from
    // statistics.
    if (sizeX <= 0 || sizeY <= 0 ||
        values.size() < static_cast<std::size_t>(sizeX) * static_cast<std::size_t>(sizeY)) {
        error = "no map to draw";
        return false;
    }
    constexpr double kImageBox = 720.0, kMargin = 40.0, kTitleHeight = 40.0, kBarGap = 30.0,
                     kBarWidth = kColourBarWidth, kLabelWidth = 120.0, kBarHeight = 400.0;
    // A flat or inverted range is widened as in displayRange, keeping the division below finite.
    if (!(hi > lo)) {
        const double pad = std::max(std::abs(lo) * 0.01, 1e-6);
        lo -= pad;
        hi += pad;
    }
    const double scale = std::min(kImageBox / sizeX, kImageBox / sizeY);
    const double imgW = sizeX * scale, imgH = sizeY * scale;
    const auto width = static_cast<int32_t>(kMargin + imgW + kBarGap + kBarWidth + kLabelWidth);
    // At least 400 pixels of image height so the bar fits.
    const auto height = static_cast<int32_t>(kTitleHeight + std::max(imgH, kBarHeight) + kMargin);
    Surface image = makeSurface(sizeX, sizeY);
    Surface canvas = makeSurface(width, height);
    if (!image || !canvas) {
        error = "out of memory for the map";
        return false;
    }
    fillPixels(image.get(), [&](int x, int y) {
        const float v = values[static_cast<std::size_t>(y) * sizeX + x];
        // Non-finite values use the too-dark colour, which the legend below calls "no value".
        if (!std::isfinite(v)) return packRgb(kTooDarkColour);
        return packRgb(falseColour((v - lo) / (hi - lo)));
    });
    Context ctx(cairo_create(canvas.get()));
    cairo_t* cr = ctx.get();
    whiteBackground(cr);
    setColour(cr, {0, 0, 0});
    text(cr, kMargin, 26, title, 16, 0, true);
    cairo_save(cr);
    cairo_translate(cr, kMargin, kTitleHeight);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, sizeX, sizeY);
    cairo_fill(cr);
    cairo_restore(cr);
    drawSpots(cr, marks, kMargin, kTitleHeight, scale);

    // The bar is 340 pixels tall, with the legend 20 pixels under it.
    const double barX = kMargin + imgW + kBarGap, barTop = kTitleHeight, barH = kBarHeight - 60.0;
    drawColourBar(cr, barX, barTop, barH, lo, hi, valueFormat);
    setColour(cr, kTooDarkColour);
    cairo_rectangle(cr, barX, barTop + barH + 20, 14, 14);
    cairo_fill(cr);
    setColour(cr, {0, 0, 0});
    text(cr, barX + 20, barTop + barH + 31, "no value", 12);
    cairo_surface_flush(canvas.get());
    return savePng(canvas.get(), file, error);
}

namespace {

// ---- The PDF report ----------------------------------------------------------

constexpr double kPageWidth = 595.0, kPageHeight = 842.0;  // A4 in points
constexpr double kPageMargin = 36.0;

// Follows the keys into nested objects; a missing key, a non-object on the way, null or an empty
// string give "-". Numbers, booleans and arrays come out as their JSON text, and strings without
// quotes.
std::string textOf(const nlohmann::json& j, std::initializer_list<const char*> path) {
    const nlohmann::json* node = &j;
    for (const char* key : path) {
        if (!node->is_object() || !node->contains(key)) return "-";
        node = &(*node)[key];
    }
    if (node->is_string()) return node->get<std::string>().empty() ? "-" : node->get<std::string>();
    if (node->is_null()) return "-";
    return node->dump();
}

// Text at size, made smaller where it would be wider than maxWidth.
void fitText(cairo_t* cr, double x, double y, const std::string& t, double size, double maxWidth,
             double alignX = 0.0, bool bold = false) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, t.c_str(), &ext);
    // Example: text 600 points wide with a limit of 523 shrinks by 523/600; text already within
    // the limit keeps its size.
    if (ext.x_advance > maxWidth && ext.x_advance > 0.0) size *= maxWidth / ext.x_advance;
    text(cr, x, y, t, size, alignX, bold);
}

// Absent or non-finite figures show as "-".
std::string figure(const std::optional<double>& v, const char* fmt) {
    return v && std::isfinite(*v) ? format(fmt, *v) : "-";
}
std::string figure(double v, const char* fmt) { return std::isfinite(v) ? format(fmt, v) : "-"; }

// Draws a PNG file scaled into a box, keeping its proportions.
void drawPicture(cairo_t* cr, const std::filesystem::path& file, double x, double y, double w,
                 double h) {
    // A PNG that cannot be read leaves a dark red note at the box's top instead of a picture.
    Surface png(cairo_image_surface_create_from_png(file.c_str()));
    if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS) {
        setColour(cr, {0.5, 0, 0});
        text(cr, x, y + 12, "cannot read " + file.filename().string(), 9);
        return;
    }
    const double pw = cairo_image_surface_get_width(png.get());
    const double ph = cairo_image_surface_get_height(png.get());
    // The picture fills the box as far as its proportions allow, centred horizontally and placed
    // at the top.
    const double scale = std::min(w / pw, h / ph);
    cairo_save(cr);
    cairo_translate(cr, x + (w - pw * scale) / 2.0, y);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, png.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

bool writeReportPdf(const std::filesystem::path& file, const nlohmann::json& summary,
                    const Analysis& a, std::span<const std::filesystem::path> pictures,
                    std::string& error) {
    // One A4 page in points. The status check catches a file that cannot be created.
    Surface pdf(cairo_pdf_surface_create(file.c_str(), kPageWidth, kPageHeight));
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + file.string() + ": " +
                cairo_status_to_string(cairo_surface_status(pdf.get()));
        return false;
    }
    {
        // The context lives in an inner scope so that it is destroyed before the surface is
        // finished.
        Context ctx(cairo_create(pdf.get()));
        cairo_t* cr = ctx.get();
        whiteBackground(cr);
        setColour(cr, {0, 0, 0});
        double y = kPageMargin + 14;
        text(cr, kPageMargin, y, "Display measurement report", 16, 0, true);
        // The creation time is right-aligned on the title line.
        text(cr, kPageWidth - kPageMargin, y, textOf(summary, {"created"}), 9, 1.0);
        y += 18;
        const std::string instrument = textOf(summary, {"instrument", "kind"}) + " instrument " +
                                       textOf(summary, {"instrument", "serialNo"}) + ", firmware " +
                                       textOf(summary, {"instrument", "firmwareVersion"}) +
                                       ", library " +
                                       textOf(summary, {"instrument", "libraryVersion"});
        const double lineWidth = kPageWidth - 2 * kPageMargin;
        fitText(cr, kPageMargin, y, instrument, 9, lineWidth);
        y += 12;
        fitText(cr, kPageMargin, y,
                "calibration " + textOf(summary, {"instrument", "calibration", "id"}) +
                    ", serial " + textOf(summary, {"instrument", "calibration", "serialNo"}) +
                    ", date " + textOf(summary, {"instrument", "calibration", "date"}) +
                    ", folder " + textOf(summary, {"instrument", "calibrationFolder"}),
                9, lineWidth);
        y += 12;
        fitText(cr, kPageMargin, y,
                "exposure " + textOf(summary, {"exposure", "text"}) + " (step " +
                    textOf(summary, {"exposure", "index"}) + ", auto " +
                    textOf(summary, {"exposure", "autoExposure"}) + "), ND " +
                    textOf(summary, {"exposure", "ndFilter"}) + ", gain " +
                    textOf(summary, {"exposure", "gain"}) + ", resolution " +
                    textOf(summary, {"settings", "resolutionIndex"}) + ", averaging " +
                    textOf(summary, {"settings", "averagingIndex"}) + ", lens " +
                    textOf(summary, {"settings", "lensType"}) + "/" +
                    textOf(summary, {"settings", "lensPosition"}) + ", user calibration " +
                    textOf(summary, {"settings", "userCalibration"}),
                9, lineWidth);
        y += 12;
        fitText(cr, kPageMargin, y,
                std::to_string(a.sizeX) + " x " + std::to_string(a.sizeY) + " points, " +
                    std::to_string(a.image.validPoints) + " valid, " +
                    std::to_string(a.image.excludedPoints) + " left out (too dark, saturated); " +
                    std::to_string(a.pattern) + "-point pattern, spot " +
                    format("%.3g", a.spot * 100.0) + " % of the width; CCT: " + kCctMethod,
                8, lineWidth);
        y += 10;

        // The pictures, two by two.
        // The pictures take what the table leaves of the page.
        constexpr double kMaxPictureHeight = 225.0, kTableFont = 8.0, kSmallTableFont = 7.0;
        // More than 13 points take the smaller font so the table fits.
        const double fontSize = a.points.size() > 13 ? kSmallTableFont : kTableFont;
        const double rowH = fontSize + 2.5;
        // Example: 9 points at font 8 give row height 10.5 and a table of 14 + 10 x 10.5 + 4 = 123
        // points, counting the header row.
        const double tableH = 14 + (static_cast<double>(a.points.size()) + 1) * rowH + 4;
        // Pictures go two to a row: five pictures take three rows.
        const double pictureRows = static_cast<double>((pictures.size() + 1) / 2);
        // Two columns 10 points apart: (595 - 72 - 10) / 2 = 256.5 points each.
        const double boxW = (kPageWidth - 2 * kPageMargin - 10) / 2;
        // Each row of pictures gets the page height left after the header and the table, shared
        // between the rows, but never more than 225 points.
        const double boxH =
            pictureRows > 0
                ? std::min(kMaxPictureHeight,
                           (kPageHeight - kPageMargin - y - tableH - 8) / pictureRows - 6)
                : 0.0;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const double px = kPageMargin + static_cast<double>(i % 2) * (boxW + 10);
            const double py = y + static_cast<double>(i / 2) * (boxH + 6);
            drawPicture(cr, pictures[i], px, py, boxW, boxH);
        }
        // y moves past every row of pictures, so the figures start under the last one.
        y += static_cast<double>((pictures.size() + 1) / 2) * (boxH + 6) + 8;

        // The figures and the table of the sampled points.
        setColour(cr, {0, 0, 0});
        const UniformityFigures& u = a.uniformity;
        fitText(cr, kPageMargin, y,
                "Luminance uniformity min/max " + figure(u.luminance.minOverMax, "%.4f") +
                    ", (max-min)/max " + figure(u.luminance.nonUniformity, "%.4f") +
                    ";  max \xCE\x94u'v' to centre " + figure(u.maxDeltaUvCentre, "%.5f") +
                    ", to mean " + figure(u.maxDeltaUvMean, "%.5f") + ";  whole image: min/max " +
                    figure(a.image.luminance.minOverMax, "%.4f") + ", max \xCE\x94u'v' " +
                    figure(a.image.maxDeltaUvCentre, "%.5f"),
                8.5, lineWidth, 0, true);
        y += 14;
        const char* heads[] = {"point",
                               "Y (cd/m\xC2\xB2)",
                               "x",
                               "y",
                               "u'",
                               "v'",
                               "CCT (K)",
                               "Duv",
                               "\xCE\x94u'v' ctr",
                               "\xCE\x94u'v' mean"};
        constexpr std::size_t kColumns = std::size(heads);
        // Ten equal columns; each cell is right-aligned 4 points inside its column's right edge.
        const double colW = (kPageWidth - 2 * kPageMargin) / kColumns;
        for (std::size_t c = 0; c < kColumns; ++c)
            fitText(cr, kPageMargin + (c + 1) * colW - 4, y, heads[c], fontSize, colW - 8, 1.0,
                    true);
        cairo_set_line_width(cr, 0.5);
        cairo_move_to(cr, kPageMargin, y + 3);
        cairo_line_to(cr, kPageWidth - kPageMargin, y + 3);
        cairo_stroke(cr);
        y += rowH + 1;
        for (const SampledPoint& p : a.points) {
            // Rows that would fall below the bottom margin are dropped; the report has only one
            // page.
            if (y > kPageHeight - kPageMargin) break;
            const std::string cells[] = {
                std::to_string(p.number),        figure(p.Y, "%.5g"),
                figure(p.colour.x, "%.4f"),      figure(p.colour.y, "%.4f"),
                figure(p.colour.u, "%.4f"),      figure(p.colour.v, "%.4f"),
                figure(p.colour.cct, "%.0f"),    figure(p.colour.duv, "%.4f"),
                figure(p.deltaUvCentre, "%.5f"), figure(p.deltaUvMean, "%.5f")};
            for (std::size_t c = 0; c < kColumns; ++c)
                text(cr, kPageMargin + (c + 1) * colW - 4, y, cells[c], fontSize, 1.0,
                     p.number == u.centre);
            y += rowH;
        }
        // Emits the page; the context is destroyed when the scope ends, just after.
        cairo_show_page(cr);
    }
    // Finishing writes the PDF out; a write error shows in the status only afterwards, hence the
    // second check.
    cairo_surface_finish(pdf.get());
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + file.string() + ": " +
                cairo_status_to_string(cairo_surface_status(pdf.get()));
        return false;
    }
    return true;
}

}  // namespace vxhost
