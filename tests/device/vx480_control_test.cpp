// The device body against the simulated instrument: what it sends to
// connect, move the wheels, set up the motors and transfer the settings, and
// the queries and texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "body/table_store.h"
#include "device/device_fixture.h"
#include "support/calib_fixture.h"

namespace vx::test {
namespace {

using Lines = std::vector<std::string>;

// Each listed call must refuse with VX_ERR_NOT_CONNECTED before any connection, leaving the
// simulator's command and image-read counters unchanged. The text buffer still reading "untouched"
// shows that no query wrote into it.
TEST_F(DeviceBody, BeforeConnectingNothingIsExchanged) {
    char text[4097] = "untouched";
    struct Case {
        const char* what;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"getVXStatus", [&] { return body->getVXStatus(); }},
        {"VXGetVXTemp", [&] { return body->VXGetVXTemp(); }},
        {"getSensorTemperature",
         [&] {
             float t = 0.0f;
             return body->getSensorTemperature(&t);
         }},
        {"GetCalibInfo", [&] { return body->GetCalibInfo(text); }},
        {"GetFirmVersion", [&] { return body->GetFirmVersion(text); }},
        {"GetUSBVersion", [&] { return body->GetUSBVersion(text); }},
        {"doMeasure", [&] { return body->doMeasure(); }},
        {"setBodySetting", [&] { return body->setBodySetting(body->getBodySetting()); }},
        {"doOneFilterMeasure", [&] { return body->doOneFilterMeasure(0, 1); }},
        {"mesFinder", [&] { return body->mesFinder(); }},
        {"getFinderData", [&] { return body->getFinderData(); }},
        {"setXYZFilter", [&] { return body->setXYZFilter(0); }},
        {"setNDFilter", [&] { return body->setNDFilter(1); }},
        {"doFilterInitialize", [&] { return body->doFilterInitialize(); }},
    };
    const auto before = simusb::counters();
    for (const Case& c : cases) EXPECT_EQ(c.call(), VX_ERR_NOT_CONNECTED) << c.what;
    const auto after = simusb::counters();
    EXPECT_EQ(after.commands, before.commands);
    EXPECT_EQ(after.imageReads, before.imageReads);
    EXPECT_STREQ(text, "untouched");

    // The library's version needs no instrument.
    EXPECT_EQ(body->GetDLLVersion(text, 0), 0);
    EXPECT_STREQ(text, simusb::kLibraryVersionText);
}

// Connecting initialises both wheels with FIN,0 and FIN,1, then reads the calibration info with
// gci. The serial and the 20-step exposure count are taken from that connection.
TEST_F(DeviceBody, ConnectSequence) {
    mark();
    connect();
    EXPECT_EQ(transcript(), (Lines{"FIN,0", "FIN,1", "gci"}));
    EXPECT_NE(body->usbHandle.load(), 0);
    EXPECT_EQ(body->getBodySetting().serialNo, simusb::kDefaultSerial);
    EXPECT_EQ(body->getBodySetting().exposureCount, 20);
    // A second connect closes the first connection before it opens again.
    mark();
    connect();
    EXPECT_EQ(transcript(), (Lines{"FIN,0", "FIN,1", "gci"}));
}

TEST_F(DeviceBody, AnotherInstrumentAnswers) {
    faults("gci:serial=4711");
    const auto before = simusb::counters().clearInterrupt;
    EXPECT_EQ(body->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial), sharedKitRoot()),
              VX_ERR_NO_INSTRUMENT);
    // One drain, which clears at the first call; the handle stays open.
    EXPECT_EQ(simusb::counters().clearInterrupt - before, 1);
    EXPECT_NE(body->usbHandle.load(), 0);
    EXPECT_EQ(body->getBodySetting().serialNo, 0);
}

// handleOpen says whether a failure leaves the USB handle open. A failing wheel initialisation
// leaves it open; no instrument found, or no handle, leaves it closed. Wheel failures come back
// offset by 21000, so status 3 gives -20997.
TEST_F(DeviceBody, ConnectFailures) {
    struct Case {
        const char* faults;
        int32_t serial;
        int32_t expected;
        bool handleOpen;
    };
    const int32_t serial = static_cast<int32_t>(simusb::kDefaultSerial);
    const Case cases[] = {
        {"", 12345, VX_ERR_NO_INSTRUMENT, false},     // no such instrument
        {"FIN:status=3@2", serial, 3 - 21000, true},  // ND wheel refuses
        {"FIN:fail=-2@1", serial, -2 - 21000, true},  // link fails at the first wheel
        {"GetUSBHandle:fail", serial, VX_ERR_NO_INSTRUMENT, false},
    };
    for (const Case& c : cases) {
        start(quietSettings());
        faults(c.faults);
        EXPECT_EQ(body->setConnectBody(c.serial, sharedKitRoot()), c.expected) << c.faults;
        EXPECT_EQ(body->usbHandle.load() != 0, c.handleOpen) << c.faults;
        EXPECT_EQ(body->getBodySetting().serialNo, 0) << c.faults;
    }
}

TEST_F(DeviceBody, UnreadableCalibrationTextGivesNoDatedCalibration) {
    // The record handed on carries the serial asked for and no dates, so no
    // calibration file can be judged current: the connection is refused
    // and closed.
    faults("gci:status=5");
    const int32_t r =
        body->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial), sharedKitRoot());
    EXPECT_EQ(r, -73000);
    EXPECT_EQ(body->usbHandle.load(), 0);
    EXPECT_EQ(body->getBodySetting().serialNo, 0);
}

// A folder without calibration refuses with VX_ERR_CALIB_FILE, and unlike a wheel failure the
// handle is closed as well.
TEST_F(DeviceBody, ConnectionToAFolderWithoutCalibrationIsClosed) {
    vxtest::TempDir empty;
    EXPECT_EQ(body->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial), empty.root()),
              VX_ERR_CALIB_FILE);
    EXPECT_EQ(body->usbHandle.load(), 0);
    EXPECT_EQ(body->getBodySetting().serialNo, 0);
}

// setCloseBody reports 1 on success, where the other calls report 0. Afterwards status queries
// behave as they did before connecting.
TEST_F(DeviceBody, CloseReleasesTheHandle) {
    connect();
    EXPECT_EQ(body->setCloseBody(), 1);
    EXPECT_EQ(body->usbHandle.load(), 0);
    EXPECT_EQ(body->getBodySetting().serialNo, 0);
    EXPECT_EQ(body->getVXStatus(), VX_ERR_NOT_CONNECTED);
}

TEST_F(DeviceBody, ColourWheelPositionOfEachFilter) {
    connect();
    // Colour filters 0, 2 and 3 map to wheel positions 0, 1 and 2. Filters 1, 4, 5 and -1 all go
    // to position 4. The ND wheel receives its position unchanged on wheel 1.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "FST,0,0"}, {1, "FST,0,4"}, {2, "FST,0,1"},  {3, "FST,0,2"},
        {4, "FST,0,4"}, {5, "FST,0,4"}, {-1, "FST,0,4"},
    };
    for (const auto& [filter, text] : cases) {
        mark();
        EXPECT_EQ(body->setXYZFilter(filter), 0) << filter;
        EXPECT_EQ(transcript(), Lines{text}) << filter;
    }
    mark();
    EXPECT_EQ(body->setNDFilter(3), 0);
    EXPECT_EQ(transcript(), Lines{"FST,1,3"});
}

TEST_F(DeviceBody, WheelMoveRecovery) {
    connect();
    struct Case {
        const char* faults;
        bool colour;
        int32_t position;
        int32_t expected;
        Lines sent;
    };
    // Only a failed move of the Y filter (position 0), or of the ND wheel to position 1, is
    // recovered, by initialising both wheels and moving once more. Colour failures carry an offset
    // of 33000 and the ND recovery 34000, so -1 gives -33001 or -34001; a failed ND move to
    // position 2 still gives -33001.
    const Case cases[] = {
        // A lost move of the Y filter: initialise, move again.
        {"FST:timeout@1", true, 0, 0, {"FST,0,0", "FIN,0", "FIN,1", "FST,0,0"}},
        {"FST:fail", true, 0, -1 - 33000, {"FST,0,0", "FIN,0", "FIN,1", "FST,0,0"}},
        // Other filters are not retried.
        {"FST:fail@1", true, 2, -1 - 33000, {"FST,0,1"}},
        // An instrument that refuses is not retried either.
        {"FST:status=7@1", true, 0, 7, {"FST,0,0"}},
        // The ND wheel: position 1 only, with its own offset.
        {"FST:fail", false, 1, -1 - 34000, {"FST,1,1", "FIN,0", "FIN,1", "FST,1,1"}},
        {"FST:fail", false, 2, -1 - 33000, {"FST,1,2"}},
        // The initialisation fails too: the first move's result stands.
        {"FST:fail;FIN:fail", true, 0, -1 - 33000, {"FST,0,0", "FIN,0"}},
    };
    for (const Case& c : cases) {
        faults(c.faults);
        mark();
        const int32_t r = c.colour ? body->setXYZFilter(c.position) : body->setNDFilter(c.position);
        EXPECT_EQ(r, c.expected) << c.faults;
        EXPECT_EQ(transcript(), c.sent) << c.faults;
    }
}

// initMotor sends the same block for motors 0 and 1: an smc with 244, register writes 0 to 6 with
// smr, and an smc with 081. A single SCF,1 closes the sequence.
TEST_F(DeviceBody, MotorSetUpSequence) {
    connect();
    mark();
    body->initMotor();
    Lines expected;
    for (int motor = 0; motor < 2; ++motor) {
        const std::string m = std::to_string(motor);
        expected.push_back("smc," + m + ",0,244");
        for (const char* reg :
             {",0,255,255,255", ",1,000,100,000", ",2,000,031,255", ",3,000,003,255",
              ",4,000,002,088", ",5,000,000,000", ",6,000,000,000"})
            expected.push_back("smr," + m + reg);
        expected.push_back("smc," + m + ",0,081");
    }
    expected.push_back("SCF,1");
    EXPECT_EQ(transcript(), expected);
}

// The record is transferred in a fixed order: ND wheel, the shutter as seven digits, gain,
// averaging as a frame count, and the area as three-digit start X, start Y, end X and end Y.
TEST_F(DeviceBody, SettingsTransferSequence) {
    connect();
    VXBodySettingStruct s = quickSettings();
    s.averagingIndex = 2;  // 16 frames
    s.areaStartX = 10;
    s.areaStartY = 20;
    s.areaEndX = 900;
    s.areaEndY = 950;
    s.shutterSpeed = 31250;
    s.gain = 1;
    s.ndFilter = 2;
    mark();
    ASSERT_EQ(body->setBodySetting(s), 0);
    EXPECT_EQ(transcript(),
              (Lines{"FST,1,2", "SSS,0031250", "SAG,1", "SAT,016", "SEA,010,020,900,950"}));
}

TEST_F(DeviceBody, TransferStopsAtTheFirstRefusal) {
    connect();
    struct Case {
        const char* faults;
        int32_t expected;
        std::size_t sent;
    };
    // sent counts the lines up to and including the failing one, with FST,1 first. SSS status
    // passes through and SSS failure gives -35001. SAG failure gives -37001, SAT status is offset
    // by 36000 and SEA status by 30000, while SAT or SEA failures return -1 unchanged.
    const Case cases[] = {
        {"SSS:status=7@1", 7, 2},         {"SSS:fail@1", -1 - 35000, 2},
        {"SAG:status=4@1", 4, 3},         {"SAG:fail@1", -1 - 37000, 3},
        {"SAT:status=2@1", 2 - 36000, 4}, {"SAT:fail@1", -1, 4},
        {"SEA:status=2@1", 2 - 30000, 5}, {"SEA:fail@1", -1, 5},
    };
    for (const Case& c : cases) {
        faults(c.faults);
        mark();
        EXPECT_EQ(body->sendVXAllSetting(&body->settings), c.expected) << c.faults;
        EXPECT_EQ(transcript().size(), c.sent) << c.faults;
    }
}

// When the new shutter is refused, the last accepted record is sent again in full and kept: the
// settings match it byte for byte and the averaging count stays 1.
TEST_F(DeviceBody, RefusedShutterResendsThePreviousRecord) {
    connect();
    VXBodySettingStruct first = quickSettings();
    ASSERT_EQ(body->setBodySetting(first), 0);
    const VXBodySettingStruct accepted = body->getBodySetting();

    VXBodySettingStruct second = accepted;
    second.shutterSpeed = 62500;
    second.averagingIndex = 1;
    faults("SSS:status=7@1");
    mark();
    EXPECT_EQ(body->setBodySetting(second), 7);
    // SSS,0016667 is the accepted record's shutter, resent after the refused 62500.
    EXPECT_EQ(transcript(), (Lines{"FST,1,6", "SSS,0062500", "FST,1,6", "SSS,0016667", "SAG,0",
                                   "SAT,001", "SEA,000,000,979,979"}));
    EXPECT_EQ(body->tableStore->averagingCount, 1);
    const VXBodySettingStruct now = body->getBodySetting();
    EXPECT_EQ(std::memcmp(&now, &accepted, sizeof now), 0);
}

// Applying a first record with exposure on captures one dark finder frame (MVF) per step of the
// 20-step table. The averaging sent stays at the record's 4 and is never SAT,000.
TEST_F(DeviceBody, FirstSettingsTakeTheDarkFramesWithARealAveragingCount) {
    connect();
    VXBodySettingStruct s = quickSettings();
    s.applyExposure = 1;
    s.averagingIndex = 1;  // 4 frames
    mark();
    ASSERT_EQ(body->setBodySetting(s), 0);
    const Lines sent = transcript();
    int finderCaptures = 0;
    for (const std::string& line : sent) {
        EXPECT_NE(line, "SAT,000");
        if (line == "MVF") ++finderCaptures;
    }
    EXPECT_EQ(finderCaptures, 20);
    EXPECT_EQ(body->darkFrames.size(), 20u);
    // The dark capture of the first step, then the transfer of the record.
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(Lines(sent.begin(), sent.begin() + 7),
              (Lines{"FST,1,6", "SSS,0000488", "SAG,0", "SAT,004", "SEA,000,000,979,979", "FST,0,4",
                     "MVF"}));
    // The record's own step is sent back, the wheel returns to Y, and the
    // record is transferred.
    EXPECT_EQ(Lines(sent.end() - 11, sent.end()),
              (Lines{"FST,1,1", "SSS,0015625", "SAG,0", "SAT,004", "SEA,000,000,979,979", "FST,0,0",
                     "FST,1,1", "SSS,0015625", "SAG,0", "SAT,004", "SEA,000,000,979,979"}));
    EXPECT_TRUE(log.waitFor(20));  // BM_DARK_DONE
}

// Mode 0 sends five commands, the length of a settings transfer. Mode 1 at 1.0 is refused with
// VX_ERR_SYNC_FREQUENCY.
TEST_F(DeviceBody, SyncFrequencyIsSentAsSettings) {
    connect();
    ASSERT_EQ(body->setBodySetting(quickSettings()), 0);
    mark();
    EXPECT_EQ(body->setFreqValue(0, 0.0f), 0);
    EXPECT_EQ(transcript().size(), 5u);
    EXPECT_EQ(body->setFreqValue(1, 1.0f), VX_ERR_SYNC_FREQUENCY);
}

TEST_F(DeviceBody, StatusTemperatureAndTexts) {
    connect();
    EXPECT_EQ(body->getVXStatus(), 0);
    EXPECT_EQ(body->VXGetVXTemp(), 0);
    // Both temperature queries report the simulator's 305, and getSensorTemperature rejects a null
    // pointer.
    EXPECT_FLOAT_EQ(body->tableStore->currentTemperature, 305.0f);
    float temperature = 0.0f;
    EXPECT_EQ(body->getSensorTemperature(&temperature), 0);
    EXPECT_FLOAT_EQ(temperature, 305.0f);
    EXPECT_EQ(body->getSensorTemperature(nullptr), VX_ERR_NULL_ARGUMENT);

    char text[4097];
    ASSERT_EQ(body->GetFirmVersion(text), 0);
    EXPECT_STREQ(text, simusb::kFirmwareVersionText);
    ASSERT_EQ(body->GetUSBVersion(text), 0);
    EXPECT_STREQ(text, simusb::kDriverVersionText);
    ASSERT_EQ(body->GetCalibInfo(text), 0);
    // The calibration info is a 1010-character text; the test checks the sixteen characters from
    // offset 16.
    EXPECT_EQ(std::strlen(text), 1010u);
    EXPECT_EQ(std::string(text + 16, 16), "0000000001001006");

    // Failing firmware and calibration queries overwrite the buffer with 4096 spaces, which with
    // the terminator fills the 4097 bytes. A failing driver-version query leaves the text as it
    // was. Temperature failures are offset by 38000, so -2 gives -38002 and the output is not
    // written.
    const std::string spaces(4096, ' ');
    faults("GVN:status=3;gci:fail;GetTempData:fail=-2;GetDriverVersion:fail");
    EXPECT_EQ(body->GetFirmVersion(text), 3);
    EXPECT_EQ(std::string(text), spaces);
    EXPECT_EQ(body->GetCalibInfo(text), -1);
    EXPECT_EQ(std::string(text), spaces);
    std::strcpy(text, "kept");
    EXPECT_LT(body->GetUSBVersion(text), 0);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(body->VXGetVXTemp(), -2 - 38000);
    temperature = -1.0f;
    EXPECT_EQ(body->getSensorTemperature(&temperature), -2 - 38000);
    EXPECT_EQ(temperature, -1.0f);  // left alone
}

// makeLensPathString looks for base plus a two-digit code followed by _DMAP.CAL. With no such file
// it returns an empty string. Once several files exist, 03 is preferred to 21, and 21 to 92.
TEST(DeviceLensPath, FallbackLensCodes) {
    vxtest::TempDir dir;
    const std::string base = dir.file("1001006_LS");
    TestVX480 body;
    auto touch = [&](const std::string& code) { std::ofstream(base + code + "_DMAP.CAL") << "x"; };
    body.settings.lensType = 3;
    EXPECT_EQ(body.makeLensPathString(base), "");
    touch("92");
    EXPECT_EQ(body.makeLensPathString(base), base + "92");
    touch("21");
    EXPECT_EQ(body.makeLensPathString(base), base + "21");
    touch("03");
    EXPECT_EQ(body.makeLensPathString(base), base + "03");
}

// calcCountAverage averages a plane over the inclusive area, skipping negatives and values above a
// threshold of 16000 at averaging count 2. The start/end X bounds select rows and the Y bounds
// select columns, as set's arguments show. Two pixels give (100 + 301) / 2 = 200 by integer
// division, and a start past its end gives 0.
TEST(DeviceCountAverage, OverTheEffectiveArea) {
    TestVX480 body;
    body.tableStore->averagingCount = 2;  // threshold 16000
    int32_t* plane = body.rawPlane(2);
    auto set = [plane](int row, int col, int32_t v) { plane[row * VX_SENSOR_COLUMNS + col] = v; };
    struct Case {
        const char* what;
        int32_t startX, endX, startY, endY;
        int32_t expected;
    };
    set(10, 20, 100);
    set(10, 21, 301);
    set(11, 20, -5);     // negative: not counted
    set(11, 21, 16001);  // above the threshold: not counted
    set(12, 22, 16000);  // at the threshold: counted
    const Case cases[] = {
        {"two pixels", 10, 10, 20, 21, 200},
        {"with the excluded ones", 10, 11, 20, 21, 200},
        {"at the threshold", 12, 12, 22, 22, 16000},
        {"only excluded", 11, 11, 20, 21, 0},
        {"empty area", 20, 10, 0, 10, 0},
    };
    for (const Case& c : cases) {
        body.settings.areaStartX = c.startX;
        body.settings.areaEndX = c.endX;
        body.settings.areaStartY = c.startY;
        body.settings.areaEndY = c.endY;
        EXPECT_EQ(body.calcCountAverage(2), c.expected) << c.what;
    }
    // The sum of a whole plane of large counts does not overflow.
    body.tableStore->averagingCount = 256;
    std::fill_n(plane, VX_PLANE_SIZE, 2000000);
    body.settings.areaStartX = 0;
    body.settings.areaEndX = 999;
    body.settings.areaStartY = 0;
    body.settings.areaEndY = 999;
    EXPECT_EQ(body.calcCountAverage(2), 2000000);
}

}  // namespace
}  // namespace vx::test
