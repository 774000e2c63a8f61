/*
 * Hands each call on to the calibration set or to the XYZ computation of the xyz namespace, always
 * passing the whole store so those functions read and write its tables directly. Calibration
 * loaders go to the CCalibrationSet functions of the same name. The XYZ steps get an xyz::Inputs
 * built from the store's current selections plus a lens file base that the caller's PathBuffer
 * holds. The finder and peak helpers map the defect map into a CMappedFile that lives only for
 * that one call. Before makeCountImages, prepareCountPlanes puts the planes into the form the
 * computation expects.
 */
#include "body/table_store.h"

#include "calib/mapped_file.h"
#include "xyz/finder_peaks.h"

namespace vx {

CTableStore::CTableStore() = default;

CTableStore::~CTableStore() = default;

int32_t CTableStore::selectLensType(int32_t i) { return CCalibrationSet::selectLensType(*this, i); }

int32_t CTableStore::loadGainFactors(int32_t serial, const std::string& folder, int32_t lensIndex) {
    return CCalibrationSet::loadGainFactors(*this, serial, folder, lensIndex);
}

int32_t CTableStore::loadLensTypes(int32_t serial, const std::string& folder,
                                   const _CalibInfo& info, int32_t mode) {
    return CCalibrationSet::loadLensTypes(*this, serial, folder, info, mode);
}

int32_t CTableStore::loadLensTypesFromLns(int32_t serial, const std::string& folder) {
    return CCalibrationSet::loadLensTypesFromLns(*this, serial, folder);
}

std::string CTableStore::makeLensFileBase(int32_t serial, const std::string& folder,
                                          int32_t lensIndex) const {
    return CCalibrationSet::makeLensFileBase(*this, serial, folder, lensIndex);
}

bool CTableStore::currentLensFileBase(calib::PathBuffer& out) const {
    return lensFileBase(*this, out);
}

int32_t CTableStore::loadTemperatureCoefficients(float temperature) {
    return CCalibrationSet::loadTemperatureCoefficients(*this, temperature);
}

int32_t CTableStore::loadLinearityTables() { return CCalibrationSet::loadLinearityTables(*this); }

int32_t CTableStore::loadSamplingMaps() { return CCalibrationSet::loadSamplingMaps(*this); }

int32_t CTableStore::loadPixelMatrices(int32_t userCalibration) {
    return CCalibrationSet::loadPixelMatrices(*this, userCalibration);
}

int32_t CTableStore::loadMeasurementCalibration(int32_t userCalibration) {
    return CCalibrationSet::loadMeasurementCalibration(*this, userCalibration);
}

int32_t CTableStore::loadTestFrames(int32_t* rawCounts) {
    return CCalibrationSet::loadTestFrames(*this, rawCounts);
}

int32_t CTableStore::makeFinderDifference(int16_t* out, const int16_t* frame, const int16_t* dark,
                                          VXRect area) {
    // file is a local, so whatever mapDefectMap maps into it lasts only until this call returns.
    CMappedFile file;
    return xyz::makeFinderDifference(mapDefectMap(*this, file), out, frame, dark, area);
}

int32_t CTableStore::getPeakCounts(int32_t* out, const int32_t* rawCounts, VXRect area,
                                   int32_t selector) {
    // Recorded frames carry their own exposure: no peak search.
    if (testFramesLoaded == 1) return 0;
    CMappedFile file;
    return xyz::getPeakCounts(mapDefectMap(*this, file), ccdMismatchMap, out, rawCounts, area,
                              selector);
}

xyz::Inputs CTableStore::xyzInputs(const calib::PathBuffer& base) const {
    // The store itself goes first, so the inputs carry all its tables along with its selected
    // averaging count, resolution, user matrix and channel mismatch maps.
    return xyz::Inputs{*this,           base.view(), averagingCount,
                       resolutionIndex, userMatrix,  channelMismatchMaps};
}

void CTableStore::prepareCountPlanes(int32_t* rawCounts, int32_t yOnly, int32_t filter) {
    // A null rawCounts does nothing at all, not even the load of recorded frames.
    if (rawCounts == nullptr) return;
    // The filter copy runs before loadTestFrames, so any recorded frames found in the current
    // folder overwrite the copied planes; the load's status is ignored.
    if (yOnly != 0) xyz::copyMeasuredFilter(rawCounts, filter);
    loadTestFrames(rawCounts);
}

int32_t CTableStore::makeCountImages(int32_t* rawCounts, sMesDataSet* data, float levelLimit,
                                     int32_t calcMode, int32_t yOnly, int32_t filter) {
    // A null argument returns 0, the same value as success, and nothing is computed.
    if (rawCounts == nullptr || data == nullptr) return 0;
    prepareCountPlanes(rawCounts, yOnly, filter);
    calib::PathBuffer base;
    // The result is not checked: for a lens index outside the list, base stays empty and the
    // computation runs with an empty lens file base.
    currentLensFileBase(base);
    return xyz::makeCountImages(xyzInputs(base), *this, rawCounts, data, levelLimit, calcMode);
}

int32_t CTableStore::correctDefectPixels(sMesDataSet* data) {
    calib::PathBuffer base;
    currentLensFileBase(base);
    return xyz::correctDefectPixels(xyzInputs(base), *this, data);
}

int32_t CTableStore::applyLinearity(sMesDataSet* data) {
    calib::PathBuffer base;
    currentLensFileBase(base);
    return xyz::applyLinearity(xyzInputs(base), data);
}

int32_t CTableStore::composeXYZ(sMesDataSet* data, VXRect calcRect, int32_t userCalibration,
                                int32_t yOnly, int32_t filter) {
    calib::PathBuffer base;
    // Here base is not filled, so these inputs carry an empty lens file base; the same holds for
    // resampleToGrid and repairUserDefects below.
    return xyz::composeXYZ(xyzInputs(base), *this, data, calcRect, userCalibration, yOnly, filter);
}

int32_t CTableStore::resampleToGrid(sMesDataSet* data) {
    calib::PathBuffer base;
    return xyz::resampleToGrid(xyzInputs(base), *this, data);
}

int32_t CTableStore::repairUserDefects(sMesDataSet* data) {
    calib::PathBuffer base;
    return xyz::repairUserDefects(xyzInputs(base), *this, data);
}

int32_t CTableStore::binImages(sMesDataSet* data, int32_t factor) {
    return xyz::binImages(*this, data, factor);
}

}  // namespace vx
