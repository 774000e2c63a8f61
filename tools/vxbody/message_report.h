// Turns the body's messages into progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "progress.h"
#include "session.h"

namespace vxhost {

// Dark frames (18, 19, 20), auto exposure (21, 12), the filters of a
// measurement (22, 0 to 4, then 6, 7 or 8), finder frames (9, 10, 11) and
// the zero calibration (23, 25, 26).
class MessageReport {
public:
    MessageReport(Progress& progress, std::vector<std::string> exposureTexts);

    // Filters a measurement runs: 5, or 2 in single-channel mode.
    void setFilterCount(int32_t n) { filterCount_ = n; }
    // Number of finder frames expected.
    void setFinderFrames(int32_t n) { finderFrames_ = n; }

    // Shows the zero calibration's bar before its first step ends.
    void beginZeroCalibration();

    void operator()(const HostMessage& m);

    int32_t darkFrames() const { return darkFrames_; }
    // The dark frames have begun (message 18 came).
    bool darkFramesBegun() const { return darkBegun_; }
    int32_t exposureStepCount() const { return static_cast<int32_t>(exposureTexts_.size()); }
    int32_t finderFramesSeen() const { return finderSeen_; }

private:
    std::string exposureText(int32_t index) const;

    Progress& progress_;
    std::vector<std::string> exposureTexts_;
    int32_t filterCount_ = 5;
    int32_t filtersStarted_ = 0;
    int32_t darkFrames_ = 0;
    bool darkBegun_ = false;
    int32_t finderFrames_ = 0;
    int32_t finderSeen_ = 0;
    bool zeroStarted_ = false;
};

// The name of a filter position 0 to 4.
const char* filterName(int32_t position);

}  // namespace vxhost
