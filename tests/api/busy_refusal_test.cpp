// The host's changes to settings and tables while a measurement runs: the
// flat interface refuses them, the body's own changes go on.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "api/body_factory.h"
#include "body/body_messages.h"
#include "body/scripted_body.h"
#include "body/table_store.h"
#include "support/message_log.h"
#include "vxbody/vxbody.h"

using vxtest::LoggedMessage;
using vxtest::MessageLog;

namespace {

constexpr auto kWait = std::chrono::seconds(20);
// The step the base auto exposure settles on.
constexpr int32_t kAutoExposureStep = 5;

// Its auto exposure is the base one: it applies the settings from the
// setup thread, as the instruments do.
class SelfApplyingBody : public vxtest::ScriptedBody {
public:
    SelfApplyingBody() { vxtest::writeMeasurementCalibration(*tableStore, kAutoExposureStep); }
    int32_t chkAutoExposure(int32_t yOnly, int32_t channel) override {
        const int32_t r = CVXBody::chkAutoExposure(yOnly, channel);
        ownApply.store(r);
        return r;
    }
    std::atomic<int32_t> ownApply{1};
};

bool isFinal(int32_t code) {
    return code == vx::BM_MEASURE_DONE || code == vx::BM_MEASURE_ERROR ||
           code == vx::BM_MEASURE_CANCELLED;
}

class BusyRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        vx::setBodyFactory([](int32_t) { return std::make_unique<SelfApplyingBody>(); });
        ASSERT_EQ(InitLib(0), 0);
        body = static_cast<SelfApplyingBody*>(vx::currentBody());
        VXBodySettingStruct s = vxtest::withWindow(getBodySetting(), log);
        s.autoExposure = 1;
        ASSERT_EQ(setBodySetting(s), 0);
        log.clear();
    }
    void TearDown() override {
        log.pause(false);
        InitDLL();
        vx::setBodyFactory(nullptr);
    }
    bool awaitFinal() {
        return log.waitUntil(
            [](const std::vector<LoggedMessage>& l) {
                return std::any_of(l.begin(), l.end(),
                                   [](const LoggedMessage& m) { return isFinal(m.wParam); });
            },
            kWait);
    }

    MessageLog log;
    SelfApplyingBody* body = nullptr;
};

struct HostChange {
    const char* name;
    std::function<int32_t()> call;
    int32_t refused;  // the answer while a measurement runs
};

// The setup thread waits in its sent message 12 (auto exposure done) while
// the host pumps nothing: every change is refused, and none reaches the store.
TEST_F(BusyRefusal, EveryChangeOfSettingsOrTablesIsRefused) {
    UserCalibSettingStruct calibration{};
    const std::vector<HostChange> changes = {
        {"setBodySetting",
         [] {
             VXBodySettingStruct s = getBodySetting();
             s.syncMode = 1;
             s.syncFrequency = 50.0f;
             return setBodySetting(s);
         },
         VX_ERR_BUSY},
        {"setFreqValue", [] { return setFreqValue(1, 50.0f); }, VX_ERR_BUSY},
        {"setLenzType", [] { return setLenzType(0); }, VX_ERR_BUSY},
        {"setExposureTable", [] { return setExposureTable(); }, 0},
        {"setSyncExposureTable", [] { return setSyncExposureTable(50.0f); }, 0},
        {"setUserCalibData", [&calibration] { return setUserCalibData(&calibration); },
         VX_ERR_BUSY},
        {"setConnectBody", [] { return setConnectBody(1, "/nonexistent-vxbody-folder/"); },
         VX_ERR_BUSY},
    };
    auto stepTexts = [this] {
        std::vector<std::string> texts;
        for (const vx::ExposureStep& step : *body->tableStore->exposureSteps)
            texts.push_back(step.text);
        return texts;
    };
    const std::vector<std::string> stepsBefore = stepTexts();

    log.pause(true);
    ASSERT_EQ(doMeasure(), 0);
    for (const HostChange& c : changes) EXPECT_EQ(c.call(), c.refused) << c.name;
    EXPECT_EQ(doMeasure(), VX_ERR_BUSY);
    log.pause(false);
    ASSERT_TRUE(awaitFinal());
    body->stopAllThreads();

    EXPECT_EQ(body->ownApply.load(), 0);  // the body's own apply on the setup thread
    EXPECT_EQ(body->getExpoIndex(), kAutoExposureStep);
    EXPECT_EQ(body->tableStore->syncMode, 0);
    EXPECT_EQ(stepTexts(), stepsBefore);
    EXPECT_EQ(log.codes().back(), vx::BM_MEASURE_DONE);
}

// Forty changes toggling sync mode while the threads run: refused until
// the measurement has ended, accepted after; the thread sanitizer sees
// no access of the host meet one of the threads'.
TEST_F(BusyRefusal, SettingsStormDuringAMeasurement) {
    body->filterTimeMs = 10;
    const VXBodySettingStruct base = getBodySetting();
    ASSERT_EQ(doMeasure(), 0);
    int busy = 0;
    int accepted = 0;
    for (int i = 0; i < 40; ++i) {
        VXBodySettingStruct s = base;
        s.autoExposure = 0;
        s.syncMode = i % 2;
        s.syncFrequency = 50.0f + static_cast<float>(i);
        const int32_t r = setBodySetting(s);
        if (r == VX_ERR_BUSY) {
            EXPECT_EQ(accepted, 0) << "refused after the measurement had ended, change " << i;
            ++busy;
        } else {
            EXPECT_EQ(r, 0) << "change " << i;
            ++accepted;
        }
    }
    EXPECT_GE(busy, 1);  // the first change comes before any thread has run
    ASSERT_TRUE(awaitFinal());
    ASSERT_TRUE(log.drain());
    const auto codes = log.codes();
    EXPECT_EQ(std::count_if(codes.begin(), codes.end(), isFinal), 1);
    EXPECT_EQ(codes.back(), vx::BM_MEASURE_DONE);

    VXBodySettingStruct s = base;
    s.autoExposure = 0;
    s.syncMode = 1;
    s.syncFrequency = 75.0f;
    ASSERT_EQ(setBodySetting(s), 0);
    EXPECT_EQ(body->tableStore->syncMode, 1);
    EXPECT_FLOAT_EQ(body->tableStore->syncFrequency, 75.0f);
}

// A host that answers the final message with new settings, from its window
// thread, is not refused: it waits for the threads' last steps.
TEST_F(BusyRefusal, ChangeFromTheFinalMessageIsAccepted) {
    std::atomic<int32_t> answer{1};
    log.setHook([&answer](const LoggedMessage& m) {
        if (!isFinal(m.wParam)) return;
        VXBodySettingStruct s = getBodySetting();
        s.autoExposure = 0;
        s.exposureIndex = 3;
        answer.store(setBodySetting(s));
    });
    ASSERT_EQ(doMeasure(), 0);
    ASSERT_TRUE(awaitFinal());
    ASSERT_TRUE(log.drain());
    log.setHook(nullptr);
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(getExpoIndex(), 3);
}

}  // namespace
