#include "xyz/xyz_computation.h"

#include "xyz/xyz_internal.h"

namespace vx::xyz {

Settings Settings::of(const VXBodySettingStruct& body) {
    Settings s;
    s.levelLimit = body.levelLimit;
    s.calcMode = body.calcMode;
    s.calcRect = body.calcRect;
    s.userCalibration = body.userCalibration;
    s.yOnlyMode = body.yOnlyMode;
    s.filterIndex = body.filterIndex;
    return s;
}

int32_t computeXYZ(const Inputs& in, Workspace& work, const int32_t* rawCounts, sMesDataSet* data,
                   const Settings& settings) {
    // The sweep over bands of grid rows, unless this computation needs the
    // stages one after the other over whole images.
    if (sweepBands(in, work, rawCounts, data, settings)) return 0;
    HelperScope helperScope(work.helper);
    // The steps report missing calibration files by skipping themselves; the
    // computation always goes on to the end.
    makeCountImages(in, work, rawCounts, data, settings.levelLimit, settings.calcMode);
    correctDefectPixels(in, work, data);
    applyLinearity(in, data);
    const int32_t composed = composeXYZ(in, work, data, settings.calcRect, settings.userCalibration,
                                        settings.yOnlyMode, settings.filterIndex);
    // An unusable calculation rectangle stops the composition before the
    // colour matrices: the planes then hold uncorrected values, and the
    // host must learn that from the result.
    if (composed == VX_ERR_CALC_RECT) return composed;
    return 0;
}

}  // namespace vx::xyz
