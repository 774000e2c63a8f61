// A refused settings record changes nothing; status polls of an instrument
// that stays busy end on cancel or after their bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "body/body_messages.h"
#include "body/scripted_body.h"
#include "body/table_store.h"
#include "support/message_log.h"
#include "support/returns_in_time.h"

using vxtest::LoggedMessage;
using vxtest::MessageLog;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

// Counts the dark-frame captures a settings record starts.
class CountingBody : public CVXBody {
public:
    ~CountingBody() override { stopAllThreads(); }
    // The override counts dark-frame captures and reports success without capturing anything, so a
    // test can tell whether a settings record started a capture.
    bool InitalizeDarkCount(VXBodySettingStruct&) override {
        ++darkCaptures;
        return true;
    }
    int darkCaptures = 0;
};

// This snapshot holds the store fields and the per-step text and Y gain of its exposure table. The
// defaulted operator== compares all of them, which detects a refused record that still reloaded
// the table.
struct StoreView {
    int32_t syncMode;
    float syncFrequency;
    int32_t exposureIndex;
    int32_t averagingCount;
    int32_t lensTypeIndex;
    int32_t lensPositionIndex;
    int32_t resolutionIndex;
    int32_t yOnlyMode;
    int32_t filterIndex;
    std::vector<std::string> stepTexts;
    std::vector<float> gainFactors;

    explicit StoreView(const vx::CTableStore& s)
        : syncMode(s.syncMode),
          syncFrequency(s.syncFrequency),
          exposureIndex(s.exposureIndex),
          averagingCount(s.averagingCount),
          lensTypeIndex(s.lensTypeIndex),
          lensPositionIndex(s.lensPositionIndex),
          resolutionIndex(s.resolutionIndex),
          yOnlyMode(s.yOnlyMode),
          filterIndex(s.filterIndex) {
        for (const vx::ExposureStep& step : *s.exposureSteps) {
            stepTexts.push_back(step.text);
            gainFactors.push_back(step.gainFactorY);
        }
    }
    bool operator==(const StoreView&) const = default;
};

struct RefusedRecord {
    const char* name;
    void (*spoil)(VXBodySettingStruct&);
    int32_t status;
};

void PrintTo(const RefusedRecord& c, std::ostream* os) { *os << c.name; }

class RefusedSettings : public ::testing::TestWithParam<RefusedRecord> {};

// Each record switches sync mode on at another frequency and changes the
// other fields too, but one field is refused: nothing of it takes effect.
TEST_P(RefusedSettings, LeaveTheStoreAndTheSettingsAsTheyWere) {
    CountingBody body;
    VXBodySettingStruct s = body.getBodySetting();
    // Applying the unchanged record first sets the baseline of one dark capture that the refused
    // record must not raise.
    ASSERT_EQ(body.setBodySetting(s), 0);
    ASSERT_EQ(body.darkCaptures, 1);
    const StoreView storeBefore(*body.tableStore);
    const VXBodySettingStruct before = body.getBodySetting();

    s.syncMode = 1;
    s.syncFrequency = 50.0f;
    s.exposureIndex = 3;
    s.averagingIndex = 1;
    s.resolutionIndex = 1;
    s.yOnlyMode = 1;
    s.filterIndex = 2;
    s.userCalibration = 1;
    // Each spoiler changes one field on top of the otherwise valid changes above, so the test
    // shows that a single bad field blocks every other change too.
    GetParam().spoil(s);
    EXPECT_EQ(body.setBodySetting(s), GetParam().status);

    EXPECT_TRUE(StoreView(*body.tableStore) == storeBefore);
    const VXBodySettingStruct after = body.getBodySetting();
    EXPECT_EQ(after.syncMode, before.syncMode);
    EXPECT_EQ(after.exposureIndex, before.exposureIndex);
    EXPECT_EQ(after.averagingIndex, before.averagingIndex);
    EXPECT_EQ(after.resolutionIndex, before.resolutionIndex);
    EXPECT_EQ(after.yOnlyMode, before.yOnlyMode);
    EXPECT_EQ(after.shutterSpeed, before.shutterSpeed);
    EXPECT_EQ(body.tableStore->getShutterY(), after.shutterSpeed);  // store and record agree
    EXPECT_EQ(after.userCalibration, 1);                            // taken over before the checks
    EXPECT_EQ(body.darkCaptures, 1);  // no dark frames for a refused record

    // The same record without the fault is taken, dark frames and all.
    VXBodySettingStruct good = s;
    good.averagingIndex = 1;
    good.lensType = 0;
    good.lensPosition = 0;
    good.resolutionIndex = 1;
    good.syncFrequency = 50.0f;
    good.exposureIndex = 3;
    ASSERT_EQ(body.setBodySetting(good), 0);
    EXPECT_EQ(body.tableStore->syncMode, 1);
    EXPECT_EQ(body.tableStore->exposureIndex, 3);
    EXPECT_EQ(body.darkCaptures, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, RefusedSettings,
    ::testing::Values(
        RefusedRecord{"syncFrequency", [](VXBodySettingStruct& s) { s.syncFrequency = 1.0f; },
                      VX_ERR_SYNC_FREQUENCY},
        RefusedRecord{"exposureIndex", [](VXBodySettingStruct& s) { s.exposureIndex = -1; },
                      VX_ERR_EXPOSURE_INDEX},
        RefusedRecord{"averaging", [](VXBodySettingStruct& s) { s.averagingIndex = 99; },
                      VX_ERR_AVERAGING},
        RefusedRecord{"lensType", [](VXBodySettingStruct& s) { s.lensType = 99; },
                      VX_ERR_LENS_TYPE},
        RefusedRecord{"lensPosition", [](VXBodySettingStruct& s) { s.lensPosition = 99; },
                      VX_ERR_LENS_POSITION},
        RefusedRecord{"resolution", [](VXBodySettingStruct& s) { s.resolutionIndex = 7; },
                      VX_ERR_RESOLUTION}),
    [](const auto& info) { return std::string(info.param.name); });

// The record asks for a step of the 20-step table; sync mode at 60 Hz has
// 13 steps: an index at or past that size takes the last step.
TEST(SettingsReload, ExposureIndexAtTheNewTableSizeTakesTheLastStep) {
    // Sync mode at 60 Hz reloads a 13-step table. An index of 11 or 12 is kept, while 13, 14 and
    // 19 all become 12, for example min(19, 12) = 12.
    for (const int32_t index : {11, 12, 13, 14, 19}) {
        CountingBody body;
        VXBodySettingStruct s = body.getBodySetting();
        s.syncMode = 1;
        s.syncFrequency = 60.0f;
        s.exposureIndex = index;
        ASSERT_EQ(body.setBodySetting(s), 0) << index;
        ASSERT_EQ(body.tableStore->getExposureCount(), 13);
        const int32_t expected = std::min(index, 12);
        EXPECT_EQ(body.getExpoIndex(), expected) << index;
        EXPECT_EQ(body.tableStore->exposureIndex, expected) << index;
        // The record's shutter speed must come from the same step the index was clamped to, not
        // from the requested step.
        EXPECT_EQ(body.getBodySetting().shutterSpeed, body.tableStore->getShutterY(&expected))
            << index;
    }
}

// ---- an instrument that answers "busy" for ever ----

class StuckBody : public vxtest::ScriptedBody {
public:
    ~StuckBody() override { stopAllThreads(); }  // the poll uses the members below
    // Every poll reports busy, and it is counted under the mutex. The notification is sent after
    // the lock is released, so a waiting test can run at once.
    int32_t getVXStatus() override {
        {
            std::lock_guard<std::mutex> lock(pollMutex);
            ++polls;
        }
        polled.notify_all();
        return 1;
    }
    bool waitForPolls(int32_t count) {
        std::unique_lock<std::mutex> lock(pollMutex);
        // Waiting fails after kWait instead of hanging if the status poll never reaches count.
        return polled.wait_for(lock, kWait, [&] { return polls >= count; });
    }

private:
    std::mutex pollMutex;
    std::condition_variable polled;
    int32_t polls = 0;
};

class StuckDemo : public CVXDemo {
public:
    // The demo body always reports busy, so the dark-frame capture can only end through its bound
    // or a cancel.
    int32_t getVXStatus() override { return 1; }
};

using vxtest::returnsInTime;

TEST(BusyInstrument, EndVXThreadStopsAFinderThatWaitsForTheStatus) {
    MessageLog log;
    auto body = std::make_unique<StuckBody>();
    ASSERT_EQ(body->setBodySettingMessageInfo(vxtest::withWindow(body->getBodySetting(), log)), 0);
    ASSERT_EQ(body->doFinder(0), 0);
    ASSERT_TRUE(body->waitForPolls(3));
    int32_t ended = 1;
    // The finder is stuck polling, so endVXThread must end that poll itself. The finder then posts
    // only its end, with no frame and no error.
    returnsInTime("endVXThread", [&] { ended = body->endVXThread(); });
    EXPECT_EQ(ended, 0);
    ASSERT_TRUE(log.waitFor(vx::BM_FINDER_END, 1, kWait));
    ASSERT_TRUE(log.drain());
    EXPECT_EQ(log.codes(), (std::vector<int32_t>{vx::BM_FINDER_END}));  // no frame, no error
}

TEST(BusyInstrument, FinderReportsTheTimeOutAndEnds) {
    MessageLog log;
    StuckBody body;
    // A 30 ms bound makes the poll give up quickly: an error with VX_ERR_INSTRUMENT_TIMEOUT and
    // then the end, with no frame captured.
    body.statusPollLimit = std::chrono::milliseconds(30);
    ASSERT_EQ(body.setBodySettingMessageInfo(vxtest::withWindow(body.getBodySetting(), log)), 0);
    ASSERT_EQ(body.doFinder(0), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_FINDER_END, 1, kWait));
    body.stopAllThreads();
    ASSERT_TRUE(log.drain());
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].wParam, vx::BM_FINDER_ERROR);
    EXPECT_EQ(messages[0].lParam, VX_ERR_INSTRUMENT_TIMEOUT);
    EXPECT_EQ(messages[1].wParam, vx::BM_FINDER_END);
    EXPECT_EQ(body.finderFrames.load(), 0);
}

TEST(BusyInstrument, DestroyingTheBodyEndsTheStatusPoll) {
    MessageLog log;
    // A raw pointer lets the delete run inside returnsInTime, so a destructor that waits on the
    // endless poll fails the test instead of hanging it.
    auto* raw = new StuckBody;
    ASSERT_EQ(raw->setBodySettingMessageInfo(vxtest::withWindow(raw->getBodySetting(), log)), 0);
    ASSERT_EQ(raw->doFinder(0), 0);
    ASSERT_TRUE(raw->waitForPolls(3));
    returnsInTime("the body's destructor", [raw] { delete raw; });
    ASSERT_TRUE(log.drain());
}

TEST(BusyInstrument, DarkFramesStopOnCancelAndAfterTheBound) {
    StuckDemo demo;
    VXBodySettingStruct s = demo.getBodySetting();
    // The first capture ends through the 20 ms bound. The second has a one-hour bound, so it can
    // only return in time if the cancel set before it ends the poll.
    demo.statusPollLimit = std::chrono::milliseconds(20);
    bool result = true;
    returnsInTime("the dark-frame capture", [&] { result = demo.InitalizeDarkCount(s); });
    EXPECT_FALSE(result);
    EXPECT_TRUE(demo.darkFrames.empty());

    demo.statusPollLimit = std::chrono::hours(1);
    demo.setUserCancel();
    result = true;
    returnsInTime("the dark-frame capture", [&] { result = demo.InitalizeDarkCount(s); });
    EXPECT_FALSE(result);
    EXPECT_TRUE(demo.darkFrames.empty());
}

}  // namespace
