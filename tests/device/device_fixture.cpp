/*
 * Supplies the device-body fixture: a calibration kit written once per process for the simulator's
 * default serial, quiet simulator settings, a device body bound to the simulated entry points, and
 * the recent tail of the simulator's command log.
 */
#include "device/device_fixture.h"

#include <cstdlib>

namespace vx::test {

const std::string& sharedKitRoot() {
    // Lives until the process ends; the folder goes with it.
    static const auto* folder = new sim::test::TempKitFolder;
    static const std::string root = [] {
        sim::KitOptions o = sim::test::kitOptionsIn(*folder);
        o.serial = static_cast<int32_t>(simusb::kDefaultSerial);
        const sim::KitReport report = sim::writeCalibrationKit(o);
        EXPECT_TRUE(report.ok) << report.error;
        ::setenv("VX_TABLE_DIR", folder->tables().c_str(), 1);
        std::atexit([] { delete folder; });
        return folder->root();
    }();
    return root;
}

simusb::Settings quietSettings() {
    simusb::Settings s;
    s.noise = false;
    s.timeScale = 0.01;
    return s;
}

std::unique_ptr<TestVX480> makeDeviceBody(const simusb::Settings& s) {
    // Makes sure the kit exists and VX_TABLE_DIR is set before any body is made.
    sharedKitRoot();
    std::string error;
    EXPECT_TRUE(simusb::configure(s, &error)) << error;
    auto body = std::make_unique<TestVX480>();
    body->usbLib = std::make_unique<CUSBLib>();
    if (body->usbLib->bindEntryPoints(simusb::simulatedEntryPoints()) != 0) return nullptr;
    return body;
}

std::vector<std::string> commandsSince(int64_t mark) {
    const int64_t n = simusb::counters().commands - mark;
    std::vector<std::string> all = simusb::receivedCommands();
    if (n <= 0) return {};
    // Keeps only the last n texts: a mark of 10, a counter of 13 and a 20-entry log leave the
    // final three.
    if (static_cast<std::size_t>(n) < all.size()) all.erase(all.begin(), all.end() - n);
    return all;
}

}  // namespace vx::test
