// The zero calibration of the device body on the simulated instrument: hot
// and dead pixels planted in the sensor are found, stored, reloaded and
// repaired in a later measurement; a cancel at every step and a failing
// link during the six exposures end the run with its status, the wheel back
// on its first filter and no map file left half-written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "body/body_messages.h"
#include "body/table_store.h"
#include "calib/user_defect_map_file.h"
#include "calib/zero_calibration_map.h"
#include "device/device_fixture.h"
#include "instrument_model.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr auto kWait = std::chrono::seconds(120);
constexpr int32_t kSize = VX_SENSOR_COLUMNS;
constexpr int32_t kGrid = VX_GRID_SIZE;
constexpr int32_t kYOrigin = 10;  // Y grid point (0, 0) is sensor pixel (10, 10)

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder the zero calibration stores its map in and the profile it
// counts in, both in a temporary folder of the test.
class DocumentsFolder {
public:
    DocumentsFolder() {
        std::string pattern = (fs::temp_directory_path() / "vxzerocal.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        ::setenv("VX_DOCUMENTS_DIR", path_.c_str(), 1);
        ::setenv("VX_PROFILE", (path_ + "/profile.ini").c_str(), 1);
    }
    ~DocumentsFolder() {
        ::unsetenv("VX_DOCUMENTS_DIR");
        ::unsetenv("VX_PROFILE");
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string mapPath() const {
        return zerocal::userDefectMapPath(path_, static_cast<int32_t>(simusb::kDefaultSerial));
    }
    // Every file below the map's folder (a temporary file left behind
    // shows here).
    std::vector<std::string> mapFolderFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(mapPath()).parent_path(), ec))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

struct Final {
    int32_t code = 0;
    int32_t value = 0;
};

class ZeroCalibration : public DeviceBody {
protected:
    void SetUp() override { ASSERT_FALSE(documents.path().empty()); }

    void prepare(const simusb::Settings& sim) {
        start(sim);
        connect();
        ASSERT_EQ(body->setBodySetting(quickSettings()), 0);
        log.clear();
    }
    // Runs a zero calibration to its last message and the end of its
    // thread.
    Final run(int32_t limit1 = 100000, int32_t limit2 = 200000) {
        log.clear();
        EXPECT_EQ(body->doZeroCalibrationMeasure(0, limit1, limit2), 0);
        Final f;
        EXPECT_TRUE(log.waitUntil(
            [&f](const auto& messages) {
                for (const auto& m : messages)
                    if (m.wParam == BM_ZERO_DONE || m.wParam == BM_ZERO_FAILED) {
                        f = {m.wParam, m.lParam};
                        return true;
                    }
                return false;
            },
            kWait));
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (body->zeroCalThread.load() != nullptr && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(body->zeroCalThread.load(), nullptr) << "the zero calibration thread still runs";
        EXPECT_TRUE(log.drain());
        return f;
    }
    std::vector<int32_t> progress() const {
        std::vector<int32_t> out;
        for (const auto& m : log.messages())
            if (m.wParam == BM_ZERO_PROGRESS && m.lParam >= 0) out.push_back(m.lParam);
        return out;
    }
    std::string lastWheelMove(const Lines& sent) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->rfind("FST,0,", 0) == 0) return *it;
        return {};
    }

    DocumentsFolder documents;
};

// ---- planted defects -------------------------------------------------------

// The map a zero calibration must store: the planted pixels widened along
// their rows, merged with the kit's factory defect map.
std::vector<uint8_t> expectedMap(const std::vector<sim::PixelDefect>& planted) {
    std::vector<uint8_t> bad(zerocal::kMapBytes, 0), map(zerocal::kMapBytes, 0);
    for (const sim::PixelDefect& d : planted)
        bad[static_cast<std::size_t>(d.row) * kSize + d.column] = 1;
    zerocal::widenAlongRows(bad, map);
    sim::ModelParameters p;
    p.seed = sim::kDefaultKitSeed;
    std::vector<int32_t> factory(zerocal::kMapBytes);
    sim::InstrumentModel(p).defectMap(factory);
    for (std::size_t i = 0; i < map.size(); ++i)
        if (factory[i] != 0) map[i] = 1;
    return map;
}

std::string describeDifferences(const std::vector<uint8_t>& got, const uint8_t* want) {
    std::string text;
    int shown = 0, missing = 0, extra = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if ((got[i] != 0) == (want[i] != 0)) continue;
        (want[i] != 0 ? missing : extra) += 1;
        if (shown++ < 10)
            text += " (" + std::to_string(i / kSize) + ", " + std::to_string(i % kSize) + ")" +
                    (want[i] != 0 ? " missing" : " extra");
    }
    return std::to_string(missing) + " missing, " + std::to_string(extra) + " extra:" + text;
}

class PlantedDefects : public ZeroCalibration {
protected:
    // A few hundred hot pixels and a few dead ones, noise as the simulated
    // instrument has it by default, a uniform scene.
    simusb::Settings plantedSettings() const {
        simusb::Settings s = quietSettings();
        s.noise = simusb::Settings{}.noise;
        s.seed = 7;
        s.hotPixels = 300;
        s.deadPixels = 8;
        return s;
    }
    void measure() {
        VXBodySettingStruct s = quickSettings();
        s.applyExposure = 1;
        s.averagingIndex = 1;
        s.resolutionIndex = 1;
        s.calcRect = VXRect{0, 0, kGrid - 1, kGrid - 1};
        ASSERT_EQ(body->setBodySetting(s), 0);
        log.clear();
        ASSERT_EQ(body->doMeasure(), 0);
        ASSERT_TRUE(log.waitUntil(
            [](const auto& m) {
                return std::any_of(m.begin(), m.end(), [](const auto& x) {
                    return x.wParam == BM_MEASURE_DONE || x.wParam == BM_MEASURE_ERROR ||
                           x.wParam == BM_MEASURE_CANCELLED;
                });
            },
            kWait));
        body->stopAllThreads();
        ASSERT_EQ(log.messages().back().wParam, BM_MEASURE_DONE);
        ASSERT_EQ(body->getXYZData()->sizeX, kGrid);
    }
};

TEST_F(PlantedDefects, FoundStoredReloadedAndRepaired) {
    const simusb::Settings sim = plantedSettings();
    const std::vector<sim::PixelDefect> planted = simusb::agedDefects(sim);
    ASSERT_EQ(planted.size(), 308u);
    prepare(sim);

    // A measurement before: the planted pixels are not repaired.
    measure();
    const std::vector<float> beforeY(body->getXYZData()->Y, body->getXYZData()->Y + VX_MES_POINTS);

    mark();
    const Final f = run();
    ASSERT_EQ(f.code, BM_ZERO_DONE) << f.value;
    EXPECT_EQ(progress(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(lastWheelMove(transcript()), "FST,0,0");

    // Every planted pixel and its two neighbours on each side in the row,
    // the factory defects, and nothing else.
    const std::vector<uint8_t> want = expectedMap(planted);
    ASSERT_NE(body->ccdMismatchMap, nullptr);
    const std::vector<uint8_t> got(body->ccdMismatchMap.get(),
                                   body->ccdMismatchMap.get() + zerocal::kMapBytes);
    EXPECT_TRUE(got == want) << describeDifferences(got, want.data());

    // The file holds the map byte for byte, and nothing else lies beside it.
    EXPECT_TRUE(fileBytes(documents.mapPath()) == got);
    EXPECT_EQ(documents.mapFolderFiles(),
              (std::vector<std::string>{fs::path(documents.mapPath()).filename().string()}));
    EXPECT_EQ(body->tableStore->ccdMismatchMap, body->ccdMismatchMap.get());
    // The scratch of the run is given back; the maps in use stay.
    EXPECT_FALSE(body->mismatchSamplingMaps.allocated() || body->mismatchWorkMap.allocated() ||
                 body->zeroCalReadPlane.allocated());

    // A new body reloads it onto the same channel grids.
    const std::vector<uint8_t> channels(
        body->channelMismatchMaps.get(),
        body->channelMismatchMaps.get() + body->channelMismatchMaps.size());
    {
        auto other = makeDeviceBody(sim);
        ASSERT_TRUE(other);
        ASSERT_EQ(
            other->setConnectBody(static_cast<int32_t>(simusb::kDefaultSerial), sharedKitRoot()),
            0);
        ASSERT_EQ(other->judgeZeroCalibration(0), 0);
        EXPECT_FALSE(other->mismatchSamplingMaps.allocated() || other->mismatchWorkMap.allocated());
        EXPECT_TRUE(std::equal(channels.begin(), channels.end(), other->channelMismatchMaps.get()));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), other->ccdMismatchMap.get()));
    }

    // The measurement after: within tolerance at every planted pixel's grid
    // point, where the one before was not.  (makeDeviceBody reset the
    // simulator: the same instrument again.)
    prepare(sim);
    ASSERT_EQ(body->judgeZeroCalibration(0), 0);
    measure();
    const sMesDataSet& after = *body->getXYZData();
    sim::ModelParameters kit;
    kit.seed = sim::kDefaultKitSeed;
    std::vector<int32_t> factory(zerocal::kMapBytes);
    sim::InstrumentModel(kit).defectMap(factory);
    const double scene[3] = {sim.sceneX, sim.sceneY, sim.sceneZ};
    // The tolerance: the point-to-point scatter of Y is below 1 % here; a
    // repaired point is the mean of its unmarked neighbours, and the ND
    // filter of the default exposure step shifts the image by a fraction of
    // a pixel, so a share of a hot pixel's signal reaches a neighbour the
    // map does not mark (up to about 6 % here).  Without the map a hot
    // pixel reads some 80 % high and a dead one saturated.
    constexpr double kTolerance = 0.08;
    int checked = 0, offBefore = 0;
    for (const sim::PixelDefect& d : planted) {
        const int32_t r = d.row - kYOrigin, c = d.column - kYOrigin;
        if (r < 0 || c < 0 || r >= kGrid || c >= kGrid) continue;
        if (factory[static_cast<std::size_t>(d.row) * kSize + d.column] != 0) continue;
        ++checked;
        const std::size_t k = static_cast<std::size_t>(r) * kGrid + c;
        const float* channelsAfter[3] = {after.X, after.Y, after.Z};
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(channelsAfter[ch][k], scene[ch], scene[ch] * kTolerance)
                << "channel " << ch << " at sensor (" << d.row << ", " << d.column << ")";
        if (!(std::fabs(beforeY[k] - scene[1]) <= scene[1] * kTolerance)) ++offBefore;
    }
    EXPECT_GT(checked, 250);
    EXPECT_EQ(offBefore, checked);
}

// ---- cancel and failures ---------------------------------------------------

// A cancel as step k begins (the progress message k): message 26 with the
// cancel status, no file, no temporary file, no map in use, the wheel back
// on its first filter.
TEST_F(ZeroCalibration, CancelAtEveryStep) {
    for (int32_t step = 0; step < zerocal::kFrames; ++step) {
        SCOPED_TRACE(step);
        prepare(quietSettings());
        log.setHook([this, step](const vxtest::LoggedMessage& m) {
            if (m.wParam == BM_ZERO_PROGRESS && m.lParam == step) body->stopZeroCalibrationThread();
        });
        mark();
        const Final f = run();
        log.setHook(nullptr);
        EXPECT_EQ(f.code, BM_ZERO_FAILED);
        EXPECT_EQ(f.value, VX_ERR_CANCELLED);
        EXPECT_EQ(progress().back(), step);
        EXPECT_FALSE(fs::exists(documents.mapPath()));
        EXPECT_TRUE(documents.mapFolderFiles().empty());
        EXPECT_EQ(lastWheelMove(transcript()), "FST,0,0");
        EXPECT_EQ(body->tableStore->ccdMismatchMap, nullptr);
    }
}

// A cancel that arrives after the six exposures, while the map is worked
// out: nothing is stored and nothing handed to the computation.
TEST_F(ZeroCalibration, CancelBeforeTheMapIsStored) {
    prepare(quietSettings());
    for (auto& frame : body->zeroCalFrames) frame.reset(new int32_t[VX_PLANE_SIZE]());
    body->userCancel.store(1);
    EXPECT_EQ(body->doZeroCalibLationRegst(), VX_ERR_CANCELLED);
    EXPECT_FALSE(fs::exists(documents.mapPath()));
    EXPECT_TRUE(documents.mapFolderFiles().empty());
    EXPECT_EQ(body->tableStore->ccdMismatchMap, nullptr);
}

TEST_F(ZeroCalibration, FailuresDuringTheExposures) {
    struct Case {
        const char* faults;
        bool wheelReachable;
    };
    // Every exposure setting, the start, the polls and the reads of the six
    // exposures, one after the other; the dark position out of reach.
    const Case cases[] = {
        {"SSS:fail@1", true},
        {"SAG:status=7@2", true},
        {"SAT:fail@3", true},
        {"MES:fail@4", true},
        {"MES:timeout@6", true},
        {"GMS:fail@2", true},
        {"GMS:status=6@1+", true},
        {"GMS:nocr@3", true},
        {"GetMesDataLong:fail@1", true},
        {"GetMesDataLong:timeout@5", true},
        {"FST:fail@1;FST:fail@2", true},
        {"GetMesDataLong:unplug@2", false},
    };
    for (std::size_t i = 0; i < std::size(cases); i += kSanitizedStride) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.faults);
        std::error_code ec;
        fs::remove(documents.mapPath(), ec);
        prepare(quietSettings());
        faults(c.faults);
        mark();
        const Final f = run();
        EXPECT_EQ(f.code, BM_ZERO_FAILED);
        EXPECT_NE(f.value, 0);
        EXPECT_FALSE(fs::exists(documents.mapPath()));
        if (c.wheelReachable) {
            EXPECT_EQ(lastWheelMove(transcript()), "FST,0,0");
        }
    }
}

}  // namespace
}  // namespace vx::test
