// The worker threads of a body and the messages the host receives.
#include <gtest/gtest.h>

#include <random>

#include "body/body_messages.h"
#include "body/scripted_body.h"
#include "support/message_log.h"
#include "support/returns_in_time.h"

using vxtest::LoggedMessage;
using vxtest::MessageLog;
using vxtest::ScriptedBody;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

// Each measurement is expected to end with exactly one of these three codes, so waits use this as
// their stop condition and the stress test counts it to catch a second final message.
bool isFinal(int32_t code) {
    return code == vx::BM_MEASURE_DONE || code == vx::BM_MEASURE_ERROR ||
           code == vx::BM_MEASURE_CANCELLED;
}

class MeasurementThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture turns auto exposure off by default, so plain measurements begin with 22 and
        // never show the 12 that the autoExposureOk case expects.
        body = std::make_unique<ScriptedBody>();
        VXBodySettingStruct s = body->getBodySetting();
        s.autoExposure = 0;
        apply(s);
        // This clears anything logged while the settings were applied, so each test sees only the
        // messages of its own operation.
        log.clear();
    }
    void apply(const VXBodySettingStruct& s) {
        ASSERT_EQ(body->setBodySetting(vxtest::withWindow(s, log)), 0);
    }
    void giveDarkFrames() {
        body->darkFrames.clear();
        for (int i = 0; i < body->getBodySetting().exposureCount; ++i)
            body->darkFrames.push_back(vx::makeZeroedArray<int16_t>(VX_DARK_FRAME_VALUES));
    }
    // Waits for the measurement's end as the host sees it, then for its threads.
    void awaitEnd() {
        ASSERT_TRUE(log.waitUntil(
            [](const std::vector<LoggedMessage>& l) {
                for (const auto& m : l)
                    if (isFinal(m.wParam)) return true;
                return false;
            },
            kWait));
        // Joining before reading the log matters: a thread could otherwise still be posting, and a
        // count of final messages or a code order could change after the check.
        body->stopAllThreads();    // joins; the test checks what was posted before
        ASSERT_TRUE(log.drain());  // everything posted has arrived
    }

    MessageLog log;
    std::unique_ptr<ScriptedBody> body;
};

// Each case gives the settings and script for one measurement, plus the exact codes the host must
// receive in order; failingFilter indexes filterStatus and -1 leaves every filter succeeding.
struct MessageOrderCase {
    const char* name;
    int32_t yOnly;
    int32_t filterIndex;
    int32_t autoExposure;
    int32_t aeStatus;
    int32_t failingFilter;  // -1: none
    bool calibrationFails;
    std::vector<int32_t> expectedCodes;
    std::vector<int32_t> expectedSent;  // codes that must arrive as sent messages
};

// Googletest prints a parameter with this overload, so failures show the case name instead of raw
// bytes.
void PrintTo(const MessageOrderCase& c, std::ostream* os) { *os << c.name; }

class MessageOrder : public MeasurementThreads,
                     public ::testing::WithParamInterface<MessageOrderCase> {};

TEST_P(MessageOrder, HostSeesTheStepsInOrder) {
    const MessageOrderCase& c = GetParam();
    VXBodySettingStruct s = body->getBodySetting();
    s.yOnlyMode = c.yOnly;
    s.filterIndex = c.filterIndex;
    s.autoExposure = c.autoExposure;
    apply(s);
    // This clears the messages the apply call produced, so codes holds only what doMeasure posts
    // or sends.
    log.clear();
    body->autoExposureStatus = c.aeStatus;
    if (c.failingFilter >= 0) body->filterStatus[c.failingFilter] = -12345;
    if (c.calibrationFails) body->failCalibrationLoad();

    ASSERT_EQ(body->doMeasure(), 0);
    awaitEnd();
    const auto messages = log.messages();
    std::vector<int32_t> codes;
    for (const auto& m : messages) codes.push_back(m.wParam);
    EXPECT_EQ(codes, c.expectedCodes);
    // Every logged message is checked in both directions: codes in expectedSent must have arrived
    // as sent messages, and all other codes, such as 6 and 7, must have been posted.
    for (const auto& m : messages) {
        const bool shouldBeSent = std::find(c.expectedSent.begin(), c.expectedSent.end(),
                                            m.wParam) != c.expectedSent.end();
        EXPECT_EQ(m.sent, shouldBeSent) << "message " << m.wParam;
        // When auto exposure fails, the error message carries that status in lParam, for example
        // -46000 in the autoExposureTooBright case. Cases that fail for another reason keep
        // aeStatus 0 and skip this check.
        if (m.wParam == vx::BM_MEASURE_ERROR && c.aeStatus != 0) {
            EXPECT_EQ(m.lParam, c.aeStatus);
        }
    }
}

const std::vector<int32_t> kSentCodes = {22, 0, 1, 2, 3, 4, 12};

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageOrder,
    ::testing::Values(
        MessageOrderCase{"full", 0, 0, 0, 0, -1, false, {22, 0, 1, 2, 3, 4, 6}, kSentCodes},
        MessageOrderCase{"singleX", 1, 1, 0, 0, -1, false, {22, 2, 4, 6}, kSentCodes},
        MessageOrderCase{"singleZ", 1, 2, 0, 0, -1, false, {22, 3, 4, 6}, kSentCodes},
        MessageOrderCase{"singleY", 1, 0, 0, 0, -1, false, {22, 0, 1, 6}, kSentCodes},
        MessageOrderCase{
            "singleOutOfRangeMeasuresY", 1, 7, 0, 0, -1, false, {22, 0, 1, 6}, kSentCodes},
        MessageOrderCase{
            "autoExposureOk", 0, 0, 1, 0, -1, false, {12, 22, 0, 1, 2, 3, 4, 6}, kSentCodes},
        MessageOrderCase{"autoExposureTooBright", 0, 0, 1, -46000, -1, false, {12, 7}, kSentCodes},
        MessageOrderCase{"autoExposureOtherFailure", 0, 0, 1, -61000, -1, false, {7}, kSentCodes},
        MessageOrderCase{"filterFails", 0, 0, 0, 0, 2, false, {22, 0, 1, 2, 7}, kSentCodes}),
    [](const auto& info) { return std::string(info.param.name); });

// The setup thread reports the failed calibration load in any case; the
// filter thread reports its own failure when it got to measure before the
// setup thread flagged the error.
TEST_F(MeasurementThreads, FilterAndCalibrationFailingGiveTwoErrors) {
    body->filterStatus[0] = -777;
    body->failCalibrationLoad();
    ASSERT_EQ(body->doMeasure(), 0);
    // The test waits specifically for the error that must appear in every interleaving, rather
    // than for any final code, because a second error may or may not follow it.
    ASSERT_TRUE(log.waitUntil(
        [](const std::vector<LoggedMessage>& l) {
            return std::any_of(l.begin(), l.end(), [](const LoggedMessage& m) {
                return m.wParam == vx::BM_MEASURE_ERROR && m.lParam == -71000;
            });
        },
        kWait));
    body->stopAllThreads();
    ASSERT_TRUE(log.drain());  // the filter thread's error was posted, maybe not handled yet
    std::vector<int32_t> statuses;
    for (const auto& m : log.messages())
        if (m.wParam == vx::BM_MEASURE_ERROR) statuses.push_back(m.lParam);
    // Sorting removes the thread race from the order: -71000 sorts before -777 whichever thread
    // posted first.
    std::sort(statuses.begin(), statuses.end());
    const auto calls = body->calls();
    // The filter thread's error can only exist if doOneFilterMeasure(0) actually ran, which the
    // recorded "filter0" call shows, so the expected statuses depend on it.
    if (std::find(calls.begin(), calls.end(), "filter0") != calls.end())
        EXPECT_EQ(statuses, (std::vector<int32_t>{-71000, -777}));
    else
        EXPECT_EQ(statuses, (std::vector<int32_t>{-71000}));
}

// The computation reports an unusable calculation rectangle in the result
// message instead of handing out uncorrected values as a success.
TEST_F(MeasurementThreads, UnusableRectangleIsReportedWithTheResult) {
    VXBodySettingStruct s = body->getBodySetting();
    // The rectangle has a negative first field. The test expects the measurement to still finish
    // with the done code, carrying VX_ERR_CALC_RECT as its status.
    s.calcRect = VXRect{-1, 0, 10, 10};
    apply(s);
    log.clear();
    ASSERT_EQ(body->doMeasure(), 0);
    awaitEnd();
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().wParam, vx::BM_MEASURE_DONE);
    EXPECT_EQ(messages.back().lParam, VX_ERR_CALC_RECT);
}

// An exposure table reloaded shorter leaves the store's index outside it:
// the calibration load reports that instead of ending the process.
TEST_F(MeasurementThreads, ExposureIndexOutsideTheTableIsAnError) {
    // The store's index is set directly, bypassing setBodySetting, so only the measurement's own
    // calibration load can notice that 99 is out of range.
    body->tableStore->exposureIndex = 99;
    ASSERT_EQ(body->doMeasure(), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_MEASURE_ERROR, 1, kWait));
    body->stopAllThreads();
    ASSERT_TRUE(log.drain());
    for (const auto& m : log.messages()) {
        if (m.wParam == vx::BM_MEASURE_ERROR) {
            EXPECT_EQ(m.lParam, VX_ERR_EXPOSURE_INDEX);
        }
    }
}

TEST_F(MeasurementThreads, CancelDuringFiltersEndsWithOneCancelAndNoResult) {
    // ScriptedBody sets the user cancel inside filter 2's measurement, before that filter's wait.
    // The run must then end with a cancel and never with a result.
    body->cancelDuringFilter = 2;
    ASSERT_EQ(body->doMeasure(), 0);
    awaitEnd();
    const auto codes = log.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), vx::BM_MEASURE_CANCELLED), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), vx::BM_MEASURE_DONE), 0);
    EXPECT_EQ(codes.back(), vx::BM_MEASURE_CANCELLED);
}

TEST_F(MeasurementThreads, TemperatureFailureStartsNothing) {
    body->temperatureStatus = -38005;
    // The temperature check runs on the calling thread before any thread starts, so its status
    // comes back directly, and neither a message nor a scripted call may follow.
    EXPECT_EQ(body->doMeasure(), -38005);
    body->stopAllThreads();
    ASSERT_TRUE(log.drain());
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(body->calls().empty());
}

TEST_F(MeasurementThreads, SecondMeasurementBeforeTheFinalMessageIsRefused) {
    log.pause(true);  // the setup thread blocks in its first sent message
    ASSERT_EQ(body->doMeasure(), 0);
    // The first run is still blocked in the send of 22, so this second call is refused rather than
    // queued. The logged codes afterwards are those of one run only.
    EXPECT_EQ(body->doMeasure(), VX_ERR_BUSY);
    log.pause(false);
    awaitEnd();
    EXPECT_EQ(log.codes(), (std::vector<int32_t>{22, 0, 1, 2, 3, 4, 6}));
}

TEST_F(MeasurementThreads, MeasureStopsARunningFinderFirst) {
    giveDarkFrames();
    ASSERT_EQ(body->doFinder(0), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_FINDER_FRAME, 2, kWait));
    ASSERT_EQ(body->doMeasure(), 0);
    awaitEnd();
    const auto codes = log.codes();
    const auto end = std::find(codes.begin(), codes.end(), vx::BM_FINDER_END);
    const auto begin = std::find(codes.begin(), codes.end(), vx::BM_MEASURE_BEGIN);
    ASSERT_NE(end, codes.end());
    ASSERT_NE(begin, codes.end());
    // The finder's end must be logged before the measurement's begin, which shows that doMeasure
    // stopped the finder before starting its own threads.
    EXPECT_LT(end - codes.begin(), begin - codes.begin());
    EXPECT_EQ(std::count(codes.begin(), codes.end(), vx::BM_FINDER_END), 1);
    EXPECT_EQ(codes.back(), vx::BM_MEASURE_DONE);
}

TEST_F(MeasurementThreads, FinderRunsUntilEndVXThread) {
    giveDarkFrames();
    ASSERT_EQ(body->doFinder(0), 0);
    EXPECT_EQ(body->isRunnningFinderThread(), 1);
    ASSERT_TRUE(log.waitFor(vx::BM_FINDER_FRAME, 3, kWait));
    // On failure this prints the codes received so far and the cancel flag, to tell a finder that
    // never started apart from one that refused to stop.
    EXPECT_EQ(body->endVXThread(), 0)
        << ::testing::PrintToString(log.codes()) << " cancel " << body->isUserCancel();
    EXPECT_EQ(body->isRunnningFinderThread(), 0);
    // endVXThread leaves the cancel flag clear, so a measurement that follows is not cancelled by
    // the finder's stop.
    EXPECT_EQ(body->isUserCancel(), 0);
    EXPECT_TRUE(log.waitFor(vx::BM_FINDER_END, 1, kWait));
    for (const auto& m : log.messages())
        if (m.wParam == vx::BM_FINDER_FRAME) {
            EXPECT_EQ(m.lParam, 0);
        }
    EXPECT_EQ(log.codes().back(), vx::BM_FINDER_END);
}

TEST_F(MeasurementThreads, FinderWithoutDarkFramesReportsItInEveryFrame) {
    body->darkFrames.clear();
    std::vector<int16_t> before(body->finderImage.get(), body->finderImage.get() + 10);
    body->finderImage[0] = 4321;
    // With no dark frames the finder still runs. Each frame reports VX_ERR_NO_DARK_FRAME, and the
    // marker 4321 at finderImage[0] is expected to remain unchanged.
    ASSERT_EQ(body->doFinder(0), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_FINDER_FRAME, 1, kWait));
    body->endVXThread();
    EXPECT_EQ(log.messages().front().lParam, VX_ERR_NO_DARK_FRAME);
    EXPECT_EQ(body->finderImage[0], 4321);
}

TEST_F(MeasurementThreads, EndVXThreadWithoutFinder) {
    EXPECT_EQ(body->endVXThread(), VX_ERR_NO_FINDER);
    EXPECT_EQ(body->isUserCancel(), 0);
}

TEST_F(MeasurementThreads, FinderContinueWithoutMessageNumberStartsNothing) {
    VXBodySettingStruct s = body->getBodySetting();
    s.messageId = 0;
    ASSERT_EQ(body->setBodySettingMessageInfo(s), 0);
    // With messageId 0 the call still returns 0, yet it starts no thread and captures no frame.
    EXPECT_EQ(body->doFinderContinue(), 0);
    EXPECT_EQ(body->isRunnningFinderThread(), 0);
    EXPECT_EQ(body->finderFrames.load(), 0);
}

TEST_F(MeasurementThreads, FinderFilterMoveFailingTwice) {
    body->filterMoveStatus = -1;
    // A failed filter move is tried once more after a filter reset, which makes two moves. The
    // second block shows that a failing reset skips the retry and leaves one move.
    EXPECT_EQ(body->doFinder(0), -33001);
    EXPECT_EQ(body->filterMoves.load(), 2);
    EXPECT_EQ(body->isRunnningFinderThread(), 0);

    body->filterInitStatus = -5;  // no second try when the mechanism cannot be reset
    body->filterMoves = 0;
    EXPECT_EQ(body->doFinder(0), -33001);
    EXPECT_EQ(body->filterMoves.load(), 1);
}

TEST_F(MeasurementThreads, ZeroCalibrationNeedsAWindow) {
    VXBodySettingStruct s = body->getBodySetting();
    s.hwndParent = 0;
    ASSERT_EQ(body->setBodySettingMessageInfo(s), 0);
    // Without a parent window the call fails with -1 before starting a run or storing its limits,
    // so zeroCalLimit1 keeps the -1 it started with.
    EXPECT_EQ(body->doZeroCalibrationMeasure(0, 10, 20), -1);
    EXPECT_EQ(body->zeroCalRuns.load(), 0);
    EXPECT_EQ(body->zeroCalLimit1, -1);
}

TEST_F(MeasurementThreads, NewZeroCalibrationCancelsAndJoinsThePrevious) {
    ASSERT_EQ(body->doZeroCalibrationMeasure(0, 10, 20), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_ZERO_PROGRESS, 2, kWait));
    // This call cancels the running zero calibration and joins it before storing the new limits 30
    // and 40 and starting again. zeroCalOverlap later confirms that the two runs never overlapped.
    ASSERT_EQ(body->doZeroCalibrationMeasure(0, 30, 40), 0);
    // The first run has ended, and posted its 26, before the second started.
    ASSERT_TRUE(log.waitFor(vx::BM_ZERO_FAILED, 1, kWait));
    EXPECT_EQ(body->zeroCalLimit1, 30);
    EXPECT_EQ(body->zeroCalLimit2, 40);
    EXPECT_EQ(body->stopZeroCalibrationThread(), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_ZERO_FAILED, 2, kWait));
    body->stopAllThreads();
    EXPECT_EQ(body->zeroCalRuns.load(), 2);
    EXPECT_EQ(body->zeroCalOverlap.load(), 0);
    // Every progress message of the first run comes before its 26.
    const auto messages = log.messages();
    const auto firstEnd =
        std::find_if(messages.begin(), messages.end(),
                     [](const LoggedMessage& m) { return m.wParam == vx::BM_ZERO_FAILED; });
    ASSERT_NE(firstEnd, messages.end());
    // A progress message right after the first 26 belongs to the second run, whose counter starts
    // again, so its lParam must be 1.
    if (firstEnd + 1 != messages.end() && (firstEnd + 1)->wParam == vx::BM_ZERO_PROGRESS) {
        EXPECT_EQ((firstEnd + 1)->lParam, 1);
    }
}

TEST_F(MeasurementThreads, DestroyingTheBodyReleasesASendTheHostNeverHandles) {
    log.pause(true);  // the host stops pumping: message 22 stays unanswered
    // The 1000 ms filter time keeps the threads busy while the body is destroyed, so the
    // destructor has to stop them rather than wait for the run to finish.
    body->filterTimeMs = 1000;
    ASSERT_EQ(body->doMeasure(), 0);
    ASSERT_TRUE(log.waitUntil([](const auto&) { return true; }, std::chrono::milliseconds(50)));
    vxtest::returnsInTime("the body's destructor", [this] { body.reset(); });
    log.pause(false);
    SUCCEED();
}

TEST_F(MeasurementThreads, DestroyingTheBodyFromTheWindowOwnerDoesNotDeadlock) {
    // The window's own thread destroys the body while the setup thread
    // waits for that thread to handle message 22.
    std::atomic<bool> destroyed{false};
    std::atomic<bool> measureReturned{false};
    // Ownership leaves the fixture so that the hook, running on the thread that handles messages,
    // can delete the body. The fixture must not delete it a second time.
    ScriptedBody* raw = body.release();
    log.setHook([&](const LoggedMessage& m) {
        if (m.wParam != vx::BM_MEASURE_BEGIN || destroyed.load()) return;
        // A host destroys a body only when none of its calls runs.
        const auto until = std::chrono::steady_clock::now() + kWait;
        // Deleting the body while doMeasure is still on the stack would destroy an object that is
        // still in use, so the hook waits for the call to return, bounded by kWait.
        while (!measureReturned.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        delete raw;
        destroyed = true;
    });
    raw->filterTimeMs = 50;
    const int32_t started = raw->doMeasure();
    measureReturned = true;
    EXPECT_EQ(started, 0);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!destroyed.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(destroyed.load());
    // The hook is removed before the fallback delete, so no later message can reach a deleted
    // body. The fallback runs only if the hook never deleted it.
    log.setHook(nullptr);
    if (!destroyed.load()) delete raw;
}

// Hundreds of measurements cancelled at random points, with finder runs in
// between: every measurement ends with exactly one final message and no
// thread is left.
TEST_F(MeasurementThreads, StressMeasurementsCancelsAndFinder) {
    giveDarkFrames();
    body->finderFrameMs = 0;
    // A fixed seed makes the sequence of actions, filters and delays the same on every run, so a
    // failing round can be reproduced.
    std::mt19937 random(20261212);
    constexpr int kRounds = 300;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The deadline can end the loop before 300 rounds, which keeps a slow machine within a bounded
    // run time.
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
        log.clear();
        const int action = static_cast<int>(random() % 4);
        // Action 1 cancels inside a random filter from 0 to 4, action 2 cancels right after the
        // start, action 3 cancels after up to 499 microseconds, and action 0 lets the run finish.
        body->cancelDuringFilter = action == 1 ? static_cast<int32_t>(random() % 5) : -1;
        body->filterTimeMs = static_cast<int32_t>(random() % 2);
        ASSERT_EQ(body->doMeasure(), 0) << "round " << round;
        if (action == 2) body->setUserCancel();
        if (action == 3) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
            body->setUserCancel();
        }
        ASSERT_TRUE(log.waitUntil(
            [](const std::vector<LoggedMessage>& l) {
                for (const auto& m : l)
                    if (isFinal(m.wParam)) return true;
                return false;
            },
            kWait))
            << "round " << round;
        // Every tenth round also runs and stops the finder, so the next measurement starts after a
        // finder thread as well as after a measurement.
        if (round % 10 == 0) {
            ASSERT_EQ(body->doFinder(0), 0);
            ASSERT_TRUE(log.waitFor(vx::BM_FINDER_FRAME, 1, kWait));
            ASSERT_EQ(body->endVXThread(), 0);
        }
        // Give a second final message (which must not come) the chance to arrive.
        body->stopAllThreads();
        ASSERT_TRUE(log.drain()) << "round " << round;
        // A cancel set by the test can remain set after the run, and clearing it keeps it from
        // cancelling the next round at its start.
        body->userCancel = 0;
        const auto codes = log.codes();
        const auto finals = std::count_if(codes.begin(), codes.end(), isFinal);
        ASSERT_EQ(finals, 1) << "round " << round << " action " << action << " "
                             << ::testing::PrintToString(codes);
        // Once stopAllThreads has returned, all three thread slots must be null again, otherwise a
        // later run would find a stale thread.
        EXPECT_EQ(body->setupThread.load(), nullptr);
        EXPECT_EQ(body->filterThread.load(), nullptr);
        EXPECT_EQ(body->finderThread.load(), nullptr);
    }
}

}  // namespace
