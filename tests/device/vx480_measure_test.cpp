// The device body measures on the simulated instrument: one filter plane,
// the finder frame, and whole measurements through the threads, with the
// link failing at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "device/device_fixture.h"
#include "xyz/xyz_marks.h"

namespace vx::test {
namespace {

using Lines = std::vector<std::string>;
// Upper bound for every wait on the message log below; a wait that reaches it returns false, so
// the check fails rather than the test hanging.
constexpr auto kWait = std::chrono::seconds(60);
// Fill value planted in a plane before a measurement; a point still holding it afterwards was not
// written by the image read.
constexpr int32_t kSentinel = 0x5A5A5A5A;

// The three codes that end a measurement; finals() and the waits in measure() and the fault-switch
// test key on exactly these.
bool isFinal(int32_t code) {
    return code == BM_MEASURE_DONE || code == BM_MEASURE_ERROR || code == BM_MEASURE_CANCELLED;
}

// The final messages of the measurements in the log.
std::vector<vxtest::LoggedMessage> finals(const vxtest::MessageLog& log) {
    // Keeps the final messages in log order, so a test can both count them and read the first
    // one's code and status.
    std::vector<vxtest::LoggedMessage> out;
    for (const auto& m : log.messages())
        if (isFinal(m.wParam)) out.push_back(m);
    return out;
}

// How long endVXThread takes.
std::chrono::milliseconds timedStop(CVXBody& body) {
    // Steady clock, so a change of the wall clock during the stop cannot distort the measured
    // duration.
    const auto start = std::chrono::steady_clock::now();
    body.endVXThread();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// The status polls collapsed to one line, so that a transcript does not
// depend on how long the exposure took.
Lines withOnePoll(const Lines& sent) {
    // A "GMS" is kept only when the line kept before it is not also "GMS": {"MES,0", "GMS", "GMS",
    // "GMS"} becomes {"MES,0", "GMS"}; repeats of any other command stay.
    Lines out;
    for (const std::string& line : sent)
        if (line != "GMS" || out.empty() || out.back() != "GMS") out.push_back(line);
    return out;
}

// Each test starts connected, with exposure applied and averaging index 1; an ASSERT failure in
// SetUp ends the test before its body runs.
class DeviceMeasure : public DeviceBody {
protected:
    void SetUp() override {
        DeviceBody::SetUp();
        // The body is connected before the settings are sent, the same order every fixture here
        // uses.
        connect();
        VXBodySettingStruct s = quickSettings();
        s.applyExposure = 1;  // the store's exposure step is the record's
        s.averagingIndex = 1;
        ASSERT_EQ(body->setBodySetting(s), 0);
    }
    // Covers the whole plane of one filter with the sentinel, so the checks can tell whether
    // doOneFilterMeasure wrote into it.
    void fillPlane(int32_t filter) {
        std::fill_n(body->rawPlane(filter), VX_PLANE_SIZE, kSentinel);
    }
};

// Filters 0 and 1 take the Y shutter and gain, filters 2 to 4 the X/Z ones; filters 1 and 4 both
// move the wheel with "FST,0,4", so the filter index and not the wheel position picks the
// exposure.
TEST_F(DeviceMeasure, OneFilterSequence) {
    const CTableStore& store = *body->tableStore;
    struct Case {
        int32_t filter;
        const char* wheel;
        bool yColumns;
    };
    const Case cases[] = {{0, "FST,0,0", true},
                          {1, "FST,0,4", true},
                          {2, "FST,0,1", false},
                          {3, "FST,0,2", false},
                          {4, "FST,0,4", false}};
    for (const Case& c : cases) {
        char shutter[32], gain[16];
        // Shutter as seven zero-padded digits and gain as at least one digit, matching the text
        // the body sends.
        std::snprintf(shutter, sizeof shutter, "SSS,%07d",
                      c.yColumns ? store.getShutterY() : store.getShutterXZ());
        std::snprintf(gain, sizeof gain, "SAG,%01d",
                      c.yColumns ? store.getGainY() : store.getGainXZ());
        fillPlane(c.filter);
        // Counter taken before the call, so the check below counts exactly one image read for this
        // filter.
        const auto reads = simusb::counters().imageReads;
        // Marks the start of the transcript compared below, so it holds only this filter's
        // commands.
        mark();
        ASSERT_EQ(body->doOneFilterMeasure(c.filter, 1), 0) << c.filter;
        EXPECT_EQ(withOnePoll(transcript()), (Lines{c.wheel, shutter, gain, "MES,0", "GMS"}))
            << c.filter;
        EXPECT_EQ(simusb::counters().imageReads - reads, 1) << c.filter;
        // A read filter leaves progress at 2 * filter + 3: filter 0 gives 3, filter 4 gives 11.
        EXPECT_EQ(body->measureProgress.load(), 2 * c.filter + 3) << c.filter;
        // One point near the plane's middle, row 500 and column 500, must have been overwritten by
        // the read.
        EXPECT_NE(body->rawPlane(c.filter)[500 * VX_SENSOR_COLUMNS + 500], kSentinel) << c.filter;
    }
}

// With the read flag 0 no image is fetched; progress for filter 3 is 8, one below the 9 a read
// gives, and both ends of the plane keep the sentinel.
TEST_F(DeviceMeasure, WithoutReadingThePlaneStays) {
    fillPlane(3);
    const auto reads = simusb::counters().imageReads;
    ASSERT_EQ(body->doOneFilterMeasure(3, 0), 0);
    EXPECT_EQ(simusb::counters().imageReads, reads);
    EXPECT_EQ(body->measureProgress.load(), 8);
    EXPECT_EQ(body->rawPlane(3)[0], kSentinel);
    EXPECT_EQ(body->rawPlane(3)[VX_PLANE_SIZE - 1], kSentinel);
}

TEST_F(DeviceMeasure, CancelWhilePollingStopsTheExposure) {
    // The cancel flag is set before the call; the body sees it at the first status poll, sends
    // "MES,1" and returns 0 without reading the plane.
    body->userCancel.store(1);
    fillPlane(0);
    mark();
    EXPECT_EQ(body->doOneFilterMeasure(0, 1), 0);
    EXPECT_EQ(body->isUserCancel(), 1);  // the caller must look at the flag
    // No withOnePoll here: exactly one "GMS" shows that the cancel was acted on at the first poll.
    EXPECT_EQ(transcript(), (Lines{"FST,0,0", "SSS,0015625", "SAG,0", "MES,0", "GMS", "MES,1"}));
    EXPECT_EQ(body->rawPlane(0)[0], kSentinel);
}

// A failing link call gives its own code plus a per-command offset: MES failing with -1 gives -1 -
// 40000, GetMesDataLong with -2 gives -2 - 41000; instrument status codes come back unchanged, and
// a positive or refused status from FST, MES, SSS or SAG lets the measurement finish.
TEST_F(DeviceMeasure, FailuresOfOneFilter) {
    struct Case {
        const char* faults;
        int32_t expected;
        bool planeRead;
        int32_t progress;  // -1: not checked
    };
    const Case cases[] = {
        {"GMS:status=5", 5, false, 4},         // the instrument's error code
        {"MES:fail@1", -1 - 40000, false, 0},  // start lost: progress back to 0
        {"MES:status=3@1", 0, true, 5},        // a refused start that is not a failure
        {"GetMesDataLong:fail=-2", -2 - 41000, false, 5},
        {"SSS:status=9;SAG:status=9", 0, true, 5},  // refused exposure values do not stop it
        {"FST:status=6@1", 0, true, 5},             // a positive move result goes on
        {"FST:fail=-2", -2 - 33000, false, -1},
        {"GMS:unplug@1", simusb::kStatusUnplugged, false, 4},
        {"GMS:nocr", -1, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // Each case restarts and reconnects before arming its faults, so it does not begin on the
        // previous case's body.
        start(quietSettings());
        connect();
        faults(c.faults);
        fillPlane(1);
        // A negative start value, so the expected progress shows whether the call wrote it: 5 is
        // the full run for filter 1, 4 means it stopped at the status poll, 0 means it was reset
        // when the start was lost.
        body->measureProgress.store(-5);
        EXPECT_EQ(body->doOneFilterMeasure(1, 1), c.expected);
        EXPECT_EQ(body->rawPlane(1)[0] != kSentinel, c.planeRead);
        // The FST failure case has progress -1 and is not checked.
        if (c.progress >= 0) {
            EXPECT_EQ(body->measureProgress.load(), c.progress);
        }
    }
}

TEST_F(DeviceMeasure, AnInstrumentThatStaysBusyIsGivenUp) {
    // With a busy margin of 100 ms the body gives up on a permanently busy instrument within the
    // 10 s checked below.
    body->busyMarginMs.store(100);
    faults("GMS:busy");
    mark();
    const auto took = std::chrono::steady_clock::now();
    EXPECT_EQ(body->doOneFilterMeasure(0, 1), VX_ERR_STAYED_BUSY);
    EXPECT_LT(std::chrono::steady_clock::now() - took, std::chrono::seconds(10));
    const Lines sent = transcript();
    ASSERT_FALSE(sent.empty());
    // Giving up still stops the exposure: the last command sent is "MES,1".
    EXPECT_EQ(sent.back(), "MES,1");
    // The simulated exchange paces the polls: about one a millisecond, not
    // a spinning core.
    EXPECT_LT(std::count(sent.begin(), sent.end(), "GMS"), 1000);
}

// The finder path is three calls: mesFinder sends "MVF", getVXStatus polls "GMS", and
// getFinderData reads the frame, here checked at point 250 * 500 + 250 against the planted -7.
TEST_F(DeviceMeasure, FinderCapture) {
    mark();
    EXPECT_EQ(body->mesFinder(), 0);
    EXPECT_EQ(body->getVXStatus(), 0);
    std::fill_n(body->rawFinderFrame.get(), VX_FINDER_FRAME_VALUES, int16_t{-7});
    EXPECT_EQ(body->getFinderData(), 0);
    EXPECT_EQ(transcript(), (Lines{"MVF", "GMS"}));
    EXPECT_NE(body->rawFinderFrame.get()[250 * 500 + 250], -7);

    struct Case {
        const char* faults;
        int32_t capture, read;
    };
    // Each case checks the start result and the read result separately, so a failing read does not
    // show up as a failing start.
    const Case cases[] = {
        {"MVF:status=3", 0, 0},  // the instrument's code is not a failure of the start
        {"MVF:fail", -1 - 43000, 0},
        {"GetMesDataShort:fail=-2", 0, -2 - 41000},
    };
    for (const Case& c : cases) {
        faults(c.faults);
        EXPECT_EQ(body->mesFinder(), c.capture) << c.faults;
        EXPECT_EQ(body->getFinderData(), c.read) << c.faults;
    }
}

// getVXStatus returns 1 while the instrument is busy; the loop polls until another value comes
// back or 20 s pass, and with a 50 ms margin that value must be VX_ERR_STAYED_BUSY.
TEST_F(DeviceMeasure, FinderStatusPollsAreBounded) {
    body->busyMarginMs.store(50);
    faults("GMS:busy");
    ASSERT_EQ(body->mesFinder(), 0);
    int32_t r = 1;
    const auto took = std::chrono::steady_clock::now();
    while ((r = body->getVXStatus()) == 1 &&
           std::chrono::steady_clock::now() - took < std::chrono::seconds(20)) {
    }
    EXPECT_EQ(r, VX_ERR_STAYED_BUSY);
}

// ---- whole measurements ----------------------------------------------------

class DeviceMeasurement : public DeviceBody {
protected:
    // Grid side by resolution index: 1 gives 980, 2 gives 196, any other 490; calcRect then spans
    // the whole grid, from 0 to side - 1 on both axes.
    void prepare(const simusb::Settings& sim, int32_t averagingIndex = 0,
                 int32_t resolutionIndex = 1) {
        start(sim);
        connect();
        VXBodySettingStruct s = quickSettings();
        s.applyExposure = 1;
        s.averagingIndex = averagingIndex;
        s.resolutionIndex = resolutionIndex;
        const int32_t side = resolutionIndex == 1 ? 980 : resolutionIndex == 2 ? 196 : 490;
        s.calcRect = VXRect{0, 0, side - 1, side - 1};
        ASSERT_EQ(body->setBodySetting(s), 0);
    }
    // Runs one measurement to its final message.
    std::vector<vxtest::LoggedMessage> measure() {
        // Cleared first, so finals() and the returned messages belong to this measurement alone.
        log.clear();
        EXPECT_EQ(body->doMeasure(), 0);
        EXPECT_TRUE(log.waitUntil(
            [](const auto& m) {
                return std::any_of(m.begin(), m.end(),
                                   [](const auto& x) { return isFinal(x.wParam); });
            },
            kWait));
        // No second final message follows: the threads end first.
        body->stopAllThreads();
        // Returned only after the threads are stopped, so the copy cannot miss a late message.
        return log.messages();
    }
};

TEST_F(DeviceMeasurement, MessagesOfAMeasurement) {
    prepare(quietSettings());
    const auto messages = measure();
    std::vector<int32_t> codes;
    for (const auto& m : messages) codes.push_back(m.wParam);
    // After BM_MEASURE_BEGIN one message per filter carries codes 0 to 4 in wParam, then
    // BM_MEASURE_DONE.
    EXPECT_EQ(codes, (std::vector<int32_t>{BM_MEASURE_BEGIN, 0, 1, 2, 3, 4, BM_MEASURE_DONE}));
}

struct SceneCase {
    const char* name;
    simusb::SceneKind scene;
    double x, y, z;  // uniform
};

TEST_F(DeviceMeasurement, UniformSceneComesBack) {
    // Noise on, averaging over 4 frames.
    simusb::Settings sim = quietSettings();
    sim.noise = true;
    sim.sceneX = 47.5;
    sim.sceneY = 50.0;
    sim.sceneZ = 54.4;
    // Averaging index 1 with the simulator's noise on, so the means below show whether averaging
    // keeps them within 1 %.
    prepare(sim, 1);
    const auto messages = measure();
    ASSERT_EQ(finals(log).size(), 1u);
    ASSERT_EQ(finals(log).front().wParam, BM_MEASURE_DONE);
    const sMesDataSet& d = *body->getXYZData();
    ASSERT_EQ(d.sizeX, 980);
    // Means over the centre, away from the edges of the sensor.
    double sum[3] = {0, 0, 0};
    int n = 0;
    // The centre window is 780 x 780 = 608,400 points; requiring more than 500,000 lets roughly 18
    // % of them be under-level marks.
    for (int row = 100; row < 880; ++row)
        for (int col = 100; col < 880; ++col) {
            const std::size_t k = static_cast<std::size_t>(row) * 980 + col;
            if (d.Y[k] <= UNDER_LEVEL_MARK) continue;
            sum[0] += d.X[k];
            sum[1] += d.Y[k];
            sum[2] += d.Z[k];
            ++n;
        }
    ASSERT_GT(n, 500000);
    // A 1 % tolerance on each channel: X of 47.5 must average between 47.025 and 47.975.
    EXPECT_NEAR(sum[0] / n, sim.sceneX, sim.sceneX * 0.01);
    EXPECT_NEAR(sum[1] / n, sim.sceneY, sim.sceneY * 0.01);
    EXPECT_NEAR(sum[2] / n, sim.sceneZ, sim.sceneZ * 0.01);
}

TEST_F(DeviceMeasurement, ChartPatchesComeBackAndSaturatedOnesAreMarked) {
    // At scale 3 the white patches saturate; the others stay within range.
    simusb::Settings sim = quietSettings();
    sim.noise = true;
    sim.scene = simusb::SceneKind::Chart;
    sim.chartScale = 3.0;
    prepare(sim, 1);
    measure();
    ASSERT_EQ(finals(log).size(), 1u);
    ASSERT_EQ(finals(log).front().wParam, BM_MEASURE_DONE);
    const sMesDataSet& d = *body->getXYZData();
    ASSERT_EQ(d.sizeX, 980);
    // Patch (u, v) of the 6 x 4 chart: 150 x 225 grid points from (40, 40),
    // 6 points of gap on each side; the means are taken 20 points inside.
    const double w = 150.0, h = 225.0;
    // Reference X, Y and Z of each patch at scale 1, listed with u running fastest; the expected
    // mean is the reference times chartScale.
    const double patches[24][3] = {
        {11.5, 10.0, 6.9},  {39.6, 35.6, 25.9}, {17.4, 19.2, 33.6}, {10.9, 13.4, 7.0},
        {25.6, 24.0, 43.6}, {30.3, 42.1, 45.3}, {39.1, 30.6, 5.6},  {13.6, 11.7, 37.4},
        {29.3, 19.2, 13.4}, {8.3, 6.3, 14.0},   {35.0, 44.2, 11.2}, {49.3, 43.3, 7.9},
        {7.7, 6.1, 28.4},   {14.3, 23.4, 9.3},  {21.7, 12.8, 5.2},  {57.4, 59.1, 10.1},
        {30.9, 19.9, 30.6}, {13.9, 19.7, 38.7}, {85.5, 89.8, 96.3}, {56.1, 59.1, 64.1},
        {34.6, 36.2, 39.4}, {18.1, 19.0, 20.7}, {8.5, 8.9, 9.8},    {3.0, 3.1, 3.4},
    };
    int saturatedPatches = 0;
    for (int p = 0; p < 24; ++p) {
        const int u = p % 6, v = p / 6;
        const int c0 = static_cast<int>(40 + u * w + 20),
                  c1 = static_cast<int>(40 + (u + 1) * w - 20);
        const int r0 = static_cast<int>(40 + v * h + 20),
                  r1 = static_cast<int>(40 + (v + 1) * h - 20);
        double sum[3] = {0, 0, 0};
        int n = 0, marked = 0;
        for (int row = r0; row < r1; ++row)
            for (int col = c0; col < c1; ++col) {
                const std::size_t k = static_cast<std::size_t>(row) * 980 + col;
                // An over-level Y must come with over-level X and Z at the same point; such points
                // are counted apart and left out of the means.
                if (d.Y[k] == OVER_LEVEL_MARK) {
                    ++marked;
                    EXPECT_EQ(d.X[k], OVER_LEVEL_MARK);
                    EXPECT_EQ(d.Z[k], OVER_LEVEL_MARK);
                    continue;
                }
                if (d.Y[k] <= UNDER_LEVEL_MARK) continue;
                sum[0] += d.X[k];
                sum[1] += d.Y[k];
                sum[2] += d.Z[k];
                ++n;
            }
        const double area = static_cast<double>(r1 - r0) * (c1 - c0);
        // A patch with more than 90 % of its points marked counts as saturated and its means are
        // not checked.
        if (marked > area * 0.9) {
            ++saturatedPatches;
            continue;
        }
        ASSERT_GT(n, area * 0.9) << "patch " << p;
        for (int ch = 0; ch < 3; ++ch) {
            const double want = patches[p][ch] * sim.chartScale;
            // 1 % plus 0.05 absolute, so dark patches keep a usable margin: patch 23 with Y 3.1 at
            // scale 3 expects 9.3 within 0.143.
            EXPECT_NEAR(sum[ch] / n, want, want * 0.01 + 0.05)
                << "patch " << p << " channel " << ch;
        }
    }
    // At scale 3 some patches must saturate, but not all 24.
    EXPECT_GE(saturatedPatches, 1);
    EXPECT_LT(saturatedPatches, 24);
}

TEST_F(DeviceMeasurement, NotConnectedStartsNothing) {
    start(quietSettings());
    EXPECT_EQ(body->doMeasure(), VX_ERR_NOT_CONNECTED);
    // A refused start leaves no setup thread behind.
    EXPECT_EQ(body->setupThread.load(), nullptr);
}

TEST_F(DeviceMeasurement, TemperatureFailureStartsNothing) {
    prepare(quietSettings());
    faults("GetTempData:fail");
    log.clear();
    // The temperature read runs before any thread starts: its failure returns -1 - 38000 and posts
    // no message at all.
    EXPECT_EQ(body->doMeasure(), -1 - 38000);
    EXPECT_EQ(body->setupThread.load(), nullptr);
    EXPECT_TRUE(log.messages().empty());
}

// Every fault of the link during a measurement ends it with one final
// message that carries a status.
TEST_F(DeviceMeasurement, EveryLinkFaultEndsWithOneFinalMessage) {
    // A code or status of 0 in the table is not checked; any case ending in BM_MEASURE_ERROR must
    // still carry a nonzero status.
    struct Case {
        const char* faults;
        int32_t code;
        int32_t status;  // checked when not 0
    };
    const Case cases[] = {
        {"GMS:status=5@2", BM_MEASURE_ERROR, 5},  // the instrument's error code
        {"GMS:unplug@3", BM_MEASURE_ERROR, simusb::kStatusUnplugged},
        {"GMS:timeout@2", BM_MEASURE_ERROR, simusb::kStatusTimeout},
        {"GMS:nocr@2", BM_MEASURE_ERROR, -1},
        {"GMS:fail@2", BM_MEASURE_ERROR, -1},
        {"GMS:busy", BM_MEASURE_ERROR, VX_ERR_STAYED_BUSY},
        {"MES:fail@3", BM_MEASURE_ERROR, -1 - 40000},
        {"FST:fail", BM_MEASURE_ERROR, -1 - 33000},
        {"GetMesDataLong:fail@4", BM_MEASURE_ERROR, -1 - 41000},
        {"GetMesDataLong:timeout@2", BM_MEASURE_ERROR, simusb::kStatusTimeout - 41000},
        {"GetMesDataLong:unplug@5", BM_MEASURE_ERROR, 0},
        {"SetStrCommand:unplug@8", BM_MEASURE_ERROR, 0},
        {"GetStrCommand:fail@6", BM_MEASURE_ERROR, 0},
        {"SSS:status=7;SAG:fail", BM_MEASURE_DONE, 0},  // exposure values refused: goes on
        // Garbage reads as status 0: done, or the read refused while the
        // instrument is still busy.
        {"GMS:garbage", 0, 0},
        {"GMS:leadcr", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        prepare(quietSettings());
        // 200 ms of busy margin, so the case with a permanently busy instrument ends well within
        // the wait.
        body->busyMarginMs.store(200);
        faults(c.faults);
        measure();
        const auto f = finals(log);
        ASSERT_EQ(f.size(), 1u);
        if (c.code != 0) {
            EXPECT_EQ(f.front().wParam, c.code);
        }
        if (c.status != 0) {
            EXPECT_EQ(f.front().lParam, c.status);
        }
        if (c.code == BM_MEASURE_ERROR) {
            EXPECT_NE(f.front().lParam, 0);
        }
    }
}

TEST_F(DeviceMeasurement, CancelWhilePollingEndsWithOneCancelMessage) {
    simusb::Settings sim = quietSettings();
    // Real-time pacing keeps the exposure running long enough for the cancel, set from the hook,
    // to arrive while the body is polling.
    sim.timeScale = 1.0;  // 15.6 ms exposures at averaging 1
    prepare(sim);
    log.setHook([this](const vxtest::LoggedMessage& m) {
        // wParam 2 is the progress message of the third filter; the cancel lands while that filter
        // is measured.
        if (m.wParam == 2) body->setUserCancel();
    });
    measure();
    const auto f = finals(log);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f.front().wParam, BM_MEASURE_CANCELLED);
    // All commands the simulator received, not only those after a mark, must include the "MES,1"
    // that stops the exposure.
    const Lines sent = simusb::receivedCommands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "MES,1"), sent.end());
}

TEST_F(DeviceMeasurement, FinderRunsAndStopsOnTheInstrument) {
    start(quietSettings());
    connect();
    VXBodySettingStruct s = quickSettings();
    s.applyExposure = 1;  // the finder needs the dark frames
    ASSERT_EQ(body->setBodySetting(s), 0);
    log.clear();
    ASSERT_EQ(body->doFinder(0), 0);
    // Three frames are awaited, and each frame message must carry status 0 in lParam.
    ASSERT_TRUE(log.waitFor(BM_FINDER_FRAME, 3, kWait));
    for (const auto& m : log.messages()) {
        if (m.wParam == BM_FINDER_FRAME) {
            EXPECT_EQ(m.lParam, 0);
        }
    }

    // A settings change while the finder runs stops it around the transfer.
    mark();
    VXBodySettingStruct changed = body->getBodySetting();
    changed.averagingIndex = 2;
    ASSERT_EQ(body->setBodySetting(changed), 0);
    EXPECT_TRUE(log.waitFor(BM_FINDER_END, 1, kWait));
    // The settings change ends the finder once, yet its thread keeps running until endVXThread,
    // which posts a second BM_FINDER_END; a further call then has no finder to end.
    EXPECT_EQ(body->isRunnningFinderThread(), 1);
    EXPECT_EQ(body->endVXThread(), 0);
    EXPECT_TRUE(log.waitFor(BM_FINDER_END, 2, kWait));
    EXPECT_EQ(body->isRunnningFinderThread(), 0);
    EXPECT_EQ(body->endVXThread(), VX_ERR_NO_FINDER);
}

TEST_F(DeviceMeasurement, FinderLinkFaultsEndTheFinder) {
    const char* cases[] = {"GMS:status=4@3", "GMS:unplug@3", "MVF:fail@2", "GMS:busy"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        start(quietSettings());
        connect();
        VXBodySettingStruct s = quickSettings();
        s.applyExposure = 1;
        ASSERT_EQ(body->setBodySetting(s), 0);
        body->busyMarginMs.store(100);
        log.clear();
        faults(c);
        ASSERT_EQ(body->doFinder(0), 0);
        EXPECT_TRUE(log.waitFor(BM_FINDER_ERROR, 1, kWait));
        // Called even after the error message, so the thread is ended whatever state the fault
        // left it in.
        body->endVXThread();
        EXPECT_EQ(body->isRunnningFinderThread(), 0);
    }
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// Every fault switch of the simulated library on the way from connecting to
// the finder: each step gives a status, a measurement one final message, a
// finder its end, and nothing hangs.
TEST_F(DeviceBody, EveryFaultSwitchFromConnectToFinder) {
    const char* cases[] = {
        "GetUSBHandle:fail",
        "SetStrCommand:fail@3",
        "GetStrCommand:timeout@4",
        "GetStrCommand:fail@30",
        "SetStrCommand:unplug@40",
        "ClearInterrupt:stuck",
        "GetTempData:timeout",
        "GetMesDataLong:fail@3",
        "GetMesDataLong:timeout@1",
        "GetMesDataShort:fail@5",
        "GetMesDataShort:unplug@25",
        "gci:garbage",
        "gci:nocr",
        "gci:leadcr",
        "gci:serial=1",
        "FIN:status=9",
        "FST:timeout",
        "SSS:status=4@3",
        "SAG:fail@2",
        "SAT:status=7",
        "SEA:garbage",
        "MES:timeout@2",
        "MES:status=5",
        "MVF:fail@3",
        "MVF:status=2",
        "GMS:busy@30+",
        "GMS:status=9@25",
        "GMS:nocr@10",
        "GMS:unplug@60",
        "GVN:fail",
    };
    // Every kSanitizedStride-th case runs; a stride of 1 runs them all.
    for (std::size_t k = 0; k < std::size(cases); k += kSanitizedStride) {
        const char* c = cases[k];
        SCOPED_TRACE(c);
        start(quietSettings());
        body->busyMarginMs.store(100);
        faults(c);
        const int32_t connected =
            body->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial), sharedKitRoot());
        // A failed connect must report a negative status, and the rest of the case is skipped.
        if (connected != 0) {
            EXPECT_LT(connected, 0);
            continue;
        }
        VXBodySettingStruct s = quickSettings();
        s.applyExposure = 1;
        // The settings result is kept: the finder is tried only after settings were accepted.
        const int32_t set = body->setBodySetting(s);
        log.clear();
        // A measurement may refuse to start under a fault; only a started one is awaited and must
        // end with exactly one final message.
        if (body->doMeasure() == 0) {
            ASSERT_TRUE(log.waitUntil(
                [](const auto& m) {
                    return std::any_of(m.begin(), m.end(),
                                       [](const auto& x) { return isFinal(x.wParam); });
                },
                kWait));
            body->stopAllThreads();
            EXPECT_EQ(finals(log).size(), 1u);
        }
        if (set == 0 && body->doFinder(0) == 0) {
            // The finder must produce either a first frame or an error before it is stopped and
            // checked.
            ASSERT_TRUE(log.waitUntil(
                [](const auto& m) {
                    return std::any_of(m.begin(), m.end(), [](const auto& x) {
                        return x.wParam == BM_FINDER_FRAME || x.wParam == BM_FINDER_ERROR;
                    });
                },
                kWait));
            body->endVXThread();
            EXPECT_EQ(body->isRunnningFinderThread(), 0);
        }
    }
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// A finder that waits on a busy instrument stops at once when asked, not
// when the instrument is given up.
TEST_F(DeviceBody, FinderStopsWhileTheInstrumentIsBusy) {
    connect();
    VXBodySettingStruct s = quickSettings();
    s.applyExposure = 1;
    ASSERT_EQ(body->setBodySetting(s), 0);
    // A 3 s busy margin keeps the body from giving up during the stop, so the timing below
    // measures the stop request alone.
    body->busyMarginMs.store(3000);
    faults("GMS:busy");
    log.clear();
    ASSERT_EQ(body->doFinder(0), 0);
    // Until the finder polls the busy instrument.
    const auto limit = std::chrono::steady_clock::now() + kWait;
    // Two "GMS" as the last two commands received show the finder is in its polling loop.
    auto polling = [] {
        const auto sent = simusb::receivedCommands();
        return sent.size() >= 2 && sent[sent.size() - 1] == "GMS" && sent[sent.size() - 2] == "GMS";
    };
    while (!polling() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(polling());
    const auto took = timedStop(*body);
    // Stopping must take under 1.5 s, half the busy margin, so it cannot have come from giving up
    // on the instrument.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_TRUE(log.waitFor(BM_FINDER_END, 1, kWait));
    EXPECT_EQ(body->isRunnningFinderThread(), 0);
}

}  // namespace
}  // namespace vx::test
