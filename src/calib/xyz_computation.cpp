// The XYZ computation of a measurement: five raw count planes to the result set.
#include "tables/table_store.h"
#include "vxbody/vxbody.hpp"

int32_t CVXBody::doCalcXYZ() {
    vx::CTableStore* store = tableStore.get();
    if (store == nullptr) return VX_ERR_NO_TABLE_STORE;
    sMesDataSet* data = xyzData.get();
    // The steps report missing calibration files by skipping themselves; the
    // computation always goes on to the end.
    store->makeCountImages(rawCounts.get(), data, settings.levelLimit, settings.calcMode,
                           settings.yOnlyMode, settings.filterIndex);
    // Recorded test frames in the working folder take the place of the
    // measured planes; the host can tell from the result.
    testFramePlanes.store(store->testFramesReplaced);
    store->correctDefectPixels(data);
    store->applyLinearity(data);
    const VXRect rect = settings.calcRect;
    const int32_t composed = store->composeXYZ(data, rect, settings.userCalibration,
                                               settings.yOnlyMode, settings.filterIndex);
    // Recorded test frames in the working folder take the place of the
    // measured planes; the host can tell from the result.
    testFramePlanes.store(store->testFramesReplaced);
    // An unusable calculation rectangle stops the composition before the
    // colour matrices: the planes then hold uncorrected values, and the
    // host must learn that from the result (message 6 carries it).
    if (composed == VX_ERR_CALC_RECT) return composed;
    return 0;
}
