// What a host relies on, for the demo body and for the device body on the
// simulated instrument alike: connecting, the settings round trip, one final
// message per measurement whatever the moment of a cancel, the finder
// starting, stopping and surviving a settings change, and many cycles of
// all of it without a hang or a lost final message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "body/body_messages.h"
#include "device/device_fixture.h"

namespace vx::test {
namespace {

constexpr auto kWait = std::chrono::seconds(60);
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kCycles = 25;  // the sanitizers are an order of magnitude slower
#else
constexpr int kCycles = 200;
#endif

enum class Kind { Demo, Device };

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::Demo ? "Demo" : "Device";
}

bool isFinal(int32_t code) {
    return code == BM_MEASURE_DONE || code == BM_MEASURE_ERROR || code == BM_MEASURE_CANCELLED;
}

int countOf(const std::vector<vxtest::LoggedMessage>& log, bool (*pred)(int32_t)) {
    int n = 0;
    for (const auto& m : log) n += pred(m.wParam) ? 1 : 0;
    return n;
}

class Conformance : public ::testing::TestWithParam<Kind> {
protected:
    static void SetUpTestSuite() { ::setenv("VX_DEMO_TIME_SCALE", "0.01", 1); }

    void SetUp() override {
        const std::string& kit = sharedKitRoot();
        if (GetParam() == Kind::Demo) {
            body = std::make_unique<CVXDemo>();
        } else {
            body = makeDeviceBody(quietSettings());
            ASSERT_TRUE(body);
        }
        ASSERT_EQ(body->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial), kit), 0);
        VXBodySettingStruct s = vxtest::withWindow(body->getBodySetting(), log);
        s.autoExposure = 0;
        s.resolutionIndex = 0;
        s.calcRect = VXRect{0, 0, 489, 489};
        ASSERT_EQ(body->setBodySetting(s), 0);  // takes the dark frames
    }
    void TearDown() override {
        if (body) body->stopAllThreads();
    }

    // Waits until the log holds n final messages; then no other follows
    // once the threads have ended.
    bool waitForFinals(int n) {
        return log.waitUntil([n](const auto& m) { return countOf(m, isFinal) >= n; }, kWait);
    }

    vxtest::MessageLog log;
    std::unique_ptr<CVXBody> body;
};

TEST_P(Conformance, ConnectAndSettingsRoundTrip) {
    EXPECT_EQ(body->getBodySetting().serialNo, simusb::kDefaultSerial);
    VXBodySettingStruct s = body->getBodySetting();
    s.averagingIndex = 2;
    s.exposureIndex = 12;
    s.areaStartX = 5;
    s.areaEndX = 900;
    s.serialNo = 77;  // the body's own value comes back
    s.exposureCount = 3;
    ASSERT_EQ(body->setBodySetting(s), 0);
    const VXBodySettingStruct back = body->getBodySetting();
    EXPECT_EQ(back.averagingIndex, 2);
    EXPECT_EQ(back.exposureIndex, 12);
    EXPECT_EQ(back.shutterSpeed, 31250);
    EXPECT_EQ(back.ndFilter, 0);
    EXPECT_EQ(back.areaStartX, 5);
    EXPECT_EQ(back.areaEndX, 900);
    EXPECT_EQ(back.serialNo, simusb::kDefaultSerial);
    EXPECT_EQ(back.exposureCount, 20);
}

TEST_P(Conformance, MeasurementEndsWithOneFinalMessageAndAResult) {
    ASSERT_EQ(body->doMeasure(), 0);
    ASSERT_TRUE(waitForFinals(1));
    body->stopAllThreads();
    const auto messages = log.messages();
    EXPECT_EQ(countOf(messages, isFinal), 1);
    EXPECT_EQ(messages.back().wParam, BM_MEASURE_DONE);
    EXPECT_EQ(body->getXYZData()->sizeX, 490);
    EXPECT_GT(body->getXYZData()->Y[245 * 490 + 245], 0.0f);
}

TEST_P(Conformance, FinderStartsStopsAndSurvivesASettingsChange) {
    ASSERT_EQ(body->doFinder(0), 0);
    ASSERT_TRUE(log.waitFor(BM_FINDER_FRAME, 2, kWait));
    VXBodySettingStruct s = body->getBodySetting();
    s.averagingIndex = 1;
    ASSERT_EQ(body->setBodySetting(s), 0);
    EXPECT_EQ(body->isRunnningFinderThread(), 1);
    const auto frames = countOf(log.messages(), [](int32_t c) { return c == BM_FINDER_FRAME; });
    ASSERT_TRUE(log.waitUntil(
        [frames](const auto& m) {
            return countOf(m, [](int32_t c) { return c == BM_FINDER_FRAME; }) >= frames + 2;
        },
        kWait));
    EXPECT_EQ(body->endVXThread(), 0);
    EXPECT_EQ(body->isRunnningFinderThread(), 0);
    // Both bodies stop their finder around the change (one end more).
    const int ends = 2;
    auto endCount = [](const auto& m) {
        return countOf(m, [](int32_t c) { return c == BM_FINDER_END; });
    };
    // The last end is posted; it arrives after endVXThread has returned.
    EXPECT_TRUE(log.waitUntil([&](const auto& m) { return endCount(m) >= ends; }, kWait));
    EXPECT_EQ(endCount(log.messages()), ends);
    EXPECT_EQ(countOf(log.messages(), [](int32_t c) { return c == BM_FINDER_ERROR; }), 0);
}

TEST_P(Conformance, MeasureCancelAndFinderCycles) {
    std::mt19937 random(12);
    // Where a cancel comes: 0 none, 1 at once, 2 at message 22, 3..7 at
    // filter message 0..4.
    std::uniform_int_distribution<int> point(0, 7);
    std::atomic<int32_t> cancelAt{-1};
    log.setHook([this, &cancelAt](const vxtest::LoggedMessage& m) {
        if (m.wParam == cancelAt.load()) body->setUserCancel();
    });
    int expectedFinals = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        const int p = point(random);
        cancelAt.store(p == 2 ? BM_MEASURE_BEGIN : p >= 3 ? p - 3 : -1);
        ASSERT_EQ(body->doMeasure(), 0);
        if (p == 1) body->setUserCancel();
        ++expectedFinals;
        ASSERT_TRUE(waitForFinals(expectedFinals));
        cancelAt.store(-1);
        if (cycle % 4 == 0) {
            // The finder between two measurements.
            const int frames =
                countOf(log.messages(), [](int32_t c) { return c == BM_FINDER_FRAME; });
            ASSERT_EQ(body->doFinder(0), 0);
            ASSERT_TRUE(log.waitUntil(
                [frames](const auto& m) {
                    return countOf(m, [](int32_t c) { return c == BM_FINDER_FRAME; }) > frames;
                },
                kWait));
            ASSERT_EQ(body->endVXThread(), 0);
        }
    }
    body->stopAllThreads();
    const auto messages = log.messages();
    EXPECT_EQ(countOf(messages, isFinal), expectedFinals);
    // Nothing failed: each measurement ended done or cancelled.
    EXPECT_EQ(countOf(messages, [](int32_t c) { return c == BM_MEASURE_ERROR; }), 0);
}

INSTANTIATE_TEST_SUITE_P(Bodies, Conformance, ::testing::Values(Kind::Demo, Kind::Device),
                         kindName);

}  // namespace
}  // namespace vx::test
