/*
 * Turns each body message into calls on Progress. A begin message opens a bar with a known total,
 * step messages advance it, and done, error or cancel messages finish it. Counters kept between
 * messages (dark frames taken, filters started, finder frames seen, whether the zero calibration's
 * bar is open) let callers read back what was done, as measure.cpp does for the dark frames taken
 * before a cancel.
 */
#include "message_report.h"

#include <algorithm>
#include <utility>

#include "status_text.h"

namespace vxhost {
namespace {
// The total of the zero calibration's progress bar.
constexpr int32_t kZeroCalSteps = 6;
}

// Codes other than the five filter messages give "?".
const char* filterName(int32_t position) {
    switch (position) {
        case VX_BM_FILTER_Y: return "Y";
        case VX_BM_FILTER_DARK_Y: return "dark for Y";
        case VX_BM_FILTER_X: return "X";
        case VX_BM_FILTER_Z: return "Z";
        case VX_BM_FILTER_DARK_XZ: return "dark for X and Z";
        default: return "?";
    }
}

MessageReport::MessageReport(Progress& progress, std::vector<std::string> exposureTexts)
    : progress_(progress), exposureTexts_(std::move(exposureTexts)) {}

// With a text for index 3, the label is "step 3 " followed by that text. An index outside the list
// gives just "step 3".
std::string MessageReport::exposureText(int32_t index) const {
    if (index >= 0 && static_cast<std::size_t>(index) < exposureTexts_.size())
        return "step " + std::to_string(index) + " " +
               exposureTexts_[static_cast<std::size_t>(index)];
    return "step " + std::to_string(index);
}

void MessageReport::beginZeroCalibration() {
    progress_.begin("zero calibration", kZeroCalSteps);
    zeroStarted_ = true;
}

// Codes not handled here are ignored.
void MessageReport::operator()(const HostMessage& m) {
    switch (m.code) {
        case VX_BM_DARK_BEGIN:
            // The count starts again at zero for each set of dark frames. The bar's total is the
            // length of the exposure step list.
            darkFrames_ = 0;
            darkBegun_ = true;
            progress_.begin("dark frames", static_cast<int32_t>(exposureTexts_.size()));
            break;
        case VX_BM_DARK_STEP:
            ++darkFrames_;
            // The message value is the zero-based step index, and the bar shows it one-based, so
            // value 0 gives step 1.
            progress_.step(m.value + 1, exposureText(m.value));
            break;
        case VX_BM_DARK_DONE:
            progress_.finish("done, " + std::to_string(m.value) + " frames");
            break;
        case VX_BM_AE_INDEX:
            progress_.note("auto exposure: trying " + exposureText(m.value));
            break;
        case VX_BM_AE_DONE: progress_.note("auto exposure: done"); break;
        case VX_BM_MEASURE_BEGIN:
            // filtersStarted_ restarts for each measurement. The bar's total is whatever
            // setFilterCount last set, 5 by default.
            filtersStarted_ = 0;
            progress_.begin("measurement", filterCount_);
            break;
        case VX_BM_FILTER_Y:
        case VX_BM_FILTER_DARK_Y:
        case VX_BM_FILTER_X:
        case VX_BM_FILTER_Z:
        case VX_BM_FILTER_DARK_XZ:
            // The post-increment shows the number of filters begun before this one, so the first
            // filter is shown at 0.
            progress_.step(filtersStarted_++, std::string("filter ") + filterName(m.code));
            break;
        case VX_BM_MEASURE_DONE: progress_.finish("done"); break;
        case VX_BM_MEASURE_ERROR: progress_.finish("failed, " + describeStatus(m.value)); break;
        case VX_BM_MEASURE_CANCELLED: progress_.finish("cancelled"); break;
        case VX_BM_FINDER_FRAME:
            // The bar opens on the first frame this report sees, because finderSeen_ is not reset
            // between runs.
            if (finderSeen_ == 0) progress_.begin("finder", finderFrames_);
            ++finderSeen_;
            // A frame may still arrive while the finder is being stopped.
            progress_.step(finderFrames_ > 0 ? std::min(finderSeen_, finderFrames_) : finderSeen_,
                           "frame " + std::to_string(finderSeen_));
            break;
        case VX_BM_FINDER_END: progress_.finish("stopped"); break;
        case VX_BM_FINDER_ERROR: progress_.finish("failed, " + describeStatus(m.value)); break;
        case VX_BM_ZERO_PROGRESS:
            // The bar is opened here when beginZeroCalibration was not called.
            if (!zeroStarted_) progress_.begin("zero calibration", kZeroCalSteps);
            zeroStarted_ = true;
            // -1 comes with every status poll of an exposure.
            if (m.value >= 0) progress_.step(m.value, "step " + std::to_string(m.value));
            break;
        case VX_BM_ZERO_DONE:
            // Done or failed can arrive with no progress message before it, so the bar is opened
            // first to give finish() something to close.
            if (!zeroStarted_) progress_.begin("zero calibration", kZeroCalSteps);
            progress_.finish("done");
            break;
        case VX_BM_ZERO_FAILED:
            if (!zeroStarted_) progress_.begin("zero calibration", kZeroCalSteps);
            // A failure with VX_ERR_CANCELLED is shown as "cancelled" rather than as a failure.
            progress_.finish(m.value == VX_ERR_CANCELLED ? "cancelled"
                                                         : "failed, " + describeStatus(m.value));
            break;
        default: break;
    }
}

}  // namespace vxhost
