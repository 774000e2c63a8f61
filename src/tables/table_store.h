// The table store every body owns: exposure steps, averaging choices, lens
// types and positions, resolutions, the host's string lists, the user matrix
// and the calibration data of the connected instrument.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tables/value_list.h"
#include "vxbody/geometry.hpp"
#include "vxbody/vxbody.h"
#include "vxbody/zeroed_buffer.hpp"

namespace vx {

namespace tables {
class LineSource;
}

struct ExposureStep {
    std::string text;
    int32_t shutterY = 0;
    float factorY = 0.0f;
    int32_t gainY = 0;
    float gainFactorY = 0.0f;
    std::string linearityKeyY;
    int32_t shutterXZ = 0;
    float factorXZ = 0.0f;
    int32_t gainXZ = 0;
    float gainFactorXZ = 0.0f;
    std::string linearityKeyXZ;
    int32_t ndFilter = 0;
    std::string ndPositionKey;
    std::string ndPercentKey;
};

struct AveragingChoice {
    std::string label;
    int32_t count = 0;
};

struct LensPosition {
    std::string label;
    int32_t index = 0;
    std::string key;
};

// Store operations report success as 1 and failure as 0, unless noted.
class CTableStore {
public:
    CTableStore();
    virtual ~CTableStore();
    CTableStore(const CTableStore&) = delete;
    CTableStore& operator=(const CTableStore&) = delete;

    // ---- construction defaults ----
    int32_t loadDefaults();

    // ---- exposure table ----
    int32_t loadExposureTable();
    int32_t buildSyncExposureTable(float frequency);
    int32_t setSyncFrequency(float frequency);
    int32_t setSyncMode(int32_t on);
    // Fill the exposure table from the text of an SS_Table.txt; same result
    // as loadExposureTable for a file holding that text.
    int32_t readExposureText(std::string_view text);
    int32_t getExposureCount() const;
    int32_t setExposureIndex(int32_t i);
    // Step accessors: the step of *index, or the current step when index is
    // null; throw std::invalid_argument for an index outside the table.
    int32_t getShutterY(const int32_t* index = nullptr) const;
    int32_t getShutterXZ(const int32_t* index = nullptr) const;
    int32_t getNDFilter(const int32_t* index = nullptr) const;
    int32_t getGainY(const int32_t* index = nullptr) const;
    int32_t getGainXZ(const int32_t* index = nullptr) const;
    const ExposureStep& stepAt(const int32_t* index = nullptr) const;

    // ---- averaging, lens positions, resolutions, measure mode ----
    int32_t loadAveragingTable();
    // Fill the averaging table from the text of an ADDTIME.txt.
    int32_t readAveragingText(std::string_view text);
    int32_t setAveragingIndex(int32_t i);
    int32_t loadLensPositions(int32_t lensIndex);
    // Fill the lens position table from the text of a lens position file.
    int32_t readLensPositionText(std::string_view text);
    // Name of the lens position file of a lens code ("LS00LensPOS.txt" for
    // every code without a file of its own).
    static std::string lensPositionFileName(int32_t lensCode);
    int32_t setLensPosition(int32_t i);
    int32_t setResolutionIndex(int32_t i);
    int32_t setMeasureMode(int32_t yOnly, int32_t filter);
    void setZeroCalibRefs(const uint8_t* ccdMap, const uint8_t* mapX, const uint8_t* mapY,
                          const uint8_t* mapZ);

    // ---- lens types and connection ----
    int32_t selectLensType(int32_t i);
    int32_t loadGainFactors(int32_t serial, const std::string& folder, int32_t lensIndex);
    // Result: 0, -71000, -72000, -73000 or -74000.
    int32_t loadLensTypes(int32_t serial, const std::string& folder, const _CalibInfo& info,
                          int32_t mode);
    int32_t loadLensTypesFromLns(int32_t serial, const std::string& folder);

    // ---- host string lists: null when the id has no list ----
    std::vector<std::string>* getStringList(int32_t id);

    // ---- user calibration: 0 or -70000 ----
    int32_t set_UserCalibData(const UserCalibSettingStruct* data);

    // ---- calibration files: names (empty base for an invalid lens index) ----
    std::string makeLensFileBase(int32_t serial, const std::string& folder,
                                 int32_t lensIndex) const;
    // 0 valid, 1 out of date, 2 cannot be opened, 3 unusable date.
    int32_t checkCalibrationFileDate(const std::string& path, int32_t year, int32_t month,
                                     int32_t day, int32_t mode) const;

    // ---- calibration data (loaders return 0 or a negative status) ----
    int32_t loadTemperatureCoefficients(float temperature);
    int32_t loadLinearityTables();
    int32_t loadSamplingMaps();
    int32_t loadPixelMatrices(int32_t userCalibration);
    // Recorded count planes "Y.HSG" ... "DXZ.HSG" from the current folder
    // into the five planes of rawCounts; 0, or -1 when a file is missing.
    int32_t loadTestFrames(int32_t* rawCounts);
    // Builds a 490 x 490 finder image from a 500-wide frame and its dark
    // frame over the area (left, top, right, bottom); the largest difference
    // or a negative status.
    int32_t makeFinderDifference(int16_t* out, const int16_t* frame, const int16_t* dark,
                                 VXRect area);
    // Peaks of the signal above dark in the area: out[0] Y, out[2] X, out[3] Z.
    int32_t getPeakCounts(int32_t* out, const int32_t* rawCounts, VXRect area, int32_t selector);

    // ---- XYZ computation (0 or a negative status) ----
    int32_t makeCountImages(int32_t* rawCounts, sMesDataSet* data, float levelLimit,
                            int32_t calcMode, int32_t yOnly, int32_t filter);
    int32_t correctDefectPixels(sMesDataSet* data);
    int32_t applyLinearity(sMesDataSet* data);
    int32_t composeXYZ(sMesDataSet* data, VXRect calcRect, int32_t userCalibration, int32_t yOnly,
                       int32_t filter);
    int32_t resampleToGrid(sMesDataSet* data);
    int32_t repairUserDefects(sMesDataSet* data);
    int32_t binImages(sMesDataSet* data, int32_t factor);

    // ---- members (public: the body and the computation read them) ----
    std::unique_ptr<std::vector<ExposureStep>> exposureSteps;
    std::unique_ptr<std::vector<AveragingChoice>> averagingChoices;
    std::unique_ptr<std::vector<LensPosition>> lensPositions;
    std::unique_ptr<std::vector<std::string>> exposureTexts;
    std::unique_ptr<std::vector<std::string>> averagingTexts;
    std::unique_ptr<std::vector<std::string>> lensPositionTexts;
    int32_t serialNo = 0;
    std::string calibFolder;
    int32_t lensTypeIndex = 0;
    int32_t lensPositionIndex = 0;
    int32_t exposureIndex = 0;
    int32_t resolutionIndex = 0;
    int32_t averagingCount = 0;
    int32_t yOnlyMode = 0;
    int32_t filterIndex = 0;
    float userMatrix[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    float syncFrequency = 60.0f;
    int32_t syncMode = 0;
    const uint8_t* ccdMismatchMap = nullptr;
    const uint8_t* channelMismatchMaps[3] = {nullptr, nullptr, nullptr};
    // ---- calibration data of the connected instrument ----
    // The arrays are made once with the store, so loading and computing
    // never allocate.
    static constexpr std::size_t kTempBlock = 1024;
    static constexpr std::size_t kLinearityEntries = 16384;
    static constexpr std::size_t kGridPoints = VX_GRID_POINTS;
    static constexpr std::size_t kSensorPixels = VX_SENSOR_PIXELS;
    float currentTemperature = 0.0f;
    float tempCoefficients[3] = {0.0f, 0.0f, 0.0f};       // X, Y, Z input channel
    ZeroedBuffer<float> linearityTables{2 * kLinearityEntries};  // Y, then X and Z
    // Channel X, Y, Z: a column map, then a row map, 980 x 980 each.
    ZeroedBuffer<float> samplingMaps{6 * kGridPoints};
    // Per grid point the nine elements M11 ... M33, row-major.
    ZeroedBuffer<float> pixelMatrices{9 * kGridPoints};
    uint8_t testFramesLoaded = 0;
    // Count planes the last loadTestFrames replaced (0 to 5).
    int32_t testFramesReplaced = 0;
    // Quality flags of X, Y, Z per sensor pixel (1,000,000 each) and a
    // scratch flag image.
    ZeroedBuffer<uint8_t> pixelFlags{3 * kSensorPixels};
    ZeroedBuffer<uint8_t> scratchFlags{kSensorPixels};
    // Scratch result set of the computation stages.
    ZeroedBuffer<sMesDataSet> workImages{1};

    std::unique_ptr<CValueList> lensTypes;
    std::unique_ptr<CValueList> resolutions;
    std::unique_ptr<CValueList> list4Values;

private:
    int32_t readExposureLines(tables::LineSource& lines);
    int32_t readAveragingLines(tables::LineSource& lines);
    int32_t readLensPositionLines(tables::LineSource& lines);
    void appendBuiltinLensPositions(int32_t lensCode);
    int32_t lensCodeOf(int32_t lensIndex) const;
};

}  // namespace vx
