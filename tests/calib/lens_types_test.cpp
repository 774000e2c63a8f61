// Lens types at connection: the lens list, the calibration-date check of
// each lens, the gain file, and both connections of the bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <string>

#include "body/table_store.h"
#include "platform/test_support.h"
#include "support/calib_fixture.h"
#include "vxbody/vxbody.hpp"

namespace {

using vx::CTableStore;

// Serial used in every folder and file name below.
constexpr int32_t kSerial = 4711;
// Seconds in one day, used to shift file and calibration dates.
constexpr int64_t kDay = 86400;

// Converts a time to its UTC calendar date; tm_year counts from 1900 and tm_mon from 0, hence the
// offsets.
_CalibDate dateOf(std::time_t t) {
    std::tm parts{};
    gmtime_r(&t, &parts);
    _CalibDate d{};
    d.year = parts.tm_year + 1900;
    d.month = parts.tm_mon + 1;
    d.day = parts.tm_mday;
    return d;
}

// Sets both access and modification time to t, whole seconds only.
void setFileTime(const std::string& path, std::time_t t) {
    const timeval times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Gives all five calibration dates the same day, so no lens fails on its date unless a test
// changes one.
_CalibInfo infoDated(const _CalibDate& d) {
    _CalibInfo info{};
    info.date1 = info.date2 = info.date3 = info.date4 = info.date5 = d;
    return info;
}

// A calibration root, a table folder for LenzType_Table.ini and a store.
class LensTypes : public ::testing::Test {
protected:
    // Members are built in declaration order, so the table folder exists before the environment
    // variable points at it, and both are set before the store is built. The serial folder is made
    // inside the calibration root.
    LensTypes() : tableDir(), env("VX_TABLE_DIR", tableDir.path()), now(std::time(nullptr)) {
        vxtest::makeFolder(root.file(std::to_string(kSerial)));
    }

    void writeLensTable(const std::string& text) {
        vxtest::writeBytes(tableDir.file("LenzType_Table.ini"), text);
    }
    // The lens file base of lens code `code`.
    std::string base(int32_t code) const {
        char tail[32];
        std::snprintf(tail, sizeof tail, "%d/%d_LS%02d", kSerial, kSerial, code);
        return root.root() + tail;
    }
    std::string temperatureFile(int32_t code) const { return base(code) + "_ND6_Temp.CAL"; }
    void writeTemperature(int32_t code, std::time_t when) {
        // The file is filled with 3 × 1024 floats of 1.0. Its time is set afterwards, because
        // writing would reset it to the present.
        vxtest::writeFloatFill(temperatureFile(code), 3 * 1024, 1.0f);
        setFileTime(temperatureFile(code), when);
    }
    void writeGain(int32_t code, const std::string& text) {
        vxtest::writeBytes(base(code) + "_GAIN.CAL", text);
    }
    std::vector<int32_t> lensCodes(const CTableStore& s) const {
        std::vector<int32_t> codes;
        // Collects the code of each lens list entry in list order.
        for (const auto& e : s.lensTypes->getEntries()) codes.push_back(e.value);
        return codes;
    }

    vxtest::TempDir root;
    vxtest::TempDir tableDir;
    vx::test::ScopedEnv env;
    std::time_t now;
    CTableStore store;
};

// Written now and checked in mode 0, a calibration date on the same day or one day later passes. A
// date three days later gives 1, and so does any date beyond a day. Mode 1 ignores dates. A
// missing path or a folder gives 2 in both modes. An impossible date gives 3 even in mode 1.
TEST_F(LensTypes, DateCheck) {
    writeTemperature(0, now);
    const std::string file = temperatureFile(0);
    const _CalibDate today = dateOf(now);
    const _CalibDate later1 = dateOf(now + kDay);
    const _CalibDate later3 = dateOf(now + 3 * kDay);
    const _CalibDate earlier = dateOf(now - 30 * kDay);
    struct Case {
        const char* what;
        std::string path;
        int32_t year, month, day, mode;
        int32_t expected;
    } cases[] = {
        {"same day", file, today.year, today.month, today.day, 0, 0},
        {"calibrated a day later", file, later1.year, later1.month, later1.day, 0, 0},
        {"calibrated three days later", file, later3.year, later3.month, later3.day, 0, 1},
        {"presence only", file, later3.year, later3.month, later3.day, 1, 0},
        {"calibrated before the file", file, earlier.year, earlier.month, earlier.day, 0, 0},
        {"missing file", file + "x", today.year, today.month, today.day, 0, 2},
        {"missing file, presence only", file + "x", today.year, today.month, today.day, 1, 2},
        {"folder in place of the file", root.path(), today.year, today.month, today.day, 1, 2},
        {"0000/00/00", file, 0, 0, 0, 0, 3},
        {"day 0", file, 2005, 6, 0, 1, 3},
        {"day 32", file, 2005, 6, 32, 0, 3},
    };
    // Each result is reported with its case name.
    for (const Case& c : cases)
        EXPECT_EQ(store.checkCalibrationFileDate(c.path, c.year, c.month, c.day, c.mode),
                  c.expected)
            << c.what;
}

// Takes one lens with code 00 and a three-line gain file.
TEST_F(LensTypes, OneCurrentLensConnects) {
    writeLensTable("16mm,00,1\n");
    writeTemperature(0, now);
    writeGain(0, "low,1.5\nmid,0.75\nhigh,0.25\n");
    // The folder is handed over without its separator.
    ASSERT_EQ(store.loadLensTypes(kSerial, root.path(), infoDated(dateOf(now)), 0), 0);
    EXPECT_EQ(store.serialNo, kSerial);
    // The stored folder gains the separator.
    EXPECT_EQ(store.calibFolder, root.root());
    EXPECT_EQ(lensCodes(store), std::vector<int32_t>{0});
    // Step 0 takes its Y factor from the first line of the gain file, and step 19 takes its XZ
    // factor from the third.
    EXPECT_FLOAT_EQ((*store.exposureSteps)[0].gainFactorY, 1.5f);
    EXPECT_FLOAT_EQ((*store.exposureSteps)[19].gainFactorXZ, 0.25f);
}

// The table lists five lenses as name, code, flag triples. Codes 20 and 22 have no temperature
// file of their own, yet they stay in the list because code 21 on their line passes.
TEST_F(LensTypes, SharedLensesAreJudgedByTheLastOfTheirFilesThatPasses) {
    // Lenses at indices 2, 3, 4; only index 3 (code 21) has its file.
    writeLensTable("a,0,1,b,10,1\nc,20,1,d,21,1,e,22,1\n");
    for (int32_t code : {0, 10, 21}) writeTemperature(code, now);
    writeGain(0, "g0,1.0\n");
    ASSERT_EQ(store.loadLensTypes(kSerial, root.root(), infoDated(dateOf(now)), 0), 0);
    EXPECT_EQ(lensCodes(store), (std::vector<int32_t>{0, 10, 20, 21, 22}));
}

// Gain and table stay fixed while temperature files are added, aged and removed between calls on
// the same store.
TEST_F(LensTypes, LensesDroppedForMissingOrOutdatedFiles) {
    writeLensTable("a,0,1,b,10,1,c,20,1\n");
    writeGain(0, "g0,1.0\n");
    const _CalibInfo info = infoDated(dateOf(now));

    // Lens 1 (code 10) missing: dropped, -72000, connection kept.
    writeTemperature(0, now);
    writeTemperature(20, now);
    // The error code reports the dropped lens, but the connection is still made, as the serial
    // shows.
    EXPECT_EQ(store.loadLensTypes(kSerial, root.root(), info, 0), -72000);
    EXPECT_EQ(lensCodes(store), (std::vector<int32_t>{0, 20}));
    EXPECT_EQ(store.serialNo, kSerial);

    // Lens 2 (code 20) written ten days before the calibration: -74000; with
    // mode 1 only presence counts.
    writeTemperature(10, now);
    // The file is dated ten days before the calibration, which is past the one-day allowance, so
    // code 20 is outdated in mode 0.
    writeTemperature(20, now - 10 * kDay);
    EXPECT_EQ(store.loadLensTypes(kSerial, root.root(), info, 0), -74000);
    EXPECT_EQ(lensCodes(store), (std::vector<int32_t>{0, 10}));
    // In mode 1 only presence counts, so the outdated file keeps code 20.
    EXPECT_EQ(store.loadLensTypes(kSerial, root.root(), info, 1), 0);
    EXPECT_EQ(lensCodes(store), (std::vector<int32_t>{0, 10, 20}));

    // Both at once: missing wins.
    std::remove(temperatureFile(10).c_str());
    // Code 10 is now missing and code 20 is still outdated; the missing-file code is returned and
    // both lenses are dropped.
    EXPECT_EQ(store.loadLensTypes(kSerial, root.root(), info, 0), -72000);
    EXPECT_EQ(lensCodes(store), (std::vector<int32_t>{0}));
}

// No failing case changes the serial or folder set here. lensesLeft shows whether the one-lens
// list set before each call was kept or emptied.
TEST_F(LensTypes, FailuresLeaveSerialAndFolder) {
    store.serialNo = 9;
    store.calibFolder = "/before/";
    const _CalibInfo info = infoDated(dateOf(now));
    struct Case {
        const char* what;
        const char* lensTable;  // null: no file
        bool temperature;
        const char* gain;  // null: no file
        int32_t expected;
        std::size_t lensesLeft;
    } cases[] = {
        {"no LenzType_Table.ini", nullptr, true, "g,1\n", VX_ERR_CALIB_FILE, 1},
        {"every lens missing", "a,0,1,b,10,1\n", false, "g,1\n", VX_ERR_CALIB_FILE, 0},
        {"no gain file", "a,0,1\n", true, nullptr, -73000, 1},
        {"gain file without a factor in its last line", "a,0,1\n", true, "g,1\nh\n", -73000, 1},
        {"empty gain file", "a,0,1\n", true, "", -73000, 1},
        {"garbage table: no lens", "[lenses]\nlens=16mm\n\x01\x02\x03\n", true, "g,1\n", -73000, 0},
        {"garbage table: lens codes with no files", "x,77,z,w\n", true, "g,1\n", VX_ERR_CALIB_FILE,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case removes all three files first so nothing is carried over from the case
        // before.
        std::remove(tableDir.file("LenzType_Table.ini").c_str());
        if (c.lensTable) writeLensTable(c.lensTable);
        std::remove(temperatureFile(0).c_str());
        if (c.temperature) writeTemperature(0, now);
        std::remove((base(0) + "_GAIN.CAL").c_str());
        if (c.gain) writeGain(0, c.gain);
        *store.lensTypes = vx::CValueList("16mm,00,1");
        EXPECT_EQ(store.loadLensTypes(kSerial, root.root(), info, 0), c.expected);
        EXPECT_EQ(store.lensTypes->count(), static_cast<int32_t>(c.lensesLeft));
        EXPECT_EQ(store.serialNo, 9);
        EXPECT_EQ(store.calibFolder, "/before/");
    }
}

// A zero date for lens 1 drops that lens while still returning 0. Once lens 0's date is zero too,
// no lens is left and -73000 is returned.
TEST_F(LensTypes, UnusableCalibrationDateDropsWithoutBlame) {
    writeLensTable("a,0,1,b,10,1\n");
    writeTemperature(0, now);
    writeTemperature(10, now);
    writeGain(0, "g,1\n");
    _CalibInfo info = infoDated(dateOf(now));
    info.date2 = _CalibDate{};  // "0000/00/00" for lens 1
    EXPECT_EQ(store.loadLensTypes(kSerial, root.root(), info, 0), 0);
    EXPECT_EQ(lensCodes(store), std::vector<int32_t>{0});
    info.date1 = _CalibDate{};
    EXPECT_EQ(store.loadLensTypes(kSerial, root.root(), info, 0), -73000);
}

// Mode 1 still fails when the folder is missing or a folder stands where the temperature file
// should be.
TEST_F(LensTypes, MissingCalibrationFolderOrFolderInPlaceOfTheFile) {
    writeLensTable("a,0,1\n");
    const _CalibInfo info = infoDated(dateOf(now));
    EXPECT_EQ(store.loadLensTypes(kSerial, root.file("nowhere"), info, 1), VX_ERR_CALIB_FILE);
    vxtest::makeFolder(temperatureFile(0));
    EXPECT_EQ(store.loadLensTypes(kSerial, root.root(), info, 1), VX_ERR_CALIB_FILE);
}

TEST_F(LensTypes, GainFileWithTwoLinesLeavesLevelTwo) {
    // CRLF line endings are accepted; with only two lines, gain levels 0 and 1 are set and level 2
    // is left alone.
    writeGain(0, "low,3.0\r\nmid,4.0\r\n");
    const float level2Y = (*store.exposureSteps)[19].gainFactorY;
    // Lens index 0 with a readable gain file returns 1.
    ASSERT_EQ(store.loadGainFactors(kSerial, root.root(), 0), 1);
    for (const vx::ExposureStep& s : *store.exposureSteps) {
        if (s.gainY == 0) {
            EXPECT_FLOAT_EQ(s.gainFactorY, 3.0f) << s.text;
        }
        if (s.gainY == 1) {
            EXPECT_FLOAT_EQ(s.gainFactorY, 4.0f) << s.text;
        }
        if (s.gainXZ == 1) {
            EXPECT_FLOAT_EQ(s.gainFactorXZ, 4.0f) << s.text;
        }
    }
    EXPECT_EQ((*store.exposureSteps)[19].gainY, 2);
    EXPECT_EQ((*store.exposureSteps)[19].gainFactorY, level2Y);
    // Lens index 1 has no list entry here, so 0 is returned.
    EXPECT_EQ(store.loadGainFactors(kSerial, root.root(), 1), 0);  // no such lens
}

// Selecting index 1 reads the gain file of code 10 and returns 1. Index 2 is past the two-entry
// list, so it returns 0 and leaves the selection at 1.
TEST_F(LensTypes, SelectingALensAppliesItsGainFile) {
    *store.lensTypes = vx::CValueList("a,0,1,b,10,1");
    store.serialNo = kSerial;
    store.calibFolder = root.root();
    writeGain(10, "g,2.5\n");
    ASSERT_EQ(store.selectLensType(1), 1);
    EXPECT_EQ(store.lensTypeIndex, 1);
    EXPECT_FLOAT_EQ((*store.exposureSteps)[0].gainFactorY, 2.5f);
    EXPECT_EQ(store.selectLensType(2), 0);
    EXPECT_EQ(store.lensTypeIndex, 1);
}

TEST_F(LensTypes, LensListConnectionReadsTheGainFileOfItsFirstLens) {
    // The .LNS list names code 10 first, so its gain file decides whether the connection succeeds.
    vxtest::writeBytes(root.file(std::to_string(kSerial) + ".LNS"), "25mm,10,1,16mm,00,1\n");
    // Missing gain file: nothing changes.
    EXPECT_EQ(store.loadLensTypesFromLns(kSerial, root.path()), 0);
    EXPECT_EQ(lensCodes(store), std::vector<int32_t>{0});
    EXPECT_EQ(store.serialNo, 0);
    writeGain(10, "g,0.5\n");
    ASSERT_EQ(store.loadLensTypesFromLns(kSerial, root.path()), 1);
    EXPECT_EQ(store.calibFolder, root.root());
    EXPECT_EQ(store.serialNo, kSerial);
    // The list keeps the file's order.
    EXPECT_EQ(lensCodes(store), (std::vector<int32_t>{10, 0}));
    EXPECT_FLOAT_EQ((*store.exposureSteps)[3].gainFactorY, 0.5f);
    // No list: 0.
    EXPECT_EQ(store.loadLensTypesFromLns(kSerial + 1, root.path()), 0);
    EXPECT_EQ(store.serialNo, kSerial);
}

// Both connections of the bodies against a real folder.
TEST_F(LensTypes, BodiesConnect) {
    writeLensTable("16mm,00,1\n");
    writeTemperature(0, now);
    writeGain(0, "g,1\n");
    vxtest::writeBytes(root.file(std::to_string(kSerial) + ".LNS"), "16mm,00,1\n");
    {
        // The demo body connects on file presence alone; a wrong serial fails and resets its
        // serial to 0.
        CVXDemo demo;  // checks presence only, with its own calibration dates
        EXPECT_EQ(demo.setConnectBody(kSerial, root.path()), 0);
        EXPECT_EQ(demo.getBodySetting().serialNo, kSerial);
        EXPECT_EQ(demo.setConnectBody(kSerial + 1, root.path()), VX_ERR_CALIB_FILE);
        EXPECT_EQ(demo.getBodySetting().serialNo, 0);
    }
    {
        CVXBody body;
        EXPECT_EQ(body.setConnectBody(kSerial, root.path()), 0);
        EXPECT_EQ(body.getBodySetting().serialNo, kSerial);
        // The real body fails when the calibration folder does not exist.
        EXPECT_EQ(body.setConnectBody(kSerial, root.file("nowhere")), VX_ERR_CALIB_FILE);
    }
}

}  // namespace
