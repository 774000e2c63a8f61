// Fixtures of the device-body tests: a CVX480 bound to the in-process
// simulated instrument, a calibration kit written once per test process for
// the simulated instrument's serial number, and the commands the instrument
// received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calibration_kit.h"
#include "device/usb_lib.h"
#include "sim/kit_test_support.h"
#include "support/message_log.h"
#include "usb_simulator.h"
#include "vxbody/vxbody.hpp"

namespace vx::test {

namespace simusb = vx::sim::usb;

// The sanitizer builds run an order of magnitude slower; the long tables
// and cycles take a share of their cases there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizedStride = 3;
#else
inline constexpr int kSanitizedStride = 1;
#endif

// The protected operations of the device body, opened for the tests.
class TestVX480 : public CVX480 {
public:
    using CVX480::calcCountAverage;
    using CVX480::doFilterInitialize;
    using CVX480::doZeroCalibLationRegst;
    using CVX480::sendVXAllSetting;
    using CVX480::setNDFilter;
    using CVX480::setXYZFilter;
};

// The kit of the simulated instrument, written on first use and removed at
// exit; VX_TABLE_DIR points at its table folder for the whole process.
const std::string& sharedKitRoot();

// Simulator settings of the device tests: no noise, simulated time a
// hundred times faster.
simusb::Settings quietSettings();

// Configures the simulator with s and binds a fresh device body to it.
std::unique_ptr<TestVX480> makeDeviceBody(const simusb::Settings& s);

// The commands received since the command counter stood at mark.
std::vector<std::string> commandsSince(int64_t mark);

// A device body on the simulated instrument, connected to the kit unless
// the test says otherwise.
class DeviceBody : public ::testing::Test {
protected:
    void SetUp() override { start(quietSettings()); }

    void start(const simusb::Settings& s) {
        body = makeDeviceBody(s);
        ASSERT_TRUE(body);
    }
    void connect() {
        ASSERT_EQ(
            body->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial), sharedKitRoot()), 0);
    }
    // Settings that report to the log and take no dark frames.
    VXBodySettingStruct quickSettings() {
        VXBodySettingStruct s = vxtest::withWindow(body->getBodySetting(), log);
        s.applyExposure = 0;
        s.autoExposure = 0;
        return s;
    }
    void faults(const std::string& text) {
        std::string error;
        ASSERT_TRUE(simusb::setFaults(text, &error)) << error;
    }
    // Starts a transcript.
    void mark() { mark_ = simusb::counters().commands; }
    std::vector<std::string> transcript() const { return commandsSince(mark_); }

    vxtest::MessageLog log;
    std::unique_ptr<TestVX480> body;
    int64_t mark_ = 0;
};

}  // namespace vx::test
