// The calibration check: for an instrument's calibration folder and the
// text tables, which files each exposure step, lens and lens position needs,
// whether they are there and of the right size, and (in depth) whether
// their values can be right, the text tables read without a dropped line
// and the files are as new as the instrument's calibration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vxbody/vxbody.h"

namespace vx {

class CTableSet;

namespace calib {

enum class CheckDepth : int32_t {
    Presence = 0,  // every needed file is there, readable and long enough
    Contents = 1,  // and its values, the text tables and the file dates
};

struct CheckRequest {
    std::string root;  // the calibration root (holds one folder per serial)
    int32_t serial = 0;
    // The instrument's calibration dates; null skips the date check.
    const _CalibInfo* info = nullptr;
    CheckDepth depth = CheckDepth::Presence;
    int32_t lensIndex = -1;      // one lens type of the tables, or -1 for all
    int32_t positionIndex = -1;  // one lens position, or -1 for all
};

struct StepVerdict {
    bool measurable = true;
    // Why not, in words (the first reason found), empty when measurable.
    std::string reason;
    // The ND position whose calibration is missing altogether, or -1.
    int32_t missingNdPosition = -1;
};

struct CheckReport {
    // One line per problem, each naming the file or table and what is wrong.
    std::vector<std::string> problems;
    // One verdict per exposure step of the tables.
    std::vector<StepVerdict> steps;
    // The exposure step texts, in order.
    std::vector<std::string> stepTexts;
};

// Checks with the tables the bodies read (the table folder rules): a fresh
// table set is loaded for it, so the check changes no body.
CheckReport checkCalibration(const CheckRequest& request);

// The check on given tables (the lens types are read from the table folder
// into them when they have none of the instrument's).
CheckReport checkCalibration(CTableSet& tables, const CheckRequest& request);

// The calibration date of the instrument that covers lens index i.
const _CalibDate& calibrationDateOfLens(const _CalibInfo& info, int32_t lensIndex);

}  // namespace calib
}  // namespace vx
