// The demo instrument: its list, count planes, counter, dark frames, zero
// calibration and end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "support/message_log.h"
#include "vxbody/vxbody.hpp"

using vxtest::LoggedMessage;
using vxtest::MessageLog;

namespace {

// Upper bound for each wait on the log. A passing run returns as soon as the awaited message is
// logged, so this only limits how long a hang takes to fail.
constexpr auto kWait = std::chrono::seconds(30);

class DemoBody : public ::testing::Test {
protected:
    // Runs once before any test of the suite, so the variable is already set when SetUp builds the
    // first CVXDemo.
    static void SetUpTestSuite() {
        // 5-second zero-calibration steps become 50 ms, 300 ms frames 3 ms.
        setenv("VX_DEMO_TIME_SCALE", "0.01", 1);
    }
    // Each test gets its own demo, so counters, dark frames and threads never carry over from an
    // earlier test.
    void SetUp() override { demo = std::make_unique<CVXDemo>(); }
    // Hands the demo the log's window, so that every message the demo posts or sends lands in log.
    // This changes only where messages go and takes no dark frames.
    void attach() {
        VXBodySettingStruct s = vxtest::withWindow(demo->getBodySetting(), log);
        ASSERT_EQ(demo->setBodySettingMessageInfo(s), 0);
    }
    // Declared before demo, so it is destroyed after it. Messages the demo posts while it is being
    // destroyed, such as the finder end in the deletion test, still reach a live log.
    MessageLog log;
    std::unique_ptr<CVXDemo> demo;
};

TEST_F(DemoBody, InstrumentList) {
    int64_t list[8];
    // Every slot is preset to 5, so the -1 entries show that the call writes all eight slots
    // rather than leaving old values.
    std::fill(std::begin(list), std::end(list), 5);
    EXPECT_EQ(demo->GetConnectedList(list), 0);
    const int64_t expected[8] = {1001006, 3640007, 3640006, -1, -1, -1, -1, -1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(list[i], expected[i]) << i;
}

TEST_F(DemoBody, CalibrationInformationIsTheBaseText) {
    char text[1100];
    ASSERT_EQ(demo->GetCalibInfo(text), 0);
    // Reads the 16 characters at offset 16. They must be the serial 3640006 zero-padded to 16
    // digits, the same number as the third entry of the instrument list.
    EXPECT_EQ(std::string(text + 16, 16), "0000000003640006");
}

// Expected counts of one filter plane: block inside the lit rectangle, surround everywhere else.
// Each block is ten times its surround, e.g. 600 and 60 for filter 1.
struct CountCase {
    int32_t filter;
    int32_t block;
    int32_t surround;
};

TEST_F(DemoBody, CountPlanes) {
    const CountCase cases[] = {
        {0, 6000, 600}, {1, 600, 60}, {2, 6000, 600}, {3, 6000, 600}, {4, 200, 20}};
    for (const auto& c : cases) {
        ASSERT_EQ(demo->doOneFilterMeasure(c.filter, 1), 0);
        const int32_t* plane = demo->rawPlane(c.filter);
        // Planes are row-major, VX_SENSOR_COLUMNS values per row.
        auto at = [plane](int row, int col) { return plane[row * VX_SENSOR_COLUMNS + col]; };
        EXPECT_EQ(at(500, 500), c.block) << c.filter;
        // (200,100) and (799,899) are opposite inner corners, and (199,500) and (500,900) lie just
        // outside, so the block spans rows 200 to 799 and columns 100 to 899.
        EXPECT_EQ(at(200, 100), c.block) << c.filter;
        EXPECT_EQ(at(799, 899), c.block) << c.filter;
        EXPECT_EQ(at(199, 500), c.surround) << c.filter;
        EXPECT_EQ(at(500, 900), c.surround) << c.filter;
        EXPECT_EQ(at(0, 0), c.surround) << c.filter;
        EXPECT_EQ(at(1001, 999), c.surround) << c.filter;
    }
    // After the five planes, X, Y and Z hold the constants 100, 90 and 80, checked here at
    // scattered indices.
    const sMesDataSet* data = demo->getXYZData();
    EXPECT_FLOAT_EQ(data->X[999999], 100.0f);
    EXPECT_FLOAT_EQ(data->Y[0], 90.0f);
    EXPECT_FLOAT_EQ(data->Z[123456], 80.0f);
}

TEST_F(DemoBody, CounterCountsMeasurementsAndFinderFrames) {
    // With no folder the measurement fails. The counter must still reach 3, which shows it
    // advances before the failure.
    demo->tableStore->calibFolder.clear();  // measurements fail fast, after counting
    VXBodySettingStruct s = vxtest::withWindow(demo->getBodySetting(), log);
    s.applyExposure = 0;  // no dark frames, which count frames too
    s.autoExposure = 0;
    ASSERT_EQ(demo->setBodySetting(s), 0);
    for (int i = 0; i < 3; ++i) {
        // Without a calibration folder the temperature file is missing and
        // the measurement is refused at once, without a message.
        if (demo->doMeasure() != 0) continue;
        ASSERT_TRUE(log.waitFor(vx::BM_MEASURE_ERROR, i + 1, kWait) ||
                    log.waitFor(vx::BM_MEASURE_DONE, i + 1, kWait));
    }
    demo->stopAllThreads();
    EXPECT_EQ(demo->demoCounter.load(), 3);

    CVXDemo other;
    // Each finder call adds 500 to the counter of this fresh demo: 10 calls give 5000.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(other.getFinderData(), 0);
    EXPECT_EQ(other.demoCounter.load(), 5000);
    // The frame written last came from counter 4500: value 4501 + i / 500.
    EXPECT_EQ(other.finderImage[0], 4501);
    // Pixel i holds 4501 + i / 500. For i = 240099 that is 4501 + 480 = 4981, which fits in
    // int16_t.
    EXPECT_EQ(other.finderImage[240099], static_cast<int16_t>(4501 + 240099 / 500));
}

TEST_F(DemoBody, DarkFramesTakeOneFramePerStep) {
    attach();
    VXBodySettingStruct s = vxtest::withWindow(demo->getBodySetting(), log);
    ASSERT_EQ(demo->setBodySetting(s), 0);
    // The default settings give 20 exposure steps, so 20 frames.
    ASSERT_EQ(demo->darkFrames.size(), 20u);
    // The demo reads no raw frame: each dark frame is the empty frame.
    for (const auto& frame : demo->darkFrames) {
        ASSERT_TRUE(frame);
        EXPECT_TRUE(std::all_of(frame.get(), frame.get() + VX_DARK_FRAME_VALUES,
                                [](int16_t v) { return v == 0; }));
    }
    // Begin carries 0, each step its index 0 to 19, and done the count 20. Only wParam and lParam
    // are compared, not whether the message was sent.
    std::vector<LoggedMessage> expected{{vx::BM_DARK_BEGIN, 0, true}};
    for (int32_t i = 0; i < 20; ++i) expected.push_back({vx::BM_DARK_STEP, i, true});
    expected.push_back({vx::BM_DARK_DONE, 20, true});
    const auto got = log.messages();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].wParam, expected[i].wParam) << i;
        EXPECT_EQ(got[i].lParam, expected[i].lParam) << i;
    }
    // Sync mode switches the table: the frames are taken again, 13 at 60 Hz.
    log.clear();
    s.syncMode = 1;
    ASSERT_EQ(demo->setBodySetting(s), 0);
    EXPECT_EQ(demo->darkFrames.size(), 13u);
    EXPECT_EQ(log.codes().back(), vx::BM_DARK_DONE);
}

TEST_F(DemoBody, ZeroCalibrationRunsSixSteps) {
    attach();
    ASSERT_EQ(demo->doZeroCalibrationMeasure(0, 100, 200), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_ZERO_DONE, 1, kWait));
    demo->stopAllThreads();
    // Six progress messages numbered 1 to 6, all posted rather than sent, then one done. Drain
    // shows that nothing followed the done.
    ASSERT_TRUE(log.drain());  // nothing more was posted
    const auto got = log.messages();
    ASSERT_EQ(got.size(), 7u);
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(got[k].wParam, vx::BM_ZERO_PROGRESS);
        EXPECT_EQ(got[k].lParam, k + 1);
        EXPECT_FALSE(got[k].sent);
    }
    EXPECT_EQ(got[6].wParam, vx::BM_ZERO_DONE);
}

TEST_F(DemoBody, CancelDuringTheThirdWait) {
    attach();
    ASSERT_EQ(demo->doZeroCalibrationMeasure(0, 100, 200), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_ZERO_PROGRESS, 2, kWait));
    // Called after progress 2, while the third step waits. No progress 3 may follow, only a
    // failure carrying VX_ERR_CANCELLED.
    EXPECT_EQ(demo->stopZeroCalibrationThread(), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_ZERO_FAILED, 1, kWait));
    demo->stopAllThreads();
    ASSERT_TRUE(log.drain());
    const auto got = log.messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].lParam, 1);
    EXPECT_EQ(got[1].lParam, 2);
    EXPECT_EQ(got[2].wParam, vx::BM_ZERO_FAILED);
    EXPECT_EQ(got[2].lParam, VX_ERR_CANCELLED);
}

// The finder thread's frames keep the demo's moving pattern (rows counting
// up from the frame counter) instead of a rebuild from a raw frame.
TEST_F(DemoBody, FinderFramesShowThePattern) {
    attach();
    // attach takes no dark frames, so 20 zeroed frames are supplied here for the finder to use.
    for (int i = 0; i < 20; ++i)
        demo->darkFrames.push_back(vx::makeZeroedArray<int16_t>(VX_DARK_FRAME_VALUES));
    ASSERT_EQ(demo->doFinder(0), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_FINDER_FRAME, 2, kWait));
    demo->endVXThread();
    const int16_t* image = demo->getFinderDataPointer(1);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image[0], 0);
    // Each row is one more than the row above it, and values along a row are equal.
    EXPECT_EQ(image[VX_FINDER_WIDTH] - image[0], 1);
    EXPECT_EQ(image[VX_FINDER_WIDTH + 7], image[VX_FINDER_WIDTH]);
}

// A cancel during the dark frames ends them: no "done" message, and fewer
// frames than exposure steps.
TEST_F(DemoBody, CancelEndsTheDarkFrames) {
    attach();
    VXBodySettingStruct s = demo->getBodySetting();
    // The cancel is set before the dark count starts, so it returns false and stops before all 20
    // steps.
    demo->setUserCancel();
    EXPECT_FALSE(demo->InitalizeDarkCount(s));
    EXPECT_LT(demo->darkFrames.size(), 20u);
    const std::vector<int32_t> codes = log.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), vx::BM_DARK_DONE), 0);
}

TEST_F(DemoBody, DeletingTheBodyEndsTheFinderFirst) {
    attach();
    for (int i = 0; i < 20; ++i)
        demo->darkFrames.push_back(vx::makeZeroedArray<int16_t>(VX_DARK_FRAME_VALUES));
    ASSERT_EQ(demo->doFinder(0), 0);
    ASSERT_TRUE(log.waitFor(vx::BM_FINDER_FRAME, 2, kWait));
    // Destroys the demo while the finder runs. The end message must still arrive, and it must be
    // the last one logged.
    demo.reset();
    ASSERT_TRUE(log.waitFor(vx::BM_FINDER_END, 1, kWait));
    EXPECT_EQ(log.codes().back(), vx::BM_FINDER_END);
}

}  // namespace
