// Small calibration kits and count planes for the XYZ computation tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "body/table_store.h"
#include "calib/calibration_files.h"
#include "vxbody/zeroed_buffer.hpp"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_marks.h"

namespace vx::xyztest {

using namespace vx::xyz;

constexpr int32_t kSerial = 4711;

inline std::size_t sensorIndex(int32_t row, int32_t col) {
    return static_cast<std::size_t>(row) * kSensorSize + col;
}
inline std::size_t gridIndex(int32_t row, int32_t col) {
    return static_cast<std::size_t>(row) * kGridSize + col;
}

// A table store connected to a calibration folder of its own, with the
// arrays the computation reads set to neutral values: linearity y = x,
// grid point (r, c) sampled at sensor pixel (r + 10, c + 10) in every
// channel, identity colour matrices.  The per-computation files are written
// on request.
// Sets the colour matrix of grid point u, in a set whose luminance map and
// coefficients are 1 (as the fixture leaves them).
inline void setPixelMatrix(CCalibrationSet& set, std::size_t u, const float (&m)[9]) {
    for (std::size_t k = 0; k < 9; ++k) set.matrixElements[k * kGridPoints + u] = m[k];
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vxbody_xyz_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ / std::to_string(kSerial));
        store.calibFolder = root_.string() + "/";
        store.serialNo = kSerial;
        store.lensTypeIndex = 0;
        store.averagingCount = 1;
        store.resolutionIndex = 1;
        for (std::size_t t = 0; t < 2; ++t) {
            for (std::size_t k = 0; k < CTableStore::kLinearityEntries; ++k) {
                store.linearityTables[t * CTableStore::kLinearityEntries + k] =
                    static_cast<float>(k);
            }
        }
        for (int32_t c = 0; c < kChannels; ++c) {
            float* maps = store.samplingMaps.get() + 2 * static_cast<std::size_t>(c) * kGridPoints;
            for (int32_t r = 0; r < kGridSize; ++r) {
                for (int32_t col = 0; col < kGridSize; ++col) {
                    maps[gridIndex(r, col)] = static_cast<float>(col + 10);
                    maps[kGridPoints + gridIndex(r, col)] = static_cast<float>(r + 10);
                }
            }
        }
        // Unit matrices.
        std::fill(store.luminanceMap.get(), store.luminanceMap.get() + kGridPoints, 1.0f);
        std::fill(std::begin(store.matrixScale), std::end(store.matrixScale), 1.0f);
        for (std::size_t k : {0, 4, 8}) {
            float* element = store.matrixElements.get() + k * kGridPoints;
            std::fill(element, element + kGridPoints, 1.0f);
        }
        // The files written below are the ones the store reads, inside the
        // test's own folder.
        calib::PathBuffer base;
        ASSERT_TRUE(store.currentLensFileBase(base));
        ASSERT_EQ(base.str() + "_DMAP.CAL", fileName("_DMAP.CAL"));
        ASSERT_EQ(fileName("").rfind(root_.string() + "/", 0), 0u);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string fileName(const std::string& suffix) const {
        const std::string s = std::to_string(kSerial);
        return (root_ / s / (s + "_LS00" + suffix)).string();
    }
    template <class T>
    void writeFile(const std::string& suffix, const std::vector<T>& values) {
        std::ofstream out(fileName(suffix), std::ios::binary);
        out.write(reinterpret_cast<const char*>(values.data()),
                  static_cast<std::streamsize>(values.size() * sizeof(T)));
    }
    // "_DMAP.CAL" with the given defective sensor pixels.
    void writeDefectMap(const std::vector<std::pair<int32_t, int32_t>>& pixels) {
        std::vector<int32_t> map(kSensorPixels, 0);
        for (auto [r, c] : pixels) map[sensorIndex(r, c)] = 1;
        writeFile("_DMAP.CAL", map);
    }
    // "_CCD.CAL" with one factor everywhere.
    void writeFlatMap(float factor) {
        writeFile("_CCD.CAL", std::vector<float>(kSensorPixels, factor));
    }

    // Sensor images of a smooth pattern: X = 1 + r + c, Y = 2 (1 + r + c),
    // Z = 3 (1 + r + c); all flags 0.
    void fillSensorRamp() {
        data->sizeX = data->sizeY = kSensorSize;
        for (int32_t r = 0; r < kSensorSize; ++r) {
            for (int32_t c = 0; c < kSensorSize; ++c) {
                const float v = 1.0f + r + c;
                data->X[sensorIndex(r, c)] = v;
                data->Y[sensorIndex(r, c)] = 2 * v;
                data->Z[sensorIndex(r, c)] = 3 * v;
            }
        }
        std::memset(store.pixelFlags.get(), 0, store.pixelFlags.size());
    }
    // Value of grid point (r, c) in X with the ramp and the neutral sampling.
    static float gridX(int32_t r, int32_t c) { return 1.0f + (r + 10) + (c + 10); }

    uint8_t* flags(int32_t c) {
        return store.pixelFlags.get() + static_cast<std::size_t>(c) * kSensorPixels;
    }
    int32_t* plane(int32_t p) { return raw.get() + static_cast<std::size_t>(p) * kPlaneValues; }

    CTableStore store;
    ZeroedBuffer<int32_t> raw{kPlaneCount * kPlaneValues};
    ZeroedBuffer<sMesDataSet> dataBuffer{1};
    sMesDataSet* data = dataBuffer.get();

private:
    std::filesystem::path root_;
};

}  // namespace vx::xyztest
