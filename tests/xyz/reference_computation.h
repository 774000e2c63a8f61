// The XYZ computation as it was before the fused sweep, kept in the tests as
// the reference: every setting must give the same bytes as this.
#pragma once

#include <cstdint>

#include "xyz/xyz_computation.h"

namespace vx::xyzref {

// Scratch of the reference steps.
struct Workspace {
    ZeroedBuffer<uint8_t> pixelFlags{3 * static_cast<std::size_t>(VX_SENSOR_PIXELS)};
    ZeroedBuffer<uint8_t> scratchFlags{static_cast<std::size_t>(VX_SENSOR_PIXELS)};
    ZeroedBuffer<sMesDataSet> workImages{1};
};

// The reference runs every pass on the calling thread.
template <class Body>
void splitRange(int64_t count, Body&& body) {
    body(int64_t{0}, count);
}

int32_t makeCountImages(const xyz::Inputs& in, Workspace& work, const int32_t* rawCounts,
                        sMesDataSet* data, float levelLimit, int32_t calcMode);
int32_t correctDefectPixels(const xyz::Inputs& in, Workspace& work, sMesDataSet* data);
int32_t applyLinearity(const xyz::Inputs& in, sMesDataSet* data);
int32_t composeXYZ(const xyz::Inputs& in, Workspace& work, sMesDataSet* data, VXRect calcRect,
                   int32_t userCalibration, int32_t yOnly, int32_t filter);
int32_t resampleToGrid(const xyz::Inputs& in, Workspace& work, sMesDataSet* data);
int32_t repairUserDefects(const xyz::Inputs& in, Workspace& work, sMesDataSet* data);
int32_t binImages(Workspace& work, sMesDataSet* data, int32_t factor);

// The four steps in order, as computeXYZ ran them.
inline int32_t computeXYZ(const xyz::Inputs& in, Workspace& work, const int32_t* rawCounts,
                          sMesDataSet* data, const xyz::Settings& settings) {
    xyzref::makeCountImages(in, work, rawCounts, data, settings.levelLimit, settings.calcMode);
    xyzref::correctDefectPixels(in, work, data);
    xyzref::applyLinearity(in, data);
    const int32_t composed =
        xyzref::composeXYZ(in, work, data, settings.calcRect, settings.userCalibration,
                           settings.yOnlyMode, settings.filterIndex);
    if (composed == VX_ERR_CALC_RECT) return composed;
    return 0;
}

}  // namespace vx::xyzref
