// The exposure table: the steps of shutter time, gain and ND filter the
// instrument measures with, from SS_Table.txt, the built-in steps, or built
// for a display frequency (synchronised mode).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// 1/64 s in microseconds: a step's factor is its exposure relative to this
// one, and the synchronised table puts its ND steps at the first shutter
// time of at least this long.
inline constexpr float kReferenceExposureMicroseconds = 15625.0f;
// One frame of a 60 Hz display in microseconds: the linearity tables are
// normalised to it, and a new body starts with it as its shutter time.
inline constexpr double kFrame60HzMicroseconds = 16666.666;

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

// Operations report success as 1 and failure as 0.
class CExposureTable {
public:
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

    std::unique_ptr<std::vector<ExposureStep>> exposureSteps;
    std::unique_ptr<std::vector<std::string>> exposureTexts;
    int32_t exposureIndex = 0;
    float syncFrequency = 60.0f;
    int32_t syncMode = 0;
};

}  // namespace vx
