// Several bodies in one process through their handles: unknown and
// destroyed handles, bodies that measure side by side, the flat interface
// on the default body, and bodies made and destroyed over and over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "api/body_factory.h"
#include "api/body_registry.h"
#include "body/body_messages.h"
#include "body/table_store.h"
#include "calibration_kit.h"
#include "support/calib_fixture.h"
#include "support/handle_result.h"
#include "support/message_log.h"
#include "vxbody/vxbody.hpp"
#include "vxbody/vxbody_handles.h"

using vxtest::LoggedMessage;
using vxtest::MessageLog;
using vxtest::resultOf;

namespace {

// The bound on each wait for a final message; a measurement that never ends fails the test after
// this time instead of hanging it.
constexpr auto kWait = std::chrono::seconds(60);
// A part of the 490 x 490 grid: big enough to compare, quick to compute.
constexpr VXRect kRect{0, 0, 99, 79};

// Entries of a folder of /proc/self: the threads or open files of the process.
std::size_t entriesOf(const char* folder) {
    // The error code variant never throws. A folder that cannot be opened counts as 0, and an
    // error partway through stops at the count so far.
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// A measurement is over once a message with one of these three codes arrives.
bool isFinal(int32_t code) {
    return code == vx::BM_MEASURE_DONE || code == vx::BM_MEASURE_ERROR ||
           code == vx::BM_MEASURE_CANCELLED;
}

// The message code is read from wParam; ManyCreateMeasureDestroyCycles prints lParam as the
// status.
int finals(const std::vector<LoggedMessage>& log) {
    return static_cast<int>(std::count_if(
        log.begin(), log.end(), [](const LoggedMessage& m) { return isFinal(m.wParam); }));
}

class Handles : public ::testing::Test {
protected:
    // Runs once for the whole suite. It writes a calibration kit with its tables into a temporary
    // folder and points VX_TABLE_DIR at the tables, so every body made afterwards finds them. The
    // demo time scale 0.01 set here is kept for the whole suite.
    static void SetUpTestSuite() {
        setenv("VX_DEMO_TIME_SCALE", "0.01", 1);
        kit_ = new vxtest::TempDir;
        vx::sim::KitOptions o;
        o.calibrationRoot = kit_->file("calibration");
        o.tableFolder = kit_->file("tables");
        const vx::sim::KitReport report = vx::sim::writeCalibrationKit(o);
        ASSERT_TRUE(report.ok) << report.error;
        // The tables are found when a body is made.
        setenv("VX_TABLE_DIR", o.tableFolder.c_str(), 1);
    }
    // VX_TABLE_DIR is removed before the kit folder is deleted, so later bodies are not pointed at
    // a deleted folder.
    static void TearDownTestSuite() {
        unsetenv("VX_TABLE_DIR");
        delete kit_;
        kit_ = nullptr;
    }

    // A demo body connected to the kit, reporting to log.
    static VXBodyHandle demoBody(const MessageLog& log) {
        // The steps use EXPECT, not ASSERT, so a failed step is recorded but a handle is still
        // returned. The body connects to the kit serial with the calibration folder plus a
        // trailing slash. The settings it reads back are then sent to log through withWindow, with
        // auto exposure off and the calculation limited to kRect.
        VXBodyHandle h = 0;
        EXPECT_EQ(VXCreateBody(VX_BODY_KIND_DEMO, &h), 0);
        EXPECT_EQ(VXH_setConnectBody(h, vx::sim::kDefaultKitSerial,
                                     (kit_->file("calibration") + "/").c_str()),
                  0);
        VXBodySettingStruct s{};
        EXPECT_EQ(VXH_getBodySetting(h, &s), 0);
        s = vxtest::withWindow(s, log);
        s.autoExposure = 0;
        s.calcRect = kRect;
        EXPECT_EQ(VXH_setBodySetting(h, s), 0);
        return h;
    }

    // Measures on h and waits for the final message; the messages' codes.
    static bool awaitFinal(const MessageLog& log) {
        // True once the log holds at least one final message; false if kWait passes first.
        return log.waitUntil([](const std::vector<LoggedMessage>& l) { return finals(l) > 0; },
                             kWait);
    }

    // Shared by every test in the suite: created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static vxtest::TempDir* kit_;
};
vxtest::TempDir* Handles::kit_ = nullptr;

TEST_F(Handles, UnknownAndDestroyedHandlesAreAnsweredWithAStatus) {
    // Made and destroyed at once; the second destroy answering VX_ERR_BAD_HANDLE shows the handle
    // no longer names a body.
    VXBodyHandle destroyed = 0;
    ASSERT_EQ(VXCreateBody(VX_BODY_KIND_DEMO, &destroyed), 0);
    ASSERT_NE(destroyed, 0u);
    ASSERT_EQ(VXDestroyBody(destroyed), 0);
    EXPECT_EQ(VXDestroyBody(destroyed), VX_ERR_BAD_HANDLE);

    char text[1100];
    int64_t list[8];
    VXBodySettingStruct s{};
    UserCalibSettingStruct calib{};
    // Each entry holds a name for the failure message, a call on a handle, and its answer for a
    // bad handle. Calls that return a pointer are compared with nullptr and give 1 when it is
    // null, and checkOverPixel gives 0 (false), so every call fits the same int64_t type.
    struct Call {
        const char* name;
        std::function<int64_t(VXBodyHandle)> call;
        int64_t answer;
    };
    const Call calls[] = {
        {"getConnectedList", [&](VXBodyHandle h) { return VXH_getConnectedList(h, list); },
         VX_ERR_BAD_HANDLE},
        {"setConnectBody", [](VXBodyHandle h) { return VXH_setConnectBody(h, 1001006, "/tmp/"); },
         VX_ERR_BAD_HANDLE},
        {"setCloseBody", [](VXBodyHandle h) { return VXH_setCloseBody(h); }, VX_ERR_BAD_HANDLE},
        {"setBodySetting", [&](VXBodyHandle h) { return VXH_setBodySetting(h, s); },
         VX_ERR_BAD_HANDLE},
        {"getBodySetting", [&](VXBodyHandle h) { return VXH_getBodySetting(h, &s); },
         VX_ERR_BAD_HANDLE},
        {"setBodySettingMessageInfo",
         [&](VXBodyHandle h) { return VXH_setBodySettingMessageInfo(h, s); }, VX_ERR_BAD_HANDLE},
        {"doMeasure", [](VXBodyHandle h) { return VXH_doMeasure(h); }, VX_ERR_BAD_HANDLE},
        {"getXYZData", [](VXBodyHandle h) { return VXH_getXYZData(h) == nullptr; }, 1},
        {"doFinder", [](VXBodyHandle h) { return VXH_doFinder(h, 0); }, VX_ERR_BAD_HANDLE},
        {"endVXThread", [](VXBodyHandle h) { return VXH_endVXThread(h); }, VX_ERR_BAD_HANDLE},
        {"getFinderDataPointer",
         [](VXBodyHandle h) { return VXH_getFinderDataPointer(h, 0) == nullptr; }, 1},
        {"checkOverPixel", [](VXBodyHandle h) { return VXH_checkOverPixel(h, 0, 0); }, 0},
        {"setUserCancel", [](VXBodyHandle h) { return VXH_setUserCancel(h); }, VX_ERR_BAD_HANDLE},
        {"getExpoIndex", [](VXBodyHandle h) { return VXH_getExpoIndex(h); }, VX_ERR_BAD_HANDLE},
        {"setFreqValue", [](VXBodyHandle h) { return VXH_setFreqValue(h, 1, 60.0f); },
         VX_ERR_BAD_HANDLE},
        {"setLenzType", [](VXBodyHandle h) { return VXH_setLenzType(h, 0); }, VX_ERR_BAD_HANDLE},
        {"setExposureTable", [](VXBodyHandle h) { return VXH_setExposureTable(h); },
         VX_ERR_BAD_HANDLE},
        {"setSyncExposureTable", [](VXBodyHandle h) { return VXH_setSyncExposureTable(h, 60.0f); },
         VX_ERR_BAD_HANDLE},
        {"getStringListCount", [](VXBodyHandle h) { return VXH_getStringListCount(h, 0); },
         VX_ERR_BAD_HANDLE},
        {"getStringList", [](VXBodyHandle h) { return VXH_getStringList(h, 0, 0) == nullptr; }, 1},
        {"setUserCalibData", [&](VXBodyHandle h) { return VXH_setUserCalibData(h, &calib); },
         VX_ERR_BAD_HANDLE},
        {"setLightUnifomityData",
         [](VXBodyHandle h) { return VXH_setLightUnifomityData(h, nullptr); }, VX_ERR_BAD_HANDLE},
        {"getFirmVersion", [&](VXBodyHandle h) { return VXH_getFirmVersion(h, text); },
         VX_ERR_BAD_HANDLE},
        {"getCalibInfo", [&](VXBodyHandle h) { return VXH_getCalibInfo(h, text); },
         VX_ERR_BAD_HANDLE},
        {"getDLLVersion", [&](VXBodyHandle h) { return VXH_getDLLVersion(h, text, 0); },
         VX_ERR_BAD_HANDLE},
        {"getUSBVersion", [&](VXBodyHandle h) { return VXH_getUSBVersion(h, text); },
         VX_ERR_BAD_HANDLE},
        {"judgeZeroCalibration", [](VXBodyHandle h) { return VXH_judgeZeroCalibration(h, 0); },
         VX_ERR_BAD_HANDLE},
        {"doZeroCalibrationMeasure",
         [](VXBodyHandle h) { return VXH_doZeroCalibrationMeasure(h, 0, 1, 1); },
         VX_ERR_BAD_HANDLE},
        {"stopZeroCalibrationThread",
         [](VXBodyHandle h) { return VXH_stopZeroCalibrationThread(h); }, VX_ERR_BAD_HANDLE},
        {"getTestFrameCount", [](VXBodyHandle h) { return VXH_getTestFrameCount(h); },
         VX_ERR_BAD_HANDLE},
        {"getNonFiniteCount", [](VXBodyHandle h) { return VXH_getNonFiniteCount(h); },
         VX_ERR_BAD_HANDLE},
        {"getLastErrorText",
         [](VXBodyHandle h) {
             // A buffer of its own with its true size, so this call does not share text with the
             // calls above.
             char text[64];
             return VXH_getLastErrorText(h, text, sizeof text);
         },
         VX_ERR_BAD_HANDLE},
    };
    // Three kinds of bad handle: zero, one that was destroyed, and a large value never given out.
    // Each call in the table is tried on each of them.
    for (const VXBodyHandle h : {VXBodyHandle{0}, destroyed, VXBodyHandle{0xfffffff0u}})
        for (const Call& c : calls) EXPECT_EQ(c.call(h), c.answer) << c.name << " on handle " << h;
}

TEST_F(Handles, NullPointersAndCreation) {
    // Creation refuses a null place for the handle.
    EXPECT_EQ(VXCreateBody(VX_BODY_KIND_DEMO, nullptr), VX_ERR_NULL_ARGUMENT);
    VXBodyHandle h = 0;
    ASSERT_EQ(VXCreateBody(VX_BODY_KIND_DEMO, &h), 0);
    EXPECT_EQ(VXH_getBodySetting(h, nullptr), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(VXH_getConnectedList(h, nullptr), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(VXH_getCalibInfo(h, nullptr), VX_ERR_NULL_ARGUMENT);
    EXPECT_EQ(VXH_setUserCalibData(h, nullptr), VX_ERR_NULL_ARGUMENT);
    int64_t list[8];
    // After creation the demo body lists 1001006 first, with no connection made.
    EXPECT_EQ(VXH_getConnectedList(h, list), 0);
    EXPECT_EQ(list[0], 1001006);
    // Handles are never given twice.
    VXBodyHandle second = 0;
    ASSERT_EQ(VXCreateBody(VX_BODY_KIND_DEMO, &second), 0);
    EXPECT_NE(second, h);
    EXPECT_EQ(VXDestroyBody(h), 0);
    EXPECT_EQ(VXDestroyBody(second), 0);
}

TEST_F(Handles, TheFlatInterfaceWorksOnTheDefaultBody) {
    // InitDLL answers 1 here and leaves no default handle.
    EXPECT_EQ(InitDLL(), 1);
    EXPECT_EQ(VXGetDefaultBody(), 0u);
    ASSERT_EQ(InitLib(1), 0);
    // The default body has a handle, and findBody on it reaches the same object the flat interface
    // uses.
    const VXBodyHandle h = VXGetDefaultBody();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(vx::findBody(h).get(), vx::currentBody());

    VXBodySettingStruct s = getBodySetting();
    s.exposureIndex = 7;
    // The step is set through the flat interface and read back through the handle, which shows
    // both reach one body.
    ASSERT_EQ(setBodySetting(s), 0);
    VXBodySettingStruct viaHandle{};
    ASSERT_EQ(VXH_getBodySetting(h, &viaHandle), 0);
    EXPECT_EQ(viaHandle.exposureIndex, 7);

    // A second InitLib replaces the default body and its handle.
    ASSERT_EQ(InitLib(1), 0);
    EXPECT_NE(VXGetDefaultBody(), h);
    // The old handle now fails, because the replacement destroyed the body it named.
    EXPECT_EQ(VXH_getExpoIndex(h), VX_ERR_BAD_HANDLE);

    // Destroying the default body through its handle leaves the flat
    // interface without a body.
    EXPECT_EQ(VXDestroyBody(VXGetDefaultBody()), 0);
    EXPECT_EQ(VXGetDefaultBody(), 0u);
    EXPECT_EQ(vx::currentBody(), nullptr);
    EXPECT_EQ(doMeasure(), VX_ERR_NO_TABLE_STORE);
}

TEST_F(Handles, TwoBodiesMeasuringAtOnceEachGetTheirOwnMessagesAndResult) {
    // Alone first: the messages and the result every body must get, for
    // its first measurement (with the dark frames) and for those after.
    std::vector<int32_t> aloneCodes[2];
    // Element 0 holds the codes and result of a body's first measurement, and element 1 those of
    // its second; the rounds below compare against one of them by round number.
    std::vector<float> aloneResult[2];
    {
        MessageLog log;
        const VXBodyHandle h = demoBody(log);
        for (int i = 0; i < 2; ++i) {
            log.clear();
            ASSERT_EQ(VXH_doMeasure(h), 0);
            ASSERT_TRUE(awaitFinal(log));
            ASSERT_TRUE(log.drain());
            aloneCodes[i] = log.codes();
            aloneResult[i] = resultOf(h);
            ASSERT_EQ(aloneCodes[i].back(), vx::BM_MEASURE_DONE);
            // Two values come first, then X, Y and Z for each of the 100 x 80 points of kRect
            // (0..99 by 0..79 inclusive): 2 + 3 * 8000 = 24002.
            ASSERT_EQ(aloneResult[i].size(), 2u + 3u * 100u * 80u);
        }
        ASSERT_EQ(VXDestroyBody(h), 0);
    }

    MessageLog logA, logB;
    const VXBodyHandle a = demoBody(logA);
    // Both bodies get the same settings as the lone body, so each must match its results exactly.
    const VXBodyHandle b = demoBody(logB);
    for (int round = 0; round < 3; ++round) {
        logA.clear();
        logB.clear();
        int32_t ra = 1, rb = 1;
        // doMeasure runs on two threads at once and only returns a status; the measurement goes
        // on, and its end is seen through each log.
        std::thread ta([&] { ra = VXH_doMeasure(a); });
        std::thread tb([&] { rb = VXH_doMeasure(b); });
        ta.join();
        tb.join();
        ASSERT_EQ(ra, 0);
        ASSERT_EQ(rb, 0);
        ASSERT_TRUE(awaitFinal(logA));
        ASSERT_TRUE(awaitFinal(logB));
        ASSERT_TRUE(logA.drain());
        ASSERT_TRUE(logB.drain());
        // Round 0 is each body's first measurement, so it is compared with element 0; later rounds
        // are compared with element 1.
        const int alone = round == 0 ? 0 : 1;
        // Exact equality of codes and float results shows that one body's measurement changes
        // neither the other's messages nor its numbers.
        EXPECT_EQ(logA.codes(), aloneCodes[alone]) << "round " << round;
        EXPECT_EQ(logB.codes(), aloneCodes[alone]) << "round " << round;
        EXPECT_EQ(resultOf(a), aloneResult[alone]) << "round " << round;
        EXPECT_EQ(resultOf(b), aloneResult[alone]) << "round " << round;
    }
    EXPECT_EQ(VXDestroyBody(a), 0);
    EXPECT_EQ(VXDestroyBody(b), 0);
}

TEST_F(Handles, CancelReachesOnlyItsOwnBody) {
    MessageLog logA, logB;
    const VXBodyHandle a = demoBody(logA);
    const VXBodyHandle b = demoBody(logB);
    // Body a waits in its first sent message while b measures to the end.
    logA.pause(true);
    // b starts only after a is held, so both are in flight when a alone is cancelled.
    ASSERT_EQ(VXH_doMeasure(a), 0);
    ASSERT_EQ(VXH_doMeasure(b), 0);
    ASSERT_EQ(VXH_setUserCancel(a), 0);
    logA.pause(false);
    ASSERT_TRUE(awaitFinal(logA));
    ASSERT_TRUE(awaitFinal(logB));
    ASSERT_TRUE(logA.drain());
    ASSERT_TRUE(logB.drain());
    EXPECT_EQ(logA.codes().back(), vx::BM_MEASURE_CANCELLED);
    // b still ends with BM_MEASURE_DONE, so the cancel stayed with body a.
    EXPECT_EQ(logB.codes().back(), vx::BM_MEASURE_DONE);
    EXPECT_EQ(VXDestroyBody(a), 0);
    EXPECT_EQ(VXDestroyBody(b), 0);
}

TEST_F(Handles, DestroyingAMeasuringBodyStopsItsThreads) {
    MessageLog log;
    const VXBodyHandle h = demoBody(log);
    // There is no wait for a final message here: the body is destroyed while it measures, and its
    // handle is refused afterwards.
    ASSERT_EQ(VXH_doMeasure(h), 0);
    EXPECT_EQ(VXDestroyBody(h), 0);
    EXPECT_EQ(VXH_doMeasure(h), VX_ERR_BAD_HANDLE);
}

TEST_F(Handles, ManyCreateMeasureDestroyCycles) {
    // Each cycle makes a body of tens of megabytes; every tenth connects and
    // measures.  The sanitizer build sees any that is not given back.
#if defined(__SANITIZE_THREAD__)
    // Leaks are the address sanitizer's business; the thread sanitizer
    // checks the threads of a few cycles within the time allowed.
    constexpr int kCycles = 30;
#else
    constexpr int kCycles = 200;
#endif
    // With 200 cycles, cycles 0, 10, ..., 190 measure, 20 in all; the rest only create and
    // destroy.
    constexpr int kMeasureEvery = 10;
    MessageLog log;
    // Counts taken from /proc before the loop, to compare with after it.
    const std::size_t threadsBefore = entriesOf("/proc/self/task");
    const std::size_t filesBefore = entriesOf("/proc/self/fd");
    for (int i = 0; i < kCycles; ++i) {
        if (i % kMeasureEvery != 0) {
            VXBodyHandle h = 0;
            ASSERT_EQ(VXCreateBody(VX_BODY_KIND_DEMO, &h), 0);
            ASSERT_EQ(VXDestroyBody(h), 0);
            continue;
        }
        const VXBodyHandle h = demoBody(log);
        ASSERT_NE(h, 0u);
        log.clear();
        ASSERT_EQ(VXH_doMeasure(h), 0);
        ASSERT_TRUE(awaitFinal(log)) << "cycle " << i;
        ASSERT_TRUE(log.drain());
        // On failure the message shows the lParam of the last message.
        ASSERT_EQ(log.codes().back(), vx::BM_MEASURE_DONE)
            << "cycle " << i << ", status " << log.messages().back().lParam;
        ASSERT_EQ(VXDestroyBody(h), 0);
    }
    // No thread and no open file outlives its body.  A joined thread leaves
    // the task list a moment later, so the count is awaited with a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (entriesOf("/proc/self/task") != threadsBefore &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above ends either when the count matches or after 10 s; this check then decides.
    EXPECT_EQ(entriesOf("/proc/self/task"), threadsBefore);
    // Open files are compared directly, without the wait used for threads.
    EXPECT_EQ(entriesOf("/proc/self/fd"), filesBefore);
}

}  // namespace
