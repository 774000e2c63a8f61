// Loading the USB interface library: the simulated libvx48usbio.so, the
// variants that each lack one entry point, and a missing file; through
// CUSBLib, the device body and the flat interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link_fixture.h"

namespace vx::test {
namespace {

// Builds VX_SIM_VARIANTS_DIR/no-<entryPoint>/libvx48usbio.so, the variant lacking that one entry
// point.
std::string variant(const char* entryPoint) {
    return std::string(VX_SIM_VARIANTS_DIR) + "/no-" + entryPoint + "/libvx48usbio.so";
}

TEST(UsbLibraryLoad, ALibraryLackingOneEntryPointShowsThatNameOnly) {
    // One library per entry point, each lacking just that one.
    for (const usb::EntryPointName& e : usb::kEntryPointNames) {
        SCOPED_TRACE(e.name);
        ScopedEnvVar path(usb::kLibraryPathVariable, variant(e.name));
        NotifyCapture told;
        CUSBLib lib;
        // Loading fails with -1 and raises exactly one notification, the text listed for that
        // entry point. The load error names the missing entry point, and later calls are refused.
        EXPECT_EQ(lib.loadLibrary(), -1);
        EXPECT_FALSE(lib.isLoaded());
        EXPECT_EQ(told.texts(), std::vector<std::string>{e.loadFailure});
        EXPECT_NE(lib.loadError().find(e.name), std::string::npos) << lib.loadError();
        int64_t list[usb::kConnectedListEntries];
        EXPECT_EQ(lib.GetConnectedList(list), VX_ERR_USB_LIBRARY);
    }
}

// The two texts differ in spelling and are compared character for character, so the table must
// keep both as they are.
TEST(UsbLibraryLoad, TheTwoSpellingsOfTheFailureTexts) {
    EXPECT_STREQ(usb::kEntryPointNames.front().loadFailure, "DLL Function Load Error!(1)");
    EXPECT_STREQ(usb::kEntryPointNames.back().loadFailure, "DLL Function Load Eroor!(19)");
}

TEST(UsbLibraryLoad, AMissingLibraryFileShowsOneText) {
    // A missing file gives one fixed notification, and the load error carries the path given.
    ScopedEnvVar path(usb::kLibraryPathVariable, "/nonexistent-folder/libvx48usbio.so");
    NotifyCapture told;
    CUSBLib lib;
    EXPECT_EQ(lib.loadLibrary(), -1);
    EXPECT_EQ(told.texts(), std::vector<std::string>{"Lib DLL Load Eroor!"});
    EXPECT_NE(lib.loadError().find("nonexistent-folder"), std::string::npos) << lib.loadError();
}

TEST(UsbLibraryLoad, TheSimulatedLibraryLoadsWhole) {
    ScopedEnvVar path(usb::kLibraryPathVariable, VX_SIM_LIBRARY);
    ScopedEnvVar serials("VX_SIM_INSTRUMENTS", "4711,4712");
    NotifyCapture told;
    CUSBLib lib;
    ASSERT_EQ(lib.loadLibrary(), 0) << lib.loadError();
    EXPECT_TRUE(told.texts().empty());
    int64_t list[usb::kConnectedListEntries];
    ASSERT_EQ(lib.GetConnectedList(list), 0);
    // Two serials fill the first two list entries, and -1 follows them.
    EXPECT_EQ(std::vector<int64_t>(list, list + 3), (std::vector<int64_t>{4711, 4712, -1}));
    const int64_t h = lib.GetUSBHandle(4712);
    ASSERT_NE(h, 0);
    std::string text;
    EXPECT_EQ(lib.command(h, protocol::code::gci, &text), 0);
    // Characters 16 to 31 of the gci text parse as the serial of the opened instrument.
    EXPECT_EQ(std::atol(text.substr(16, 16).c_str()), 4712);
    lib.CloseUSBHandle(h);
}

// Returns an empty string when the file cannot be opened; otherwise appends the file in chunks of
// up to 512 bytes until fread returns 0.
std::string readFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return {};
    std::string text;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

TEST(UsbLibraryLoad, TheLoadedLibraryTakesItsFaultsAndLogFromTheEnvironment) {
    sim::test::TempKitFolder folder;
    const std::string log = folder.path() + "/sim.log";
    ScopedEnvVar path(usb::kLibraryPathVariable, VX_SIM_LIBRARY);
    ScopedEnvVar logFile("VX_SIM_LOG", log);
    {
        // GMS gives status 7 on its second call only, and GVN reports the instrument unplugged on
        // its first call, which is also written to the log.
        ScopedEnvVar faults("VX_SIM_FAULTS", "GMS:status=7@2;GVN:unplug@1");
        CUSBLib lib;
        ASSERT_EQ(lib.loadLibrary(), 0) << lib.loadError();
        const int64_t h = lib.GetUSBHandle(simusb::kDefaultSerial);
        ASSERT_NE(h, 0);
        EXPECT_EQ(lib.command(h, protocol::code::GMS), 0);
        EXPECT_EQ(lib.command(h, protocol::code::GMS), 7);
        std::string text;
        EXPECT_EQ(lib.command(h, protocol::code::GVN, &text), simusb::kStatusUnplugged);
    }
    // Read after the block has ended, so that block's library and fault variable are gone.
    EXPECT_NE(readFile(log).find("unplugged"), std::string::npos) << readFile(log);
    {
        // A spec that does not parse is ignored as a whole: GMS answers normally, and the log
        // records that the variable was ignored.
        ScopedEnvVar faults("VX_SIM_FAULTS", "GMS:explode");
        CUSBLib lib;
        ASSERT_EQ(lib.loadLibrary(), 0) << lib.loadError();
        const int64_t h = lib.GetUSBHandle(simusb::kDefaultSerial);
        EXPECT_EQ(lib.command(h, protocol::code::GMS), 0);  // no faults
    }
    EXPECT_NE(readFile(log).find("VX_SIM_FAULTS ignored"), std::string::npos) << readFile(log);
}

TEST(UsbLibraryLoad, TheDeviceBodyRefusesEverythingAfterAFailedLoad) {
    ScopedEnvVar path(usb::kLibraryPathVariable, variant("GetDriverVersion"));
    NotifyCapture told;
    CVX480 body;
    // InitLib reports the failed load as VX_ERR_USB_LIBRARY, with the text of the missing entry
    // point.
    EXPECT_EQ(body.InitLib(), VX_ERR_USB_LIBRARY);
    EXPECT_EQ(told.texts(), std::vector<std::string>{"DLL Function Load Eroor!(19)"});
    int64_t list[usb::kConnectedListEntries];
    EXPECT_EQ(body.GetConnectedList(list), VX_ERR_USB_LIBRARY);
    std::vector<char> text(usb::kWorkBufferSize + 1, 'x');
    EXPECT_EQ(body.GetDLLVersion(text.data(), 0), VX_ERR_USB_LIBRARY);
    // The refused version call still fills the buffer with kWorkBufferSize spaces and ends it
    // there, replacing the 'x' bytes.
    EXPECT_EQ(std::string(text.data()), std::string(usb::kWorkBufferSize, ' '));
}

TEST(UsbLibraryLoad, TheDeviceBodyBeforeInitLibRefusesToo) {
    CVX480 body;
    int64_t list[usb::kConnectedListEntries];
    EXPECT_EQ(body.GetConnectedList(list), VX_ERR_USB_LIBRARY);
}

TEST(UsbLibraryLoad, TheFlatInterfaceListsTheSimulatedInstruments) {
    ScopedEnvVar path(usb::kLibraryPathVariable, VX_SIM_LIBRARY);
    ScopedEnvVar serials("VX_SIM_INSTRUMENTS", "3640006,1001006");
    // The flat interface loads the simulated library, lists the serials from the environment in
    // order, and reports the simulator's version text.
    ASSERT_EQ(InitDLL(), 1);
    ASSERT_EQ(InitLib(0), 0);
    int64_t list[usb::kConnectedListEntries];
    ASSERT_EQ(getConnectedList(list), 0);
    EXPECT_EQ(std::vector<int64_t>(list, list + 3), (std::vector<int64_t>{3640006, 1001006, -1}));
    std::vector<char> text(usb::kWorkBufferSize + 1);
    ASSERT_EQ(getDLLVersion(text.data(), 0), 0);
    EXPECT_STREQ(text.data(), simusb::kLibraryVersionText);
    // A failed load: -61000 from InitLib, and the body refuses after.
    {
        ScopedEnvVar missing(usb::kLibraryPathVariable, variant("CloseUSBHandle"));
        NotifyCapture told;
        EXPECT_EQ(InitLib(0), VX_ERR_USB_LIBRARY);
        EXPECT_EQ(told.texts(), std::vector<std::string>{"DLL Function Load Error!(1)"});
        EXPECT_EQ(getConnectedList(list), VX_ERR_USB_LIBRARY);
    }
    ASSERT_EQ(InitLib(1), 0);  // leave the demo body behind
}

}  // namespace
}  // namespace vx::test
