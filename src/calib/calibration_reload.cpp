// The load of the calibration a measurement needs, skipped when nothing it
// reads has changed since the last load.
#include <bit>
#include <cstring>

#include "calib/calibration_files.h"
#include "calib/calibration_set.h"
#include "tables/table_set.h"

namespace vx {

bool CCalibrationSet::stampNow(const CTableSet& tables, const calib::PathBuffer& base,
                               calib::LoadStamp& out) const {
    const ExposureStep& step = tables.stepAt();
    out.exposureIndex = tables.exposureIndex;
    out.lensPosition = tables.lensPositionIndex;
    out.shutterY = step.shutterY;
    out.shutterXZ = step.shutterXZ;
    out.ndFilter = step.ndFilter;
    out.gainFactorY = std::bit_cast<uint32_t>(step.gainFactorY);
    out.gainFactorXZ = std::bit_cast<uint32_t>(step.gainFactorXZ);
    for (std::size_t c = 0; c < 3; ++c)
        out.tempCoefficients[c] = std::bit_cast<uint32_t>(tempCoefficients[c]);
    out.fileCount = 0;

    // Every file the loaders read, in the order they read them.
    const std::string_view b = base.view();
    auto add = [&](auto name) {
        calib::PathBuffer path;
        name(path);
        if (out.fileCount == calib::LoadStamp::kMaxFiles) return false;
        return calib::identifyFile(path.c_str(), out.files[out.fileCount++]);
    };
    bool ok =
        add([&](calib::PathBuffer& p) { calib::linearityFileName(p, b, step.linearityKeyY); });
    ok = ok &&
         add([&](calib::PathBuffer& p) { calib::linearityFileName(p, b, step.linearityKeyXZ); });
    if (step.ndFilter != 0) {
        for (char axis : {'H', 'V'})
            ok = ok && add([&](calib::PathBuffer& p) {
                     calib::ndShiftFileName(p, b, step.ndPercentKey, axis);
                 });
    }
    for (char channel : {'X', 'Z'})
        for (char axis : {'H', 'V'})
            ok = ok && add([&](calib::PathBuffer& p) {
                     calib::samplingMapFileName(p, b, channel, axis);
                 });
    ok = ok && add([&](calib::PathBuffer& p) {
             calib::luminanceFileName(p, b, tables.lensPositionIndex, step.ndPositionKey);
         });
    for (int k = 0; k < 9; ++k)
        ok = ok &&
             add([&](calib::PathBuffer& p) { calib::matrixFileName(p, b, step.ndPositionKey, k); });
    ok = ok && add([&](calib::PathBuffer& p) { calib::defectMapFileName(p, b); });
    return ok;
}

int32_t CCalibrationSet::loadMeasurementCalibration(const CTableSet& tables,
                                                    int32_t userCalibration) {
    calib::PathBuffer base;
    lensFileBase(tables, base);
    // Taken before the files are read: a file that changes while it is read
    // differs from the stamp at the next load, which then reads it again.
    calib::LoadStamp stamp;
    const bool stamped = !base.empty() && stampNow(tables, base, stamp);
    if (stamped && loaded_ && stamp == loadedStamp_ && base.view() == loadedBase_) {
        ++calibrationLoadsSkipped;
        return 0;
    }
    ++calibrationLoads;
    int32_t r = loadLinearityTables(tables);
    if (r == 0) r = loadPixelMatrices(tables, userCalibration);
    // The defect list is part of the load: without it the computation
    // reports the missing map, so a later load must try again.
    bool found = false;
    if (r == 0 && stamped) (void)defectList.entriesFor(base.view(), found);
    if (found) {
        loadedStamp_ = stamp;
        loadedBase_.assign(base.view());
        loaded_ = true;
    }
    return r;
}

}  // namespace vx
