// The XYZ computation of a measurement: five raw count planes to the result set.
#include "body/table_store.h"
#include "vxbody/vxbody.hpp"
#include "xyz/xyz_computation.h"

int32_t CVXBody::doCalcXYZ() {
    vx::CTableStore* store = tableStore.get();
    if (store == nullptr) return VX_ERR_NO_TABLE_STORE;
    sMesDataSet* data = xyzData.get();
    if (data != nullptr)
        store->prepareCountPlanes(rawCounts.get(), settings.yOnlyMode, settings.filterIndex);
    // Recorded test frames in the working folder take the place of the
    // measured planes; the host can tell from the result.
    testFramePlanes.store(store->testFramesReplaced);
    vx::calib::PathBuffer base;
    store->currentLensFileBase(base);
    // An unusable calculation rectangle (VX_ERR_CALC_RECT) reaches the host
    // through message 6.
    return vx::xyz::computeXYZ(store->xyzInputs(base), *store, rawCounts.get(), data,
                               vx::xyz::Settings::of(settings));
}
