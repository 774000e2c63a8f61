// Fixtures of the instrument-link tests: the notification texts a load
// shows, a CUSBLib bound to the in-process simulated instrument, and a
// scripted library whose replies a test writes itself.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "device/usb_lib.h"
#include "sim/kit_test_support.h"
#include "usb_simulator.h"
#include "vxbody/vxbody.h"
#include "vxbody/vxbody.hpp"

namespace vx::test {

using vx::sim::test::ScopedEnvVar;
namespace simusb = vx::sim::usb;

// Collects what the library tells the user while it lives.
class NotifyCapture {
public:
    NotifyCapture() { VXSetNotifyHandler(&NotifyCapture::collect, this); }
    ~NotifyCapture() { VXSetNotifyHandler(nullptr, nullptr); }
    NotifyCapture(const NotifyCapture&) = delete;
    NotifyCapture& operator=(const NotifyCapture&) = delete;

    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    static void collect(void* context, const char* text) {
        auto* self = static_cast<NotifyCapture*>(context);
        std::lock_guard lock(self->mutex_);
        self->texts_.emplace_back(text);
    }
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// Simulator settings for tests: no noise, simulated time a hundred times
// faster than real time.
inline simusb::Settings fastSettings() {
    simusb::Settings s;
    s.noise = false;
    s.timeScale = 0.01;
    return s;
}

// A CUSBLib bound to the in-process simulated instrument, with the default
// instrument open.
class SimulatedLink : public ::testing::Test {
protected:
    void SetUp() override { start(fastSettings()); }

    void start(const simusb::Settings& s) {
        std::string error;
        ASSERT_TRUE(simusb::configure(s, &error)) << error;
        ASSERT_EQ(lib.bindEntryPoints(simusb::simulatedEntryPoints()), 0);
        handle = lib.GetUSBHandle(s.serials.front());
        ASSERT_NE(handle, 0);
    }

    void faults(const std::string& text) {
        std::string error;
        ASSERT_TRUE(simusb::setFaults(text, &error)) << error;
    }

    CUSBLib lib;
    int64_t handle = 0;
};

// Elapsed wall time of f.
template <class F>
std::chrono::milliseconds timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

}  // namespace vx::test
