// Calibration-file loaders of the calibration set.
//
// Each loader reads its files (the large ones chunk by chunk into a staging
// buffer of the set) and writes the derived values into the store's arrays.
// A file that is missing, not a regular file, empty or shorter than the
// elements read counts as a file that cannot be opened.  Names are built on
// the stack and the arrays belong to the set, so loading before a
// measurement allocates nothing.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "calib/calibration_files.h"
#include "calib/calibration_set.h"
#include "calib/chunked_file.h"
#include "calib/mapped_file.h"
#include "tables/table_set.h"
#include "tables/text_lines.h"

namespace vx {

namespace {

using calib::PathBuffer;

constexpr int32_t kOk = 0;
constexpr int32_t kTestFramesAbsent = -1;

constexpr float kHighestTemperature = 1023.0f;  // exclusive
constexpr std::size_t kGridSide = VX_GRID_SIZE;
constexpr std::size_t kGridPoints = CCalibrationSet::kGridPoints;
constexpr std::size_t kSensorSide = VX_SENSOR_COLUMNS;
constexpr std::size_t kSensorPixels = CCalibrationSet::kSensorPixels;
// Sensor-frame coordinates count from the full readout: 14 columns and 2 rows
// lie before the sensor image.
constexpr float kReadoutColumnOffset = 14.0f;
constexpr float kReadoutRowOffset = 2.0f;
// The Y image is sampled on the grid itself, 10 pixels in from the edge.
constexpr std::size_t kGridMargin = 10;
constexpr float kLastSensorCoordinate = 999.0f;

// Count planes: 1000 image rows and two optical-black rows of 1000 columns.
constexpr std::size_t kPlaneRows = VX_SENSOR_ROWS;
constexpr std::size_t kPlaneValues = kPlaneRows * kSensorSide;
constexpr int32_t kPlaneY = 0;
constexpr int32_t kTestFrameCount = 5;

// Test frames: a 64-word header, then rows of 1028 float32 counts.
constexpr std::size_t kHsgHeaderWords = 64;
constexpr std::size_t kHsgHeaderBytes = kHsgHeaderWords * sizeof(int32_t);
constexpr std::size_t kHsgRowValues = 1028;
constexpr std::size_t kHsgRows = 1007;
constexpr std::size_t kHsgFirstImageRow = 2;
constexpr std::size_t kHsgFirstBlackRow = 1005;
constexpr std::size_t kHsgFirstColumn = 14;
constexpr std::size_t kHsgWordNd = 4;
constexpr std::size_t kHsgWordShutter = 5;
constexpr std::size_t kHsgWordGain = 6;
constexpr std::size_t kHsgWordAveraging = 7;
constexpr std::size_t kHsgWordTemperature = 10;
constexpr std::size_t kHsgWordLensType = 11;
constexpr std::size_t kHsgWordLensPosition = 12;
constexpr int64_t kMicrosecondsPerSecond = 1000000;
// The step a recording was made with, from the step its shutter time fits
// first in the built-in table: the full-second steps 17, 18, 19 differ only
// in gain (word 6 counts from the first); the 1/64 s steps 5 to 11 only in
// the ND filter, 11 open and each position of word 4 one step denser; a
// step found from 12 on counts two further, as the recordings number them.
constexpr int64_t kFirstFullSecondStep = 17;
constexpr int64_t kFirstNdStep = 5;
constexpr int64_t kOpenNdStep = 11;
constexpr int64_t kFirstLongStep = 12;
constexpr int64_t kLongStepShift = 2;
constexpr std::size_t kNominalTimeDigits = 4;

// Recorded counts truncated toward zero; values beyond the int32 range
// saturate and a NaN gives 0, so that no conversion is undefined.
int32_t truncateCount(float v) {
    constexpr float kLimit = 2147483520.0f;  // largest float below 2^31
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -kLimit, kLimit));
}

// A sensor coordinate kept inside the image; a NaN becomes 0.  Selects, not
// branches, so that the loops using it vectorise.
inline float clampCoordinate(float v) {
    const float atLeastZero = v >= 0.0f ? v : 0.0f;
    return atLeastZero >= static_cast<float>(kSensorSide) ? kLastSensorCoordinate : atLeastZero;
}

// The derivation loops are built for AVX2 and for the x86-64 baseline, and
// the loader picks the one the CPU runs; contraction stays off in both.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VX_LOADER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VX_LOADER_CLONES
#endif

// Sensor coordinates of n grid points from the maps of a channel (readout
// coordinates) and, when shifted, the ND shift.
VX_LOADER_CLONES
void sensorCoordinates(const float* __restrict mapH, const float* __restrict mapV,
                       const float* __restrict shiftH, const float* __restrict shiftV, bool shifted,
                       std::size_t n, float* __restrict columns, float* __restrict rows) {
    if (shifted) {
        for (std::size_t k = 0; k < n; ++k) {
            columns[k] = clampCoordinate(mapH[k] - kReadoutColumnOffset + shiftH[k]);
            rows[k] = clampCoordinate(mapV[k] - kReadoutRowOffset + shiftV[k]);
        }
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            columns[k] = clampCoordinate(mapH[k] - kReadoutColumnOffset);
            rows[k] = clampCoordinate(mapV[k] - kReadoutRowOffset);
        }
    }
}

// Sensor coordinates of grid points u0 ... u0 + n - 1 of the Y image, which
// is sampled on the grid itself, 10 pixels in, and, when shifted, moved by
// the ND shift.
VX_LOADER_CLONES
void gridCoordinates(const float* __restrict shiftH, const float* __restrict shiftV, bool shifted,
                     std::size_t u0, std::size_t n, float* __restrict columns,
                     float* __restrict rows) {
    for (std::size_t k = 0; k < n;) {
        const std::size_t u = u0 + k;
        const std::size_t col0 = u % kGridSide;
        const std::size_t length = std::min(kGridSide - col0, n - k);
        // Small integers: exact as floats, and converted in vector registers.
        const auto first = static_cast<int32_t>(col0 + kGridMargin);
        const auto y = static_cast<float>(static_cast<int32_t>(u / kGridSide + kGridMargin));
        const auto count = static_cast<int32_t>(length);
        const float* sh = shiftH + k;
        const float* sv = shiftV + k;
        float* cs = columns + k;
        float* rs = rows + k;
        if (shifted) {
            for (int32_t j = 0; j < count; ++j) {
                cs[j] = clampCoordinate(static_cast<float>(first + j) + sh[j]);
                rs[j] = clampCoordinate(y + sv[j]);
            }
        } else {
            const float row = clampCoordinate(y);
            for (int32_t j = 0; j < count; ++j) {
                cs[j] = clampCoordinate(static_cast<float>(first + j));
                rs[j] = row;
            }
        }
        k += length;
    }
}

}  // namespace

int32_t CCalibrationSet::loadTemperatureCoefficients(const CTableSet& tables, float temperature) {
    if (!(temperature >= 0.0f && temperature < kHighestTemperature)) return VX_ERR_TEMPERATURE;
    currentTemperature = temperature;
    if (tables.getExposureCount() == 0) return VX_ERR_TEMPERATURE;
    const ExposureStep& step = tables.stepAt();

    PathBuffer base, path;
    lensFileBase(tables, base);
    calib::temperatureFileName(path, base.view(), step.ndPositionKey);
    CMappedFile file;
    const std::span<const float> table = mapArray<float>(file, path.c_str(), 3 * kTempBlock);
    if (table.empty()) return VX_ERR_CALIB_FILE;

    // temperature < 1023, so entry i + 1 is always inside the block.
    const auto i = static_cast<std::size_t>(temperature);
    const float f = temperature - static_cast<float>(i);
    for (std::size_t b = 0; b < 3; ++b) {
        const float* block = table.data() + b * kTempBlock;
        float c = block[i];
        if (f != 0.0f) c = c + (block[i + 1] - block[i]) * f;
        tempCoefficients[b] = c;
    }
    return kOk;
}

int32_t CCalibrationSet::loadLinearityTables(const CTableSet& tables) {
    forgetLoad();
    const ExposureStep& step = tables.stepAt();
    if (step.shutterY <= 0 || step.shutterXZ <= 0) return VX_ERR_USER_CALIBRATION;

    PathBuffer base;
    lensFileBase(tables, base);
    struct Table {
        std::string_view key;
        int32_t shutter;
        float gainFactor;
    };
    const Table responses[2] = {{step.linearityKeyY, step.shutterY, step.gainFactorY},
                                {step.linearityKeyXZ, step.shutterXZ, step.gainFactorXZ}};
    for (std::size_t t = 0; t < 2; ++t) {
        PathBuffer path;
        calib::linearityFileName(path, base.view(), responses[t].key);
        CMappedFile file;
        const std::span<const float> response =
            mapArray<float>(file, path.c_str(), kLinearityEntries);
        if (response.empty()) return VX_ERR_CALIB_FILE;
        const double scale = static_cast<double>(responses[t].gainFactor) *
                             (kFrame60HzMicroseconds / responses[t].shutter);
        float* out = linearityTables.get() + t * kLinearityEntries;
        for (std::size_t k = 0; k < kLinearityEntries; ++k)
            out[k] = static_cast<float>(static_cast<double>(response[k]) * scale);
    }
    return loadSamplingMaps(tables);
}

int32_t CCalibrationSet::loadSamplingMaps(const CTableSet& tables) {
    forgetLoad();
    const ExposureStep& step = tables.stepAt();
    PathBuffer base;
    lensFileBase(tables, base);
    constexpr std::size_t kMapBytes = kGridPoints * sizeof(float);

    // The ND filter shifts the image of every channel.  A missing shift or X
    // map leaves every map as it was; a missing Z map leaves Z's alone.
    const bool shifted = step.ndFilter != 0;
    calib::ChunkedFile shiftHFile, shiftVFile, xHFile, xVFile, zHFile, zVFile;
    if (shifted) {
        PathBuffer pathH, pathV;
        calib::ndShiftFileName(pathH, base.view(), step.ndPercentKey, 'H');
        calib::ndShiftFileName(pathV, base.view(), step.ndPercentKey, 'V');
        if (!shiftHFile.open(pathH.c_str(), kMapBytes)) return VX_ERR_CALIB_FILE;
        if (!shiftVFile.open(pathV.c_str(), kMapBytes)) return VX_ERR_CALIB_FILE;
    }
    PathBuffer xH, xV, zH, zV;
    calib::samplingMapFileName(xH, base.view(), 'X', 'H');
    calib::samplingMapFileName(xV, base.view(), 'X', 'V');
    calib::samplingMapFileName(zH, base.view(), 'Z', 'H');
    calib::samplingMapFileName(zV, base.view(), 'Z', 'V');
    if (!xHFile.open(xH.c_str(), kMapBytes)) return VX_ERR_CALIB_FILE;
    if (!xVFile.open(xV.c_str(), kMapBytes)) return VX_ERR_CALIB_FILE;
    const bool zFound = zHFile.open(zH.c_str(), kMapBytes) && zVFile.open(zV.c_str(), kMapBytes);

    // Chunk by chunk: the shift is read into the set, the X and Z maps into
    // the staging buffer and derived from there.  Y's maps are made from
    // the shift when they are needed.
    float* mapH = loadStaging_.get();
    float* mapV = mapH + kLoadChunk;
    float* const maps = samplingMaps.get();
    for (std::size_t u0 = 0; u0 < kGridPoints; u0 += kLoadChunk) {
        const std::size_t n = std::min(kLoadChunk, kGridPoints - u0);
        const std::size_t bytes = n * sizeof(float);
        const std::size_t offset = u0 * sizeof(float);
        float* shiftH = ndShiftMaps.get() + u0;
        float* shiftV = shiftH + kGridPoints;
        auto sensorMaps = [&](float* columns, float* rows) {
            sensorCoordinates(mapH, mapV, shiftH, shiftV, shifted, n, columns, rows);
        };
        if (shifted &&
            !(shiftHFile.readAt(shiftH, bytes, offset) && shiftVFile.readAt(shiftV, bytes, offset)))
            return VX_ERR_CALIB_FILE;
        if (!xHFile.readAt(mapH, bytes, offset) || !xVFile.readAt(mapV, bytes, offset))
            return VX_ERR_CALIB_FILE;
        sensorMaps(maps + u0, maps + kGridPoints + u0);
        if (zFound) {
            if (!zHFile.readAt(mapH, bytes, offset) || !zVFile.readAt(mapV, bytes, offset))
                return VX_ERR_CALIB_FILE;
            sensorMaps(maps + 4 * kGridPoints + u0, maps + 5 * kGridPoints + u0);
        }
    }
    ndShifted = shifted;
    yMapsCurrent_ = false;
    return zFound ? kOk : VX_ERR_CALIB_FILE;
}

void CCalibrationSet::ySamplingCoordinates(std::size_t u0, std::size_t n, float* columns,
                                           float* rows) const {
    const float* shiftH = ndShiftMaps.get() + u0;
    gridCoordinates(shiftH, shiftH + kGridPoints, ndShifted, u0, n, columns, rows);
}

void CCalibrationSet::makeYSamplingMaps() const {
    if (yMapsCurrent_) return;
    float* const maps = samplingMaps.get();
    ySamplingCoordinates(0, kGridPoints, maps + 2 * kGridPoints, maps + 3 * kGridPoints);
    yMapsCurrent_ = true;
}

int32_t CCalibrationSet::loadPixelMatrices(const CTableSet& tables, int32_t /*userCalibration*/) {
    forgetLoad();
    // A missing defect map is the computation's to report.
    loadDefectList(tables);
    const ExposureStep& step = tables.stepAt();
    PathBuffer base;
    lensFileBase(tables, base);
    constexpr std::size_t kMapBytes = kGridPoints * sizeof(float);

    PathBuffer lumPath;
    calib::luminanceFileName(lumPath, base.view(), tables.lensPositionIndex, step.ndPositionKey);
    calib::ChunkedFile lumFile;
    if (!lumFile.open(lumPath.c_str(), kMapBytes)) return VX_ERR_CALIB_FILE;

    // The element files are opened first, in order, and then read.  When
    // element k is missing, elements 0 to k-1 are read and the rest keep
    // the previous load, as an element-by-element load that stops at k
    // would leave them.
    std::array<calib::ChunkedFile, 9> files;
    std::size_t available = 0;
    for (; available < 9; ++available) {
        PathBuffer path;
        calib::matrixFileName(path, base.view(), step.ndPositionKey, static_cast<int>(available));
        if (!files[available].open(path.c_str(), kMapBytes)) break;
    }

    // The maps are read as they are into the set's arrays; the computation
    // multiplies them out point by point.
    if (!lumFile.readAt(luminanceMap.get(), kMapBytes, 0)) return VX_ERR_CALIB_FILE;
    for (std::size_t k = 0; k < 9; ++k) matrixScale[k] = tempCoefficients[k % 3];
    for (std::size_t k = 0; k < available; ++k) {
        if (!files[k].readAt(matrixElements.get() + k * kGridPoints, kMapBytes, 0))
            return VX_ERR_CALIB_FILE;
    }
    return available == 9 ? kOk : VX_ERR_CALIB_FILE;
}

int32_t CCalibrationSet::loadTestFrames(CTableSet& tables, int32_t* rawCounts) {
    testFramesLoaded = 0;
    testFramesReplaced = 0;
    if (rawCounts == nullptr) return kTestFramesAbsent;
    for (int32_t i = 0; i < kTestFrameCount; ++i) {
        CMappedFile file;
        if (file.mapReadOnly(calib::kTestFrameNames[i]) == nullptr) return kTestFramesAbsent;
        const std::span<const int32_t> header = file.array<int32_t>(kHsgHeaderWords);
        const std::span<const float> counts =
            file.array<float>(kHsgRows * kHsgRowValues, kHsgHeaderBytes);
        if (header.empty() || counts.empty()) return kTestFramesAbsent;  // short file

        if (i == kPlaneY) {
            loadTemperatureCoefficients(tables, static_cast<float>(header[kHsgWordTemperature]));
            // The exposure step whose nominal time (the number after "/", a
            // fraction of a second) is the first the recorded shutter fits.
            const int32_t shutter = header[kHsgWordShutter];
            // The texts of the steps themselves: the host's copy of them may
            // never have been asked for, or may be older than the table.
            const int32_t stepCount = tables.getExposureCount();
            for (std::size_t s = 0; s < static_cast<std::size_t>(stepCount); ++s) {
                const std::string& text = (*tables.exposureSteps)[s].text;
                const std::size_t slash = text.find('/');
                if (slash == std::string::npos) continue;
                const int32_t d =
                    tables::toLong(std::string_view(text).substr(slash + 1, kNominalTimeDigits));
                if (d <= 0) continue;  // no usable nominal time: not a candidate
                if (static_cast<int64_t>(shutter) > kMicrosecondsPerSecond / d) continue;
                const auto found = static_cast<int64_t>(s);
                int64_t index = found;
                if (found == kFirstFullSecondStep)
                    index = static_cast<int64_t>(header[kHsgWordGain]) + kFirstFullSecondStep;
                else if (found == kFirstNdStep)
                    index = kOpenNdStep - static_cast<int64_t>(header[kHsgWordNd]);
                else if (found >= kFirstLongStep)
                    index = found + kLongStepShift;
                if (index >= 0 && index < stepCount)
                    tables.exposureIndex = static_cast<int32_t>(index);
                break;
            }
            // The measurement divides by the averaging count: a recorded count
            // below 1 keeps the current one.
            if (header[kHsgWordAveraging] >= 1) tables.averagingCount = header[kHsgWordAveraging];
            const int32_t lens = header[kHsgWordLensType];
            if (tables.hasLensType(lens)) selectLensType(tables, lens);
            tables.setLensPosition(header[kHsgWordLensPosition]);
        }

        int32_t* plane = rawCounts + static_cast<std::size_t>(i) * kPlaneValues;
        auto copyRow = [&](std::size_t fileRow) {
            const float* src = counts.data() + fileRow * kHsgRowValues + kHsgFirstColumn;
            for (std::size_t c = 0; c < kSensorSide; ++c) *plane++ = truncateCount(src[c]);
        };
        for (std::size_t r = 0; r < kSensorSide; ++r) copyRow(kHsgFirstImageRow + r);
        copyRow(kHsgFirstBlackRow);
        copyRow(kHsgFirstBlackRow + 1);
        ++testFramesReplaced;
    }
    testFramesLoaded = 1;
    return kOk;
}

bool calib::identifyFile(const char* path, FileIdentity& out) {
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.size = st.st_size;
    out.modifiedSeconds = st.st_mtim.tv_sec;
    out.modifiedNanoseconds = st.st_mtim.tv_nsec;
    return true;
}

void calib::DefectList::clear() {
    count_ = 0;
    built_ = false;
    lensFileBase_.clear();
}

uint32_t calib::defectEntry(std::span<const int32_t> map, int32_t row, int32_t column) {
    constexpr auto kSide = static_cast<int32_t>(VX_SENSOR_COLUMNS);
    uint32_t usable = 0;
    for (int32_t k = 0; k < kDefectNeighbourCount; ++k) {
        const int32_t r = row + kDefectNeighbourRows[k];
        const int32_t c = column + kDefectNeighbourColumns[k];
        if (r < 0 || r >= kSide || c < 0 || c >= kSide) continue;
        if (map[static_cast<std::size_t>(r) * kSide + c] != 0) continue;
        usable |= 1u << k;
    }
    return static_cast<uint32_t>(row * kSide + column) | (usable << kDefectIndexBits);
}

void calib::DefectList::build(std::span<const int32_t> map, std::string_view lensFileBase,
                              const FileIdentity& identity) {
    clear();
    if (map.size() < kSensorPixels) return;
    constexpr auto kSide = static_cast<int32_t>(VX_SENSOR_COLUMNS);
    uint32_t* out = entries_.get();
    std::size_t n = 0;
    for (int32_t row = 0; row < kSide; ++row) {
        const int32_t* line = map.data() + static_cast<std::size_t>(row) * kSide;
        for (int32_t column = 0; column < kSide; ++column) {
            if (line[column] != 0) out[n++] = defectEntry(map, row, column);
        }
    }
    count_ = n;
    built_ = true;
    lensFileBase_.assign(lensFileBase);
    identity_ = identity;
}

std::span<const uint32_t> calib::DefectList::entriesFor(std::string_view lensFileBase,
                                                        bool& found) const {
    found = false;
    if (!built_ || lensFileBase.empty() || lensFileBase != lensFileBase_) return {};
    PathBuffer path;
    defectMapFileName(path, lensFileBase);
    FileIdentity now;
    if (!identifyFile(path.c_str(), now) || !(now == identity_)) return {};
    found = true;
    return {entries_.get(), count_};
}

int32_t CCalibrationSet::loadDefectList(const CTableSet& tables) {
    forgetLoad();
    PathBuffer base;
    lensFileBase(tables, base);
    PathBuffer path;
    calib::defectMapFileName(path, base.view());
    // Identified before it is read: a file changed in between gives a list
    // the computation no longer takes.
    calib::FileIdentity identity;
    const bool identified = calib::identifyFile(path.c_str(), identity);
    CMappedFile file;
    const std::span<const int32_t> map = calib::mapDefectMap(file, base.view());
    if (!identified || map.empty()) {
        defectList.clear();
        return VX_ERR_CALIB_FILE;
    }
    defectList.build(map, base.view(), identity);
    return kOk;
}

std::span<const int32_t> calib::mapDefectMap(CMappedFile& file, std::string_view lensFileBase) {
    PathBuffer path;
    defectMapFileName(path, lensFileBase);
    return mapArray<int32_t>(file, path.c_str(), kSensorPixels);
}

std::span<const int32_t> CCalibrationSet::mapDefectMap(const CTableSet& tables,
                                                       CMappedFile& file) const {
    PathBuffer base;
    lensFileBase(tables, base);
    return calib::mapDefectMap(file, base.view());
}

}  // namespace vx
