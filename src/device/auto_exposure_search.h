// The search of the auto exposure: which exposure step to try next from the
// peak counts of the last one, and the loop of passes around it.  The
// instrument is reached only through an ExposureProbe, so that the rules
// can be run against a scripted source of peaks.
#pragma once

#include <cstdint>

#include "body/body_messages.h"
#include "vxbody/vxbody.h"

namespace vx::autoexposure {

// Counts of one exposure above dark (the averaging count is 1 while the
// search runs).
inline constexpr int32_t kHardLimit = 10000;  // above it the step index is halved
inline constexpr int32_t kSoftLimit = 7800;   // above it the index goes down by one
inline constexpr int32_t kTarget = 2400;      // a peak from here to kSoftLimit ends the search
inline constexpr int32_t kLowLimit = 219;     // below it in all channels: kCoarseStep up
inline constexpr int32_t kDoublingTarget = 3500;
inline constexpr int32_t kDoublingCap = 99;
inline constexpr int32_t kCoarseStep = 5;

// Peak counts above dark of the Y, X and Z planes.
struct Peaks {
    int32_t y = 0;
    int32_t x = 0;
    int32_t z = 0;
    bool operator==(const Peaks&) const = default;
};

// In single-filter mode two planes are copies of the measured one; their
// peaks are lowered by one, so that the measured channel wins every tie.
// filterIndex 1 measures X, 2 Z, any other Y.
Peaks lowerCopiedPeaks(Peaks measured, int32_t yOnlyMode, int32_t filterIndex);

enum class Verdict {
    Continue,   // try index next
    Done,       // the peak lies in the target band, or the table ends
    TooBright,  // above the soft limit at index 0
};

struct Decision {
    Verdict verdict = Verdict::Continue;
    int32_t index = 0;  // the index to try next (Continue), else the index as it was
};

// The first rule that matches the peaks at index, in the order the
// instrument applies them.
Decision decide(Peaks peaks, int32_t index, int32_t exposureCount);

// The number of doublings that lift v above kDoublingTarget, from 1 to
// kDoublingCap.
int32_t doublingsAboveTarget(int32_t v);

// What the search asks of the instrument.
class ExposureProbe {
public:
    virtual ~ExposureProbe() = default;
    // Tells the host the index about to be tried.
    virtual void announce(int32_t index) = 0;
    virtual bool cancelled() = 0;
    // Sets the instrument to index with an averaging count of 1; 0 or the
    // failing step's status.
    virtual int32_t apply(int32_t index) = 0;
    // Measures the planes and finds their peaks (copies not yet lowered);
    // 0 or the failing step's status.
    virtual int32_t measure(Peaks& peaks) = 0;
    // Sends the whole settings of the chosen index with the real averaging
    // count; 0 or its status.
    virtual int32_t finish() = 0;
};

struct Outcome {
    int32_t status = 0;
    int32_t index = 0;   // the index the search stopped at
    int32_t passes = 0;  // measurements taken
    Peaks counted;       // the peaks the last rule was applied to
};

// The rectangle the peaks are looked for in, as (left, top, right, bottom)
// in full-resolution pixels: the effective area's first coordinate gives
// the rows, its second the columns, each grid unit of the resolution
// (resolutionIndex 0: 2 pixels, 1: 1, 2: 5) covering its block of pixels.
// Kept within the sensor image, whatever the host set.
VXRect analysisArea(const VXBodySettingStruct& s);

// Runs the search from index over a table of exposureCount steps.
Outcome search(ExposureProbe& probe, int32_t index, int32_t exposureCount, int32_t yOnlyMode,
               int32_t filterIndex);

}  // namespace vx::autoexposure
