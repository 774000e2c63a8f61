// CUSBLib against the in-process simulated instrument: the command set the
// device body uses, the image reads, the checks of the simulator itself and
// every injected fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"

namespace vx::test {
namespace {

namespace code = protocol::code;
// Drives CUSBLib, bound to the simulated entry points by SimulatedLink or by hand, through command
// codes, image reads and temperature reads, and checks the replies against the simulator's
// recorded commands and counters. Faults come from strings of the form target:action with an
// optional =value and @n or @n+, installed through setFaults before the calls they should hit. The
// simulator's instruments, command log, counters and faults live in the process, so the tests read
// counters as differences or right after configuring. This constant is the number of int32 values
// a count-image read fills; buffers given to ReadLong0 have this size.
constexpr std::size_t kPlaneValues = static_cast<std::size_t>(VX_PLANE_SIZE);

TEST_F(SimulatedLink, HandlesKeepTheirWholeSixtyFourBits) {
    // The lower word of a simulated handle is 0: a handle cut to 32 bits
    // would be the null handle.
    EXPECT_EQ(handle & 0xFFFFFFFFll, 0);
    // GMS on the full 64-bit handle reaches the instrument and reports it idle.
    EXPECT_EQ(lib.command(handle, code::GMS), 0);
    // The handle kept by CVX480 must be as wide as the handles CUSBLib returns.
    static_assert(sizeof(decltype(CVX480::usbHandle)::value_type) == sizeof(int64_t));
}

TEST_F(SimulatedLink, TheMotorSetUpAndTheSettingsAreAccepted) {
    // The motor set-up and the settings transfer of the device body.
    int32_t regs[7][3] = {{255, 255, 255}, {0, 100, 0}, {0, 31, 255}, {0, 3, 255},
                          {0, 2, 88},      {0, 0, 0},   {0, 0, 0}};
    // Each motor gets an smc with the first value, seven smr register writes carrying motor,
    // register index and three values, then an smc with the last value.
    for (int32_t motor = 0; motor < 2; ++motor) {
        int32_t zero = 0, first = 244, last = 81;
        EXPECT_EQ(lib.command(handle, code::smc, &motor, &zero, &first), 0);
        for (int32_t r = 0; r < 7; ++r)
            EXPECT_EQ(
                lib.command(handle, code::smr, &motor, &r, &regs[r][0], &regs[r][1], &regs[r][2]),
                0);
        EXPECT_EQ(lib.command(handle, code::smc, &motor, &zero, &last), 0);
    }
    int32_t one = 1, zero = 0, nd = 6, shutter = 16667, gain = 2, avg = 4;
    int32_t area[4] = {0, 0, 979, 979};
    EXPECT_EQ(lib.command(handle, code::SCF, &one), 0);
    EXPECT_EQ(lib.command(handle, code::FIN, &zero), 0);
    EXPECT_EQ(lib.command(handle, code::FIN, &one), 0);
    EXPECT_EQ(lib.command(handle, code::FST, &one, &nd), 0);
    EXPECT_EQ(lib.command(handle, code::SSS, &shutter), 0);
    EXPECT_EQ(lib.command(handle, code::SAG, &gain), 0);
    EXPECT_EQ(lib.command(handle, code::SAT, &avg), 0);
    EXPECT_EQ(lib.command(handle, code::SEA, &area[0], &area[1], &area[2], &area[3]), 0);
    // Read-back codes return the value itself rather than a status, so each must match what its
    // set code sent.
    EXPECT_EQ(lib.command(handle, code::GSS), shutter);
    EXPECT_EQ(lib.command(handle, code::GAG), gain);
    EXPECT_EQ(lib.command(handle, code::GAT), avg);
    int32_t back[4] = {};
    // GEA writes its four values through the pointers, in the same order SEA took them.
    EXPECT_EQ(lib.command(handle, code::GEA, &back[0], &back[1], &back[2], &back[3]), 0);
    EXPECT_EQ(std::vector<int32_t>(back, back + 4), std::vector<int32_t>(area, area + 4));
    // Values the instrument cannot take are refused with a positive status.
    int32_t badGain = 7, badWheel = 9;
    EXPECT_EQ(lib.command(handle, code::SAG, &badGain), simusb::kReplyBadParameter);
    EXPECT_EQ(lib.command(handle, code::FST, &zero, &badWheel), simusb::kReplyBadParameter);
    // The log starts with the first smc of motor 0 and holds the texts without the CR LF that
    // formatCommand appends.
    EXPECT_EQ(simusb::receivedCommands().front(), "smc,0,0,244");
}

TEST_F(SimulatedLink, AMeasurementIsBusyForItsExposureAndReadsCountPlanes) {
    int32_t shutter = 1000000, avg = 2, zero = 0, one = 1;
    ASSERT_EQ(lib.command(handle, code::SSS, &shutter), 0);
    ASSERT_EQ(lib.command(handle, code::SAT, &avg), 0);
    ASSERT_EQ(lib.command(handle, code::FST, &zero, &zero), 0);  // Y filter
    ASSERT_EQ(lib.command(handle, code::MES, &zero), 0);
    EXPECT_EQ(lib.command(handle, code::GMS), 1);  // 2 s x 0.01 = 20 ms
    std::vector<int32_t> plane(kPlaneValues, -1);
    int32_t status = 1;
    const auto elapsed = timed([&] {
        // Polls until GMS stops reporting busy (1), capped at a million polls; elapsed time below
        // the unscaled exposure shows the time scale is applied.
        for (int i = 0; i < 1000000 && status == 1; ++i) status = lib.command(handle, code::GMS);
    });
    EXPECT_EQ(status, 0);
    EXPECT_LT(elapsed.count(), 2000);
    ASSERT_EQ(lib.command(handle, code::ReadLong0, plane.data()), 0);
    const auto [lo, hi] = std::minmax_element(plane.begin(), plane.end());
    EXPECT_GT(*lo, 0);
    // The upper bound is twice the full-scale count, matching the averaging count of 2 set above.
    EXPECT_LE(*hi, 2 * VX_FULL_SCALE_COUNT);
    // The optical-black rows hold dark counts only: well below the image.
    const double image = plane[500 * 1000 + 500];
    // Indexing is row * 1000 + column, so the second index lies in row 1000, below the row of the
    // centre pixel.
    const double black = plane[1000 * 1000 + 500];
    EXPECT_LT(black, image / 2);

    // The dark position reads dark counts, and MES,1 ends a measurement.
    int32_t dark = 4, longShutter = 9000000;
    ASSERT_EQ(lib.command(handle, code::FST, &zero, &dark), 0);
    // The long shutter keeps the measurement busy, so the GMS right after MES,0 still reads 1 and
    // MES,1 cuts it short.
    ASSERT_EQ(lib.command(handle, code::SSS, &longShutter), 0);
    ASSERT_EQ(lib.command(handle, code::MES, &zero), 0);
    EXPECT_EQ(lib.command(handle, code::GMS), 1);
    EXPECT_EQ(lib.command(handle, code::MES, &one), 0);
    EXPECT_EQ(lib.command(handle, code::GMS), 0);
    std::vector<int32_t> darkPlane(kPlaneValues);
    ASSERT_EQ(lib.command(handle, code::ReadLong0, darkPlane.data()), 0);
    EXPECT_LT(darkPlane[500 * 1000 + 500], image / 2);
}

TEST_F(SimulatedLink, TheFinderFrameIsReadAsSixteenBitValues) {
    int32_t zero = 0;
    ASSERT_EQ(lib.command(handle, code::FST, &zero, &zero), 0);
    ASSERT_EQ(lib.command(handle, code::MVF), 0);
    // Eight extra slots preset to -1 reveal any write past the frame.
    std::vector<int16_t> frame(VX_FINDER_FRAME_VALUES + 8, -1);
    ASSERT_EQ(lib.command(handle, code::ReadShort2, frame.data()), 0);
    EXPECT_GT(frame[250 * 500 + 250], 0);
    EXPECT_EQ(frame[VX_FINDER_FRAME_VALUES], -1);  // nothing beyond 500 x 500
    // Selectors the finder path does not serve fail with a negative result instead of filling the
    // buffer.
    EXPECT_LT(lib.command(handle, code::ReadShort0, frame.data()),
              0);  // selectors it does not serve
    EXPECT_LT(lib.command(handle, code::ReadLong1, reinterpret_cast<int32_t*>(frame.data())), 0);
}

TEST_F(SimulatedLink, InformationTextsAndTemperature) {
    std::string text;
    ASSERT_EQ(lib.command(handle, code::gci, &text), 0);
    ASSERT_EQ(text.size(), 1010u);
    // The serial sits in a 16-character field at offset 16 of the 1010-character text.
    EXPECT_EQ(std::atol(text.substr(16, 16).c_str()), simusb::kDefaultSerial);
    EXPECT_EQ(text.substr(32, 16), "2005/06/17-12:34");
    // The whole text is the one the simulator builds for this serial.
    EXPECT_EQ(text, simusb::calibrationText(simusb::kDefaultSerial));
    ASSERT_EQ(lib.command(handle, code::GVN, &text), 0);
    EXPECT_EQ(text, simusb::kFirmwareVersionText);
    EXPECT_EQ(lib.GetDllVersion(text, 0), 0);
    EXPECT_EQ(text, simusb::kLibraryVersionText);
    EXPECT_EQ(lib.GetDriverVersion(handle, text), 0);
    EXPECT_EQ(text, simusb::kDriverVersionText);
    int32_t count = usb::kTemperatureReadings;
    int16_t raw[10] = {};
    float t = 0;
    ASSERT_EQ(lib.command(handle, code::ReadTemperature, &count, raw, &t), 0);
    EXPECT_FLOAT_EQ(t, 305.0f);
    // The last raw reading is the reported temperature times ten.
    EXPECT_EQ(raw[9], 3050);
}

TEST(SimulatedInstrument, TemperatureDriftsAndInstrumentsAreConfigured) {
    simusb::Settings s = fastSettings();
    s.serials = {11, 22, 33};
    s.temperature = 300.0f;
    s.temperatureDrift = 0.5f;
    ASSERT_TRUE(simusb::configure(s));
    CUSBLib lib;
    ASSERT_EQ(lib.bindEntryPoints(simusb::simulatedEntryPoints()), 0);
    int64_t list[usb::kConnectedListEntries];
    ASSERT_EQ(lib.GetConnectedList(list), 0);
    // The list holds the configured serials in order and ends with -1.
    EXPECT_EQ(std::vector<int64_t>(list, list + 4), (std::vector<int64_t>{11, 22, 33, -1}));
    EXPECT_EQ(lib.GetUSBHandle(1001006), 0);  // not connected
    const int64_t h = lib.GetUSBHandle(22);
    ASSERT_NE(h, 0);
    // A serial that is already open gives the null handle until it is closed.
    EXPECT_EQ(lib.GetUSBHandle(22), 0);  // already open
    int32_t count = 10;
    int16_t raw[10];
    float t1 = 0, t2 = 0;
    ASSERT_EQ(lib.command(h, code::ReadTemperature, &count, raw, &t1), 0);
    ASSERT_EQ(lib.command(h, code::ReadTemperature, &count, raw, &t2), 0);
    EXPECT_FLOAT_EQ(t1, 300.0f);
    // Each temperature read adds the drift once: 300.0 on the first read, 300.5 on the second.
    EXPECT_FLOAT_EQ(t2, 300.5f);
    lib.CloseUSBHandle(h);
    EXPECT_LT(lib.command(h, code::GMS), 0);  // closed
    // Closing frees the serial, so it opens again.
    EXPECT_NE(lib.GetUSBHandle(22), 0);
}

TEST_F(SimulatedLink, InterleavedExchangesAreCaughtAndReported) {
    // Raw entry points are used here, without CUSBLib, so a command can be sent without reading
    // its reply.
    const usb::EntryPoints& e = simusb::simulatedEntryPoints();
    char buffer[usb::kWorkBufferSize] = "GMS\r\n";
    int16_t st = 0;
    EXPECT_EQ(simusb::counters().interleaved, 0);
    ASSERT_EQ(e.SetStrCommand(handle, buffer, &st, 5000), 0);
    std::strcpy(buffer, "GVN\r\n");
    ASSERT_EQ(e.SetStrCommand(handle, buffer, &st, 5000), 0);  // GMS's reply was never read
    EXPECT_EQ(simusb::counters().interleaved, 1);
    ASSERT_EQ(e.GetStrCommand(handle, buffer, &st, 5000), 0);
    // A second read has no command of its own waiting, fails, and counts as a second breach.
    EXPECT_LT(e.GetStrCommand(handle, buffer, &st, 5000), 0);  // no command of its own
    EXPECT_EQ(simusb::counters().interleaved, 2);
    const auto reports = simusb::reports();
    // Each breach leaves one report; the first names the command whose reply was left unread.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("interleaved exchange"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("GMS"), std::string::npos) << reports[0];
}

TEST(SimulatedInstrument, CallsOverlapOnTwoConnectionsButNotOnOne) {
    simusb::Settings s = fastSettings();
    s.serials = {11, 22};
    s.timeScale = 1.0;  // the held call below waits out its whole time-out
    ASSERT_TRUE(simusb::configure(s));
    const usb::EntryPoints& e = simusb::simulatedEntryPoints();
    CUSBLib lib;
    ASSERT_EQ(lib.bindEntryPoints(e), 0);
    const int64_t first = lib.GetUSBHandle(11), second = lib.GetUSBHandle(22);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);

    // An image read of the first instrument hangs in its time-out while the
    // calls below run.
    constexpr int32_t kHeldMs = 3000;
    // Only the first image read times out, so the held call hangs for its full kHeldMs.
    ASSERT_TRUE(simusb::setFaults("GetMesDataLong:timeout@1"));
    std::vector<int32_t> plane(kPlaneValues);
    int16_t heldStatus = 0;
    const auto started = std::chrono::steady_clock::now();
    std::thread held([&] {
        char work[usb::kWorkBufferSize] = {};
        e.GetMesDataLong(first, work, usb::kCountImageSelector, plane.data(), &heldStatus, kHeldMs);
    });
    // Waits, at most ten seconds, until the simulator has begun the held read, so the calls below
    // really overlap it.
    while (simusb::counters().imageReads == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::yield();
    ASSERT_EQ(simusb::counters().imageReads, 1);

    // The other instrument's exchange overlaps it: no breach.
    EXPECT_EQ(lib.command(second, code::GMS), 0);
    EXPECT_EQ(simusb::counters().interleaved, 0);
    // An exchange on the held connection is one.
    lib.command(first, code::GMS);
    const auto probed = std::chrono::steady_clock::now();
    // Read before the join, so the count covers only exchanges made while the held read was
    // running.
    const auto breaches = simusb::counters().interleaved;
    held.join();
    EXPECT_EQ(heldStatus, simusb::kStatusTimeout);
    // The held call began after started and lasts kHeldMs: an exchange that
    // ended before then overlapped it (on a machine stalled for seconds the
    // check has nothing to say).
    if (probed - started < std::chrono::milliseconds(kHeldMs)) {
        EXPECT_GE(breaches, 1);
    }
}

TEST_F(SimulatedLink, DrainingInterruptsStopsWhenClearOrWhenTheLinkFails) {
    struct Case {
        const char* faults;
        int32_t result;
        int64_t calls;
    };
    const Case cases[] = {
        {"", 1, 1},
        {"ClearInterrupt:stuck", 0, CUSBLib::kDrainCalls},
        {"ClearInterrupt:stuck@1;ClearInterrupt:stuck@2", 1, 3},
        {"ClearInterrupt:fail=-3", 0, 1},
        {"ClearInterrupt:stuck@1;ClearInterrupt:fail@2+", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        faults(c.faults);
        const int64_t before = simusb::counters().clearInterrupt;
        // drainInterrupts returns 1 once a ClearInterrupt call reports clear, and 0 after
        // kDrainCalls stuck calls or at the first failing call; the counter is read as a
        // difference because it grows across cases.
        EXPECT_EQ(lib.drainInterrupts(handle), c.result);
        EXPECT_EQ(simusb::counters().clearInterrupt - before, c.calls);
    }
}

// Every fault ends in a status within a bounded time.
struct FaultCase {
    // The fault text installed for the case.
    const char* faults;
    // The command code issued under the fault.
    int32_t code;
    // The value lib.command must return.
    int32_t result;
};

TEST_F(SimulatedLink, EveryInjectedFaultGivesAStatus) {
    const FaultCase cases[] = {
        {"SetStrCommand:fail=-9", code::GMS, -9},
        {"GetStrCommand:fail=-9", code::GMS, -9},
        {"GMS:fail=-4", code::GMS, -4},
        {"GMS:fail=0", code::GMS, -1},  // a failure must not read as success
        {"GMS:timeout", code::GMS, simusb::kStatusTimeout},
        {"GetStrCommand:timeout", code::GMS, simusb::kStatusTimeout},
        {"GMS:nocr", code::GMS, protocol::kNoReply},
        {"GMS:leadcr", code::GMS, protocol::kNoReply},
        {"GMS:garbage", code::GMS, 0},  // a status field whose tail is no number reads as 0
        {"GSS:garbage", code::GSS, 0},
        {"GMS:status=7", code::GMS, 7},
        {"GSS:status=5", code::GSS, 16667},  // value codes lose the status
        {"GMS:busy", code::GMS, 1},
        {"GetMesDataLong:fail=-12", code::ReadLong0, -12},
        {"GetMesDataLong:fail=0", code::ReadLong0, -1},
        {"GetMesDataLong:timeout", code::ReadLong0, simusb::kStatusTimeout},
        {"GetMesDataShort:fail=-13", code::ReadShort2, -13},
        {"GetTempData:fail=-14", code::ReadTemperature, -14},
        {"GetTempData:timeout", code::ReadTemperature, simusb::kStatusTimeout},
    };
    std::vector<int32_t> plane(kPlaneValues);
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.faults);
        faults(c.faults);
        int32_t r = 0;
        const auto elapsed = timed([&] {
            // Read codes need buffers: plane serves as the count image, as the 16-bit frame and as
            // the raw temperature buffer.
            if (c.code == code::ReadLong0) {
                r = lib.command(handle, c.code, plane.data());
            } else if (c.code == code::ReadShort2) {
                r = lib.command(handle, c.code, reinterpret_cast<int16_t*>(plane.data()));
            } else if (c.code == code::ReadTemperature) {
                int32_t count = 10;
                float t = 0;
                r = lib.command(handle, c.code, &count, plane.data(), &t);
            } else {
                r = lib.command(handle, c.code);
            }
        });
        EXPECT_EQ(r, c.result);
        // No fault may hold a call past five seconds, whatever its time-out.
        EXPECT_LT(elapsed.count(), 5000);
        faults("");
        // Clearing the faults must leave a working link, so no case carries a broken state into
        // the next.
        EXPECT_GE(lib.command(handle, code::GMS), 0);  // the link works again
    }
    // No fault left a reply unread on the connection.
    EXPECT_EQ(simusb::counters().interleaved, 0);
}

TEST_F(SimulatedLink, FaultsHitOnceOrFromTheNthCallOn) {
    int32_t shutter = 100;
    faults("SSS:status=7@2");
    // @2 hits only the second call; the first and third succeed.
    EXPECT_EQ(lib.command(handle, code::SSS, &shutter), 0);
    EXPECT_EQ(lib.command(handle, code::SSS, &shutter), 7);
    EXPECT_EQ(lib.command(handle, code::SSS, &shutter), 0);
    faults("SSS:status=7@2+");
    // Installing faults again restarts the call count, so with @2+ the first call succeeds and
    // every call from the second on is hit.
    EXPECT_EQ(lib.command(handle, code::SSS, &shutter), 0);
    EXPECT_EQ(lib.command(handle, code::SSS, &shutter), 7);
    EXPECT_EQ(lib.command(handle, code::SSS, &shutter), 7);
}

TEST_F(SimulatedLink, AStuckInstrumentStaysBusy) {
    faults("GMS:busy");
    int32_t zero = 0, one = 1;
    ASSERT_EQ(lib.command(handle, code::MES, &zero), 0);
    ASSERT_EQ(lib.command(handle, code::MES, &one), 0);
    // The busy fault outlasts MES,1: GMS keeps reporting 1 however often it is polled.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(lib.command(handle, code::GMS), 1);
}

TEST_F(SimulatedLink, ACalibrationTextOfAnotherInstrument) {
    faults("gci:serial=1234567");
    std::string text;
    ASSERT_EQ(lib.command(handle, code::gci, &text), 0);
    // The serial fault changes only the serial field of the calibration text.
    EXPECT_EQ(std::atol(text.substr(16, 16).c_str()), 1234567);
}

TEST_F(SimulatedLink, AnUnpluggedInstrumentFailsEveryCallUntilReopened) {
    faults("GMS:unplug@2");
    int32_t zero = 0;
    ASSERT_EQ(lib.command(handle, code::MES, &zero), 0);
    // This GMS is the first call to GMS, so the fault has not struck yet.
    EXPECT_GE(lib.command(handle, code::GMS), 0);  // busy or finished
    EXPECT_EQ(lib.command(handle, code::GMS), simusb::kStatusUnplugged);
    std::vector<int32_t> plane(kPlaneValues);
    EXPECT_EQ(lib.command(handle, code::ReadLong0, plane.data()), simusb::kStatusUnplugged);
    int32_t count = 10;
    float t = 0;
    EXPECT_EQ(lib.command(handle, code::ReadTemperature, &count, plane.data(), &t),
              simusb::kStatusUnplugged);
    EXPECT_EQ(lib.command(handle, code::SSS, &zero), simusb::kStatusUnplugged);
    std::string text;
    EXPECT_LT(lib.GetDriverVersion(handle, text), 0);
    // Draining on an unplugged handle gives up at once with 0.
    EXPECT_EQ(lib.drainInterrupts(handle), 0);
    faults("");
    const int64_t again = lib.GetUSBHandle(simusb::kDefaultSerial);
    ASSERT_NE(again, 0);
    // Clearing the faults does not revive the old handle; the instrument is reopened under a new
    // one.
    EXPECT_NE(again, handle);
    EXPECT_EQ(lib.command(again, code::GMS), 0);
}

TEST_F(SimulatedLink, FailingConnectionCalls) {
    faults("GetUSBHandle:fail=-4;GetConnectedList:fail=-3;GetDllVersion:fail");
    // A failing open gives the null handle, whatever failure value the fault carries.
    EXPECT_EQ(lib.GetUSBHandle(simusb::kDefaultSerial), 0);
    int64_t list[usb::kConnectedListEntries];
    EXPECT_EQ(lib.GetConnectedList(list), -1);  // the library's own result
    std::string text;
    // A fail without a value also ends in -1.
    EXPECT_EQ(lib.GetDllVersion(text, 0), -1);
}

TEST(SimulatedFaults, TheSyntaxIsCheckedAndExplained) {
    std::vector<simusb::Fault> f;
    std::string error;
    // Spaces around entries are trimmed and empty entries between semicolons are skipped, leaving
    // three faults.
    ASSERT_TRUE(simusb::parseFaults(" GMS:unplug@3 ; SSS:status=7@1+;;gci:serial=42", f, error))
        << error;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].target, "GMS");
    EXPECT_EQ(f[0].action, simusb::FaultAction::Unplug);
    EXPECT_EQ(f[0].from, 3);
    EXPECT_FALSE(f[0].onwards);
    EXPECT_EQ(f[1].value, 7);
    EXPECT_TRUE(f[1].onwards);
    EXPECT_EQ(f[2].value, 42);
    // Refused: no action, no target, an unknown action, a value that is no number, a value on an
    // action that takes none, a zero call number, an empty call number, a value out of range, and
    // serial with no value.
    for (const char* bad : {"GMS", ":fail", "GMS:explode", "GMS:fail=x", "GMS:nocr=1", "GMS:fail@0",
                            "GMS:fail@", "GMS:fail=99999", "gci:serial"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(simusb::parseFaults(bad, f, error));
        EXPECT_FALSE(error.empty());
    }
    // setFaults refuses the same texts that parseFaults refuses.
    EXPECT_FALSE(simusb::setFaults("GMS:explode", &error));
}

}  // namespace
}  // namespace vx::test
