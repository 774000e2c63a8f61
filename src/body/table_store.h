// The table store every body owns: the text tables and lists, the
// calibration set of the connected instrument and the scratch of the XYZ
// computation.  It only holds those parts and forwards to them, so that the
// body and its hosts keep one object to ask.
#pragma once

#include <cstdint>
#include <string>

#include "calib/calibration_files.h"
#include "calib/calibration_set.h"
#include "tables/table_set.h"
#include "vxbody/vxbody.h"
#include "xyz/xyz_computation.h"

namespace vx {

// Store operations report success as 1 and failure as 0, unless noted.
class CTableStore final : public CTableSet, public CCalibrationSet, public xyz::Workspace {
public:
    CTableStore();
    ~CTableStore();
    CTableStore(const CTableStore&) = delete;
    CTableStore& operator=(const CTableStore&) = delete;

    // ---- lens types and connection ----
    int32_t selectLensType(int32_t i);
    int32_t loadGainFactors(int32_t serial, const std::string& folder, int32_t lensIndex);
    // Result: 0, -71000, -72000, -73000 or -74000.
    int32_t loadLensTypes(int32_t serial, const std::string& folder, const _CalibInfo& info,
                          int32_t mode);
    int32_t loadLensTypesFromLns(int32_t serial, const std::string& folder);

    // ---- calibration files: names (empty base for an invalid lens index) ----
    std::string makeLensFileBase(int32_t serial, const std::string& folder,
                                 int32_t lensIndex) const;
    // The lens file base of the current serial number, calibration root and
    // lens type; false (out empty) for a lens index outside the lens list.
    bool currentLensFileBase(calib::PathBuffer& out) const;

    // ---- calibration data (loaders return 0 or a negative status) ----
    int32_t loadTemperatureCoefficients(float temperature);
    int32_t loadLinearityTables();
    int32_t loadSamplingMaps();
    int32_t loadPixelMatrices(int32_t userCalibration);
    // Both of the above, skipped when nothing they read has changed.
    int32_t loadMeasurementCalibration(int32_t userCalibration);
    // Recorded count planes "Y.HSG" ... "DXZ.HSG" from the current folder
    // into the five planes of rawCounts; 0, or -1 when a file is missing.
    int32_t loadTestFrames(int32_t* rawCounts);
    // Builds a 490 x 490 finder image from a 500-wide frame and its dark
    // frame over the area (left, top, right, bottom); the largest difference
    // or a negative status.
    int32_t makeFinderDifference(int16_t* out, const int16_t* frame, const int16_t* dark,
                                 VXRect area);
    // Peaks of the signal above dark in the area: out[0] Y, out[2] X, out[3] Z.
    int32_t getPeakCounts(int32_t* out, const int32_t* rawCounts, VXRect area, int32_t selector);

    // ---- XYZ computation (0 or a negative status) ----
    // The inputs of the computation as the store holds them now; base must
    // hold the current lens file base and outlive the inputs.
    xyz::Inputs xyzInputs(const calib::PathBuffer& base) const;
    // Before a computation: in single-filter mode the measured planes stand
    // in for the others, and recorded frames in the current folder replace
    // the planes.
    void prepareCountPlanes(int32_t* rawCounts, int32_t yOnly, int32_t filter);
    int32_t makeCountImages(int32_t* rawCounts, sMesDataSet* data, float levelLimit,
                            int32_t calcMode, int32_t yOnly, int32_t filter);
    int32_t correctDefectPixels(sMesDataSet* data);
    int32_t applyLinearity(sMesDataSet* data);
    int32_t composeXYZ(sMesDataSet* data, VXRect calcRect, int32_t userCalibration, int32_t yOnly,
                       int32_t filter);
    int32_t resampleToGrid(sMesDataSet* data);
    int32_t repairUserDefects(sMesDataSet* data);
    int32_t binImages(sMesDataSet* data, int32_t factor);
};

}  // namespace vx
