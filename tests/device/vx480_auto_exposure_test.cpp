// The auto exposure of the device body on the simulated instrument: the
// steps it sends, the planes it measures, and a sweep of scenes over more
// than four decades of luminance measured without being told how bright
// they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "device/auto_exposure_search.h"
#include "device/device_fixture.h"
#include "xyz/xyz_marks.h"

namespace vx::test {
namespace {

using Lines = std::vector<std::string>;
// Upper bound for the sweep's wait on a final measurement message; a scene that never finishes
// fails the waitUntil assertion instead of blocking the run.
constexpr auto kWait = std::chrono::seconds(120);
// Luminance of white at the uniform default's chromaticity.
constexpr double kWhiteX = 0.9505, kWhiteZ = 1.0888;

// The sweep treats any one of these three codes as the end of a measurement started with
// doMeasure, whether it succeeded or not.
bool isFinal(int32_t code) {
    return code == BM_MEASURE_DONE || code == BM_MEASURE_ERROR || code == BM_MEASURE_CANCELLED;
}

// Builds a uniform scene whose X and Z follow Y by the white ratios, so Y equals the luminance
// asked for: 40 gives X 38.02, Y 40 and Z 43.552. The time scale is also set to zero on top of the
// quiet settings.
simusb::Settings whiteScene(double luminance) {
    simusb::Settings s = quietSettings();
    s.timeScale = 0.0;
    s.sceneX = luminance * kWhiteX;
    s.sceneY = luminance;
    s.sceneZ = luminance * kWhiteZ;
    return s;
}

// Collects, in log order, the lParam of each logged message whose wParam is the given code; an
// empty result means the message was never posted.
std::vector<int32_t> parametersOf(const vxtest::MessageLog& log, int32_t code) {
    std::vector<int32_t> out;
    for (const auto& m : log.messages())
        if (m.wParam == code) out.push_back(m.lParam);
    return out;
}

// rfind from position 0 only matches at the start, so "SAT" keeps "SAT,001" but not a line that
// merely contains SAT further in.
std::vector<std::string> startingWith(const Lines& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// The averaging command is zero-padded to three digits: 1 gives SAT,001 and 16 gives SAT,016.
std::string averagingCommand(int32_t count) {
    char text[16];
    std::snprintf(text, sizeof text, "SAT,%03d", count);
    return text;
}

// Connects the body to the simulated instrument, sets it up for automatic exposure, and reads back
// what the search left in the body's planes and table store.
class AutoExposureOnDevice : public DeviceBody {
protected:
    // Starts the simulator, connects with calibrationRoot or the shared kit when it is empty, and
    // applies a record with automatic exposure on at startIndex. The log is cleared last, so tests
    // see only the messages of the call under test.
    void prepare(const simusb::Settings& sim, int32_t startIndex, int32_t averagingIndex = 0,
                 int32_t yOnly = 0, int32_t filterIndex = 0) {
        start(sim);
        ASSERT_EQ(body->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial),
                                       calibrationRoot.empty() ? sharedKitRoot() : calibrationRoot),
                  0);
        VXBodySettingStruct s = quickSettings();
        s.applyExposure = 1;
        s.autoExposure = 1;
        s.exposureIndex = startIndex;
        s.averagingIndex = averagingIndex;
        s.yOnlyMode = yOnly;
        s.filterIndex = filterIndex;
        s.resolutionIndex = 1;
        // Pixels 0 to 979 inclusive in both directions, the same 980-wide layout the sweep indexes
        // in the Y plane.
        s.calcRect = VXRect{0, 0, 979, 979};
        ASSERT_EQ(body->setBodySetting(s), 0);
        log.clear();
    }
    // The largest dark-corrected count of one exposure over the analysis
    // area in the planes measured last.
    int32_t peakOfLastPlanes() {
        // getPeakCounts fills the five-slot record over the analysis area the search uses. Only
        // slots 0, 2 and 3 enter the peak, and a nonzero return fails the test without stopping
        // it.
        int32_t record[5] = {};
        const VXRect area = autoexposure::analysisArea(body->getBodySetting());
        EXPECT_EQ(body->tableStore->getPeakCounts(record, body->rawCounts.get(), area, 4), 0);
        return std::max({record[0], record[2], record[3]});
    }
    int32_t realAveraging() { return body->tableStore->averagingCount; }
    std::string calibrationRoot;  // empty: the shared kit
};

TEST_F(AutoExposureOnDevice, InTheBandAtOnceRestoresTheAveraging) {
    // 100 units at 1/64 s without ND: about 3,600 counts of Y.
    prepare(whiteScene(40.0), 11, 1);
    // The restore can only be told from the single-exposure SAT,001 when the real count is above
    // 1.
    ASSERT_GT(realAveraging(), 1);
    // Commands sent before this mark are left out of transcript(), so the lists below hold only
    // what the search sends.
    mark();
    EXPECT_EQ(body->chkAutoExposure(0, 0), 0);
    const Lines sent = transcript();
    // A single BM_AE_INDEX for step 11 is expected, because the starting step already lands in the
    // band and the index stays there.
    EXPECT_EQ(parametersOf(log, BM_AE_INDEX), (std::vector<int32_t>{11}));
    EXPECT_EQ(body->getExpoIndex(), 11);
    // The search measures with one exposure a plane and ends with the
    // settings sent again with the real count.
    const auto averaging = startingWith(sent, "SAT");
    ASSERT_EQ(averaging.size(), 3u);
    EXPECT_EQ(averaging[0], averagingCommand(realAveraging()));  // the step applied
    EXPECT_EQ(averaging[1], averagingCommand(1));
    EXPECT_EQ(averaging[2], averagingCommand(realAveraging()));
    // The switch to one exposure must come before the first MES,0, so no plane of the search is
    // averaged.
    const auto firstMeasure = std::find(sent.begin(), sent.end(), "MES,0");
    const auto single = std::find(sent.begin(), sent.end(), averagingCommand(1));
    EXPECT_LT(single, firstMeasure);
    // Five wheel moves (0, 4, 1, 2 and back to 4) and five MES,0 measurements are expected for
    // this search.
    EXPECT_EQ(startingWith(sent, "FST,0,"),
              (Lines{"FST,0,0", "FST,0,4", "FST,0,1", "FST,0,2", "FST,0,4"}));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "MES,0"), 5);
}

// Covers each way the search can stop short: too bright, cancelled, a failed plane read and a
// refused step. Every case must still end with a SAT that carries the table store's averaging
// count.
TEST_F(AutoExposureOnDevice, EveryWayOutPutsTheRealAveragingBack) {
    struct Case {
        const char* name;
        double luminance;
        int32_t start;
        const char* faults;
        bool cancelAtSecondStep;
        int32_t status;
    };
    // A plane read failing with -2 is expected back as -2 - 41000. A refused SSS with status 4 is
    // expected back unchanged.
    const Case cases[] = {
        {"too bright at step 0", 1.0e6, 2, "", false, kAeTooBright},
        {"cancelled", 0.01, 2, "", true, VX_ERR_CANCELLED},
        {"a plane read fails", 40.0, 11, "GetMesDataLong:fail=-2@3", false, -2 - 41000},
        {"a later step refused", 0.5, 2, "SSS:status=4@7", false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(whiteScene(c.luminance), c.start, 1);
        if (c.cancelAtSecondStep) {
            // The hook runs as each message is logged. Cancelling at the first BM_AE_INDEX other
            // than the starting step 2 stops the search once it has moved off its start.
            log.setHook([this](const vxtest::LoggedMessage& m) {
                if (m.wParam == BM_AE_INDEX && m.lParam != 2) body->setUserCancel();
            });
        }
        faults(c.faults);
        mark();
        const int32_t r = body->chkAutoExposure(0, 0);
        // Removed right after the call so the cancel cannot fire during the following cases.
        log.setHook(nullptr);
        EXPECT_EQ(r, c.status);
        const auto averaging = startingWith(transcript(), "SAT");
        ASSERT_FALSE(averaging.empty());
        // Only the last SAT decides: whatever the search sent before it, the count left on the
        // instrument must be the real one.
        EXPECT_EQ(averaging.back(), averagingCommand(realAveraging()));
    }
}

TEST_F(AutoExposureOnDevice, SingleFilterMeasuresOneChannelAndItsDark) {
    struct Case {
        int32_t filterIndex;
        Lines wheel;
        int32_t measured, copyA, copyB, dark, darkCopy;
    };
    // Filter 1: the wheel goes to position 1 and then to 4. Plane 2 holds the measurement and must
    // equal planes 0 and 3, and plane 4 holds the dark that plane 1 must equal. Filter 0 swaps the
    // roles: the measurement is in plane 0 and the dark in plane 1.
    const Case cases[] = {
        {1, {"FST,0,1", "FST,0,4"}, 2, 0, 3, 4, 1},
        {2, {"FST,0,2", "FST,0,4"}, 3, 0, 2, 4, 1},
        {0, {"FST,0,0", "FST,0,4"}, 0, 2, 3, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filterIndex);
        prepare(whiteScene(80.0), 11, 0, 1, c.filterIndex);
        mark();
        EXPECT_EQ(body->chkAutoExposure(1, c.filterIndex), 0);
        EXPECT_EQ(startingWith(transcript(), "FST,0,"), c.wheel);
        // Compares two raw planes element by element over VX_PLANE_SIZE values.
        auto same = [this](int32_t a, int32_t b) {
            return std::equal(body->rawPlane(a), body->rawPlane(a) + VX_PLANE_SIZE,
                              body->rawPlane(b));
        };
        EXPECT_TRUE(same(c.measured, c.copyA));
        EXPECT_TRUE(same(c.measured, c.copyB));
        EXPECT_TRUE(same(c.dark, c.darkCopy));
    }
}

// start alone leaves the body unconnected, so the search must refuse with VX_ERR_NOT_CONNECTED.
TEST_F(AutoExposureOnDevice, NotConnected) {
    start(whiteScene(40.0));
    EXPECT_EQ(body->chkAutoExposure(0, 0), VX_ERR_NOT_CONNECTED);
}

// The largest area the instrument takes, at each resolution: the search
// and the over-range check read within their images.
TEST_F(AutoExposureOnDevice, LargestAreaAtEachResolution) {
    for (int32_t resolution = 0; resolution < 3; ++resolution) {
        SCOPED_TRACE(resolution);
        prepare(whiteScene(40.0), 11);
        VXBodySettingStruct s = body->getBodySetting();
        // The area is widened to 0..999 after prepare, so each resolution is tried with the
        // largest area asked for.
        s.resolutionIndex = resolution;
        s.areaStartX = s.areaStartY = 0;
        s.areaEndX = s.areaEndY = 999;
        ASSERT_EQ(body->setBodySetting(s), 0);
        EXPECT_EQ(body->chkAutoExposure(0, 0), 0);
        EXPECT_TRUE(body->checkOverPixel(1, 1));
        EXPECT_EQ(body->makeFinderData(), 0);
    }
}

// Uniform white scenes from 0.3 to 30,000 units and one too bright for the
// first step, each measured from the same starting step.
// The search may end on any step, so the instrument's calibration covers
// every ND filter here.
TEST_F(AutoExposureOnDevice, SweepOverFourDecades) {
    // A kit written for this test alone, with calibration for ND positions 0 to 6. Its root
    // reaches the connection through calibrationRoot, which prepare reads.
    sim::test::TempKitFolder kit;
    sim::KitOptions o = sim::test::kitOptionsIn(kit);
    o.serial = static_cast<int32_t>(simusb::kDefaultSerial);
    o.tableFolder.clear();  // the shared kit's tables serve
    o.ndPositions = {0, 1, 2, 3, 4, 5, 6};
    const sim::KitReport report = sim::writeCalibrationKit(o);
    ASSERT_TRUE(report.ok) << report.error;
    calibrationRoot = kit.root();

    const double scenes[] = {0.3, 3.0, 30.0, 300.0, 3000.0, 30000.0, 1.0e6};
    const int32_t steps = 20;
    // k advances by kSanitizedStride, so a stride above 1 runs only some of the scenes.
    for (std::size_t k = 0; k < std::size(scenes); k += kSanitizedStride) {
        const double luminance = scenes[k];
        SCOPED_TRACE(luminance);
        // Every scene starts from step 10, near the middle of the 20-step table, so the search has
        // to move both up and down.
        prepare(whiteScene(luminance), 10);
        ASSERT_EQ(body->getBodySetting().exposureCount, steps);
        // doMeasure returns before the measurement ends. The test waits for a final message, stops
        // the body's threads, and drains the log before reading it.
        ASSERT_EQ(body->doMeasure(), 0);
        ASSERT_TRUE(log.waitUntil(
            [](const auto& m) {
                return std::any_of(m.begin(), m.end(),
                                   [](const auto& x) { return isFinal(x.wParam); });
            },
            kWait));
        body->stopAllThreads();
        ASSERT_TRUE(log.drain());
        const auto tried = parametersOf(log, BM_AE_INDEX);
        const auto done = parametersOf(log, BM_MEASURE_DONE);
        const auto failed = parametersOf(log, BM_MEASURE_ERROR);
        EXPECT_EQ(parametersOf(log, BM_AE_DONE).size(), 1u);
        const int32_t chosen = body->getExpoIndex();
        std::printf("scene %.1f: %zu passes, step %d, last tried %d\n", luminance, tried.size(),
                    chosen, tried.empty() ? -1 : tried.back());
        ASSERT_FALSE(tried.empty());
        // The number of steps tried may not exceed the 20 steps in the table.
        EXPECT_LE(static_cast<int32_t>(tried.size()), steps);
        // Only the 1.0e6 scene is above 1e5. It must fail as too bright with a single error
        // message and leave the index at 0.
        if (luminance > 1.0e5) {
            EXPECT_EQ(failed, (std::vector<int32_t>{kAeTooBright}));
            EXPECT_EQ(chosen, 0);
            continue;
        }
        ASSERT_EQ(done, (std::vector<int32_t>{0})) << (failed.empty() ? 0 : failed.front());
        const int32_t peak = peakOfLastPlanes();
        // The band check is skipped on the last step (19), where a dim scene may end below
        // kTarget.
        if (chosen != steps - 1) {
            EXPECT_GE(peak, autoexposure::kTarget);
            EXPECT_LE(peak, autoexposure::kSoftLimit);
        }
        // The luminance comes back from the step chosen.
        const sMesDataSet& d = *body->getXYZData();
        double sum = 0;
        int n = 0;
        // Averages Y over rows and columns 200 to 779 of the 980-wide plane, 580 x 580 = 336,400
        // pixels, skipping values at or below UNDER_LEVEL_MARK. More than 300,000 must remain, and
        // the mean must be within 1 % of the scene, so 30 must read 30 ± 0.3.
        for (int row = 200; row < 780; ++row)
            for (int col = 200; col < 780; ++col) {
                const float y = d.Y[static_cast<std::size_t>(row) * 980 + col];
                if (y <= UNDER_LEVEL_MARK) continue;
                sum += y;
                ++n;
            }
        ASSERT_GT(n, 300000);
        EXPECT_NEAR(sum / n, luminance, luminance * 0.01);
    }
}

}  // namespace
}  // namespace vx::test
