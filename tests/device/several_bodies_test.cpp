// Several bodies in one process through their handles, with device bodies
// on the simulated instrument: a demo beside a device, and two devices of
// different serial numbers, measuring at the same time.  Each body gets
// exactly its own messages and the result it gets alone, and the two
// connections never break each other's exchanges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "api/body_factory.h"
#include "body/body_messages.h"
#include "device/device_fixture.h"
#include "support/handle_result.h"
#include "vxbody/vxbody_handles.h"

namespace vx::test {
namespace {

using vxtest::LoggedMessage;
using vxtest::MessageLog;
using vxtest::resultOf;

constexpr auto kWait = std::chrono::seconds(120);
constexpr int32_t kSecondSerial = 1001007;
// A part of the 490 x 490 grid: big enough to compare, quick to compute.
constexpr VXRect kRect{0, 0, 99, 79};
constexpr int kRounds = 2;

// A device body whose InitLib binds the in-process simulated instrument
// instead of loading the library.
class SimulatedVX480 : public CVX480 {
protected:
    int32_t InitLib() override {
        usbLib = std::make_unique<CUSBLib>();
        return usbLib->bindEntryPoints(simusb::simulatedEntryPoints()) == 0 ? 0
                                                                            : VX_ERR_USB_LIBRARY;
    }
};

bool isFinal(int32_t code) {
    return code == BM_MEASURE_DONE || code == BM_MEASURE_ERROR || code == BM_MEASURE_CANCELLED;
}

int finals(const std::vector<LoggedMessage>& log) {
    return static_cast<int>(std::count_if(
        log.begin(), log.end(), [](const LoggedMessage& m) { return isFinal(m.wParam); }));
}

struct Target {
    int32_t kind;
    int32_t serial;
};

// What one measurement gave a body: its message codes and its result.
struct Outcome {
    std::vector<int32_t> codes;
    std::vector<float> result;
};

class SeveralBodies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("VX_DEMO_TIME_SCALE", "0.01", 1);
        // The second instrument's kit goes beside the first one's.
        const std::string& root = sharedKitRoot();
        sim::KitOptions o;
        o.calibrationRoot = root;
        o.serial = kSecondSerial;
        const sim::KitReport report = sim::writeCalibrationKit(o);
        ASSERT_TRUE(report.ok) << report.error;
    }

    void SetUp() override {
        simusb::Settings s = quietSettings();
        s.serials = {simusb::kDefaultSerial, kSecondSerial};
        std::string error;
        ASSERT_TRUE(simusb::configure(s, &error)) << error;
        setBodyFactory([](int32_t kind) -> std::unique_ptr<CVXBody> {
            if (kind == VX_BODY_KIND_DEMO) return std::make_unique<CVXDemo>();
            return std::make_unique<SimulatedVX480>();
        });
    }
    void TearDown() override { setBodyFactory({}); }

    // A body of the target's kind connected to its kit, reporting to log.
    static VXBodyHandle open(const Target& t, const MessageLog& log) {
        VXBodyHandle h = 0;
        EXPECT_EQ(VXCreateBody(t.kind, &h), 0);
        EXPECT_EQ(VXH_setConnectBody(h, t.serial, sharedKitRoot().c_str()), 0);
        VXBodySettingStruct s{};
        EXPECT_EQ(VXH_getBodySetting(h, &s), 0);
        s = vxtest::withWindow(s, log);
        s.autoExposure = 0;
        s.calcRect = kRect;
        EXPECT_EQ(VXH_setBodySetting(h, s), 0);  // takes the dark frames
        return h;
    }

    static Outcome collect(VXBodyHandle h, MessageLog& log) {
        EXPECT_TRUE(log.waitUntil([](const auto& m) { return finals(m) > 0; }, kWait));
        EXPECT_TRUE(log.drain());
        return {log.codes(), resultOf(h)};
    }

    // The measurements of the target when it is the only body.
    static std::vector<Outcome> alone(const Target& t) {
        MessageLog log;
        const VXBodyHandle h = open(t, log);
        std::vector<Outcome> out;
        for (int round = 0; round < kRounds; ++round) {
            log.clear();
            EXPECT_EQ(VXH_doMeasure(h), 0);
            out.push_back(collect(h, log));
        }
        EXPECT_EQ(VXDestroyBody(h), 0);
        return out;
    }

    // Measures a and b at the same time, round after round, and compares
    // each with its measurements alone.
    static void measureSideBySide(const Target& a, const Target& b) {
        const std::vector<Outcome> aloneA = alone(a), aloneB = alone(b);
        ASSERT_EQ(aloneA.size(), static_cast<std::size_t>(kRounds));
        ASSERT_EQ(aloneB.size(), static_cast<std::size_t>(kRounds));
        for (const auto* outcomes : {&aloneA, &aloneB}) {
            for (const Outcome& o : *outcomes) {
                ASSERT_FALSE(o.codes.empty());
                ASSERT_EQ(o.codes.back(), BM_MEASURE_DONE);
                ASSERT_EQ(o.result.size(), 2u + 3u * 100u * 80u);
            }
        }
        const int64_t breachesBefore = simusb::counters().interleaved;

        MessageLog logA, logB;
        const VXBodyHandle ha = open(a, logA), hb = open(b, logB);
        for (int round = 0; round < kRounds; ++round) {
            logA.clear();
            logB.clear();
            int32_t ra = 1, rb = 1;
            std::thread ta([&] { ra = VXH_doMeasure(ha); });
            std::thread tb([&] { rb = VXH_doMeasure(hb); });
            ta.join();
            tb.join();
            ASSERT_EQ(ra, 0);
            ASSERT_EQ(rb, 0);
            const Outcome oa = collect(ha, logA), ob = collect(hb, logB);
            EXPECT_EQ(oa.codes, aloneA[round].codes) << "round " << round;
            EXPECT_EQ(ob.codes, aloneB[round].codes) << "round " << round;
            EXPECT_TRUE(oa.result == aloneA[round].result) << "round " << round;
            EXPECT_TRUE(ob.result == aloneB[round].result) << "round " << round;
        }
        EXPECT_EQ(simusb::counters().interleaved, breachesBefore);
        EXPECT_EQ(VXDestroyBody(ha), 0);
        EXPECT_EQ(VXDestroyBody(hb), 0);
    }
};

TEST_F(SeveralBodies, ADemoAndADeviceMeasureAtTheSameTime) {
    measureSideBySide({VX_BODY_KIND_DEMO, static_cast<int32_t>(simusb::kDefaultSerial)},
                      {VX_BODY_KIND_DEVICE, static_cast<int32_t>(simusb::kDefaultSerial)});
}

TEST_F(SeveralBodies, TwoDevicesOfDifferentSerialsMeasureAtTheSameTime) {
    measureSideBySide({VX_BODY_KIND_DEVICE, static_cast<int32_t>(simusb::kDefaultSerial)},
                      {VX_BODY_KIND_DEVICE, kSecondSerial});
}

TEST_F(SeveralBodies, ADestroyedDeviceHandleIsRefusedAndItsInstrumentFreed) {
    MessageLog log;
    const Target device{VX_BODY_KIND_DEVICE, kSecondSerial};
    const VXBodyHandle h = open(device, log);
    // The instrument is in use while its body lives.
    VXBodyHandle other = 0;
    ASSERT_EQ(VXCreateBody(VX_BODY_KIND_DEVICE, &other), 0);
    EXPECT_NE(VXH_setConnectBody(other, kSecondSerial, sharedKitRoot().c_str()), 0);

    ASSERT_EQ(VXH_doMeasure(h), 0);
    ASSERT_EQ(VXDestroyBody(h), 0);  // stops the measurement and closes the connection
    EXPECT_EQ(VXH_doMeasure(h), VX_ERR_BAD_HANDLE);
    EXPECT_EQ(VXH_setBodySetting(h, VXBodySettingStruct{}), VX_ERR_BAD_HANDLE);
    EXPECT_EQ(VXH_getXYZData(h), nullptr);
    EXPECT_EQ(VXDestroyBody(h), VX_ERR_BAD_HANDLE);

    EXPECT_EQ(VXH_setConnectBody(other, kSecondSerial, sharedKitRoot().c_str()), 0);
    EXPECT_EQ(VXDestroyBody(other), 0);
}

}  // namespace
}  // namespace vx::test
