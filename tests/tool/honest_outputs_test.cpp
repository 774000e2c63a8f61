// What the tool leaves behind after a failed or cancelled run, and what it
// says about the demo's numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli.h"
#include "commands.h"
#include "kit_support.h"
#include "measure.h"
#include "output_files.h"
#include "progress.h"
#include "session.h"
#include "tool_test_support.h"

namespace fs = std::filesystem;

namespace {

class HonestOutputs : public ::testing::Test {
protected:
    // Runs once per suite, before any test. The variable is set with overwrite on for the whole
    // process, ahead of the shared kit and every demo run.
    static void SetUpTestSuite() {
        setenv("VX_DEMO_TIME_SCALE", "0.01", 1);
        kit_ = vxtest::sharedDemoKit();
    }
    void SetUp() override {
        // sharedDemoKit gives an empty path when it could not write the kit.
        ASSERT_FALSE(kit_.empty()) << "the calibration kit could not be written";
        // Clearing the interrupt before and after each test keeps a cancel raised in one test out
        // of the next.
        vxhost::clearInterrupt();
    }
    void TearDown() override { vxhost::clearInterrupt(); }

    vxhost::MeasureOptions options() const {
        vxhost::MeasureOptions o;
        o.connection.demo = true;
        o.connection.kitFolder = kit_;
        o.outFolder = scratch_.path() / "out";
        return o;
    }

    // Each run gets a fresh TriggerStream for its progress text. When prepareConnection fails, the
    // test is marked failed but the run still goes ahead with an empty calibration root.
    vxhost::MeasureReport measure(const vxhost::MeasureOptions& o) {
        stream_ = std::make_unique<vxtest::TriggerStream>();
        vxhost::Progress progress(stream_->file(), false);
        std::string error;
        auto prepared = vxhost::prepareConnection(o.connection, progress, error);
        EXPECT_TRUE(prepared) << error;
        vxhost::Host host(vxhost::BodyKind::Demo);
        host.setWaitLimit(std::chrono::minutes(2));
        return vxhost::runMeasure(host, o, prepared ? prepared->calibrationRoot : fs::path{},
                                  progress);
    }

    static fs::path kit_;
    vxtest::ScratchFolder scratch_{"honest"};
    std::unique_ptr<vxtest::TriggerStream> stream_;
};

// The static kit path shared by all tests of the suite.
fs::path HonestOutputs::kit_;

TEST_F(HonestOutputs, FailedRunLeavesNoEarlierOutputsBesideItsSummary) {
    const fs::path out = scratch_.path() / "out";
    fs::create_directories(out);
    // Every output name holds a stale file, so any file the failed run leaves behind would be
    // seen.
    for (const std::string& name : vxhost::measurementOutputNames())
        std::ofstream(out / name) << "an earlier run";
    std::ofstream(out / "notes.txt") << "the user's own";

    vxhost::MeasureOptions o = options();
    o.settings.exposureIndex = 7;  // behind ND position 4, which the demo kit lacks
    const vxhost::MeasureReport r = measure(o);
    EXPECT_EQ(r.outcome, vxhost::Outcome::Failed) << r.message;
    EXPECT_NE(r.message.find("ND position 4"), std::string::npos) << r.message;
    // No dark frame is taken: the run fails before reaching them.
    EXPECT_EQ(r.darkFrames, 0);

    // Every stale output except summary.json must be gone, while notes.txt, which is not an output
    // name, must stay.
    for (const std::string& name : vxhost::measurementOutputNames())
        if (name != "summary.json") {
            EXPECT_FALSE(fs::exists(out / name)) << name;
        }
    EXPECT_TRUE(fs::exists(out / "notes.txt"));
    std::ifstream in(out / "summary.json");
    // With exceptions off, parse returns a discarded value instead of throwing on a missing or
    // broken file.
    const nlohmann::json s = nlohmann::json::parse(in, nullptr, false);
    EXPECT_EQ(s["status"], "failed");
}

TEST_F(HonestOutputs, DemoMeasurementSaysItsCountsDoNotFollowTheExposure) {
    vxhost::MeasureOptions o = options();
    o.settings.exposureIndex = 5;  // behind ND position 6, in the test kit
    const vxhost::MeasureReport r = measure(o);
    ASSERT_EQ(r.outcome, vxhost::Outcome::Success) << r.message;
    EXPECT_NE(stream_->text().find("do not follow the exposure"), std::string::npos);
    EXPECT_NE(stream_->text().find("--sim"), std::string::npos);
}

TEST_F(HonestOutputs, SingleChannelMeasurementHasNoChromaticityPictures) {
    vxhost::MeasureOptions o = options();
    o.settings.exposureIndex = 5;  // behind ND position 6, in the test kit
    o.settings.singleChannel = 0;  // Y
    const vxhost::MeasureReport r = measure(o);
    ASSERT_EQ(r.outcome, vxhost::Outcome::Success) << r.message;
    const fs::path out = scratch_.path() / "out";
    EXPECT_TRUE(fs::exists(out / "luminance.png"));
    EXPECT_TRUE(fs::exists(out / "report.pdf"));
    // With one channel, no chromaticity is known, so none of these pictures may exist.
    for (const char* name : {"chromaticity.png", "chromaticity-uv.png", "delta-uv.png", "cct.png"})
        EXPECT_FALSE(fs::exists(out / name)) << name;
}

TEST_F(HonestOutputs, CancelledFinderWritesNoPicture) {
    vxhost::CommandLine cmd;
    cmd.kind = vxhost::CommandKind::Finder;
    cmd.demo = true;
    cmd.finder.connection.demo = true;
    cmd.finder.connection.kitFolder = kit_;
    // With 100000 frames, the run is still going when the cancel comes at the "frame 3" progress
    // text.
    cmd.finder.frames = 100000;
    cmd.finder.outFolder = scratch_.path() / "finder";
    vxtest::TriggerStream progressStream("frame 3");
    vxtest::TriggerStream out, err;
    vxhost::Progress progress(progressStream.file(), false);
    const int code = vxhost::runCommand(cmd, progress, out.file(), err.file());
    // The error stream is flushed before its text is read, so the message is in it.
    std::fflush(err.file());
    EXPECT_EQ(code, vxhost::kExitCancelled) << err.text();
    EXPECT_FALSE(fs::exists(cmd.finder.outFolder / "finder.png"));
    EXPECT_NE(err.text().find("finder.png not written"), std::string::npos) << err.text();
}

}  // namespace
