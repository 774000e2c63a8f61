// The measure command: connect, apply the settings, take the dark frames,
// measure, and write the images, pictures and summary.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "instrument.h"
#include "options.h"
#include "progress.h"
#include "result_data.h"
#include "session.h"
#include "user_defect_map.h"

namespace vxhost {

// One step of a command and how it ended: a library status, or a failure of
// the tool itself (status 0 with ok false).
struct StepRecord {
    std::string name;
    int32_t status = 0;
    bool ok = true;
    std::string detail;
};

enum class Outcome { Success, Failed, Cancelled, NoResult, OutputFailed };

struct MeasureReport {
    Outcome outcome = Outcome::Failed;
    int32_t status = 0;   // the failing library status, 0 when none
    std::string message;  // one line for the user
    std::vector<StepRecord> steps;
    VXBodySettingStruct settings{};  // as the body holds them after the measurement
    InstrumentInfo instrument;
    std::string exposureText;
    ResultPlanes result;
    // Count planes that came from recorded ".HSG" test frames in the
    // working folder instead of the instrument (0 to 5).
    int32_t testFramePlanes = 0;
    // Points of the result where X, Y or Z is not a finite number.
    int32_t nonFinitePoints = 0;
    // The library's own text of the failure (which file, where, what was
    // wrong), empty when it has none.
    std::string errorText;
    Statistics statistics;
    // The figures of the written files (the maps went into the pictures and
    // are not kept).
    std::optional<Analysis> analysis;
    int32_t darkFrames = 0;
    std::optional<double> darkFrameSeconds;
    std::optional<double> measureSeconds;  // doMeasure to its last message
    std::vector<std::filesystem::path> files;
    UserDefectMapUse userDefectMap;  // the stored user defect map, asked for after connecting
    nlohmann::json summary;
};

// Runs a measurement on host's body; the calibration folder comes from
// prepareConnection.  The result set stays in the body (getXYZData) until
// the host is destroyed.
MeasureReport runMeasure(Host& host, const MeasureOptions& options,
                         const std::filesystem::path& calibrationRoot, Progress& progress);

// The process exit code of a report.
int exitCodeOf(const MeasureReport& report);

nlohmann::json toJson(const Statistics& s);

}  // namespace vxhost
