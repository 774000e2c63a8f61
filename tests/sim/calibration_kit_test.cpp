// The calibration-kit writer: the files of a kit, their sizes and dates,
// refused options, and a body connecting to a kit and loading from it.
#include "calibration_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "body/table_store.h"
#include "kit_test_support.h"
#include "platform/folders.h"
#include "vxbody/vxbody.hpp"

namespace vx::sim {
namespace {

namespace fs = std::filesystem;
using test::kitOptionsIn;
using test::ScopedEnvVar;
using test::TempKitFolder;

// 980 by 980 values of 4 bytes, which is 3841600 bytes. This is the size of every kit file that
// expectedSize does not name otherwise.
constexpr uint64_t kMapBytes = 980 * 980 * 4;
constexpr uint64_t kSensorMapBytes = 1000 * 1000 * 4;
// Connection result when every lens was dropped as out of date.
constexpr int32_t kNoLensLeft = -73000;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Expected size of a kit file from its name.
uint64_t expectedSize(const std::string& name) {
    // Suffixes are tried in order, so each temperature file gets 3 * 1024 * 4 = 12288 bytes. 0
    // marks text files, whose size is not checked.
    if (endsWith(name, "_Temp.CAL")) return 3 * 1024 * 4;
    if (endsWith(name, "_LG0.CAL") || endsWith(name, "_LG1.CAL") || endsWith(name, "_LG2.CAL"))
        return 16384 * 4;
    if (endsWith(name, "_DMAP.CAL") || endsWith(name, "_CCD.CAL")) return kSensorMapBytes;
    // Two rows of 1000 values of 4 bytes, which is 8000 bytes.
    if (endsWith(name, "_SDMap.cal")) return 2 * 1000 * 4;
    if (endsWith(name, "_GAIN.CAL") || endsWith(name, ".LNS") || endsWith(name, ".ini"))
        return 0;  // text
    return kMapBytes;
}

// date0, date1 and date3 all get the same day. Every other field stays zeroed from value
// initialisation.
_CalibInfo calibrationInfo(int32_t year, int32_t month, int32_t day) {
    _CalibInfo info{};
    std::memcpy(info.id, "K364-123-4567890", sizeof info.id);
    info.serialNo = kDefaultKitSerial;
    for (_CalibDate* d : {&info.date0, &info.date1, &info.date3}) {
        d->year = year;
        d->month = month;
        d->day = day;
        // Copies 6 bytes: the five characters and the terminating null.
        std::memcpy(d->time, "12:34", 6);
    }
    return info;
}

TEST(CalibrationKit, DefaultKitHasEveryFileWithItsSizeAndDate) {
    TempKitFolder folder;
    const KitReport report = writeCalibrationKit(kitOptionsIn(folder));
    ASSERT_TRUE(report.ok) << report.error;

    // The kit folder and the file prefix are built from the default serial and lens code 00.
    const std::string base = folder.root() + "1001006/1001006_LS00";
    std::vector<std::string> expected = {folder.root() + "1001006.LNS",
                                         folder.tables() + "LenzType_Table.ini",
                                         base + "_LG0.CAL",
                                         base + "_LG1.CAL",
                                         base + "_LG2.CAL",
                                         base + "_X_H.CAL",
                                         base + "_X_V.CAL",
                                         base + "_Z_H.CAL",
                                         base + "_Z_V.CAL",
                                         base + "_DMAP.CAL",
                                         base + "_CCD.CAL",
                                         base + "_SDMap.cal",
                                         base + "_GAIN.CAL"};
    for (int nd = 0; nd < 7; ++nd)
        expected.push_back(base + "_ND" + std::to_string(nd) + "_Temp.CAL");
    // Each of the three ND positions adds one D00 file and nine matrix files. The expected list
    // therefore holds 13 + 7 + 30 + 4 = 54 files.
    for (const char* nd : {"_ND0", "_ND1", "_ND6"}) {
        expected.push_back(base + "_D00" + nd + ".CAL");
        for (const char* m :
             {".M11", ".M12", ".M13", ".M21", ".M22", ".M23", ".M31", ".M32", ".M33"})
            expected.push_back(base + nd + m);
    }
    for (const char* shift : {"_ND050", "_ND001"}) {
        expected.push_back(base + shift + "_H.CAL");
        expected.push_back(base + shift + "_V.CAL");
    }

    std::map<std::string, uint64_t> written;
    uint64_t total = 0;
    for (const KitFile& f : report.files) {
        written[f.path] = f.size;
        total += f.size;
        EXPECT_EQ(fs::file_size(f.path), f.size) << f.path;
        // Text files get 0 and are skipped. Their contents are compared below instead.
        if (const uint64_t size = expectedSize(f.path); size != 0) {
            EXPECT_EQ(f.size, size) << f.path;
        }
        int32_t y = 0, m = 0, d = 0;
        ASSERT_TRUE(fileDateUtc(f.path, y, m, d)) << f.path;
        // Packs year, month and day into one number, so every file's date is compared in a single
        // check.
        EXPECT_EQ(y * 10000 + m * 100 + d, 20050617) << f.path;
    }
    EXPECT_EQ(report.totalBytes, total);
    // Keyed by path, so a file reported twice would shrink the map below the report's count.
    EXPECT_EQ(written.size(), report.files.size()) << "no file written twice";
    EXPECT_EQ(written.size(), expected.size());
    for (const std::string& name : expected) EXPECT_EQ(written.count(name), 1u) << name;

    EXPECT_EQ(readAll(folder.root() + "1001006.LNS"), "16mm,00,1\n");
    EXPECT_EQ(readAll(folder.tables() + "LenzType_Table.ini"), "16mm,00,1\n");
    EXPECT_EQ(readAll(base + "_GAIN.CAL"), "normal,1\nmid,0.490196078\nhigh,0.243902439\n");
}

TEST(CalibrationKit, SameSeedSameBytesOtherSeedOtherPixels) {
    TempKitFolder a, b, c;
    KitOptions o = kitOptionsIn(a);
    // One ND position and two lenses make a smaller kit. The cleared fileDate is passed to the
    // writer unchanged on all three runs.
    o.ndPositions = {3};
    o.lenses = {{"25mm", 5}, {"tele", 92}};
    o.fileDate = {};
    ASSERT_TRUE(writeCalibrationKit(o).ok);
    // The same options written to a second folder must give byte-identical files.
    o.calibrationRoot = b.root();
    o.tableFolder = b.tables();
    ASSERT_TRUE(writeCalibrationKit(o).ok);
    o.calibrationRoot = c.root();
    o.tableFolder = c.tables();
    o.seed = 99;
    ASSERT_TRUE(writeCalibrationKit(o).ok);

    // Each lens line holds the name, the code written with two digits (5 becomes 05), and 1.
    EXPECT_EQ(readAll(a.tables() + "LenzType_Table.ini"), "25mm,05,1\ntele,92,1\n");
    for (const char* file : {"1001006_LS05_CCD.CAL", "1001006_LS92_ND3.M23",
                             "1001006_LS05_ND012_V.CAL", "1001006_LS92_DMAP.CAL"}) {
        const std::string one = readAll(a.root() + "1001006/" + file);
        ASSERT_FALSE(one.empty()) << file;
        EXPECT_EQ(one, readAll(b.root() + "1001006/" + file)) << file;
    }
    // The seed changes the pixel patterns, not the optics.
    EXPECT_NE(readAll(a.root() + "1001006/1001006_LS05_CCD.CAL"),
              readAll(c.root() + "1001006/1001006_LS05_CCD.CAL"));
    EXPECT_EQ(readAll(a.root() + "1001006/1001006_LS05_ND3.M23"),
              readAll(c.root() + "1001006/1001006_LS05_ND3.M23"));
}

TEST(CalibrationKit, RefusesUnusableOptionsBeforeWritingAnything) {
    struct Case {
        const char* what;
        void (*change)(KitOptions&);
    };
    // Each case changes exactly one option from the working default, so each refusal is tied to
    // that option.
    const Case cases[] = {
        {"no root", [](KitOptions& o) { o.calibrationRoot.clear(); }},
        {"negative serial", [](KitOptions& o) { o.serial = -1; }},
        {"no lens", [](KitOptions& o) { o.lenses.clear(); }},
        {"lens code 1000",
         [](KitOptions& o) {
             o.lenses = {{"x", 1000}};
         }},
        {"lens code -1",
         [](KitOptions& o) {
             o.lenses = {{"x", -1}};
         }},
        {"comma in a lens name",
         [](KitOptions& o) {
             o.lenses = {{"16,mm", 0}};
         }},
        {"ND 7",
         [](KitOptions& o) {
             o.ndPositions = {0, 7};
         }},
        {"lens position 100", [](KitOptions& o) { o.lensPositions = {100}; }},
        {"month 13",
         [](KitOptions& o) {
             o.fileDate = {2005, 13, 1};
         }},
    };
    for (const Case& c : cases) {
        TempKitFolder folder;
        KitOptions o = kitOptionsIn(folder);
        c.change(o);
        const KitReport report = writeCalibrationKit(o);
        EXPECT_FALSE(report.ok) << c.what;
        EXPECT_FALSE(report.error.empty()) << c.what;
        EXPECT_TRUE(report.files.empty()) << c.what;
        // The root folder does not exist afterwards, which shows the options were refused before
        // anything was created.
        EXPECT_FALSE(fs::exists(folder.root())) << c.what;
    }
}

TEST(CalibrationKit, FileInPlaceOfTheRootIsReported) {
    TempKitFolder folder;
    // A plain file takes the name the kit root would have, so creating the root folder fails.
    std::ofstream(folder.path() + "/cal") << "not a folder";
    const KitReport report = writeCalibrationKit(kitOptionsIn(folder));
    EXPECT_FALSE(report.ok);
    EXPECT_NE(report.error.find("cannot create"), std::string::npos) << report.error;
}

// A default kit: both connections succeed with the table folder pointing at
// the kit, and every loader works for the default settings and for the
// steps of auto exposure and of the open ND position.
class KitConnection : public ::testing::Test {
protected:
    // The kit is written once for the whole suite, because every test here only reads it.
    static void SetUpTestSuite() {
        folder_ = new TempKitFolder;
        report_ = new KitReport(writeCalibrationKit(kitOptionsIn(*folder_)));
    }
    // The report is deleted before the folder, and both pointers are reset so that a later suite
    // starts clean.
    static void TearDownTestSuite() {
        delete report_;
        delete folder_;
        report_ = nullptr;
        folder_ = nullptr;
    }
    static TempKitFolder* folder_;
    static KitReport* report_;
};
TempKitFolder* KitConnection::folder_ = nullptr;
KitReport* KitConnection::report_ = nullptr;

TEST_F(KitConnection, BothFormsOfConnectionSucceed) {
    ASSERT_TRUE(report_->ok) << report_->error;
    const ScopedEnvVar tables("VX_TABLE_DIR", folder_->tables());
    {
        CVXDemo demo;
        // The table folder comes from VX_TABLE_DIR, which is set above for the scope of this test.
        EXPECT_EQ(demo.setConnectBody(kDefaultKitSerial, folder_->root()), 0);
        EXPECT_EQ(demo.getBodySetting().serialNo, kDefaultKitSerial);
    }
    {
        CVXBody body;  // the base body's connection through the ".LNS" list
        const std::string rootWithoutSeparator = folder_->path() + "/cal";
        // A root without a trailing separator is also accepted.
        EXPECT_EQ(body.setConnectBody(kDefaultKitSerial, rootWithoutSeparator), 0);
        ASSERT_NE(body.tableStore->lensTypes, nullptr);
        // The kit's lens list holds a single entry, the default lens.
        EXPECT_EQ(body.tableStore->lensTypes->count(), 1);
    }
    {
        // The full date check: the files carry the calibration date.
        CVXBody body;
        EXPECT_EQ(body.setConnectBody(kDefaultKitSerial, folder_->root(),
                                      calibrationInfo(2005, 6, 17), 0),
                  0);
        // The calibration day is two days after the files' day, so every lens is dropped and
        // kNoLensLeft comes back.
        EXPECT_EQ(body.setConnectBody(kDefaultKitSerial, folder_->root(),
                                      calibrationInfo(2005, 6, 19), 0),
                  kNoLensLeft)
            << "files two days older than the calibration are out of date";
    }
}

TEST_F(KitConnection, EveryLoaderSucceedsForTheDefaultSettings) {
    ASSERT_TRUE(report_->ok) << report_->error;
    const ScopedEnvVar tables("VX_TABLE_DIR", folder_->tables());
    CVXBody body;
    ASSERT_EQ(
        body.setConnectBody(kDefaultKitSerial, folder_->root(), calibrationInfo(2005, 6, 17), 1),
        0);
    const VXBodySettingStruct defaults = body.getBodySetting();
    CTableStore& store = *body.tableStore;
    // The default step, the step of the base body's auto exposure, the
    // brightest open step and the gain steps.
    for (const int32_t step : {defaults.exposureIndex, 5, 11, 17, 18, 19}) {
        SCOPED_TRACE("exposure step " + std::to_string(step));
        VXBodySettingStruct s = defaults;
        s.exposureIndex = step;
        ASSERT_EQ(body.setBodySetting(s), 0);
        EXPECT_EQ(body.VXGetVXTemp(), 0);
        EXPECT_EQ(store.loadLinearityTables(), 0);
        EXPECT_EQ(store.loadSamplingMaps(), 0);
        EXPECT_EQ(store.loadPixelMatrices(0), 0);
        int32_t peaks[4] = {};
        // The rect is inclusive: 0 to 979 covers the whole 980 by 980 map.
        EXPECT_EQ(store.getPeakCounts(peaks, body.rawPlane(0), VXRect{0, 0, 979, 979}, 4), 0);
        // The finder output is 490 by 490, taken from 500 by 500 frames. Its inclusive rect 0 to
        // 489 fills the output.
        std::vector<int16_t> out(490 * 490), frame(500 * 500), dark(500 * 500);
        // Any non-negative result passes, since only failure is reported as negative.
        EXPECT_GE(store.makeFinderDifference(out.data(), frame.data(), dark.data(),
                                             VXRect{0, 0, 489, 489}),
                  0);
        EXPECT_EQ(store.correctDefectPixels(body.getXYZData()), 0);
        EXPECT_EQ(store.applyLinearity(body.getXYZData()), 0);
    }
    // The gain file replaced the built-in factors.
    EXPECT_FLOAT_EQ(store.stepAt(nullptr).gainFactorXZ, 0.243902439f);
}

}  // namespace
}  // namespace vx::sim
