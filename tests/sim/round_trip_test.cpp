// The round trip that proves kit, model and computation agree: a scene of
// known X, Y, Z goes through the model's forward direction (noise off) into
// the five count planes, a body connected to a generated kit computes them,
// and the result must be the scene again.
//
// Tolerance: 0.5 % of the value plus 0.02 scene units (scaled with the
// case's brightness; about one count of the X and Z planes, the size of the
// count quantisation after the colour matrix) at every result point at least
// kEdgeMargin grid points away from a patch edge and kDefectMargin from a
// defective sensor pixel.  The dark patch must carry UNDER_LEVEL_MARK and the
// saturated patch OVER_LEVEL_MARK in all three planes.  Over the white
// background, where the quantisation averages out, the mean must agree
// within 0.01 %.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "body/table_store.h"
#include "calibration_kit.h"
#include "instrument_model.h"
#include "kit_test_support.h"
#include "vxbody/vxbody.hpp"
#include "xyz/xyz_marks.h"

namespace vx::sim {
namespace {

using test::ScopedEnvVar;
using test::TempKitFolder;

constexpr double kRelativeTolerance = 0.005;
constexpr double kAbsoluteTolerance = 0.02;
// Values at least this large (times the brightness) count for the relative error reported.
constexpr double kBrightValue = 10.0;
constexpr double kMeanTolerance = 1.0e-4;  // mean over the white background
constexpr double kEdgeMargin = 4.0;
constexpr double kDefectMargin = 4.0;
constexpr double kSaturating = 1.0e5;
constexpr float kLevelLimit = 0.5f;

// A rectangle of the grid: columns [c0, c1), rows [r0, r1).
struct Box {
    double c0, r0, c1, r1;
    bool contains(double c, double r) const { return c >= c0 && c < c1 && r >= r0 && r < r1; }
    // Distance from (c, r) to the box edge, inside or outside.
    double edgeDistance(double c, double r) const {
        if (contains(c, r)) return std::min({c - c0, c1 - c, r - r0, r1 - r});
        const double dc = std::max({c0 - c, 0.0, c - c1});
        const double dr = std::max({r0 - r, 0.0, r - r1});
        return std::max(dc, dr);
    }
};

const Box kRamp{60, 80, 920, 240};
const Box kRed{80, 320, 300, 480};
const Box kGreen{380, 320, 600, 480};
const Box kBlue{680, 320, 900, 480};
const Box kDark{80, 560, 300, 720};
const Box kSaturated{680, 560, 900, 720};
const Box kBoxes[] = {kRamp, kRed, kGreen, kBlue, kDark, kSaturated};

constexpr Tristimulus kWhite{95.05, 100.0, 108.9};

// The test scene; brightness scales everything but the saturated patch.
Tristimulus sceneAt(double c, double r, double brightness) {
    const auto scaled = [brightness](Tristimulus t) {
        return Tristimulus{t.x * brightness, t.y * brightness, t.z * brightness};
    };
    if (kRamp.contains(c, r)) {
        const double y = 10.0 + 140.0 * (c - kRamp.c0) / (kRamp.c1 - kRamp.c0);
        return scaled({y * kWhite.x / kWhite.y, y, y * kWhite.z / kWhite.y});
    }
    if (kRed.contains(c, r)) return scaled({41.2, 21.3, 1.9});
    if (kGreen.contains(c, r)) return scaled({35.8, 71.5, 11.9});
    if (kBlue.contains(c, r)) return scaled({18.0, 7.2, 95.0});
    if (kDark.contains(c, r)) return {0.0, 0.0, 0.0};
    if (kSaturated.contains(c, r)) return {kSaturating, kSaturating, kSaturating};
    return scaled(kWhite);
}

struct RoundTripCase {
    const char* name;
    int32_t exposureIndex;
    int32_t averagingIndex;
    int32_t averagingCount;
    int32_t lensPosition;
    float temperature;
    int32_t calcMode;
    double bias;        // lit frames over dark frames, counts per exposure
    double brightness;  // keeps the brightest patch below 8000 counts per exposure
    int32_t resolutionIndex;
    int32_t factor;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempKitFolder;
        KitOptions o;
        o.calibrationRoot = folder_->root();
        o.tableFolder = folder_->tables();
        o.ndPositions = {0, 1};
        o.lensPositions = {0, 2};
        report_ = new KitReport(writeCalibrationKit(o));
    }
    static void TearDownTestSuite() {
        delete report_;
        delete folder_;
        report_ = nullptr;
        folder_ = nullptr;
    }
    static TempKitFolder* folder_;
    static KitReport* report_;
};
TempKitFolder* RoundTrip::folder_ = nullptr;
KitReport* RoundTrip::report_ = nullptr;

// True when a result pixel of the given block lies near a defective sensor
// pixel in any channel's view.
bool nearDefect(const InstrumentModel& model, int32_t nd, double c, double r, double size) {
    for (const PixelDefect& d : model.parameters().defects)
        for (int channel : {kChannelX, kChannelY, kChannelZ}) {
            const Position g = model.gridPosition(channel, nd, d.column, d.row);
            if (g.x > c - kDefectMargin && g.x < c + size - 1 + kDefectMargin &&
                g.y > r - kDefectMargin && g.y < r + size - 1 + kDefectMargin)
                return true;
        }
    return false;
}

TEST_P(RoundTrip, ComputationGivesTheSceneBack) {
    const RoundTripCase& tc = GetParam();
    ASSERT_TRUE(report_->ok) << report_->error;
    const ScopedEnvVar tables("VX_TABLE_DIR", folder_->tables());
    CVXBody body;
    _CalibInfo info{};
    info.date1 = {2005, 6, 17, "12:34"};
    info.date3 = info.date1;
    ASSERT_EQ(body.setConnectBody(kDefaultKitSerial, folder_->root(), info, 0), 0);

    VXBodySettingStruct s = body.getBodySetting();
    s.exposureIndex = tc.exposureIndex;
    s.averagingIndex = tc.averagingIndex;
    s.lensPosition = tc.lensPosition;
    s.resolutionIndex = tc.resolutionIndex;
    const int32_t side = 980 / tc.factor;
    s.calcRect = VXRect{0, 0, side - 1, side - 1};
    s.calcMode = tc.calcMode;
    s.levelLimit = kLevelLimit;
    ASSERT_EQ(body.setBodySetting(s), 0);
    CTableStore& store = *body.tableStore;
    ASSERT_EQ(store.averagingCount, tc.averagingCount);
    // What the setup thread does before a measurement, at the case's temperature.
    ASSERT_EQ(store.loadTemperatureCoefficients(tc.temperature), 0);
    ASSERT_EQ(store.loadLinearityTables(), 0);
    ASSERT_EQ(store.loadPixelMatrices(0), 0);

    const ExposureStep& step = store.stepAt(nullptr);
    ExposureSetting e;
    e.shutterY = step.shutterY;
    e.gainY = step.gainY;
    e.shutterXZ = step.shutterXZ;
    e.gainXZ = step.gainXZ;
    e.ndFilter = step.ndFilter;
    e.averagingCount = tc.averagingCount;
    e.temperature = tc.temperature;
    e.lensPosition = tc.lensPosition;
    e.bias = tc.bias;
    const double brightness = tc.brightness;
    const Scene scene = [brightness](double c, double r) { return sceneAt(c, r, brightness); };
    const InstrumentModel model;
    model.measure(scene, e, std::span<int32_t>(body.rawPlane(0), kPlaneCount * kPlaneSize));

    ASSERT_EQ(body.doCalcXYZ(), 0);
    const sMesDataSet& result = *body.getXYZData();
    ASSERT_EQ(result.sizeX, side);
    ASSERT_EQ(result.sizeY, side);

    int checked = 0, failed = 0, darkMarks = 0, saturatedMarks = 0;
    double worstBright = 0.0;    // relative, over bright values
    double worstAbsolute = 0.0;  // in scene units at brightness 1
    // Sums over the white background, for the systematic error.
    double backgroundSum[3] = {0, 0, 0};
    int background = 0;
    const double f = tc.factor;
    for (int32_t row = 0; row < side; ++row)
        for (int32_t col = 0; col < side; ++col) {
            const double c = col * f, r = row * f;  // first grid point of the block
            double edge = 1e9;
            for (const Box& b : kBoxes)
                edge = std::min({edge, b.edgeDistance(c, r), b.edgeDistance(c + f - 1, r + f - 1)});
            if (edge < kEdgeMargin || nearDefect(model, e.ndFilter, c, r, f)) continue;
            const std::size_t k = static_cast<std::size_t>(row) * side + col;
            const float got[3] = {result.X[k], result.Y[k], result.Z[k]};
            if (kDark.contains(c, r) || kSaturated.contains(c, r)) {
                const float mark = kDark.contains(c, r) ? UNDER_LEVEL_MARK : OVER_LEVEL_MARK;
                for (float v : got) ASSERT_EQ(v, mark) << "block (" << row << ", " << col << ")";
                ++(kDark.contains(c, r) ? darkMarks : saturatedMarks);
                continue;
            }
            // The mean of the scene over the block.
            double want[3] = {0, 0, 0};
            for (int dr = 0; dr < tc.factor; ++dr)
                for (int dc = 0; dc < tc.factor; ++dc) {
                    const Tristimulus t = sceneAt(c + dc, r + dr, brightness);
                    want[0] += t.x / (f * f);
                    want[1] += t.y / (f * f);
                    want[2] += t.z / (f * f);
                }
            for (int ch = 0; ch < 3; ++ch) {
                const double err = std::abs(got[ch] - want[ch]);
                const double allowed =
                    kRelativeTolerance * want[ch] + kAbsoluteTolerance * brightness;
                if (want[ch] >= kBrightValue * brightness)
                    worstBright = std::max(worstBright, err / want[ch]);
                worstAbsolute = std::max(worstAbsolute, err / brightness);
                if (err > allowed && failed++ < 10)
                    ADD_FAILURE() << "block (" << row << ", " << col << ") channel " << ch
                                  << ": got " << got[ch] << ", want " << want[ch];
            }
            ++checked;
            bool inBox = false;
            for (const Box& b : kBoxes)
                inBox = inBox || b.contains(c, r) || b.edgeDistance(c, r) < kEdgeMargin + f;
            if (!inBox) {
                for (int ch = 0; ch < 3; ++ch) backgroundSum[ch] += got[ch];
                ++background;
            }
        }
    EXPECT_EQ(failed, 0);
    // Count quantisation averages out over the background: what stays is a
    // systematic disagreement of kit, model and computation.
    ASSERT_GT(background, 0);
    const double white[3] = {kWhite.x, kWhite.y, kWhite.z};
    double worstMean = 0.0;
    for (int ch = 0; ch < 3; ++ch) {
        const double mean = backgroundSum[ch] / background / (white[ch] * brightness);
        worstMean = std::max(worstMean, std::abs(mean - 1.0));
        EXPECT_NEAR(mean, 1.0, kMeanTolerance) << "channel " << ch;
    }
    EXPECT_GT(checked, side * side / 2);
    EXPECT_GT(darkMarks, 0);
    EXPECT_GT(saturatedMarks, 0);
    RecordProperty("worst_relative_error", std::to_string(worstBright));
    std::printf(
        "%s: %d points, worst relative error of bright values %.3g %%, worst absolute error "
        "%.3g, background mean off by %.3g %%\n",
        tc.name, checked, 100.0 * worstBright, worstAbsolute, 100.0 * worstMean);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    ::testing::Values(
        // The default settings: middle step behind ND 50 %, one exposure.
        RoundTripCase{"default", 10, 0, 1, 0, 305.0f, 0, 0.0, 1.0, 1, 1},
        // Gain steps without ND, four exposures, warm sensor, another lens
        // position, a bias of the lit frames removed by the optical-black rows.
        RoundTripCase{"gain_warm_averaged", 18, 1, 4, 2, 330.5f, 1, 5.0, 0.004, 1, 1},
        // The same light binned to 490 x 490 and to 196 x 196.
        RoundTripCase{"binned_490", 10, 0, 1, 0, 305.0f, 0, 0.0, 1.0, 0, 2},
        RoundTripCase{"binned_196", 10, 0, 1, 0, 305.0f, 0, 0.0, 1.0, 2, 5}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace vx::sim
