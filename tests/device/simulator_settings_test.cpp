// The simulated instrument's configuration: its environment variables and
// what the scene and the extra hot pixels do to a count plane.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link_fixture.h"

namespace vx::test {
namespace {

// The plane's value count as a size_t, for sizing vectors and bounding the loop in
// ExtraHotPixelsShowInLitPlanes.
constexpr std::size_t kPlaneValues = static_cast<std::size_t>(VX_PLANE_SIZE);
// Index of row 500, column 500 when the plane is read 1000 values per row, as these tests index it
// (row * 1000 + column).
constexpr std::size_t kCentre = 500 * 1000 + 500;

// One variable, one value, and whether settingsFromEnvironment should take it without error.
struct EnvCase {
    const char* name;
    const char* value;
    bool accepted;
};

TEST(SimulatorSettings, EnvironmentVariablesAreCheckedOneByOne) {
    const EnvCase cases[] = {
        {"VX_SIM_INSTRUMENTS", "11,22", true},
        {"VX_SIM_INSTRUMENTS", "11,x", false},
        {"VX_SIM_INSTRUMENTS", "1,2,3,4,5,6,7,8,9", false},
        {"VX_SIM_INSTRUMENTS", "0", false},
        {"VX_SIM_TIME_SCALE", "0.5", true},
        {"VX_SIM_TIME_SCALE", "-1", false},
        {"VX_SIM_TIME_SCALE", "nan", false},
        {"VX_SIM_SCENE", "chart:2", true},
        {"VX_SIM_SCENE", "uniform:1,2,3", true},
        {"VX_SIM_SCENE", "uniform:1,2", false},
        {"VX_SIM_SCENE", "tiff:/some/folder", true},
        {"VX_SIM_SCENE", "tiff:", false},
        {"VX_SIM_SCENE", "sunset", false},
        {"VX_SIM_NOISE", "0", true},
        {"VX_SIM_NOISE", "2", false},
        {"VX_SIM_SEED", "42", true},
        {"VX_SIM_SEED", "-3", false},
        {"VX_SIM_HOT_PIXELS", "5", true},
        {"VX_SIM_HOT_PIXELS", "-1", false},
        {"VX_SIM_DEAD_PIXELS", "3", true},
        {"VX_SIM_DEAD_PIXELS", "many", false},
        {"VX_SIM_TEMPERATURE", "300.5", true},
        {"VX_SIM_TEMPERATURE", "abc", false},
        {"VX_SIM_TEMPERATURE_DRIFT", "0.25", true},
        {"VX_SIM_TEMPERATURE_DRIFT", "99", false},
    };
    // Each case sets its variable alone and reads the settings again. A rejected value must give
    // exactly one error, and that error must name the variable.
    for (const EnvCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ScopedEnvVar v(c.name, c.value);
        std::vector<std::string> errors;
        const simusb::Settings s = simusb::settingsFromEnvironment(&errors);
        EXPECT_EQ(errors.empty(), c.accepted);
        if (!c.accepted) {
            // ASSERT rather than EXPECT, so errors[0] is never read from an empty vector.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(c.name), std::string::npos) << errors[0];
        }
    }
    // Accepted values must also land in the settings: "11,22" becomes the serials in order, and
    // "chart:2" selects the chart scene with a scale of 2.0.
    ScopedEnvVar serials("VX_SIM_INSTRUMENTS", "11,22");
    ScopedEnvVar scene("VX_SIM_SCENE", "chart:2");
    const simusb::Settings s = simusb::settingsFromEnvironment();
    EXPECT_EQ(s.serials, (std::vector<int64_t>{11, 22}));
    EXPECT_EQ(s.scene, simusb::SceneKind::Chart);
    EXPECT_EQ(s.chartScale, 2.0);
}

// Configures the simulator with s, then generates one plane with fixed arguments, so two calls
// differ only by their settings. EXPECT_TRUE is used because gtest's ASSERT cannot return from a
// function that returns a value.
std::vector<int32_t> planeOf(const simusb::Settings& s) {
    std::string error;
    EXPECT_TRUE(simusb::configure(s, &error)) << error;
    std::vector<int32_t> plane(kPlaneValues);
    simusb::generateCountPlane(0, 0, 16667, 0, 1, 1, plane.data());
    return plane;
}

TEST(SimulatorSettings, TheChartShowsPatchesWhereTheUniformFieldIsFlat) {
    // Max minus min over columns 100 to 899 of row 300, which keeps the plane's edges out of the
    // measure.
    auto spread = [](const std::vector<int32_t>& p) {
        const auto row = p.begin() + 300 * 1000;
        const auto [lo, hi] = std::minmax_element(row + 100, row + 900);
        return *hi - *lo;
    };
    simusb::Settings s = fastSettings();
    const int32_t uniform = spread(planeOf(s));
    s.scene = simusb::SceneKind::Chart;
    const int32_t chart = spread(planeOf(s));
    // The chart's spread must exceed four times the uniform field's, e.g. a uniform spread of 50
    // needs a chart spread above 200.
    EXPECT_GT(chart, 4 * uniform) << "uniform " << uniform << ", chart " << chart;
}

// Extra hot pixels read high in a dark plane as well (their dark current);
// extra dead ones read full scale in every plane.
TEST(SimulatorSettings, ExtraDefectsShowInDarkPlanes) {
    simusb::Settings s = fastSettings();
    s.hotPixels = 4;
    s.deadPixels = 2;
    // The planted list is 4 + 2 = 6 long, with hot defects first: index 0 is hot and index 5 is
    // dead.
    const std::vector<sim::PixelDefect> planted = simusb::agedDefects(s);
    ASSERT_EQ(planted.size(), 6u);
    EXPECT_TRUE(planted[0].hot);
    EXPECT_FALSE(planted[5].hot);
    ASSERT_TRUE(simusb::configure(s));
    std::vector<int32_t> dark(kPlaneValues);
    // Generated after configure, so the planted defects are part of this plane.
    simusb::generateCountPlane(4, 0, 1000000, 0, 1, 1, dark.data());
    for (const sim::PixelDefect& d : planted) {
        const int32_t v = dark[static_cast<std::size_t>(d.row) * 1000 + d.column];
        if (d.hot)
            EXPECT_GT(v, 3000) << d.row << ", " << d.column;
        else
            EXPECT_EQ(v, 16383) << d.row << ", " << d.column;
    }
}

TEST(SimulatorSettings, ExtraHotPixelsShowInLitPlanes) {
    simusb::Settings s = fastSettings();
    const std::vector<int32_t> clean = planeOf(s);
    s.hotPixels = 5;
    const std::vector<int32_t> hot = planeOf(s);
    int32_t brighter = 0;
    for (std::size_t i = 0; i < kPlaneValues; ++i)
        if (hot[i] > clean[i] + 1000) ++brighter;
    EXPECT_GE(brighter, 1);
    EXPECT_LE(brighter, 5);
}

// Writes a side-by-side, single-channel, 32-bit float TIFF. Every row holds left in columns below
// side / 2 and right from there on; for side 20, columns 0 to 9 get left and 10 to 19 get right.
void writeFloatTiff(const std::string& path, uint32_t side, float left, float right) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<float> row(side);
    for (uint32_t c = 0; c < side; ++c) row[c] = c < side / 2 ? left : right;
    // Every scanline is written from the same row buffer, so the image is two vertical halves.
    for (uint32_t r = 0; r < side; ++r) TIFFWriteScanline(t, row.data(), r);
    TIFFClose(t);
}

TEST(SimulatorSettings, ATiffSceneIsMeasuredAndAMissingOneFallsBack) {
    sim::test::TempKitFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // All three files hold the same image, 80 on the left half and 5 on the right.
    for (const char* name : {"X.tif", "Y.tif", "Z.tif"})
        writeFloatTiff(folder.path() + "/" + name, 20, 80.0f, 5.0f);
    simusb::Settings s = fastSettings();
    s.scene = simusb::SceneKind::Tiff;
    s.sceneFolder = folder.path();
    const std::vector<int32_t> plane = planeOf(s);
    // 300 columns left of centre must read more than three times 300 columns right of it,
    // following the 80 versus 5 halves of the files.
    EXPECT_GT(plane[kCentre - 300], 3 * plane[kCentre + 300]);

    s.sceneFolder = folder.path() + "/missing";
    std::string error;
    // A missing scene folder makes configure fail, with an error text that contains the path's
    // "missing" part.
    EXPECT_FALSE(simusb::configure(s, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    std::vector<int32_t> fallback(kPlaneValues);
    simusb::generateCountPlane(0, 0, 16667, 0, 1, 1, fallback.data());
    // After the failed configure, a plane is still generated. Its two sides must agree to within
    // 10% of the centre value, i.e. the scene is flat.
    EXPECT_NEAR(fallback[kCentre - 300], fallback[kCentre + 300], fallback[kCentre] * 0.1);
}

}  // namespace
}  // namespace vx::test
