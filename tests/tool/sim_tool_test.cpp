// The vxbody program on the simulated instrument, run as a process with the
// scene and the sensor temperature set through the simulator's variables:
// auto exposure on scenes whose luminance the tool is not told, and the
// instrument's texts and temperature of vxbody info.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "calibration_kit.h"
#include "cli.h"
#include "tool_test_support.h"

#ifdef VX_TOOL_PROGRAM  // built with the program and the simulated library

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Kit ND positions: none (the dim steps) and ND 1.5 % (the bright ones).
const std::vector<int32_t> kKitNdPositions{0, 6};

// A kit of the simulated instrument's serial with the ND positions above,
// written once into the build tree and shared by the test processes.
fs::path simulatorKit() {
    const fs::path kit = fs::path(VX_TOOL_TEST_DIR) / "sim-kit";
    std::error_code ec;
    if (fs::is_directory(kit, ec)) return kit;
    const fs::path temp = fs::path(VX_TOOL_TEST_DIR) / ("sim-kit.tmp-" + std::to_string(getpid()));
    fs::remove_all(temp, ec);
    vx::sim::KitOptions o;
    o.calibrationRoot = (temp / "calibration").string();
    o.tableFolder = (temp / "tables").string();
    o.ndPositions = kKitNdPositions;
    if (!vx::sim::writeCalibrationKit(o).ok) {
        fs::remove_all(temp, ec);
        return {};
    }
    fs::rename(temp, kit, ec);
    if (ec) fs::remove_all(temp, ec);  // another test process was first
    return kit;
}

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

// Runs the tool with args and the variables env added to this process's
// environment; its output goes to a file read back afterwards.
ToolRun runTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const fs::path& outputFile) {
    std::vector<std::string> all{VX_TOOL_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars(env);
    for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ToolRun run;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.output = "cannot run " + all[0];
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(outputFile);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

class SimulatedTool : public ::testing::Test {
protected:
    void SetUp() override {
        kit_ = simulatorKit();
        ASSERT_FALSE(kit_.empty()) << "the calibration kit could not be written";
    }

    ToolRun run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        return runTool(args, env, scratch_.path() / "output.txt");
    }

    json summary() const {
        std::ifstream in(scratch_.path() / "out" / "summary.json");
        return json::parse(in, nullptr, false);
    }

    fs::path kit_;
    vxtest::ScratchFolder scratch_{"sim"};
};

struct SceneCase {
    const char* name;
    double luminance;    // Y of the uniform scene, white point D65
    const char* ndText;  // the ND filter in the text of the step chosen
    int exitCode;        // of the tool
    int32_t status;      // of the measurement step
};

class AutoExposureScene : public SimulatedTool, public ::testing::WithParamInterface<SceneCase> {};

// The tool is given no exposure step, so the instrument searches for one;
// the step chosen is in summary.json, and the measurement gives the
// scene's luminance back.  A scene too bright for the shortest step ends
// the search there with its status.
TEST_P(AutoExposureScene, ChoosesAStepAndMeasuresTheScene) {
    const SceneCase& c = GetParam();
    char scene[96];
    std::snprintf(scene, sizeof scene, "VX_SIM_SCENE=uniform:%g,%g,%g", c.luminance * 0.9505,
                  c.luminance, c.luminance * 1.0888);
    const ToolRun r = run({"measure", "--sim", "--kit", kit_.string(), "-r", "1", "-o",
                           (scratch_.path() / "out").string()},
                          {scene, "VX_SIM_TIME_SCALE=0"});
    ASSERT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find("auto exposure: trying step"), std::string::npos) << r.output;

    const json s = summary();
    ASSERT_FALSE(s.is_discarded()) << r.output;
    const json& e = s["exposure"];
    EXPECT_TRUE(e["autoExposure"].get<bool>());
    EXPECT_EQ(s["instrument"]["sensorTemperature"], 305.0);  // the simulator's default
    const int32_t index = e["index"].get<int32_t>();
    const std::string text = e["text"].get<std::string>();
    EXPECT_NE(text.find(c.ndText), std::string::npos) << "step " << index << " \"" << text << "\"";
    EXPECT_NE(r.output.find("exposure:     step " + std::to_string(index) + " " + text +
                            " (auto exposure)"),
              std::string::npos)
        << r.output;

    json measurement;
    for (const json& st : s["steps"])
        if (st["step"] == "measurement") measurement = st;
    ASSERT_FALSE(measurement.is_null()) << s.dump(2);
    EXPECT_EQ(measurement["status"].get<int32_t>(), c.status);
    if (c.status != 0) {
        EXPECT_EQ(index, 0);
        return;
    }
    EXPECT_EQ(s["status"], "success");
    const json& stats = s["statistics"];
    EXPECT_EQ(stats["saturatedPoints"].get<int64_t>(), 0);
    EXPECT_EQ(stats["tooDarkPoints"].get<int64_t>(), 0);
    const double mean = stats["luminance"]["mean"].get<double>();
    EXPECT_NEAR(mean, c.luminance, 0.01 * c.luminance) << "step " << index;
}

// Five decades: the dim scenes land on steps without an ND filter, the
// bright one behind ND 1.5 %, and one scene is too bright for every step.
INSTANTIATE_TEST_SUITE_P(
    Scenes, AutoExposureScene,
    ::testing::Values(SceneCase{"Dim", 0.3, "ND100%", vxhost::kExitOk, 0},
                      SceneCase{"Office", 10.0, "ND100%", vxhost::kExitOk, 0},
                      SceneCase{"Bright", 3000.0, "ND1.5%", vxhost::kExitOk, 0},
                      SceneCase{"TooBright", 1.0e6, "ND1.5%", vxhost::kExitFailed, -46000}),
    [](const ::testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

// vxbody info connects and shows the instrument's firmware, the calibration
// text fields and the sensor temperature the instrument reports.
TEST_F(SimulatedTool, InfoShowsTheSensorTemperature) {
    const ToolRun r = run({"info", "--sim", "--kit", kit_.string()}, {"VX_SIM_TEMPERATURE=312.5"});
    ASSERT_EQ(r.exitCode, vxhost::kExitOk) << r.output;
    EXPECT_NE(r.output.find("connected:          1001006"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("firmware version:   SIM-FW"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("sensor temperature: 312.5\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("calibration serial: 0000000001001006"), std::string::npos) << r.output;
}

// A temperature read the instrument fails is reported with its status
// (a failed transfer, -1, on -38000) instead of a number.
TEST_F(SimulatedTool, InfoReportsAFailedTemperatureRead) {
    const ToolRun r =
        run({"info", "--sim", "--kit", kit_.string()}, {"VX_SIM_FAULTS=GetTempData:fail=5"});
    ASSERT_EQ(r.exitCode, vxhost::kExitOk) << r.output;
    EXPECT_NE(r.output.find("sensor temperature: not read (status -38001"), std::string::npos)
        << r.output;
}

}  // namespace

#endif  // VX_TOOL_PROGRAM
