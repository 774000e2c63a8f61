// The XYZ computation of a measurement: five raw count planes to the result set.
#include "xyz/xyz_computation.h"

#include <algorithm>
#include <cmath>

#include "body/table_store.h"
#include "calib/mapped_file.h"
#include "vxbody/vxbody.hpp"

namespace {

constexpr std::size_t kMapBytes = vx::CCalibrationSet::kSensorPixels * sizeof(int32_t);
static_assert(sizeof(int32_t) == sizeof(float), "the defect and flat maps hold 4-byte values");

// The defect map and (unless recorded frames stand in for the calibration)
// the flat map must be whole before the computation: without them the
// result would be uncorrected counts.  True when both are; otherwise the
// problem is noted for the host.
bool perPixelMapsPresent(const vx::CTableStore& store, const vx::calib::PathBuffer& base) {
    vx::calib::PathBuffer path;
    vx::calib::defectMapFileName(path, base.view());
    if (!vx::fileHoldsBytes(path.c_str(), kMapBytes)) {
        vx::noteFileProblem(path.c_str(), kMapBytes);
        return false;
    }
    if (store.testFramesLoaded == 1) return true;
    vx::calib::PathBuffer flat;
    vx::calib::flatMapFileName(flat, base.view());
    if (!vx::fileHoldsBytes(flat.c_str(), kMapBytes)) {
        vx::noteFileProblem(flat.c_str(), kMapBytes);
        return false;
    }
    return true;
}

}  // namespace

int32_t CVXBody::doCalcXYZ() {
    nonFinitePoints.store(0);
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
    if (data != nullptr && !perPixelMapsPresent(*store, base)) return VX_ERR_CALIB_FILE;
    // An unusable calculation rectangle (VX_ERR_CALC_RECT) reaches the host
    // through message 6.
    // Damaged calibration values show as points that are not numbers: the
    // host learns how many there are with the result.
    int32_t nonFinite = 0;
    const int32_t r = vx::xyz::computeXYZ(store->xyzInputs(base), *store, rawCounts.get(), data,
                                          vx::xyz::Settings::of(settings), &nonFinite);
    if (data != nullptr) nonFinitePoints.store(nonFinite);
    return r;
}
