// The calibration check on a kit of the simulated instrument, whole and with
// each kind of file damaged in each way.
#include "calib/calibration_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "calibration_kit.h"
#include "sim/kit_test_support.h"

namespace {

namespace fs = std::filesystem;
using vx::calib::CheckDepth;
using vx::calib::CheckReport;
using vx::calib::CheckRequest;
using vx::sim::test::ScopedEnvVar;
using vx::sim::test::TempKitFolder;

// Every path and request in these tests uses the serial that the simulated kit writes by default.
constexpr int32_t kSerial = vx::sim::kDefaultKitSerial;
// The built-in steps: 6 to 9 stand behind ND positions 5 to 2, which the
// default kit leaves out; step 10 is 1/64 s behind ND position 1 (50 %).
constexpr std::size_t kNdOneStep = 10;
// This step is measurable in the whole kit; it shows whether the calibration-date rule refuses the
// lens.
constexpr std::size_t kOpenStep = 12;

class CalibrationCheck : public ::testing::Test {
protected:
    // Writes a complete simulated kit into the temporary folder before each test. If writing
    // fails, ASSERT_TRUE stops the test at once, so no check runs against a partial kit.
    void SetUp() override {
        vx::sim::KitOptions options;
        options.calibrationRoot = kit_.root();
        options.tableFolder = kit_.tables();
        ASSERT_TRUE(vx::sim::writeCalibrationKit(options).ok);
    }

    // Gives the path of one kit file for lens code 00, the lens that check() selects with
    // lensIndex 0. For example, "_DMAP.CAL" gives <root><serial>/<serial>_LS00_DMAP.CAL.
    std::string file(const std::string& suffix) const {
        return kit_.root() + std::to_string(kSerial) + "/" + std::to_string(kSerial) + "_LS00" +
               suffix;
    }

    // Checks lens 0 at lens position 0. Contents depth reads the values, and info stays null
    // unless a test passes calibration details such as a date.
    CheckReport check(CheckDepth depth = CheckDepth::Contents,
                      const _CalibInfo* info = nullptr) const {
        CheckRequest r;
        r.root = kit_.root();
        r.serial = kSerial;
        r.depth = depth;
        r.info = info;
        r.lensIndex = 0;
        r.positionIndex = 0;
        return vx::calib::checkCalibration(r);
    }

    // Matches a fragment anywhere in any problem text, so the tests do not depend on the rest of
    // each message.
    static bool mentions(const CheckReport& r, const std::string& text) {
        return std::any_of(r.problems.begin(), r.problems.end(),
                           [&](const std::string& p) { return p.find(text) != std::string::npos; });
    }

    // kit_ must stay declared before tables_, because members are built in declaration order and
    // tables_ reads kit_.tables() in its initializer to point VX_TABLE_DIR at the kit's tables.
    TempKitFolder kit_;
    ScopedEnvVar tables_{"VX_TABLE_DIR", kit_.tables()};
};

TEST_F(CalibrationCheck, WholeKitHasNoProblemAndNamesTheMissingNdPositions) {
    const CheckReport r = check();
    // The four problems are the ND positions 2 to 5 checked below; any more would mean the whole
    // kit has a fault.
    EXPECT_TRUE(r.problems.size() == 4) << ::testing::PrintToString(r.problems);
    ASSERT_EQ(r.steps.size(), 20u);
    for (std::size_t s = 0; s < r.steps.size(); ++s) {
        // Steps 6 to 9 stand behind the missing ND positions, given by 11 - s: step 6 gives
        // position 5 and step 9 gives position 2. Every other step must report -1.
        const bool behindMissingNd = s >= 6 && s <= 9;
        EXPECT_EQ(r.steps[s].measurable, !behindMissingNd) << "step " << s;
        EXPECT_EQ(r.steps[s].missingNdPosition, behindMissingNd ? static_cast<int32_t>(11 - s) : -1)
            << "step " << s;
    }
    for (int nd = 2; nd <= 5; ++nd)
        EXPECT_TRUE(mentions(r, "ND position " + std::to_string(nd) + " has no calibration"));
}

TEST_F(CalibrationCheck, LensPositionWithoutLuminanceMapsIsOneProblem) {
    CheckRequest r;
    r.root = kit_.root();
    r.serial = kSerial;
    r.lensIndex = 0;
    // The default kit has no luminance maps for lens position 3. The check reports that once, and
    // no step can be measured.
    r.positionIndex = 3;
    const CheckReport report = vx::calib::checkCalibration(r);
    EXPECT_TRUE(mentions(report, "lens position 3"));
    for (const auto& step : report.steps) EXPECT_FALSE(step.measurable);
}

// How a file is damaged.
enum class Damage { Truncated, Garbage, Deleted, Unreadable };

// Describes one kit file and how to damage it: bytes is its correct size, and the two flags choose
// which garbage to write.
struct DamageCase {
    const char* name;
    const char* suffix;  // after "<serial>_LS00"
    std::size_t bytes;   // the right size
    bool integers;       // int32 values (the defect map)
    bool text;           // a text table (the gain file)
};

// 980 × 980 four-byte floats make 3,841,600 bytes per grid map; 1000 × 1000 four-byte values make
// 4,000,000 bytes per sensor map.
constexpr std::size_t kGrid = 980 * 980 * 4;
constexpr std::size_t kSensor = 1000 * 1000 * 4;
// Each file listed is needed by step kNdOneStep, so damaging any of them must stop that step. The
// gain file is text, so its size is not checked.
const DamageCase kFiles[] = {
    {"Temperature", "_ND1_Temp.CAL", 3 * 1024 * 4, false, false},
    {"Linearity", "_LG0.CAL", 16384 * 4, false, false},
    {"SamplingMap", "_X_H.CAL", kGrid, false, false},
    {"NdShift", "_ND050_V.CAL", kGrid, false, false},
    {"Luminance", "_D00_ND1.CAL", kGrid, false, false},
    {"MatrixElement", "_ND1.M22", kGrid, false, false},
    {"DefectMap", "_DMAP.CAL", kSensor, true, false},
    {"FlatMap", "_CCD.CAL", kSensor, false, false},
    {"GainFactors", "_GAIN.CAL", 0, false, true},
};
const Damage kDamages[] = {Damage::Truncated, Damage::Garbage, Damage::Deleted, Damage::Unreadable};

const char* damageName(Damage d) {
    switch (d) {
        case Damage::Truncated: return "Truncated";
        case Damage::Garbage: return "Garbage";
        case Damage::Deleted: return "Deleted";
        case Damage::Unreadable: return "Unreadable";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

void damage(const std::string& path, const DamageCase& c, Damage d) {
    // Each damage starts from no file at all, which is already the whole of Deleted.
    fs::remove(path);
    std::ofstream out;
    switch (d) {
        case Damage::Deleted: return;
        // The check runs as any user, root included: a folder in the file's
        // place is what no one can read as a file.
        case Damage::Unreadable: fs::create_directory(path); return;
        case Damage::Truncated:
            out.open(path, std::ios::binary);
            // Binary files keep half their correct size in zero bytes; a grid map, for example,
            // drops to 1,920,800 bytes. The text file is left empty.
            out << std::string(c.text ? 0 : c.bytes / 2, '\0');
            return;
        case Damage::Garbage:
            out.open(path, std::ios::binary);
            if (c.text) {
                // Writes three rows whose values are not a number, negative and beyond float
                // range.
                out << "normal,nan\nmid,-1\nhigh,1e40\n";
            } else if (c.integers) {
                // The size stays correct, so only reading the values can show the fault. The
                // defect map is filled with one int32 constant and the float files with NaN.
                const std::vector<int32_t> v(c.bytes / 4, 0x7fc00000);
                out.write(reinterpret_cast<const char*>(v.data()),
                          static_cast<std::streamsize>(c.bytes));
            } else {
                const std::vector<float> v(c.bytes / 4, std::numeric_limits<float>::quiet_NaN());
                out.write(reinterpret_cast<const char*>(v.data()),
                          static_cast<std::streamsize>(c.bytes));
            }
            return;
    }
}

TEST_F(CalibrationCheck, EachDamagedFileIsNamedAndStopsTheStepsThatNeedIt) {
    for (const DamageCase& c : kFiles) {
        for (Damage d : kDamages) {
            SCOPED_TRACE(std::string(c.name) + " " + damageName(d));
            const std::string path = file(c.suffix);
            // Problems name a file by its file name alone, not by its full path.
            const std::string name = fs::path(path).filename().string();
            const std::string saved = kit_.path() + "/saved";
            // Keeps the intact file aside so the kit can be restored before the next case.
            fs::copy_file(path, saved, fs::copy_options::overwrite_existing);
            damage(path, c, d);

            const CheckReport r = check();
            EXPECT_TRUE(mentions(r, name)) << ::testing::PrintToString(r.problems);
            ASSERT_EQ(r.steps.size(), 20u);
            // Every listed file feeds this step, so each damage must make it unmeasurable and give
            // a reason.
            EXPECT_FALSE(r.steps[kNdOneStep].measurable);
            EXPECT_FALSE(r.steps[kNdOneStep].reason.empty());

            std::error_code ec;
            // remove_all clears whatever the damage left, a file or the folder from Unreadable.
            // Its error_code form does not throw when nothing is there. copy_file without
            // overwrite needs the place to be empty.
            fs::remove_all(path, ec);
            fs::copy_file(saved, path);
        }
    }
    // Put back whole, the kit checks as before.
    EXPECT_TRUE(check().steps[kNdOneStep].measurable);
}

TEST_F(CalibrationCheck, QuickCheckFindsSizesButNotValues) {
    const std::string path = file("_ND1.M22");
    // kFiles[5] is the M22 matrix. Presence checks only existence and size, so a right-sized NaN
    // file passes it while Contents rejects it. A file at half its size fails both.
    damage(path, kFiles[5], Damage::Garbage);
    EXPECT_TRUE(check(CheckDepth::Presence).steps[kNdOneStep].measurable);
    EXPECT_FALSE(check(CheckDepth::Contents).steps[kNdOneStep].measurable);
    damage(path, kFiles[5], Damage::Truncated);
    const CheckReport quick = check(CheckDepth::Presence);
    EXPECT_FALSE(quick.steps[kNdOneStep].measurable);
    EXPECT_TRUE(mentions(quick, "too short"));
}

TEST_F(CalibrationCheck, ValuesThatCannotBeRight) {
    struct Case {
        const char* name;
        const char* suffix;
        // A plain function pointer; the capture-less lambdas below convert to it.
        std::vector<float> (*values)();
        const char* said;
    };
    const Case cases[] = {
        {"falling response", "_LG0.CAL",
         [] {
             std::vector<float> v(16384);
             // The values 1, 0, -1 and so on fall as the count grows.
             for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1.0f - static_cast<float>(i);
             return v;
         },
         "rises with the count"},
        {"negative temperature factor", "_ND1_Temp.CAL",
         [] { return std::vector<float>(3 * 1024, -1.0f); }, "temperature factors are positive"},
        {"flat map of zeros", "_CCD.CAL", [] { return std::vector<float>(1000 * 1000, 0.0f); },
         "flat-field factors"},
        {"sampling far off the sensor", "_Z_V.CAL",
         [] { return std::vector<float>(980 * 980, 5000.0f); }, "outside the sensor readout"},
        // The first row of every matrix zero.
        {"singular matrices", "_ND1.M11", [] { return std::vector<float>(980 * 980, 0.0f); },
         "cannot be inverted"},
        {"singular matrices", "_ND1.M12", [] { return std::vector<float>(980 * 980, 0.0f); },
         "cannot be inverted"},
        {"singular matrices", "_ND1.M13", [] { return std::vector<float>(980 * 980, 0.0f); },
         "cannot be inverted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.suffix);
        const std::string saved = kit_.path() + "/saved";
        fs::copy_file(path, saved, fs::copy_options::overwrite_existing);
        const std::vector<float> v = c.values();
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(v.data()),
                      static_cast<std::streamsize>(v.size() * sizeof(float)));
        }
        // M11 and M12 are written as zeros but neither checked nor restored. Only when M13 is
        // zeroed too is the whole first row of every matrix zero, and only then must the check
        // complain.
        if (std::string(c.suffix) == "_ND1.M11" || std::string(c.suffix) == "_ND1.M12")
            continue;  // the row is zero with the third element
        const CheckReport r = check();
        EXPECT_TRUE(mentions(r, c.said)) << ::testing::PrintToString(r.problems);
        // Each bad file belongs to this step's calibration set, so the step must be refused.
        EXPECT_FALSE(r.steps[kNdOneStep].measurable);
        fs::remove(path);
        fs::copy_file(saved, path);
    }
}

TEST_F(CalibrationCheck, TextTablesWithDroppedOrUnreadLines) {
    {
        std::ofstream out(kit_.tables() + "ADDTIME.txt");
        // The third line holds a number too large to read, so the check reports that line as
        // dropped.
        out << "1,1\n2,2\nmany,100000000000000000000\n4,4\n";
    }
    {
        std::ofstream out(kit_.tables() + "SS_Table.txt");
        // The second line has two fields where twelve are expected. The check also reports the
        // lines after it, here only the third, as not read.
        out << "a,1000,1,0,_LG0,1000,1,0,_LG0,0,_ND0,_ND100\n"
               "short,line\n"
               "b,2000,1,0,_LG0,2000,1,0,_LG0,0,_ND0,_ND100\n";
    }
    const CheckReport r = check();
    EXPECT_TRUE(mentions(r, "ADDTIME.txt line 3 dropped")) << ::testing::PrintToString(r.problems);
    EXPECT_TRUE(mentions(r, "line 2 has 2 fields, 12 expected"));
    EXPECT_TRUE(mentions(r, "lines 3 to 3 are not read"));
    // The quick check leaves the tables alone.
    EXPECT_FALSE(mentions(check(CheckDepth::Presence), "ADDTIME.txt"));
}

// With a calibration date later than the kit files, the lens is refused and step 12 with it. An
// earlier date leaves the step measurable.
TEST_F(CalibrationCheck, FilesOlderThanTheCalibrationRefuseTheLens) {
    _CalibInfo info{};
    info.date1 = {2010, 1, 1, {}};
    const CheckReport late = check(CheckDepth::Contents, &info);
    EXPECT_TRUE(mentions(late, "before the instrument's calibration"));
    EXPECT_FALSE(late.steps[kOpenStep].measurable);
    info.date1 = {2005, 6, 17, {}};
    EXPECT_TRUE(check(CheckDepth::Contents, &info).steps[kOpenStep].measurable);
}

TEST_F(CalibrationCheck, MissingLensReferenceFileRefusesEveryStep) {
    // Without this temperature file the lens is not offered at all, so no step can be measured.
    fs::remove(file("_ND6_Temp.CAL"));
    const CheckReport r = check();
    EXPECT_TRUE(mentions(r, "the lens is not offered"));
    for (const auto& step : r.steps) EXPECT_FALSE(step.measurable);
}

}  // namespace
