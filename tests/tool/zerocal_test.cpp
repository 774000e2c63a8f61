// vxbody zerocal on the demo instrument, run in-process: the report of the
// counts and the map's place, and Ctrl-C; the host's view of the stored
// user defect map and the profile's counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "progress.h"
#include "session.h"
#include "tool_test_support.h"
#include "user_defect_map.h"

namespace fs = std::filesystem;

namespace {

// The documents folder and the profile in a scratch folder for the test.
class UserDefectMap : public ::testing::Test {
protected:
    // Each test gets its own documents folder and profile inside the scratch folder, so the map
    // path and the profile path it checks can be built from scratch_. Clearing the interrupt keeps
    // a Ctrl-C left over from an earlier test from cancelling this one at once.
    void SetUp() override {
        ::setenv("VX_DOCUMENTS_DIR", (scratch_.path() / "documents").c_str(), 1);
        ::setenv("VX_PROFILE", (scratch_.path() / "profile.ini").c_str(), 1);
        ::setenv("VX_DEMO_TIME_SCALE", "0.01", 1);
        vxhost::clearInterrupt();
    }
    void TearDown() override {
        ::unsetenv("VX_DOCUMENTS_DIR");
        ::unsetenv("VX_PROFILE");
        // Clearing the interrupt again keeps a cancellation raised by
        // CtrlCCancelsTheZeroCalibration from reaching the next test.
        vxhost::clearInterrupt();
    }
    void writeFile(const fs::path& path, const std::string& bytes) {
        // The map folder sits several levels deep under documents, so the parent folders are
        // created before the file is opened.
        fs::create_directories(path.parent_path());
        // Binary mode with a std::string writes every byte, embedded zero bytes included, so a map
        // file has exactly bytes.size() bytes.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Runs the tool's command line; out and err as it wrote them.
    int run(const std::vector<std::string>& args, const std::string& interruptAt = {}) {
        // Parsing must succeed before the command runs. The kit folder is then replaced with the
        // shared demo kit, whatever the arguments gave.
        vxhost::CommandLine cmd;
        std::ostringstream parseOut, parseErr;
        EXPECT_TRUE(vxhost::parseCommandLine(args, cmd, parseOut, parseErr).run) << parseErr.str();
        cmd.zeroCal.connection.kitFolder = vxtest::sharedDemoKit();
        // The progress stream is kept in a member so a test can read the progress text after run
        // returns. interruptAt is handed to it: the Ctrl-C test passes the text of one step and
        // expects the run to be cancelled.
        progressText_ = std::make_unique<vxtest::TriggerStream>(interruptAt);
        vxtest::TriggerStream out, err;
        vxhost::Progress progress(progressText_->file(), false);
        const int code = vxhost::runCommand(cmd, progress, out.file(), err.file());
        // Both streams are flushed before their text is taken, so output still buffered in the
        // FILE is not lost.
        std::fflush(out.file());
        std::fflush(err.file());
        out_ = out.text();
        err_ = err.text();
        return code;
    }

    vxtest::ScratchFolder scratch_{"zerocal"};
    std::unique_ptr<vxtest::TriggerStream> progressText_;
    std::string out_, err_;
};

// The serial number is right-aligned to seven characters with spaces. 4711 gets three leading
// spaces; 1001006 already has seven digits and gets none.
TEST_F(UserDefectMap, PathOfTheMap) {
    const fs::path documents = scratch_.path() / "documents";
    EXPECT_EQ(vxhost::userDefectMapPath(4711),
              documents / "ZELVARIN/VX-Studio/CalibrationFiles/   4711_UDMap.Cal");
    EXPECT_EQ(vxhost::userDefectMapPath(1001006),
              documents / "ZELVARIN/VX-Studio/CalibrationFiles/1001006_UDMap.Cal");
}

// Only a file of exactly 1,000,000 bytes counts as a stored map. One byte short or one byte long
// reads as absent with zero pixels. A present map counts its non-zero bytes, so an all-zero map is
// present with 0.
TEST_F(UserDefectMap, StoredMapIsCountedOnlyAtItsSize) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t marked;
        bool present;
    };
    const Case cases[] = {
        {"whole map", 1000000, 37, true},
        {"empty map", 1000000, 0, true},
        {"short file", 999999, 5, false},
        {"long file", 1000001, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes(c.size, '\0');
        // Marks fall every 997 bytes and take the values 1, 2, 3 in turn, so each mark is a
        // distinct non-zero byte. The highest index for 37 marks is 36 * 997 = 35892, well inside
        // even the short file.
        for (std::size_t i = 0; i < c.marked; ++i) bytes[i * 997] = static_cast<char>(1 + i % 3);
        // Every case rewrites the same serial-7 file, so each case replaces the previous one.
        writeFile(vxhost::userDefectMapPath(7), bytes);
        const vxhost::UserDefectMapFile f = vxhost::readUserDefectMapFile(7);
        EXPECT_EQ(f.present, c.present);
        EXPECT_EQ(f.pixels, c.present ? static_cast<int64_t>(c.marked) : 0);
    }
    // Once the file is removed, the map reads as absent.
    fs::remove(vxhost::userDefectMapPath(7));
    EXPECT_FALSE(vxhost::readUserDefectMapFile(7).present);
}

// Counts are taken only from keys in [SETTINGS]; the same key in another section is ignored.
// Spaces around key and value are trimmed. A line starting with ';' is skipped. A value that is
// not a number gives no count, and so does an empty or missing profile.
TEST_F(UserDefectMap, CountsAreReadFromTheSettingsSectionOfTheProfile) {
    struct Case {
        const char* text;
        std::optional<int64_t> factory, user;
    };
    const Case cases[] = {
        {"[SETTINGS]\nCALIBRATION_FILE_ERROR_COUNT=12\nZERO_CALIBRATION_ERROR_COUNT=345\n", 12,
         345},
        {"[OTHER]\nCALIBRATION_FILE_ERROR_COUNT=12\n[SETTINGS]\n ZERO_CALIBRATION_ERROR_COUNT = 7 "
         "\n",
         std::nullopt, 7},
        {"[SETTINGS]\n;CALIBRATION_FILE_ERROR_COUNT=12\nZERO_CALIBRATION_ERROR_COUNT=x\n",
         std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    const fs::path profile = scratch_.path() / "profile.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(profile, c.text);
        const vxhost::ZeroCalCounts counts = vxhost::readZeroCalCounts(profile);
        EXPECT_EQ(counts.factory, c.factory);
        EXPECT_EQ(counts.user, c.user);
    }
    EXPECT_FALSE(vxhost::readZeroCalCounts(scratch_.path() / "missing.ini").factory);
}

TEST_F(UserDefectMap, DemoZeroCalibrationReportsTheCountsAndTheMapsPlace) {
    ASSERT_FALSE(vxtest::sharedDemoKit().empty());
    // The demo instrument's map is expected under serial 1001006.
    EXPECT_EQ(run({"zerocal", "--demo", "100", "200"}), vxhost::kExitOk) << err_;
    EXPECT_NE(progressText_->text().find("zero calibration: 6/6"), std::string::npos)
        << progressText_->text();
    EXPECT_NE(out_.find("zero calibration: done\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find("factory defects:"), std::string::npos) << out_;
    EXPECT_NE(out_.find("found defects:"), std::string::npos) << out_;
    EXPECT_NE(out_.find(vxhost::userDefectMapPath(1001006).string()), std::string::npos) << out_;
    EXPECT_NE(out_.find((scratch_.path() / "profile.ini").string()), std::string::npos) << out_;
}

TEST_F(UserDefectMap, CtrlCCancelsTheZeroCalibration) {
    ASSERT_FALSE(vxtest::sharedDemoKit().empty());
    // The interrupt comes at step 2 of 6. The run must then end with the cancelled exit code,
    // report the cancellation on err, never print done, and never show the last step.
    EXPECT_EQ(run({"zerocal", "--demo", "100", "200"}, "zero calibration: 2/6"),
              vxhost::kExitCancelled);
    EXPECT_NE(err_.find("zero calibration cancelled"), std::string::npos) << err_;
    EXPECT_EQ(out_.find("zero calibration: done"), std::string::npos) << out_;
    EXPECT_EQ(progressText_->text().find("zero calibration: 6/6"), std::string::npos);
}

}  // namespace
