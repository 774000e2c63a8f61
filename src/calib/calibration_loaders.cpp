// Calibration-file loaders of the table store.  Until the calibration-file
// readers are in place they load nothing: without a connected instrument
// they fail as a missing file does, with one they succeed.
#include "tables/table_store.h"

namespace vx {

int32_t CTableStore::loadTemperatureCoefficients(float) { return 0; }
int32_t CTableStore::loadLinearityTables() { return calibFolder.empty() ? VX_ERR_CALIB_FILE : 0; }
int32_t CTableStore::loadSamplingMaps() { return 0; }
int32_t CTableStore::loadPixelMatrices(int32_t) { return 0; }
int32_t CTableStore::makeFinderDifference(int16_t*, const int16_t*, const int16_t*, VXRect) {
    return 0;
}
int32_t CTableStore::loadGainFactors(int32_t, const std::string&, int32_t) { return 0; }
int32_t CTableStore::loadLensTypes(int32_t serial, const std::string& folder, const _CalibInfo&,
                                   int32_t) {
    serialNo = serial;
    calibFolder = folder;
    return 0;
}
int32_t CTableStore::loadLensTypesFromLns(int32_t serial, const std::string& folder) {
    serialNo = serial;
    calibFolder = folder + "/";
    return 1;
}

}  // namespace vx
