// The loaders that fill the table store from the calibration files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "body/table_store.h"
#include "support/calib_fixture.h"

namespace {

using vx::CTableStore;
using vxtest::writeFloatFill;
using vxtest::writeFloats;
using vxtest::writeIntFill;
using vxtest::writeInts;

constexpr std::size_t kGrid = CTableStore::kGridPoints;
constexpr std::size_t kSensor = CTableStore::kSensorPixels;
constexpr int32_t kMissing = VX_ERR_CALIB_FILE;

// A store connected to serial 5 in a temporary calibration root, with the
// default lens "16mm" (code 0).
class Loaders : public ::testing::Test {
protected:
    Loaders() {
        store.serialNo = 5;
        store.calibFolder = dir.root();
        vxtest::makeFolder(dir.file("5"));
        base = store.makeLensFileBase(5, store.calibFolder, 0);
    }
    void SetUp() override {
        // Every file of the test goes below the temporary root.
        ASSERT_TRUE(vxtest::insideTempDir(base)) << "lens file base '" << base << "'";
    }
    vx::ExposureStep& step() {
        return (*store.exposureSteps)[static_cast<std::size_t>(store.exposureIndex)];
    }
    std::string at(const std::string& suffix) const { return base + suffix; }
    // Y's maps are made when read whole.
    float sampling(int channel, int axis, std::size_t u) const {
        if (channel == 1) store.makeYSamplingMaps();
        return store.samplingMaps
            [(2 * static_cast<std::size_t>(channel) + static_cast<std::size_t>(axis)) * kGrid + u];
    }

    vxtest::TempDir dir;
    CTableStore store;
    std::string base;
};

// ---- temperature coefficients ----

std::vector<float> temperatureTable() {
    std::vector<float> t(3 * 1024);
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t i = 0; i < 1024; ++i)
            t[b * 1024 + i] = static_cast<float>(b * 10000 + i * 2);
    return t;
}

TEST_F(Loaders, TemperatureCoefficientsInterpolateBetweenWholeDegrees) {
    writeFloats(at(step().ndPositionKey + "_Temp.CAL"), temperatureTable());
    ASSERT_EQ(store.loadTemperatureCoefficients(305.0f), 0);
    EXPECT_FLOAT_EQ(store.tempCoefficients[0], 610.0f);
    EXPECT_FLOAT_EQ(store.tempCoefficients[1], 10610.0f);
    EXPECT_FLOAT_EQ(store.tempCoefficients[2], 20610.0f);
    ASSERT_EQ(store.loadTemperatureCoefficients(1022.5f), 0);
    EXPECT_FLOAT_EQ(store.tempCoefficients[0], 2045.0f);  // mean of entries 1022 and 1023
    EXPECT_FLOAT_EQ(store.tempCoefficients[2], 22045.0f);
    EXPECT_FLOAT_EQ(store.currentTemperature, 1022.5f);
}

TEST_F(Loaders, TemperatureOutsideTheTableOrBadFilesKeepTheCoefficients) {
    writeFloats(at(step().ndPositionKey + "_Temp.CAL"), temperatureTable());
    ASSERT_EQ(store.loadTemperatureCoefficients(1.0f), 0);
    const float before = store.tempCoefficients[1];
    for (float t : {1023.0f, -0.1f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()})
        EXPECT_EQ(store.loadTemperatureCoefficients(t), VX_ERR_TEMPERATURE) << t;

    // One float short, empty, a folder in place of the file, missing.
    writeFloats(at(step().ndPositionKey + "_Temp.CAL"), std::vector<float>(3 * 1024 - 1, 9.0f));
    EXPECT_EQ(store.loadTemperatureCoefficients(2.0f), kMissing);
    vxtest::writeBytes(at(step().ndPositionKey + "_Temp.CAL"), "");
    EXPECT_EQ(store.loadTemperatureCoefficients(2.0f), kMissing);
    std::remove(at(step().ndPositionKey + "_Temp.CAL").c_str());
    vxtest::makeFolder(at(step().ndPositionKey + "_Temp.CAL"));
    EXPECT_EQ(store.loadTemperatureCoefficients(2.0f), kMissing);
    store.serialNo = 0;  // no instrument: {root}0/0_LS00... does not exist
    EXPECT_EQ(store.loadTemperatureCoefficients(2.0f), kMissing);
    EXPECT_EQ(store.tempCoefficients[1], before);

    store.exposureSteps->clear();
    EXPECT_EQ(store.loadTemperatureCoefficients(2.0f), VX_ERR_TEMPERATURE);
}

// ---- linearity tables ----

std::vector<float> ramp(std::size_t n, float scale = 1.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * scale;
    return v;
}

void writeSamplingMaps(const std::string& base, float column, float row) {
    for (const char* c : {"_X", "_Z"}) {
        writeFloatFill(base + c + "_H.CAL", kGrid, column);
        writeFloatFill(base + c + "_V.CAL", kGrid, row);
    }
}

TEST_F(Loaders, LinearityTablesScaleToOneFrameWithTheGainFactor) {
    step().shutterY = 15625;  // 1/64 s
    step().gainFactorY = 1.0f;
    step().linearityKeyY = "_LG1";
    step().shutterXZ = 33333;
    step().gainFactorXZ = 2.0f;
    step().linearityKeyXZ = "_LG2";
    step().ndFilter = 0;
    writeFloats(at("_LG1.CAL"), ramp(16384));
    writeFloats(at("_LG2.CAL"), ramp(16384, 0.5f));
    writeSamplingMaps(base, 500.0f, 500.0f);
    ASSERT_EQ(store.loadLinearityTables(), 0);
    for (std::size_t k : {0u, 1u, 1000u, 16383u}) {
        EXPECT_NEAR(store.linearityTables[k], static_cast<double>(k) * 1.0666666, 1e-6 * k + 1e-6)
            << k;
        EXPECT_NEAR(store.linearityTables[16384 + k],
                    static_cast<double>(k) * 0.5 * 2.0 * 16666.666 / 33333, 1e-5 * k + 1e-6)
            << k;
    }
}

TEST_F(Loaders, LinearityTablesFailures) {
    step().ndFilter = 0;
    writeFloats(at(step().linearityKeyY + ".CAL"), std::vector<float>(16384, 1.0f));
    // Without sampling maps the tables are loaded and the maps' status is passed on.
    ASSERT_EQ(step().linearityKeyY, step().linearityKeyXZ);
    EXPECT_EQ(store.loadLinearityTables(), kMissing);
    EXPECT_GT(store.linearityTables[16384], 0.0f);

    // A shutter time of 0 or less.
    const int32_t shutter = step().shutterXZ;
    step().shutterXZ = 0;
    EXPECT_EQ(store.loadLinearityTables(), VX_ERR_USER_CALIBRATION);
    step().shutterXZ = shutter;
    step().shutterY = -1;
    EXPECT_EQ(store.loadLinearityTables(), VX_ERR_USER_CALIBRATION);
    step().shutterY = shutter;

    // The X/Z table one float short: table 0 is rewritten, table 1 is not.
    step().linearityKeyXZ = "_LG7";
    writeFloats(at("_LG7.CAL"), std::vector<float>(16383, 3.0f));
    store.linearityTables[0] = -1.0f;
    store.linearityTables[16384] = -1.0f;
    EXPECT_EQ(store.loadLinearityTables(), kMissing);
    EXPECT_GT(store.linearityTables[0], 0.0f);
    EXPECT_EQ(store.linearityTables[16384], -1.0f);
}

// ---- sampling maps ----

TEST_F(Loaders, SamplingMapsSubtractTheReadoutOffsetAndClamp) {
    step().ndFilter = 0;
    std::vector<float> h(kGrid, 500.0f), v(kGrid, 300.0f);
    h[0] = 1014.0f;  // column 1000: clamped to 999
    h[1] = 10.0f;    // column -4: clamped to 0
    h[2] = std::numeric_limits<float>::quiet_NaN();
    v[0] = 1.0f;     // row -1
    v[1] = 1001.9f;  // row 999.9 stays
    for (const char* c : {"_X", "_Z"}) {
        writeFloats(at(std::string(c) + "_H.CAL"), h);
        writeFloats(at(std::string(c) + "_V.CAL"), v);
    }
    // With no ND filter the shift files are not opened, even when they exist.
    vxtest::makeFolder(at(step().ndPercentKey + "_H.CAL"));
    ASSERT_EQ(store.loadSamplingMaps(), 0);
    for (int channel : {0, 2}) {
        EXPECT_EQ(sampling(channel, 0, 0), 999.0f);
        EXPECT_EQ(sampling(channel, 0, 1), 0.0f);
        EXPECT_EQ(sampling(channel, 0, 2), 0.0f);
        EXPECT_EQ(sampling(channel, 0, 3), 486.0f);
        EXPECT_EQ(sampling(channel, 1, 0), 0.0f);
        EXPECT_FLOAT_EQ(sampling(channel, 1, 1), 999.9f);
        EXPECT_EQ(sampling(channel, 1, 3), 298.0f);
    }
    // Y samples the grid itself, 10 pixels in.
    const std::size_t u = 3 * 980 + 7;
    EXPECT_EQ(sampling(1, 0, u), 17.0f);
    EXPECT_EQ(sampling(1, 1, u), 13.0f);
    EXPECT_EQ(sampling(1, 0, kGrid - 1), 989.0f);
}

TEST_F(Loaders, NdShiftMovesEveryChannel) {
    step().ndFilter = 3;
    step().ndPercentKey = "_ND012";
    writeSamplingMaps(base, 514.0f, 402.0f);
    writeFloatFill(at("_ND012_H.CAL"), kGrid, 1.5f);
    writeFloatFill(at("_ND012_V.CAL"), kGrid, -2.0f);
    ASSERT_EQ(store.loadSamplingMaps(), 0);
    EXPECT_EQ(sampling(0, 0, 5), 501.5f);
    EXPECT_EQ(sampling(2, 1, 5), 398.0f);
    EXPECT_EQ(sampling(1, 0, 5), 16.5f);
    EXPECT_EQ(sampling(1, 1, 0), 8.0f);
}

TEST_F(Loaders, SamplingMapsFailPartWay) {
    step().ndFilter = 1;
    writeSamplingMaps(base, 514.0f, 402.0f);
    std::fill(store.samplingMaps.get(), store.samplingMaps.get() + 6 * kGrid, -5.0f);
    // A shift file missing: nothing is rewritten.
    writeFloatFill(at(step().ndPercentKey + "_H.CAL"), kGrid, 0.0f);
    EXPECT_EQ(store.loadSamplingMaps(), kMissing);
    EXPECT_EQ(sampling(0, 0, 0), -5.0f);
    // Z missing: X and Y are new, Z keeps its maps.
    writeFloatFill(at(step().ndPercentKey + "_V.CAL"), kGrid, 0.0f);
    std::remove(at("_Z_V.CAL").c_str());
    EXPECT_EQ(store.loadSamplingMaps(), kMissing);
    EXPECT_EQ(sampling(0, 0, 0), 500.0f);
    EXPECT_EQ(sampling(1, 0, 0), 10.0f);
    EXPECT_EQ(sampling(2, 0, 0), -5.0f);
    // A short X map counts as missing.
    writeFloatFill(at("_X_H.CAL"), kGrid - 1, 514.0f);
    EXPECT_EQ(store.loadSamplingMaps(), kMissing);
}

// ---- pixel matrices ----

class PixelMatrices : public Loaders {
protected:
    void writeMatrices(const std::string& nd, std::size_t position) {
        char lens[8];
        std::snprintf(lens, sizeof lens, "_D%02zu", position);
        writeFloatFill(at(lens + nd + ".CAL"), kGrid, 0.5f);
        for (int k = 0; k < 9; ++k)
            writeFloatFill(at(nd + kExt[k]), kGrid, static_cast<float>(k + 1));
    }
    static constexpr const char* kExt[9] = {".M11", ".M12", ".M13", ".M21", ".M22",
                                            ".M23", ".M31", ".M32", ".M33"};
};

TEST_F(PixelMatrices, ScaleEachInputChannelByItsTemperatureCoefficient) {
    step().ndPositionKey = "_ND3";
    store.lensPositionIndex = 4;
    writeMatrices("_ND3", 4);
    store.tempCoefficients[0] = 2.0f;
    store.tempCoefficients[1] = 3.0f;
    store.tempCoefficients[2] = 4.0f;
    ASSERT_EQ(store.loadPixelMatrices(0), 0);
    for (std::size_t p : {std::size_t{0}, kGrid / 2, kGrid - 1})
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_FLOAT_EQ(store.matrixElement(p, k),
                            0.5f * static_cast<float>(k + 1) * store.tempCoefficients[k % 3])
                << p << " " << k;
}

TEST_F(PixelMatrices, MissingM23KeepsTheLaterElementsOfThePreviousLoad) {
    writeMatrices(step().ndPositionKey, 0);
    store.tempCoefficients[0] = store.tempCoefficients[1] = store.tempCoefficients[2] = 1.0f;
    std::fill(store.matrixElements.get(), store.matrixElements.get() + 9 * kGrid, -7.0f);
    std::remove(at(step().ndPositionKey + ".M23").c_str());
    EXPECT_EQ(store.loadPixelMatrices(0), kMissing);
    for (std::size_t p : {std::size_t{0}, kGrid - 1}) {
        for (std::size_t k = 0; k < 5; ++k)
            EXPECT_FLOAT_EQ(store.matrixElement(p, k), 0.5f * static_cast<float>(k + 1)) << k;
        for (std::size_t k = 5; k < 9; ++k)
            EXPECT_EQ(store.matrixElements[k * kGrid + p], -7.0f) << k;
    }
    // Without the luminance map nothing is read.
    std::remove(at("_D00" + step().ndPositionKey + ".CAL").c_str());
    store.matrixElements[0] = -9.0f;
    store.luminanceMap[0] = -9.0f;
    EXPECT_EQ(store.loadPixelMatrices(0), kMissing);
    EXPECT_EQ(store.matrixElements[0], -9.0f);
    EXPECT_EQ(store.luminanceMap[0], -9.0f);
}

TEST_F(PixelMatrices, LensIndexOutsideTheListFindsNoFiles) {
    writeMatrices(step().ndPositionKey, 0);
    store.lensTypeIndex = 1;  // the list holds one lens
    EXPECT_EQ(store.loadPixelMatrices(0), kMissing);
    EXPECT_EQ(store.makeLensFileBase(5, store.calibFolder, 1), "");
}

// Every loader opens the names of an ND step with its keys and a lens
// position of 4.
TEST_F(Loaders, AllLoadersOfAnNdStepSucceedOnAFullFolder) {
    step().linearityKeyY = "_LG1";
    step().linearityKeyXZ = "_LG0";
    step().ndPositionKey = "_ND3";
    step().ndPercentKey = "_ND012";
    step().ndFilter = 3;
    store.lensPositionIndex = 4;
    writeFloats(at("_ND3_Temp.CAL"), temperatureTable());
    writeFloatFill(at("_LG1.CAL"), 16384, 1.0f);
    writeFloatFill(at("_LG0.CAL"), 16384, 1.0f);
    writeSamplingMaps(base, 514.0f, 402.0f);
    writeFloatFill(at("_ND012_H.CAL"), kGrid, 0.0f);
    writeFloatFill(at("_ND012_V.CAL"), kGrid, 0.0f);
    writeFloatFill(at("_D04_ND3.CAL"), kGrid, 1.0f);
    for (const char* e : {".M11", ".M12", ".M13", ".M21", ".M22", ".M23", ".M31", ".M32", ".M33"})
        writeFloatFill(at(std::string("_ND3") + e), kGrid, 1.0f);
    EXPECT_EQ(store.loadTemperatureCoefficients(305.0f), 0);
    EXPECT_EQ(store.loadLinearityTables(), 0);
    EXPECT_EQ(store.loadPixelMatrices(0), 0);
    EXPECT_FLOAT_EQ(store.matrixElement(0, 4), 10610.0f);
}

// ---- test frames ----

// Runs in a fresh current folder and goes back afterwards.
class TestFrames : public Loaders {
protected:
    TestFrames() : planes(5 * 1002 * 1000, -3) {
        char here[4096];
        if (getcwd(here, sizeof here) != nullptr) previous = here;
        vxtest::makeFolder(dir.file("cwd"));
        EXPECT_EQ(chdir(dir.file("cwd").c_str()), 0);
    }
    ~TestFrames() override { EXPECT_EQ(chdir(previous.c_str()), 0); }

    // A frame whose sensor pixel (r, c) holds value(r, c); optical-black rows
    // are sensor rows 1000 and 1001.
    template <class Value>
    void writeFrame(const std::string& name, const std::vector<int32_t>& header, Value value,
                    std::size_t rows = 1007) {
        std::vector<float> data(64 + rows * 1028, 12345.0f);
        std::memcpy(data.data(), header.data(), header.size() * sizeof(int32_t));
        auto at = [&](std::size_t fileRow, std::size_t c) -> float& {
            return data[64 + fileRow * 1028 + 14 + c];
        };
        for (std::size_t r = 0; r < 1002; ++r) {
            const std::size_t fileRow = r < 1000 ? r + 2 : r + 5;
            if (fileRow >= rows) continue;
            for (std::size_t c = 0; c < 1000; ++c) at(fileRow, c) = value(r, c);
        }
        writeFloats(dir.file("cwd/" + name), data);
    }
    std::vector<int32_t> header(int32_t nd, int32_t shutter, int32_t gain, int32_t averaging,
                                int32_t lens = 0, int32_t position = 0) {
        std::vector<int32_t> h(64, 0);
        h[4] = nd;
        h[5] = shutter;
        h[6] = gain;
        h[7] = averaging;
        h[10] = 305;
        h[11] = lens;
        h[12] = position;
        return h;
    }
    int32_t plane(int p, std::size_t r, std::size_t c) const {
        return planes[p * 1002000 + r * 1000 + c];
    }

    std::string previous;
    std::vector<int32_t> planes;
};

TEST_F(TestFrames, OnlyYPresentReplacesThePlaneAndReportsAbsence) {
    writeFrame("Y.HSG", header(1, 15625, 0, 4), [](std::size_t r, std::size_t c) {
        return static_cast<float>(r * 10 + c % 10) + 0.75f;
    });
    store.testFramesLoaded = 1;
    EXPECT_EQ(store.loadTestFrames(planes.data()), -1);
    EXPECT_EQ(store.testFramesLoaded, 0);
    EXPECT_EQ(store.testFramesReplaced, 1);  // the Y plane came from the file
    EXPECT_EQ(plane(0, 0, 0), 0);
    EXPECT_EQ(plane(0, 999, 3), 9993);
    EXPECT_EQ(plane(0, 1001, 9), 10019);
    EXPECT_EQ(plane(1, 0, 0), -3);  // dark plane untouched
    // The header of Y.HSG was applied: 1/64 s with ND position 1 is step 10.
    EXPECT_EQ(store.exposureIndex, 10);
    EXPECT_EQ(store.averagingCount, 4);
}

TEST_F(TestFrames, AllFivePlanesLoad) {
    const char* names[5] = {"Y.HSG", "DY.HSG", "X.HSG", "Z.HSG", "DXZ.HSG"};
    for (int i = 0; i < 5; ++i)
        writeFrame(names[i], header(0, 100000, 0, 2), [i](std::size_t r, std::size_t c) {
            if (r == 0 && c == 0) return -3.9f;
            if (r == 0 && c == 1) return 1e20f;
            if (r == 0 && c == 2) return std::numeric_limits<float>::quiet_NaN();
            return static_cast<float>(i * 100000 + static_cast<int>(r));
        });
    ASSERT_EQ(store.loadTestFrames(planes.data()), 0);
    EXPECT_EQ(store.testFramesLoaded, 1);
    EXPECT_EQ(store.testFramesReplaced, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(plane(i, 0, 0), -3);  // truncated toward zero
        EXPECT_EQ(plane(i, 0, 1), std::numeric_limits<int32_t>::max() - 127);  // saturated
        EXPECT_EQ(plane(i, 0, 2), 0);                                          // NaN
        EXPECT_EQ(plane(i, 500, 7), i * 100000 + 500);
        EXPECT_EQ(plane(i, 1000, 7), i * 100000 + 1000);
    }
    // 100000 us: the first step of at least that nominal time is 1/8 s (14), shown as 16.
    EXPECT_EQ(store.exposureIndex, 16);
    // With test frames loaded the peak search does nothing.
    int32_t out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(store.getPeakCounts(out, planes.data(), VXRect{0, 0, 10, 10}, 4), 0);
    EXPECT_EQ(out[0], -1);
}

TEST_F(TestFrames, ExposureStepFromTheHeader) {
    struct Case {
        int32_t nd, shutter, gain;
        int32_t expected;
    } cases[] = {
        {1, 488, 0, 0},      // 1/2048
        {3, 15625, 0, 8},    // 1/64 found at step 5: 11 - ND setting
        {0, 600000, 2, 19},  // 1/1 found at step 17: gain + 17
        {0, 600000, 7, 3},   // 24 is outside the table: unchanged
        {0, 5000000, 0, 3},  // longer than every step: unchanged
        {20, 15625, 0, 3},   // 11 - 20 is negative: unchanged
    };
    for (const Case& c : cases) {
        store.exposureIndex = 3;
        writeFrame("Y.HSG", header(c.nd, c.shutter, c.gain, 0),
                   [](std::size_t, std::size_t) { return 1.0f; });
        EXPECT_EQ(store.loadTestFrames(planes.data()), -1);
        EXPECT_EQ(store.exposureIndex, c.expected) << c.shutter << " " << c.nd;
    }
}

TEST_F(TestFrames, StepTextsWithoutAPositiveTimeAreSkipped) {
    (*store.exposureSteps)[0].text = "   1/0      ND1.5%";
    (*store.exposureSteps)[1].text = "no slash at all";
    (*store.exposureSteps)[2].text = "   1/-4";
    store.exposureIndex = 7;
    store.averagingCount = 6;
    writeFrame("Y.HSG", header(0, 3000, 0, 0), [](std::size_t, std::size_t) { return 1.0f; });
    EXPECT_EQ(store.loadTestFrames(planes.data()), -1);
    EXPECT_EQ(store.exposureIndex, 3);   // 1/256 s, the first usable step long enough
    EXPECT_EQ(store.averagingCount, 6);  // a recorded count of 0 is not taken
}

TEST_F(TestFrames, AShortFrameIsAbsentAndLeavesItsPlane) {
    writeFrame(
        "Y.HSG", header(0, 15625, 0, 1), [](std::size_t, std::size_t) { return 5.0f; }, 1006);
    store.exposureIndex = 7;
    EXPECT_EQ(store.loadTestFrames(planes.data()), -1);
    EXPECT_EQ(plane(0, 0, 0), -3);
    EXPECT_EQ(store.exposureIndex, 7);  // nothing of a short file is used
    EXPECT_EQ(store.testFramesReplaced, 0);
}

// ---- finder difference and peak counts ----

class DefectMapReaders : public Loaders {
protected:
    DefectMapReaders() : frame(500 * 500, 0), dark(500 * 500, 0), out(490 * 490, -1) {}
    void writeDefects(const std::vector<std::pair<std::size_t, std::size_t>>& pixels) {
        std::vector<int32_t> map(kSensor, 0);
        for (auto [r, c] : pixels) map[r * 1000 + c] = 1;
        writeInts(at("_DMAP.CAL"), map);
    }
    int16_t& f(std::size_t x, std::size_t y) { return frame[x * 500 + y]; }
    int16_t shown(std::size_t x, std::size_t y) const { return out[(x - 5) * 490 + (y - 5)]; }

    std::vector<int16_t> frame, dark, out;
};

TEST_F(DefectMapReaders, FinderDifferenceCarriesTheNeighbourOverDefects) {
    for (std::size_t x = 0; x < 500; ++x)
        for (std::size_t y = 0; y < 500; ++y) f(x, y) = static_cast<int16_t>(x + y);
    dark[6 * 500 + 6] = 1000;  // negative difference becomes 0
    // Finder pixel (x, y) stands for sensor pixel (2x, 2y).
    writeDefects({{2 * 10, 2 * 20}, {2 * 11, 2 * 5}, {2 * 5, 2 * 5}, {2 * 12, 2 * 30 + 1}});
    const int32_t peak =
        store.makeFinderDifference(out.data(), frame.data(), dark.data(), VXRect{0, 0, 489, 489});
    EXPECT_EQ(peak, 988);
    EXPECT_EQ(shown(6, 6), 0);
    EXPECT_EQ(shown(10, 20), shown(10, 19));  // left neighbour carried
    EXPECT_EQ(shown(10, 20), 29);
    EXPECT_EQ(shown(11, 5), shown(10, 5));  // first of a row: the pixel above
    EXPECT_EQ(shown(5, 5), 0);              // top-left corner
    EXPECT_EQ(shown(5, 6), 11);
    EXPECT_EQ(shown(12, 30), 42);  // the odd sensor column is not looked at
}

TEST_F(DefectMapReaders, FinderPeakOnlyInsideTheArea) {
    writeDefects({});
    // Area: finder columns 0..9 of finder row 0 (frame column 5..14, row 5).
    const VXRect area{0, 0, 9, 0};
    f(5, 14) = 300;  // inside
    f(14, 5) = 900;  // the transposed point: outside
    f(6, 6) = 800;   // outside
    EXPECT_EQ(store.makeFinderDifference(out.data(), frame.data(), dark.data(), area), 300);
    EXPECT_EQ(shown(14, 5), 900);  // every pixel is still written
    f(5, 6) = 16383;
    dark[5 * 500 + 6] = 16383;  // saturated although the difference is 0
    EXPECT_EQ(store.makeFinderDifference(out.data(), frame.data(), dark.data(), area), 16383);
    f(5, 6) = 0;
    f(5, 7) = 32767;
    dark[5 * 500 + 7] = -32768;  // difference beyond 16 bits
    store.makeFinderDifference(out.data(), frame.data(), dark.data(), area);
    EXPECT_EQ(shown(5, 7), 32767);
}

TEST_F(DefectMapReaders, MissingOrShortDefectMap) {
    EXPECT_EQ(store.makeFinderDifference(out.data(), frame.data(), dark.data(), VXRect{0, 0, 9, 9}),
              kMissing);
    EXPECT_EQ(out[0], -1);
    writeIntFill(at("_DMAP.CAL"), kSensor - 1, 0);
    EXPECT_EQ(store.makeFinderDifference(out.data(), frame.data(), dark.data(), VXRect{0, 0, 9, 9}),
              kMissing);
    int32_t peaks[4] = {-1, -1, -1, -1};
    std::vector<int32_t> raw(5 * 1002000, 0);
    EXPECT_EQ(store.getPeakCounts(peaks, raw.data(), VXRect{0, 0, 9, 9}, 4), kMissing);
    EXPECT_EQ(peaks[0], -1);
}

TEST_F(DefectMapReaders, PeakCountsPerChannelSkippingDefects) {
    writeDefects({{11, 11}});
    std::vector<int32_t> raw(5 * 1002000, 0);
    auto px = [&](int p, std::size_t r, std::size_t c) -> int32_t& {
        return raw[p * 1002000 + r * 1000 + c];
    };
    // Area (0, 0, 2, 2): sensor rows 10..12, columns 10..11.
    px(0, 10, 10) = 500;
    px(1, 10, 10) = 100;    // Y dark
    px(0, 11, 11) = 16383;  // defective: skipped
    px(0, 12, 12) = 16383;  // column 12 is outside
    px(2, 12, 11) = 16383;  // X saturated
    px(3, 12, 10) = 700;
    px(4, 12, 10) = 50;   // X/Z dark
    px(3, 10, 11) = 900;  // Z, but masked by the zero calibration
    std::vector<uint8_t> mismatch(kSensor, 0);
    mismatch[10 * 1000 + 11] = 1;
    store.setZeroCalibRefs(mismatch.data(), nullptr, nullptr, nullptr);
    int32_t out[4] = {-1, -1, -1, -1};
    ASSERT_EQ(store.getPeakCounts(out, raw.data(), VXRect{0, 0, 2, 2}, 4), 0);
    EXPECT_EQ(out[0], 400);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2], 16383);
    EXPECT_EQ(out[3], 650);
    // Only Y: the other peaks stay 0.
    ASSERT_EQ(store.getPeakCounts(out, raw.data(), VXRect{0, 0, 2, 2}, 0), 0);
    EXPECT_EQ(out[0], 400);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    // An area reaching past the sensor image is cut at its edge.
    px(2, 999, 999) = 1234;
    ASSERT_EQ(store.getPeakCounts(out, raw.data(), VXRect{-50, -50, 5000, 5000}, 2), 0);
    EXPECT_EQ(out[2], 16383);
    ASSERT_EQ(store.getPeakCounts(out, raw.data(), VXRect{980, 980, 5000, 5000}, 2), 0);
    EXPECT_EQ(out[2], 1234);
    store.setZeroCalibRefs(nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
