// The physical model of the simulated instrument.
//
// One model serves three users: the calibration-kit writer turns it into the
// calibration files of an instrument, the tests push scenes through it and
// check that the XYZ computation gives them back, and the simulated
// instrument answers image reads with it.  The files the kit writes are the
// exact calibration of this model, so a measurement computed with them
// recovers the scene up to count quantisation and resampling.
//
// Coordinates.  The sensor image has 1000 x 1000 pixels (row i, column j,
// pixel centres at integer positions); two optical-black rows (1000, 1001)
// follow it in every count plane.  The output grid has 980 x 980 points
// (row r, column c); a scene is given over continuous grid positions.
//
// What light does on its way to a count, for input channel k (X, Y or Z
// filter) at sensor pixel (i, j):
//   1. The grid position g seen by the pixel is the inverse of the channel's
//      placement: Y puts grid point (r, c) on sensor (r + 10, c + 10); the X
//      and Z filters displace and scale the image slightly (sub-pixel
//      offsets that differ between X and Z); an ND filter in the beam adds a
//      small shift of its own for every channel.  All placements are affine.
//   2. The filter passes s_k = sum_m F_km(g) * scene_m(g), where F is the
//      filters' 3 x 3 response to X, Y, Z, drifting slightly with the
//      distance from the optical axis (angle-dependent filter response).
//   3. The linear signal of one exposure, in counts:
//        e = K * s_k * vignetting(i, j) * prnu(i, j) * nd(n, k) * focus(p, g)
//            * drift_k(T) * gain(l) * shutter / 16666.666
//      with the ND transmittance per position and channel (ND filters are
//      not perfectly neutral), the focus-position brightness, the channel's
//      temperature drift, the gain multiplier of the gain level and the
//      shutter time relative to one 60 Hz frame.
//   4. The sensor answers mildly non-linearly: q = R_l(e), the exact inverse
//      of e = q * (1 + beta_l * q / 16383).
//   5. Counts: dark = round(offset(i, j) + darkCurrent * t * gain * 2^((T -
//      305) / 60)); a lit exposure reads min(16383, dark + bias + round(q)),
//      a dark exposure min(16383, dark).  The bias is an optional per-column
//      offset of the lit frames over the dark frames that the optical-black
//      rows see too.  A plane holds the sum of the averaged exposures (with
//      noise, above 16 exposures the sum is drawn at once from the normal
//      distribution of the sum).
//      The computation takes 8000 counts above dark per exposure as
//      saturated, so scenes meant to be measured stay below that; 16383 is
//      the hard ceiling of one exposure.
//   6. Defective pixels: dead ones see no light, hot ones read hotSignal
//      counts too many in every lit exposure; the optical-black rows have
//      defective pixels of their own (light leaking through the shield, the
//      same extra signal in lit exposures).  Defects that appeared after the
//      factory calibration (aged defects, absent from the kit's defect map)
//      show in dark exposures too: an aged hot pixel adds a dark current of
//      agedHotDarkCurrent counts per second (scaled like the sensor's own)
//      to its dark counts besides hotSignal in lit exposures; an aged dead
//      pixel is stuck at full scale in every exposure.
//
// The calibration that undoes it (what the kit writes):
//   - linearity file of gain l, entry k: the linear signal of k counts,
//     k * (1 + beta_l * k / 16383); the computation multiplies it by the gain
//     factor 1 / gain(l) (the gain file) and by 16666.666 / shutter;
//   - flat map: 1 / (vignetting * prnu) per sensor pixel;
//   - sampling maps: the X and Z placements in sensor-frame coordinates
//     (+14 columns, +2 rows); ND shift maps: the ND shift per grid point;
//   - temperature table: 1 / drift_k(T) at integer T;
//   - luminance map: 1 / (K * nominal(n) * focus(p, g)); matrix maps:
//     F(g)^-1 with column k scaled by nominal(n) / nd(n, k);
//   - defect maps and the gain file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vxbody/geometry.hpp"

namespace vx::sim {

// Input channels in the order of the temperature blocks and the matrix
// columns.
enum Channel : int { kChannelX = 0, kChannelY = 1, kChannelZ = 2 };

inline constexpr int32_t kSensorSize = VX_SENSOR_COLUMNS;
inline constexpr int32_t kPlaneRows = VX_SENSOR_ROWS;  // image rows, then two optical-black rows
inline constexpr int32_t kGridSize = VX_GRID_SIZE;
inline constexpr int32_t kGridOrigin = 10;  // grid point (0, 0) is sensor pixel (10, 10) for Y
inline constexpr int32_t kFrameColumnOffset = 14;  // sensor-frame column = image column + 14
inline constexpr int32_t kFrameRowOffset = 2;      // sensor-frame row = image row + 2
inline constexpr int32_t kPlaneCount = VX_FILTER_POSITIONS;
inline constexpr std::size_t kPlaneSize = static_cast<std::size_t>(kPlaneRows) * kSensorSize;
inline constexpr std::size_t kSensorPixels = static_cast<std::size_t>(kSensorSize) * kSensorSize;
inline constexpr std::size_t kGridPoints = static_cast<std::size_t>(kGridSize) * kGridSize;
inline constexpr int32_t kMaxCount = VX_FULL_SCALE_COUNT;  // one exposure saturates here
inline constexpr int32_t kLinearityEntries = 16384;
inline constexpr int32_t kTemperatureEntries = 1024;
inline constexpr int32_t kNdPositions = 7;
inline constexpr int32_t kGainLevels = 3;
inline constexpr float kReferenceExposureUs = 16666.666f;  // one 60 Hz frame
inline constexpr float kReferenceTemperature = 305.0f;

struct Tristimulus {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// A scene: X, Y, Z as a function of the continuous grid position (column,
// row); grid point (r, c) lies at (c, r).
using Scene = std::function<Tristimulus(double column, double row)>;

// A uniform field.
Scene uniformScene(Tristimulus value);
// A scene given per grid point (three 980 x 980 planes, row-major), read
// bilinearly between the points and held constant beyond the edge.  The
// planes are copied.
Scene gridScene(std::span<const float> x, std::span<const float> y, std::span<const float> z);

// The exposure a plane set is taken with: the Y setting serves planes 0 and
// 1, the XZ setting planes 2, 3 and 4.
struct ExposureSetting {
    int32_t shutterY = 15625;  // microseconds
    int32_t gainY = 0;         // gain level 0..2
    int32_t shutterXZ = 31250;
    int32_t gainXZ = 0;
    int32_t ndFilter = 0;        // ND position 0..6
    int32_t averagingCount = 1;  // exposures summed into each plane
    float temperature = kReferenceTemperature;
    int32_t lensPosition = 0;
    // Offset of the lit frames over the dark frames, counts per exposure:
    // bias + biasSlope * column, rounded per column (seen by the
    // optical-black rows as well).
    double bias = 0.0;
    double biasSlope = 0.0;
    // Noise: off, or shot and read noise drawn from noiseSeed.
    bool noise = false;
    uint64_t noiseSeed = 1;
};

struct PixelDefect {
    int32_t row = 0;
    int32_t column = 0;
    bool hot = false;  // hot: large extra signal; otherwise dead: no light
};

// Parameters of one instrument.  The defaults describe a typical unit; the
// seed varies its pixel-level patterns (sensitivity, dark offsets).
struct ModelParameters {
    uint64_t seed = 20050617;
    // Filter responses: row = filter (X, Y, Z), column = scene X, Y, Z, on
    // the axis; radialResponse is added times rho^2 (rho = 1 at the grid
    // corner).
    std::array<std::array<double, 3>, 3> filterResponse{{
        {0.92, 0.06, 0.02},
        {0.03, 0.95, 0.02},
        {0.01, 0.04, 0.97},
    }};
    std::array<std::array<double, 3>, 3> radialResponse{{
        {-0.010, 0.008, 0.002},
        {0.004, -0.010, 0.006},
        {0.000, 0.006, -0.006},
    }};
    double countsPerUnit = 40.0;  // K: counts per unit of filtered scene
    // Nominal ND transmittances of positions 0..6 and the per-position
    // colour tilt of each channel (transmittance * (1 + tilt * position)).
    std::array<double, kNdPositions> ndNominal{1.0, 0.5, 0.25, 0.125, 0.06, 0.03, 0.015};
    std::array<double, 3> ndTilt{0.004, 0.0, -0.006};
    // ND shift of positions 1..6 in sensor pixels: column, row at the grid
    // centre, growing linearly with the position; plus a small gradient.
    double ndShiftColumn = 0.06;
    double ndShiftRow = -0.04;
    double ndShiftGradient = 2.0e-5;
    std::array<double, kGainLevels> gainMultiplier{1.0, 2.04, 4.1};
    std::array<double, kGainLevels> nonLinearity{0.02, 0.025, 0.03};
    // Vignetting 1 / (1 + (r / radius)^2)^2 around the optical centre.
    double vignettingRadius = 2200.0;
    double opticalCentreRow = 497.5;
    double opticalCentreColumn = 502.5;
    double prnu = 0.01;  // pixel sensitivity spread (+-)
    // X and Z placement relative to Y: column and row offset and scale
    // about the grid centre.
    double offsetXColumn = 0.37, offsetXRow = -0.21, scaleX = 1.5e-4;
    double offsetZColumn = -0.28, offsetZRow = 0.33, scaleZ = -1.0e-4;
    std::array<double, 3> temperatureDrift{-1.5e-4, -1.0e-4, -2.2e-4};  // per unit of T
    double focusStep = 0.004;     // brightness lost per lens position
    double focusFalloff = 0.005;  // extra rho^2 falloff
    double darkOffset = 200.0;
    double darkColumnPattern = 4.0;
    double darkPixelSpread = 3.0;
    double darkCurrent = 30.0;  // counts per second at 305
    double hotSignal = 3000.0;  // counts per exposure added by a hot pixel
    double readNoise = 1.8;
    double shotNoisePerCount = 0.5;  // variance per count of signal
    std::vector<PixelDefect> defects{
        {400, 600, false}, {400, 601, false}, {400, 602, false},  // a cluster
        {401, 600, false}, {401, 601, true},  {401, 602, false}, {123, 456, true},
        {777, 222, false}, {250, 850, true},  {0, 517, true},    {640, 999, false},  // edge pixels
        {999, 0, true},  // a corner pixel
    };
    // Aged defects (see point 6 above); they take the place of a defect
    // of the list above at the same pixel.
    std::vector<PixelDefect> agedDefects;
    double agedHotDarkCurrent = 4000.0;  // counts per second at 305
    // Defective optical-black pixels: row 0 or 1 of the two rows, column.
    std::vector<PixelDefect> opticalBlackDefects{{0, 333, true}, {1, 334, true}, {0, 0, true}};
};

// A grid or sensor position: column (x) and row (y).
struct Position {
    double x = 0.0;
    double y = 0.0;
};

class InstrumentModel {
public:
    InstrumentModel() : InstrumentModel(ModelParameters{}) {}
    explicit InstrumentModel(ModelParameters parameters);

    const ModelParameters& parameters() const { return p_; }

    // ---- optics ----
    // Filter response matrix at a grid position (row = filter channel).
    std::array<std::array<double, 3>, 3> filterResponse(double column, double row) const;
    double ndTransmittance(int32_t ndPosition, int channel) const;
    double focusFactor(int32_t lensPosition, double column, double row) const;
    // Sensor image position of a grid position for a channel with the ND
    // filter of ndPosition in the beam, and its inverse.
    Position sensorPosition(int channel, int32_t ndPosition, double column, double row) const;
    Position gridPosition(int channel, int32_t ndPosition, double sensorColumn,
                          double sensorRow) const;
    // The channel's own placement (no ND) and the ND shift, as the sampling
    // and shift maps hold them.
    Position channelPlacement(int channel, double column, double row) const;
    Position ndShift(int32_t ndPosition, double column, double row) const;

    // ---- sensor ----
    double vignetting(int32_t row, int32_t column) const;
    double pixelSensitivity(int32_t row, int32_t column) const;
    double gainMultiplier(int32_t gainLevel) const;
    // Counts of one exposure for a linear signal e, and the exact inverse.
    double response(int32_t gainLevel, double linear) const;
    double inverseResponse(int32_t gainLevel, double counts) const;
    double temperatureDrift(int channel, double temperature) const;
    // Dark counts of one exposure; row 1000 and 1001 are the optical-black rows.
    int32_t darkCounts(int32_t row, int32_t column, int32_t shutterUs, int32_t gainLevel,
                       double temperature) const;
    // Nonzero for a defective image pixel: 1 dead, 2 hot, 3 aged dead,
    // 4 aged hot.
    int defectAt(int32_t row, int32_t column) const;
    // The same for optical-black row 0 or 1.
    int opticalBlackDefectAt(int32_t obRow, int32_t column) const;

    // ---- forward direction ----
    // The five count planes (Y, dark Y, X, Z, dark XZ; 1002 x 1000 each) of
    // a measurement of scene with the given exposure.  planes must hold
    // 5 * 1002 * 1000 values.
    void measure(const Scene& scene, const ExposureSetting& exposure,
                 std::span<int32_t> planes) const;
    // One plane only (0..4).
    void measurePlane(const Scene& scene, const ExposureSetting& exposure, int32_t plane,
                      std::span<int32_t> out) const;

    // ---- calibration contents ----
    // Three blocks of 1024 coefficients (X, Y, Z) at integer temperatures.
    void temperatureTable(std::span<float> out) const;
    // 16384 entries: linear counts of gain level l for integer counts k.
    void linearityTable(int32_t gainLevel, std::span<float> out) const;
    // Sampling map of channel X or Z: sensor-frame column (horizontal) or
    // row per grid point.
    void samplingMap(int channel, bool horizontal, std::span<float> out) const;
    void ndShiftMap(int32_t ndPosition, bool horizontal, std::span<float> out) const;
    void luminanceMap(int32_t lensPosition, int32_t ndPosition, std::span<float> out) const;
    // Element k (0..8, row-major M11..M33) of the colour matrix per grid point.
    void matrixElementMap(int32_t ndPosition, int32_t element, std::span<float> out) const;
    // All nine elements at once (9 planes of 980 x 980, element-major).
    void matrixElementMaps(int32_t ndPosition, std::span<float> out) const;
    // The factory defect map: 1 for the dead and hot pixels, aged ones left
    // out.
    void defectMap(std::span<int32_t> out) const;
    void flatMap(std::span<float> out) const;
    void opticalBlackDefectMap(std::span<int32_t> out) const;
    // The gain file's text: one "label,factor" line per gain level.
    std::string gainFileText() const;

private:
    double hash01(uint64_t a, uint64_t b, uint64_t c) const;
    double darkOffsetAt(int32_t row, int32_t column) const;

    ModelParameters p_;
    std::vector<uint8_t> defectKind_;    // per sensor pixel
    std::vector<uint8_t> obDefectKind_;  // per optical-black pixel
};

}  // namespace vx::sim
