// The calibration check of the library, as the tool uses it: 'vxbody
// check', the quick check before a measurement's dark frames, and the marks
// of the exposure steps in 'vxbody info'.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "options.h"

namespace vxhost {

class Progress;

struct StepCheck {
    int32_t index = 0;
    bool measurable = true;
    int32_t missingNdPosition = -1;  // an ND position without any calibration
    std::string reason;
};

struct CalibrationCheck {
    std::vector<std::string> problems;
    std::vector<StepCheck> steps;
    std::size_t unmeasurable() const;
};

// What the library's check reports; nullopt with error set when it could
// not run.  calibText: the instrument's calibration text, or nullopt.
std::optional<CalibrationCheck> checkCalibration(const std::filesystem::path& calibrationRoot,
                                                 int32_t serial,
                                                 const std::optional<std::string>& calibText,
                                                 bool thorough, int32_t lensIndex,
                                                 int32_t lensPosition, std::string& error);

// Parses the library's report text (exposed for the tests).
CalibrationCheck parseCheckReport(const std::string& text);

// How to write the calibration of a missing ND position into a kit of the
// simulated instrument.
std::string ndPositionHint(int32_t ndPosition, const std::filesystem::path& calibrationRoot,
                           int32_t serial);

// The words on a step that cannot be measured, with the hint when its ND
// position is missing.
std::string stepNote(const StepCheck& step, const std::filesystem::path& calibrationRoot,
                     int32_t serial);

// The quick check (presence and size) before a measurement takes its dark
// frames, for the lens and lens position of settings.  why is empty when
// the step (a fixed one) or some step (auto exposure) can be measured, else
// says why not; problems then holds the problems found, one per line.  With
// auto exposure the steps that cannot be measured become a warning on
// progress.
struct CalibrationGap {
    std::string why;
    std::string problems;
};
CalibrationGap calibrationGapBeforeMeasuring(const std::filesystem::path& calibrationRoot,
                                             int32_t serial, const VXBodySettingStruct& settings,
                                             bool fixedStep, Progress& progress);

// One note per exposure step for the list in 'vxbody info' (empty for a
// step that can be measured with the lens and lens position of settings);
// empty when the check cannot run.
std::vector<std::string> exposureStepNotes(const std::filesystem::path& calibrationRoot,
                                           int32_t serial, const VXBodySettingStruct& settings);

// 'vxbody check': one line per problem, one per step that cannot be
// measured; exit 0 when every step can be measured, 1 when one cannot.
int runCheck(const CheckOptions& o, Progress& progress, std::FILE* out, std::FILE* err);

}  // namespace vxhost
