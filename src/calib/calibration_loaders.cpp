// Calibration-file loaders of the table store.
//
// Each loader maps its files read-only, reads the elements it needs straight
// from the mapping and writes the derived values into the store's arrays.
// A file that is missing, not a regular file, empty or shorter than the
// elements read counts as a file that cannot be opened.  Names are built on
// the stack and the arrays belong to the store, so loading before a
// measurement allocates nothing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "calib/calibration_files.h"
#include "calib/mapped_file.h"
#include "tables/table_store.h"
#include "tables/text_lines.h"

namespace vx {

namespace {

using calib::PathBuffer;

constexpr int32_t kOk = 0;
constexpr int32_t kTestFramesAbsent = -1;

constexpr float kHighestTemperature = 1023.0f;  // exclusive
// The linearity tables are normalised to one 60 Hz frame.
constexpr double kFrameMicroseconds = 16666.666;
constexpr std::size_t kGridSide = VX_GRID_SIZE;
constexpr std::size_t kGridPoints = CTableStore::kGridPoints;
constexpr std::size_t kSensorSide = VX_SENSOR_COLUMNS;
constexpr std::size_t kSensorPixels = CTableStore::kSensorPixels;
// Sensor-frame coordinates count from the full readout: 14 columns and 2 rows
// lie before the sensor image.
constexpr float kReadoutColumnOffset = 14.0f;
constexpr float kReadoutRowOffset = 2.0f;
// The Y image is sampled on the grid itself, 10 pixels in from the edge.
constexpr std::size_t kGridMargin = 10;
constexpr float kLastSensorCoordinate = 999.0f;
constexpr int32_t kSaturatedCount = VX_FULL_SCALE_COUNT;

// Count planes: 1000 image rows and two optical-black rows of 1000 columns.
constexpr std::size_t kPlaneRows = VX_SENSOR_ROWS;
constexpr std::size_t kPlaneValues = kPlaneRows * kSensorSide;
constexpr int32_t kPlaneY = 0;
constexpr int32_t kPlaneDarkY = 1;
constexpr int32_t kPlaneX = 2;
constexpr int32_t kPlaneZ = 3;
constexpr int32_t kPlaneDarkXZ = 4;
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
constexpr std::size_t kNominalTimeDigits = 4;

// Finder frames: 500 values per row, of which rows and columns 5 to 494 are
// shown; each finder pixel stands for 2 x 2 sensor pixels.
constexpr std::size_t kFinderFrameSide = 500;
constexpr std::size_t kFinderMargin = 5;
constexpr std::size_t kFinderImageSide = 490;
constexpr std::size_t kFinderBinning = 2;
constexpr int32_t kFinderValueMax = std::numeric_limits<int16_t>::max();
// The peak search of the auto exposure works on sensor rows and columns
// counted from the grid, 10 pixels in.
constexpr int32_t kPeakAreaOffset = 10;

bool isInside(int32_t v, int32_t first, int32_t endExclusive) {
    return v >= first && v < endExclusive;
}

// Recorded counts truncated toward zero; values beyond the int32 range
// saturate and a NaN gives 0, so that no conversion is undefined.
int32_t truncateCount(float v) {
    constexpr float kLimit = 2147483520.0f;  // largest float below 2^31
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -kLimit, kLimit));
}

// A sensor coordinate kept inside the image; a NaN becomes 0.
float clampCoordinate(float v) {
    if (!(v >= 0.0f)) return 0.0f;
    return v >= static_cast<float>(kSensorSide) ? kLastSensorCoordinate : v;
}

}  // namespace

int32_t CTableStore::loadTemperatureCoefficients(float temperature) {
    if (!(temperature >= 0.0f && temperature < kHighestTemperature)) return VX_ERR_TEMPERATURE;
    currentTemperature = temperature;
    if (getExposureCount() == 0) return VX_ERR_TEMPERATURE;
    const ExposureStep& step = stepAt();

    PathBuffer base, path;
    calib::currentLensFileBase(*this, base);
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

int32_t CTableStore::loadLinearityTables() {
    const ExposureStep& step = stepAt();
    if (step.shutterY <= 0 || step.shutterXZ <= 0) return VX_ERR_USER_CALIBRATION;

    PathBuffer base;
    calib::currentLensFileBase(*this, base);
    struct Table {
        std::string_view key;
        int32_t shutter;
        float gainFactor;
    };
    const Table tables[2] = {{step.linearityKeyY, step.shutterY, step.gainFactorY},
                             {step.linearityKeyXZ, step.shutterXZ, step.gainFactorXZ}};
    for (std::size_t t = 0; t < 2; ++t) {
        PathBuffer path;
        calib::linearityFileName(path, base.view(), tables[t].key);
        CMappedFile file;
        const std::span<const float> response = mapArray<float>(file, path.c_str(), kLinearityEntries);
        if (response.empty()) return VX_ERR_CALIB_FILE;
        const double scale =
            static_cast<double>(tables[t].gainFactor) * (kFrameMicroseconds / tables[t].shutter);
        float* out = linearityTables.get() + t * kLinearityEntries;
        for (std::size_t k = 0; k < kLinearityEntries; ++k)
            out[k] = static_cast<float>(static_cast<double>(response[k]) * scale);
    }
    return loadSamplingMaps();
}

int32_t CTableStore::loadSamplingMaps() {
    const ExposureStep& step = stepAt();
    PathBuffer base;
    calib::currentLensFileBase(*this, base);

    // The ND filter shifts the image of every channel.
    CMappedFile shiftHFile, shiftVFile;
    std::span<const float> shiftH, shiftV;
    if (step.ndFilter != 0) {
        PathBuffer pathH, pathV;
        calib::ndShiftFileName(pathH, base.view(), step.ndPercentKey, 'H');
        calib::ndShiftFileName(pathV, base.view(), step.ndPercentKey, 'V');
        shiftH = mapArray<float>(shiftHFile, pathH.c_str(), kGridPoints);
        if (shiftH.empty()) return VX_ERR_CALIB_FILE;
        shiftV = mapArray<float>(shiftVFile, pathV.c_str(), kGridPoints);
        if (shiftV.empty()) return VX_ERR_CALIB_FILE;
    }
    const bool shifted = step.ndFilter != 0;

    static constexpr char kChannels[3] = {'X', 'Y', 'Z'};
    for (std::size_t c = 0; c < 3; ++c) {
        float* columns = samplingMaps.get() + (2 * c) * kGridPoints;
        float* rows = samplingMaps.get() + (2 * c + 1) * kGridPoints;
        if (kChannels[c] == 'Y') {
            for (std::size_t r = 0; r < kGridSide; ++r) {
                const float row = static_cast<float>(r + kGridMargin);
                const std::size_t u0 = r * kGridSide;
                for (std::size_t col = 0; col < kGridSide; ++col) {
                    float x = static_cast<float>(col + kGridMargin);
                    float y = row;
                    if (shifted) {
                        x += shiftH[u0 + col];
                        y += shiftV[u0 + col];
                    }
                    columns[u0 + col] = clampCoordinate(x);
                    rows[u0 + col] = clampCoordinate(y);
                }
            }
            continue;
        }
        PathBuffer pathH, pathV;
        calib::samplingMapFileName(pathH, base.view(), kChannels[c], 'H');
        calib::samplingMapFileName(pathV, base.view(), kChannels[c], 'V');
        CMappedFile fileH, fileV;
        const std::span<const float> mapH = mapArray<float>(fileH, pathH.c_str(), kGridPoints);
        if (mapH.empty()) return VX_ERR_CALIB_FILE;
        const std::span<const float> mapV = mapArray<float>(fileV, pathV.c_str(), kGridPoints);
        if (mapV.empty()) return VX_ERR_CALIB_FILE;
        if (shifted) {
            for (std::size_t u = 0; u < kGridPoints; ++u) {
                columns[u] = clampCoordinate(mapH[u] - kReadoutColumnOffset + shiftH[u]);
                rows[u] = clampCoordinate(mapV[u] - kReadoutRowOffset + shiftV[u]);
            }
        } else {
            for (std::size_t u = 0; u < kGridPoints; ++u) {
                columns[u] = clampCoordinate(mapH[u] - kReadoutColumnOffset);
                rows[u] = clampCoordinate(mapV[u] - kReadoutRowOffset);
            }
        }
    }
    return kOk;
}

int32_t CTableStore::loadPixelMatrices(int32_t /*userCalibration*/) {
    const ExposureStep& step = stepAt();
    PathBuffer base;
    calib::currentLensFileBase(*this, base);

    PathBuffer lumPath;
    calib::luminanceFileName(lumPath, base.view(), lensPositionIndex, step.ndPositionKey);
    CMappedFile lumFile;
    const std::span<const float> luminance = mapArray<float>(lumFile, lumPath.c_str(), kGridPoints);
    if (luminance.empty()) return VX_ERR_CALIB_FILE;

    // The element files are mapped first, in order, and then written in one
    // pass over the matrices.  When element k is missing, elements 0 to k-1
    // are written and the rest keep the previous load, as an element-by-
    // element load that stops at k would leave them.
    std::array<CMappedFile, 9> files;
    std::array<const float*, 9> elements{};
    std::size_t available = 0;
    for (; available < 9; ++available) {
        PathBuffer path;
        calib::matrixFileName(path, base.view(), step.ndPositionKey, static_cast<int>(available));
        const std::span<const float> m = mapArray<float>(files[available], path.c_str(), kGridPoints);
        if (m.empty()) break;
        elements[available] = m.data();
    }

    float scale[9];
    for (std::size_t k = 0; k < 9; ++k) scale[k] = tempCoefficients[k % 3];
    float* out = pixelMatrices.get();
    const float* lum = luminance.data();
    if (available == 9) {
        for (std::size_t p = 0; p < kGridPoints; ++p) {
            const float l = lum[p];
            float* m = out + 9 * p;
            for (std::size_t k = 0; k < 9; ++k) m[k] = l * elements[k][p] * scale[k];
        }
        return kOk;
    }
    for (std::size_t p = 0; p < kGridPoints; ++p) {
        const float l = lum[p];
        float* m = out + 9 * p;
        for (std::size_t k = 0; k < available; ++k) m[k] = l * elements[k][p] * scale[k];
    }
    return VX_ERR_CALIB_FILE;
}

int32_t CTableStore::loadTestFrames(int32_t* rawCounts) {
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
            loadTemperatureCoefficients(static_cast<float>(header[kHsgWordTemperature]));
            // The exposure step whose nominal time (the number after "/", a
            // fraction of a second) is the first the recorded shutter fits.
            const int32_t shutter = header[kHsgWordShutter];
            // The texts of the steps themselves: the host's copy of them may
            // never have been asked for, or may be older than the table.
            const int32_t stepCount = getExposureCount();
            for (std::size_t s = 0; s < static_cast<std::size_t>(stepCount); ++s) {
                const std::string& text = (*exposureSteps)[s].text;
                const std::size_t slash = text.find('/');
                if (slash == std::string::npos) continue;
                const int32_t d = tables::toLong(
                    std::string_view(text).substr(slash + 1, kNominalTimeDigits));
                if (d <= 0) continue;  // no usable nominal time: not a candidate
                if (static_cast<int64_t>(shutter) > kMicrosecondsPerSecond / d) continue;
                const auto found = static_cast<int64_t>(s);
                int64_t index = found;
                if (found == 17)
                    index = static_cast<int64_t>(header[kHsgWordGain]) + 17;
                else if (found == 5)
                    index = 11 - static_cast<int64_t>(header[kHsgWordNd]);
                else if (found >= 12)
                    index = found + 2;
                if (index >= 0 && index < stepCount) exposureIndex = static_cast<int32_t>(index);
                break;
            }
            // The measurement divides by the averaging count: a recorded count
            // below 1 keeps the current one.
            if (header[kHsgWordAveraging] >= 1) averagingCount = header[kHsgWordAveraging];
            const int32_t lens = header[kHsgWordLensType];
            if (lensTypes && lens >= 0 && lens < lensTypes->count()) selectLensType(lens);
            setLensPosition(header[kHsgWordLensPosition]);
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

int32_t CTableStore::makeFinderDifference(int16_t* out, const int16_t* frame, const int16_t* dark,
                                          VXRect area) {
    PathBuffer base, path;
    calib::currentLensFileBase(*this, base);
    calib::defectMapFileName(path, base.view());
    CMappedFile file;
    const std::span<const int32_t> defects = mapArray<int32_t>(file, path.c_str(), kSensorPixels);
    if (defects.empty()) return VX_ERR_CALIB_FILE;
    if (out == nullptr || frame == nullptr || dark == nullptr) return 0;

    // The area in finder-frame coordinates, right and bottom exclusive.
    const int32_t left = area.left + static_cast<int32_t>(kFinderMargin);
    const int32_t top = area.top + static_cast<int32_t>(kFinderMargin);
    const int32_t right = area.right + static_cast<int32_t>(kFinderMargin) + 1;
    const int32_t bottom = area.bottom + static_cast<int32_t>(kFinderMargin) + 1;

    int32_t peak = 0;
    const std::size_t end = kFinderMargin + kFinderImageSide;
    for (std::size_t x = kFinderMargin; x < end; ++x) {  // finder row
        const int32_t* defectRow = defects.data() + kFinderBinning * x * kSensorSide;
        const bool rowInArea = isInside(static_cast<int32_t>(x), top, bottom);
        // A defective first pixel takes the value shown above it (0 in the
        // first row): there is no pixel before it in its own row.
        int32_t carried = x == kFinderMargin ? 0 : out[-static_cast<std::ptrdiff_t>(kFinderImageSide)];
        for (std::size_t y = kFinderMargin; y < end; ++y) {  // finder column
            const std::size_t at = x * kFinderFrameSide + y;
            int32_t d = static_cast<int32_t>(frame[at]) - static_cast<int32_t>(dark[at]);
            if (d < 0) d = 0;
            if (d > kFinderValueMax) d = kFinderValueMax;
            if (defectRow[kFinderBinning * y] == 0) {
                if (rowInArea && isInside(static_cast<int32_t>(y), left, right)) {
                    if (frame[at] >= kSaturatedCount) peak = kSaturatedCount;
                    if (d > peak) peak = d;
                }
            } else {
                d = carried;
            }
            carried = d;
            *out++ = static_cast<int16_t>(d);
        }
    }
    return peak;
}

int32_t CTableStore::getPeakCounts(int32_t* out, const int32_t* rawCounts, VXRect area,
                                   int32_t selector) {
    if (testFramesLoaded == 1) return kOk;
    PathBuffer base, path;
    calib::currentLensFileBase(*this, base);
    calib::defectMapFileName(path, base.view());
    CMappedFile file;
    const std::span<const int32_t> defects = mapArray<int32_t>(file, path.c_str(), kSensorPixels);
    if (defects.empty()) return VX_ERR_CALIB_FILE;
    if (out == nullptr || rawCounts == nullptr) return kOk;

    const bool wantY = selector == 0 || selector == 4;
    const bool wantX = selector == 2 || selector == 4;
    const bool wantZ = selector == 3 || selector == 4;
    const int32_t* planeY = rawCounts + kPlaneY * kPlaneValues;
    const int32_t* planeDarkY = rawCounts + kPlaneDarkY * kPlaneValues;
    const int32_t* planeX = rawCounts + kPlaneX * kPlaneValues;
    const int32_t* planeZ = rawCounts + kPlaneZ * kPlaneValues;
    const int32_t* planeDarkXZ = rawCounts + kPlaneDarkXZ * kPlaneValues;
    auto track = [](int32_t& peak, int32_t signal, int32_t darkCount) {
        if (signal >= kSaturatedCount) {
            peak = kSaturatedCount;
        } else {
            const int64_t d = static_cast<int64_t>(signal) - darkCount;
            if (d > peak) peak = static_cast<int32_t>(d);
        }
    };

    // Rows top+10 to bottom+10 (both included), columns left+10 up to
    // right+10, kept inside the sensor image.
    const int64_t side = static_cast<int64_t>(kSensorSide);
    const int64_t rowFirst = std::max<int64_t>(0, int64_t{area.top} + kPeakAreaOffset);
    const int64_t rowEnd = std::min<int64_t>(side, int64_t{area.bottom} + kPeakAreaOffset + 1);
    const int64_t colFirst = std::max<int64_t>(0, int64_t{area.left} + kPeakAreaOffset);
    const int64_t colEnd = std::min<int64_t>(side, int64_t{area.right} + kPeakAreaOffset);

    int32_t peakY = 0, peakX = 0, peakZ = 0;
    for (int64_t r = rowFirst; r < rowEnd; ++r) {
        for (int64_t c = colFirst; c < colEnd; ++c) {
            const auto i = static_cast<std::size_t>(r * side + c);
            if (defects[i] != 0) continue;
            if (ccdMismatchMap != nullptr && ccdMismatchMap[i] != 0) continue;
            if (wantY) track(peakY, planeY[i], planeDarkY[i]);
            if (wantX) track(peakX, planeX[i], planeDarkXZ[i]);
            if (wantZ) track(peakZ, planeZ[i], planeDarkXZ[i]);
        }
    }
    out[0] = peakY;
    out[2] = peakX;
    out[3] = peakZ;
    return kOk;
}

}  // namespace vx
