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
    store->correctDefectPixels(data);
    store->applyLinearity(data);
    const VXRect rect = settings.calcRect;
    store->composeXYZ(data, rect, settings.userCalibration, settings.yOnlyMode,
                      settings.filterIndex);
    return 0;
}
