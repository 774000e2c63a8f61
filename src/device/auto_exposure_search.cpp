// The search of the auto exposure: the rules that pick the next exposure
// step and the loop of passes.
#include "device/auto_exposure_search.h"

#include <algorithm>
#include <cstdint>

#include "vxbody/geometry.hpp"

namespace vx::autoexposure {

Peaks lowerCopiedPeaks(Peaks measured, int32_t yOnlyMode, int32_t filterIndex) {
    if (yOnlyMode == 0) return measured;
    Peaks p = measured;
    if (filterIndex == 1) {
        p.y -= 1;
        p.z -= 1;
    } else if (filterIndex == 2) {
        p.y -= 1;
        p.x -= 1;
    } else {
        p.x -= 1;
        p.z -= 1;
    }
    return p;
}

int32_t doublingsAboveTarget(int32_t v) {
    // No count of doublings lifts nothing.
    if (v <= 0) return kDoublingCap;
    int64_t lifted = v;
    for (int32_t n = 1; n < kDoublingCap; ++n) {
        lifted *= 2;
        if (lifted > kDoublingTarget) return n;
    }
    return kDoublingCap;
}

Decision decide(Peaks p, int32_t index, int32_t exposureCount) {
    const int32_t last = std::max(exposureCount - 1, 0);
    const auto anyAbove = [&p](int32_t limit) { return p.y > limit || p.x > limit || p.z > limit; };
    const auto anyAtLeast = [&p](int32_t limit) {
        return p.y >= limit || p.x >= limit || p.z >= limit;
    };
    if (anyAbove(kHardLimit)) {
        if (index <= 0) return {Verdict::TooBright, index};
        return {Verdict::Continue, std::max(index / 2, 0)};
    }
    if (anyAbove(kSoftLimit)) {
        if (index <= 0) return {Verdict::TooBright, index};
        return {Verdict::Continue, index - 1};
    }
    if (anyAtLeast(kTarget)) return {Verdict::Done, index};
    if (index >= last) return {Verdict::Done, index};
    if (anyAtLeast(kLowLimit)) {
        // The largest peak; a tie prefers Y, then Z.
        const int32_t v = (p.x > p.y && p.x > p.z) ? p.x : (p.z > p.y ? p.z : p.y);
        return {Verdict::Continue, std::min(index + doublingsAboveTarget(v), last)};
    }
    return {Verdict::Continue, std::min(index + kCoarseStep, last)};
}

VXRect analysisArea(const VXBodySettingStruct& s) {
    const int64_t m = s.resolutionIndex == 0 ? 2 : s.resolutionIndex == 2 ? 5 : 1;
    const auto bound = [](int64_t v, int32_t size) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, 0, size - 1));
    };
    const int32_t firstRow = bound(int64_t{s.areaStartX} * m, VX_SENSOR_IMAGE_ROWS);
    const int32_t lastRow = bound(int64_t{s.areaEndX} * m + m - 1, VX_SENSOR_IMAGE_ROWS);
    const int32_t firstColumn = bound(int64_t{s.areaStartY} * m, VX_SENSOR_COLUMNS);
    const int32_t lastColumn = bound(int64_t{s.areaEndY} * m + m - 1, VX_SENSOR_COLUMNS);
    return VXRect{firstColumn, firstRow, lastColumn, lastRow};
}

Outcome search(ExposureProbe& probe, int32_t index, int32_t exposureCount, int32_t yOnlyMode,
               int32_t filterIndex) {
    Outcome out;
    const int32_t last = std::max(exposureCount - 1, 0);
    index = std::clamp(index, 0, last);
    // The last step is never where a search starts: one below it leaves
    // room to find that the scene is brighter.
    if (index == exposureCount - 1) index = std::max(index - 1, 0);
    out.index = index;

    // Once the averaging count was set to 1, every way out puts the real
    // count back, so that no later measurement sums fewer frames than the
    // computation divides by; the result stays the one that ended the
    // search.
    bool applied = false;
    const auto stop = [&](int32_t status) {
        if (applied) probe.finish();
        out.status = status;
        return out;
    };

    probe.announce(index);
    if (probe.cancelled()) return stop(VX_ERR_CANCELLED);
    applied = true;
    if (const int32_t r = probe.apply(index); r != 0) return stop(r);

    for (int32_t pass = 1;; ++pass) {
        Peaks measured;
        if (const int32_t r = probe.measure(measured); r != 0) return stop(r);
        out.passes = pass;
        out.counted = lowerCopiedPeaks(measured, yOnlyMode, filterIndex);
        const Decision d = decide(out.counted, index, exposureCount);
        if (d.verdict == Verdict::TooBright) return stop(kAeTooBright);
        if (d.verdict == Verdict::Done) break;
        index = d.index;
        out.index = index;
        probe.announce(index);
        if (probe.cancelled()) return stop(VX_ERR_CANCELLED);
        if (const int32_t r = probe.apply(index); r != 0) return stop(r);
        if (pass >= exposureCount) return stop(kAeNoSuitableStep);
    }
    out.status = probe.finish();
    return out;
}

}  // namespace vx::autoexposure
