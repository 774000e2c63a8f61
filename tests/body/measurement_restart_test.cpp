// A measurement after an aborted one, and a cancel that meets a failing
// auto exposure.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "body/body_messages.h"
#include "body/scripted_body.h"
#include "platform/auto_reset_event.h"
#include "support/message_log.h"

using vxtest::LoggedMessage;
using vxtest::MessageLog;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

bool isFinal(int32_t code) {
    return code == vx::BM_MEASURE_DONE || code == vx::BM_MEASURE_ERROR ||
           code == vx::BM_MEASURE_CANCELLED;
}

// Its auto exposure looks whether the calibration-ready event was left
// signalled when the measurement started, and may cancel.
class ProbingBody : public vxtest::ScriptedBody {
public:
    int32_t chkAutoExposure(int32_t yOnly, int32_t channel) override {
        // Taking a stale signal here is harmless: the test fails on it anyway.
        staleCalibrationSignal.store(calibReadyEvent->waitFor(std::chrono::milliseconds(0)) ? 1
                                                                                            : 0);
        if (cancelInAutoExposure.load()) setUserCancel();
        return ScriptedBody::chkAutoExposure(yOnly, channel);
    }
    std::atomic<int32_t> staleCalibrationSignal{-1};
    std::atomic<bool> cancelInAutoExposure{false};
};

class Restart : public ::testing::Test {
protected:
    void SetUp() override {
        body = std::make_unique<ProbingBody>();
        VXBodySettingStruct s = vxtest::withWindow(body->getBodySetting(), log);
        s.autoExposure = 1;
        ASSERT_EQ(body->setBodySetting(s), 0);
    }
    // Measures until the final message, joins the threads and returns every
    // code the host got.
    std::vector<LoggedMessage> measure() {
        log.clear();
        EXPECT_EQ(body->doMeasure(), 0);
        EXPECT_TRUE(log.waitUntil(
            [](const std::vector<LoggedMessage>& l) {
                return std::any_of(l.begin(), l.end(),
                                   [](const LoggedMessage& m) { return isFinal(m.wParam); });
            },
            kWait));
        body->stopAllThreads();
        EXPECT_TRUE(log.drain());
        return log.messages();
    }
    static std::vector<int32_t> codesOf(const std::vector<LoggedMessage>& messages) {
        std::vector<int32_t> codes;
        for (const auto& m : messages) codes.push_back(m.wParam);
        return codes;
    }

    MessageLog log;
    std::unique_ptr<ProbingBody> body;
};

struct Abort {
    const char* name;
    std::function<void(ProbingBody&)> arrange;
    int32_t finalCode;
};

// However the first measurement ended, the second starts with both events
// clear: its filter thread waits for the setup thread at each hand-over.
TEST_F(Restart, SecondMeasurementAfterAnAbortedOne) {
    const Abort aborts[] = {
        {"cancel during the filters", [](ProbingBody& b) { b.cancelDuringFilter = 2; },
         vx::BM_MEASURE_CANCELLED},
        {"auto exposure fails", [](ProbingBody& b) { b.autoExposureStatus = -61000; },
         vx::BM_MEASURE_ERROR},
        {"auto exposure too bright", [](ProbingBody& b) { b.autoExposureStatus = -46000; },
         vx::BM_MEASURE_ERROR},
        {"filter fails", [](ProbingBody& b) { b.filterStatus[3] = -4321; }, vx::BM_MEASURE_ERROR},
        {"cancel in auto exposure", [](ProbingBody& b) { b.cancelInAutoExposure = true; },
         vx::BM_MEASURE_CANCELLED},
    };
    for (const Abort& a : aborts) {
        SetUp();
        a.arrange(*body);
        const auto first = codesOf(measure());
        ASSERT_FALSE(first.empty()) << a.name;
        EXPECT_EQ(first.back(), a.finalCode) << a.name;

        body->cancelDuringFilter = -1;
        body->autoExposureStatus = 0;
        body->filterStatus[3] = 0;
        body->cancelInAutoExposure = false;
        body->staleCalibrationSignal = -1;
        const auto second = codesOf(measure());
        EXPECT_EQ(body->staleCalibrationSignal.load(), 0) << a.name;
        EXPECT_EQ(second, (std::vector<int32_t>{12, 22, 0, 1, 2, 3, 4, 6})) << a.name;
    }
}

// A cancel that arrives while the auto exposure fails is reported as the
// cancel (8) with no error (7): the host asked for the stop.
TEST_F(Restart, CancelDuringAFailingAutoExposureIsACancel) {
    for (const int32_t status : {-61000, -12345, VX_ERR_CANCELLED}) {
        SetUp();
        body->autoExposureStatus = status;
        body->cancelInAutoExposure = true;
        const auto messages = measure();
        ASSERT_EQ(messages.size(), 1u) << status;
        EXPECT_EQ(messages[0].wParam, vx::BM_MEASURE_CANCELLED) << status;
        EXPECT_EQ(messages[0].lParam, 0) << status;
        EXPECT_EQ(body->isErrorHappen(), 1) << status;
    }
}

}  // namespace
