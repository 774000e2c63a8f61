// The XYZ computation of a measurement: five raw count planes and the
// calibration set into the result set.  Every step is a function over
// explicit inputs; the scratch images live in a workspace the caller owns,
// so computing never allocates.
#pragma once

#include <cstdint>
#include <string_view>

#include "calib/calibration_set.h"
#include "vxbody/geometry.hpp"
#include "vxbody/vxbody.h"
#include "vxbody/zeroed_buffer.hpp"
#include "xyz/xyz_parallel.h"

namespace vx::xyz {

// The rows one thread of the band sweep works in.
struct SweepRows {
    static constexpr std::size_t kChannelCount = 3;
    // Grid rows of a band (at most two blocks of 5) with the two rows on
    // either side that the repair of zero-calibration defects reads.
    static constexpr std::size_t kGridRows = 16;
    // Sensor rows of X, Y, Z as the sweep makes them, from the window's
    // first row on: room for the whole image, of which only the first rows
    // are used (and touched) while the sampling maps stay near the grid.
    ZeroedBuffer<float> sensor{kChannelCount * static_cast<std::size_t>(VX_SENSOR_PIXELS)};
    ZeroedBuffer<uint8_t> sensorFlags{kChannelCount * static_cast<std::size_t>(VX_SENSOR_PIXELS)};
    // The band's grid rows of X, Y, Z and their flags.
    ZeroedBuffer<float> grid{kChannelCount * kGridRows * VX_GRID_SIZE};
    ZeroedBuffer<uint8_t> gridFlags{kChannelCount * kGridRows * VX_GRID_SIZE};
    // Y's sampling coordinates of the band (columns, then rows).
    ZeroedBuffer<float> ySampling{2 * kGridRows * VX_GRID_SIZE};
};

// Scratch of the computation steps.
struct Workspace {
    // Rows of the band sweep of the calling thread and of the helper.
    SweepRows sweep[2];
    // The stages over whole images (recorded frames, a rectangle outside the
    // grid; the band sweep leaves these untouched): quality flags of X, Y, Z
    // per sensor pixel (1,000,000 each) and a scratch flag image.
    ZeroedBuffer<uint8_t> pixelFlags{3 * static_cast<std::size_t>(VX_SENSOR_PIXELS)};
    ZeroedBuffer<uint8_t> scratchFlags{static_cast<std::size_t>(VX_SENSOR_PIXELS)};
    // Scratch result set of the computation stages.
    ZeroedBuffer<sMesDataSet> workImages{1};
    // Computations made by the band sweep (the others went stage by stage).
    uint64_t bandSweeps = 0;
    // The second core's thread, started with the first computation.
    HelperThread helper;
};

// What the steps read besides the count planes and the result set.
struct Inputs {
    const CCalibrationSet& calibration;
    // Lens file base of the current lens: where the defect, black-row
    // defect and flat maps are (empty for an invalid lens).
    std::string_view lensFileBase;
    int32_t averagingCount = 0;
    int32_t resolutionIndex = 0;
    const float (*userMatrix)[3] = nullptr;
    // Zero-calibration defect maps of X, Y, Z (any may be null).
    const uint8_t* const* channelMismatchMaps = nullptr;
};

// The settings of a measurement that the computation uses.
struct Settings {
    float levelLimit = 0.0f;
    int32_t calcMode = 0;
    VXRect calcRect{};
    int32_t userCalibration = 0;
    int32_t yOnlyMode = 0;
    int32_t filterIndex = 0;

    // Those of a body's settings record.
    static Settings of(const VXBodySettingStruct& body);
};

// Each step returns 0 or a negative status; a step whose calibration file is
// missing skips itself.
// First step: count images and quality flags from the (already prepared)
// planes.
int32_t makeCountImages(const Inputs& in, Workspace& work, const int32_t* rawCounts,
                        sMesDataSet* data, float levelLimit, int32_t calcMode);
// In single-filter mode the measured plane stands in for the two others.
void copyMeasuredFilter(int32_t* rawCounts, int32_t filter);
// Second step: defective pixels from their neighbours.
int32_t correctDefectPixels(const Inputs& in, Workspace& work, sMesDataSet* data);
// Third step: linearity and flat map.
int32_t applyLinearity(const Inputs& in, sMesDataSet* data);
// Fourth step and its parts.
int32_t composeXYZ(const Inputs& in, Workspace& work, sMesDataSet* data, VXRect calcRect,
                   int32_t userCalibration, int32_t yOnly, int32_t filter);
int32_t resampleToGrid(const Inputs& in, Workspace& work, sMesDataSet* data);
int32_t repairUserDefects(const Inputs& in, Workspace& work, sMesDataSet* data);
int32_t binImages(Workspace& work, sMesDataSet* data, int32_t factor);

// The four steps in order over planes already prepared; 0, or
// VX_ERR_CALC_RECT when the calculation rectangle stopped the composition.
// nonFinitePoints (when set) receives the points of the result where X, Y
// or Z is not a finite number.
int32_t computeXYZ(const Inputs& in, Workspace& work, const int32_t* rawCounts, sMesDataSet* data,
                   const Settings& settings, int32_t* nonFinitePoints = nullptr);

// Points of a result set where X, Y or Z is not a finite number.
int32_t countNonFinitePoints(const sMesDataSet& data);

}  // namespace vx::xyz
