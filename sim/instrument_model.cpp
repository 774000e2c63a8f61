/*
 * Models a simulated instrument in two directions. `measurePlane` turns a Scene into summed
 * integer count planes, and the calibration methods write the tables that undo each step. For each
 * sensor pixel the code first finds the grid position it sees, through `gridPosition`, the inverse
 * of `channelPlacement` plus `ndShift`. It then applies the scene, the radial filter matrix, the
 * exposure scale, vignetting, per-pixel sensitivity, focus and the non-linear response, and adds
 * dark counts, defects and optional noise. Per-pixel patterns come from `hash01` keyed by the
 * parameter seed, so measurements and calibration tables agree; only defect kinds are stored,
 * built once by the constructor. Noise streams depend only on `noiseSeed` and plane, so a
 * measurement repeats exactly.
 */
#include "instrument_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace vx::sim {

namespace {

// Kinds of defective pixel (defectAt).
constexpr int kDead = 1;
constexpr int kHot = 2;
// The constructor stores the aged kinds after the factory ones, so an aged defect overwrites a
// factory defect at the same pixel, and `defectMap` then reports that pixel as 0.
constexpr int kAgedDead = 3;
constexpr int kAgedHot = 4;
// Above this many exposures in a plane, the noise of their sum is drawn at
// once (the zero calibration's dark planes sum 64 and 256).
constexpr int32_t kSummedNoiseFrom = 16;

// With a 980-point grid the centre falls between points 489 and 490; adding `kGridOrigin` gives
// the sensor position of the grid centre for the Y channel.
constexpr double kGridCentre = (kGridSize - 1) / 2.0;        // 489.5
constexpr double kSensorCentre = kGridCentre + kGridOrigin;  // 499.5
// Squared distance from the grid centre to a corner, so `rho2` is exactly 1 at each corner:
// (489.5² + 489.5²) / (2 · 489.5²) = 1.
constexpr double kCornerRadius2 = 2.0 * kGridCentre * kGridCentre;
constexpr double kMicroseconds = 1.0e6;
// Dark current doubles for each 60 units above `kReferenceTemperature`: at 365 the factor is 2, at
// 245 it is 0.5.
constexpr double kDarkDoubling = 60.0;  // temperature units per doubling of dark current
// Radians per column of the sinusoidal column pattern in `darkOffsetAt`.
constexpr double kDarkColumnFrequency = 0.05;
// The three salts keep the dark-offset, sensitivity and noise streams apart, although all three
// derive from seeds passed through `splitmix64`.
constexpr uint64_t kDarkSalt = 0x6461726bULL;
constexpr uint64_t kPrnuSalt = 0x70726e75ULL;
constexpr uint64_t kNoiseSalt = 0x6e6f6973ULL;
// Indexed by gain level; `gainFileText` writes one line per label.
constexpr const char* kGainLabels[kGainLevels] = {"normal", "mid", "high"};

// 64-bit mixing function, used both as the stream step of `NormalSource` and as the hash in
// `hash01`.
uint64_t splitmix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Keeps the top 53 bits and scales them by 2^-53, giving a double in [0, 1) on a 53-bit lattice; 0
// can occur.
double unitFromBits(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// Deterministic normal deviates (Box-Muller) from a splitmix64 stream, the
// same on every platform.
class NormalSource {
public:
    explicit NormalSource(uint64_t seed) : state_(seed) {}
    // Box-Muller yields two deviates per pair of uniforms; the second is kept in `spare_` and
    // returned by the following call, so odd calls compute and even calls return the spare.
    double next() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        double u1 = 0.0;
        // `u1` is redrawn while it is 0, because log(0) would give an infinite radius.
        do {
            u1 = unitFromBits(draw());
        } while (u1 <= 0.0);
        const double u2 = unitFromBits(draw());
        const double radius = std::sqrt(-2.0 * std::log(u1));
        const double angle = 2.0 * std::numbers::pi * u2;
        spare_ = radius * std::sin(angle);
        haveSpare_ = true;
        return radius * std::cos(angle);
    }

private:
    // Weyl step: adding the constant each time walks the state through all 2^64 values before
    // repeating.
    uint64_t draw() {
        state_ += 0x9e3779b97f4a7c15ULL;
        return splitmix64(state_);
    }
    uint64_t state_;
    double spare_ = 0.0;
    bool haveSpare_ = false;
};

using Matrix = std::array<std::array<double, 3>, 3>;

// Cofactors divided by the determinant; only an exactly zero determinant throws, and a nearly
// singular matrix yields very large elements instead.
Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det == 0.0) throw std::domain_error("singular filter response");
    Matrix r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// Squared distance from the grid centre, normalised to 1 at the corners: the centre gives 0, and
// the middle of an edge, (0, 489.5), gives 0.5.
double rho2(double column, double row) {
    const double dc = column - kGridCentre;
    const double dr = row - kGridCentre;
    return (dc * dc + dr * dr) / kCornerRadius2;
}

// Larger spans are accepted; callers write only the leading part.
void requireSize(std::size_t have, std::size_t need) {
    if (have < need) throw std::length_error("output span too small");
}

void requireChannel(int channel) {
    if (channel < kChannelX || channel > kChannelZ) throw std::out_of_range("channel");
}

void requireNd(int32_t nd) {
    if (nd < 0 || nd >= kNdPositions) throw std::out_of_range("ND position");
}

// Bilinear reading of a 980 x 980 plane, clamped at the edges.
float bilinear(const std::vector<float>& plane, double column, double row) {
    const double maxIndex = kGridSize - 1;
    column = std::clamp(column, 0.0, maxIndex);
    row = std::clamp(row, 0.0, maxIndex);
    // Capping the lower index at `kGridSize` − 2 keeps i + 1 and i + `kGridSize` + 1 inside the
    // plane. At column 979 this gives c0 = 978 and fc = 1, which reads the last point exactly.
    const int32_t c0 = std::min(static_cast<int32_t>(column), kGridSize - 2);
    const int32_t r0 = std::min(static_cast<int32_t>(row), kGridSize - 2);
    const double fc = column - c0;
    const double fr = row - r0;
    const std::size_t i = static_cast<std::size_t>(r0) * kGridSize + static_cast<std::size_t>(c0);
    const double top = plane[i] * (1.0 - fc) + plane[i + 1] * fc;
    const double bottom = plane[i + kGridSize] * (1.0 - fc) + plane[i + kGridSize + 1] * fc;
    return static_cast<float>(top * (1.0 - fr) + bottom * fr);
}

}  // namespace

Scene uniformScene(Tristimulus value) {
    // The lambda captures the value by copy, so the scene outlives the argument.
    return [value](double, double) { return value; };
}

Scene gridScene(std::span<const float> x, std::span<const float> y, std::span<const float> z) {
    requireSize(x.size(), kGridPoints);
    requireSize(y.size(), kGridPoints);
    requireSize(z.size(), kGridPoints);
    // Only the first `kGridPoints` values of each span are copied. They are held through a
    // `shared_ptr`, so copies of the returned Scene share one set of planes.
    auto planes = std::make_shared<std::array<std::vector<float>, 3>>();
    (*planes)[0].assign(x.begin(), x.begin() + kGridPoints);
    (*planes)[1].assign(y.begin(), y.begin() + kGridPoints);
    (*planes)[2].assign(z.begin(), z.begin() + kGridPoints);
    return [planes](double column, double row) {
        return Tristimulus{bilinear((*planes)[0], column, row), bilinear((*planes)[1], column, row),
                           bilinear((*planes)[2], column, row)};
    };
}

InstrumentModel::InstrumentModel(ModelParameters parameters)
    : p_(std::move(parameters)),
      defectKind_(kSensorPixels, 0),
      obDefectKind_(2 * static_cast<std::size_t>(kSensorSize), 0) {
    // Factory defects are written before aged ones so that an aged defect takes the place of a
    // factory defect at the same pixel; any defect outside the image throws before the model is
    // usable.
    for (const PixelDefect& d : p_.defects) {
        if (d.row < 0 || d.row >= kSensorSize || d.column < 0 || d.column >= kSensorSize)
            throw std::out_of_range("defect outside the sensor image");
        defectKind_[static_cast<std::size_t>(d.row) * kSensorSize + d.column] = d.hot ? 2 : 1;
    }
    for (const PixelDefect& d : p_.agedDefects) {
        if (d.row < 0 || d.row >= kSensorSize || d.column < 0 || d.column >= kSensorSize)
            throw std::out_of_range("aged defect outside the sensor image");
        defectKind_[static_cast<std::size_t>(d.row) * kSensorSize + d.column] =
            d.hot ? kAgedHot : kAgedDead;
    }
    // Optical-black row 0 or 1 indexes the first or second `kSensorSize` block of `obDefectKind_`.
    for (const PixelDefect& d : p_.opticalBlackDefects) {
        if (d.row < 0 || d.row > 1 || d.column < 0 || d.column >= kSensorSize)
            throw std::out_of_range("defect outside the optical-black rows");
        obDefectKind_[static_cast<std::size_t>(d.row) * kSensorSize + d.column] = d.hot ? 2 : 1;
    }
    (void)inverse(p_.filterResponse);  // refuse a singular response early
}

// ---- optics ----

std::array<std::array<double, 3>, 3> InstrumentModel::filterResponse(double column,
                                                                     double row) const {
    // Each element grows linearly with rho²: with the defaults, element [0][0] is 0.92 on the axis
    // and 0.92 − 0.010 = 0.91 at a corner.
    const double r2 = rho2(column, row);
    Matrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = p_.filterResponse[i][j] + r2 * p_.radialResponse[i][j];
    return m;
}

double InstrumentModel::ndTransmittance(int32_t ndPosition, int channel) const {
    requireNd(ndPosition);
    requireChannel(channel);
    // Nominal transmittance tilted per channel and position: position 2 for X gives 0.25 · (1 +
    // 0.004 · 2) = 0.252, while Y keeps 0.25.
    return p_.ndNominal[ndPosition] * (1.0 + p_.ndTilt[channel] * ndPosition);
}

double InstrumentModel::focusFactor(int32_t lensPosition, double column, double row) const {
    // Brightness loss per lens position times a radial falloff; with the defaults, lens position 0
    // at a corner gives 1 · (1 − 0.005) = 0.995.
    return (1.0 - p_.focusStep * lensPosition) * (1.0 - p_.focusFalloff * rho2(column, row));
}

// X and Z scale about the grid centre and then offset; Y is a pure translation by `kGridOrigin`.
// With the defaults, the X image of the grid centre lies at (499.5 + 0.37, 499.5 − 0.21).
Position InstrumentModel::channelPlacement(int channel, double column, double row) const {
    requireChannel(channel);
    const double u = column - kGridCentre;
    const double v = row - kGridCentre;
    switch (channel) {
        case kChannelX:
            return {kSensorCentre + p_.offsetXColumn + u * (1.0 + p_.scaleX),
                    kSensorCentre + p_.offsetXRow + v * (1.0 + p_.scaleX)};
        case kChannelZ:
            return {kSensorCentre + p_.offsetZColumn + u * (1.0 + p_.scaleZ),
                    kSensorCentre + p_.offsetZRow + v * (1.0 + p_.scaleZ)};
        default: return {column + kGridOrigin, row + kGridOrigin};
    }
}

// Position 0 gives no shift. The gradient makes the column shift depend on the row and the row
// shift on the column, so position 3 at the grid centre shifts by (0.18, −0.12).
Position InstrumentModel::ndShift(int32_t ndPosition, double column, double row) const {
    requireNd(ndPosition);
    const double n = ndPosition;
    return {n * (p_.ndShiftColumn + p_.ndShiftGradient * (row - kGridCentre)),
            n * (p_.ndShiftRow + p_.ndShiftGradient * (column - kGridCentre))};
}

Position InstrumentModel::sensorPosition(int channel, int32_t ndPosition, double column,
                                         double row) const {
    // Composes the channel placement and the ND shift, both evaluated at the same grid position.
    const Position a = channelPlacement(channel, column, row);
    const Position s = ndShift(ndPosition, column, row);
    return {a.x + s.x, a.y + s.y};
}

// The forward map is sensor = centre + offset + n·shift + s·(u, v) + k·(v, u). The code subtracts
// the constant terms and inverts [[s, k], [k, s]], whose determinant is s² − k². For Y, s = 1 and
// the offsets are 0, as in the default branch of `channelPlacement`.
Position InstrumentModel::gridPosition(int channel, int32_t ndPosition, double sensorColumn,
                                       double sensorRow) const {
    requireChannel(channel);
    requireNd(ndPosition);
    // sensor = centre + offset + s * (u, v) + k * (v, u) with u, v the grid
    // position about the grid centre: solve the 2 x 2 system.
    double scale = 1.0, offColumn = 0.0, offRow = 0.0;
    if (channel == kChannelX) {
        scale = 1.0 + p_.scaleX;
        offColumn = p_.offsetXColumn;
        offRow = p_.offsetXRow;
    } else if (channel == kChannelZ) {
        scale = 1.0 + p_.scaleZ;
        offColumn = p_.offsetZColumn;
        offRow = p_.offsetZRow;
    }
    const double n = ndPosition;
    const double k = n * p_.ndShiftGradient;
    const double dx = sensorColumn - kSensorCentre - offColumn - n * p_.ndShiftColumn;
    const double dy = sensorRow - kSensorCentre - offRow - n * p_.ndShiftRow;
    // With the defaults, k is at most 6 · 2e-5 = 1.2e-4 and s is near 1, so det stays close to 1.
    const double det = scale * scale - k * k;
    return {kGridCentre + (scale * dx - k * dy) / det, kGridCentre + (scale * dy - k * dx) / det};
}

// ---- sensor ----

double InstrumentModel::hash01(uint64_t a, uint64_t b, uint64_t c) const {
    // Chains the seed with a, b and c through `splitmix64`; the same seed and arguments always
    // give the same value, which is how `flatMap` and `measurePlane` see identical pixel
    // sensitivities.
    return unitFromBits(splitmix64(splitmix64(splitmix64(p_.seed ^ a) ^ b) ^ c));
}

// 1 / (1 + d²/R²)²: a pixel 700 from the optical centre with R = 2200 gives t ≈ 1.101 and a value
// of about 0.825.
double InstrumentModel::vignetting(int32_t row, int32_t column) const {
    const double dr = row - p_.opticalCentreRow;
    const double dc = column - p_.opticalCentreColumn;
    const double t = 1.0 + (dr * dr + dc * dc) / (p_.vignettingRadius * p_.vignettingRadius);
    return 1.0 / (t * t);
}

double InstrumentModel::pixelSensitivity(int32_t row, int32_t column) const {
    // Uniform in [1 − `prnu`, 1 + `prnu`): the hash in [0, 1) is mapped to [−1, 1).
    return 1.0 + p_.prnu * (2.0 * hash01(kPrnuSalt, static_cast<uint64_t>(row),
                                         static_cast<uint64_t>(column)) -
                            1.0);
}

double InstrumentModel::gainMultiplier(int32_t gainLevel) const {
    if (gainLevel < 0 || gainLevel >= kGainLevels) throw std::out_of_range("gain level");
    return p_.gainMultiplier[gainLevel];
}

double InstrumentModel::inverseResponse(int32_t gainLevel, double counts) const {
    if (gainLevel < 0 || gainLevel >= kGainLevels) throw std::out_of_range("gain level");
    // Linear signal of a count value: with beta 0.02 and a full scale of 16383, 8000 counts give
    // 8000 · (1 + 0.02 · 8000 / 16383) ≈ 8078.1.
    return counts * (1.0 + p_.nonLinearity[gainLevel] * counts / kMaxCount);
}

double InstrumentModel::response(int32_t gainLevel, double linear) const {
    if (gainLevel < 0 || gainLevel >= kGainLevels) throw std::out_of_range("gain level");
    // The root of b/M q^2 + q - e = 0, written so that it stays exact near 0.
    const double b = p_.nonLinearity[gainLevel] / kMaxCount;
    // The root rewritten as 2e / (1 + sqrt(1 + 4be)), which avoids the cancellation of (−1 +
    // sqrt(...)) / 2b when be is small and returns q = e when beta is 0; 8078.1 maps back to about
    // 8000.
    return 2.0 * linear / (1.0 + std::sqrt(1.0 + 4.0 * b * linear));
}

double InstrumentModel::temperatureDrift(int channel, double temperature) const {
    requireChannel(channel);
    // Linear in the temperature about `kReferenceTemperature`: X at 405 gives 1 − 1.5e-4 · 100 =
    // 0.985.
    return 1.0 + p_.temperatureDrift[channel] * (temperature - kReferenceTemperature);
}

double InstrumentModel::darkOffsetAt(int32_t row, int32_t column) const {
    // Offset plus a column sinusoid plus a per-pixel hash term in [−spread, spread).
    return p_.darkOffset + p_.darkColumnPattern * std::sin(kDarkColumnFrequency * column) +
           p_.darkPixelSpread *
               (2.0 * hash01(kDarkSalt, static_cast<uint64_t>(row), static_cast<uint64_t>(column)) -
                1.0);
}

int32_t InstrumentModel::darkCounts(int32_t row, int32_t column, int32_t shutterUs,
                                    int32_t gainLevel, double temperature) const {
    // Only aged hot pixels add the extra rate. Optical-black rows read as kind 0 in `defectAt`, so
    // they get the plain dark current.
    const double rate =
        p_.darkCurrent + (defectAt(row, column) == kAgedHot ? p_.agedHotDarkCurrent : 0.0);
    // Rate scaled by exposure in seconds, gain and temperature: with the defaults, 31250 µs at
    // gain 0 and 305 give 30 · 0.03125 = 0.9375 counts above the offset.
    const double current = rate * (shutterUs / kMicroseconds) * gainMultiplier(gainLevel) *
                           std::exp2((temperature - kReferenceTemperature) / kDarkDoubling);
    const double d = std::round(darkOffsetAt(row, column) + current);
    return static_cast<int32_t>(std::clamp(d, 0.0, static_cast<double>(kMaxCount)));
}

int InstrumentModel::defectAt(int32_t row, int32_t column) const {
    // Any position outside the image, including the optical-black rows, reads as no defect.
    if (row < 0 || row >= kSensorSize || column < 0 || column >= kSensorSize) return 0;
    return defectKind_[static_cast<std::size_t>(row) * kSensorSize + column];
}

int InstrumentModel::opticalBlackDefectAt(int32_t obRow, int32_t column) const {
    if (obRow < 0 || obRow > 1 || column < 0 || column >= kSensorSize) return 0;
    return obDefectKind_[static_cast<std::size_t>(obRow) * kSensorSize + column];
}

// ---- forward direction ----

void InstrumentModel::measure(const Scene& scene, const ExposureSetting& exposure,
                              std::span<int32_t> planes) const {
    requireSize(planes.size(), kPlaneCount * kPlaneSize);
    // Planes lie back to back, plane p starting at p · `kPlaneSize`.
    for (int32_t p = 0; p < kPlaneCount; ++p)
        measurePlane(scene, exposure, p, planes.subspan(p * kPlaneSize, kPlaneSize));
}

void InstrumentModel::measurePlane(const Scene& scene, const ExposureSetting& exposure,
                                   int32_t plane, std::span<int32_t> out) const {
    if (plane < 0 || plane >= kPlaneCount) throw std::out_of_range("plane");
    requireSize(out.size(), kPlaneSize);
    requireNd(exposure.ndFilter);
    if (exposure.averagingCount < 1) throw std::out_of_range("averaging count");
    // Planes 0 and 1 use the Y setting; planes 0, 2 and 3 are lit as Y, X and Z. Dark planes 1 and
    // 4 fall to `kChannelZ`, but their scale is 0 and the lit branch is skipped.
    const bool ySetting = plane <= 1;
    const bool lit = plane == 0 || plane == 2 || plane == 3;
    const int channel = plane == 0 ? kChannelY : plane == 2 ? kChannelX : kChannelZ;
    const int32_t shutter = ySetting ? exposure.shutterY : exposure.shutterXZ;
    const int32_t gain = ySetting ? exposure.gainY : exposure.gainXZ;
    const int32_t n = exposure.ndFilter;
    const double gainMult = gainMultiplier(gain);
    const double temperature = exposure.temperature;
    // Everything but the scene, the pixel and the position: counts per unit
    // of filtered scene for this exposure.
    const double exposureScale = lit ? p_.countsPerUnit * ndTransmittance(n, channel) *
                                           temperatureDrift(channel, temperature) * gainMult *
                                           (static_cast<double>(shutter) / kReferenceExposureUs)
                                     : 0.0;
    const int32_t exposures = exposure.averagingCount;
    // The stream depends only on `noiseSeed` and the plane, so measuring one plane alone draws the
    // same noise as measuring it within `measure`.
    NormalSource noise(splitmix64(exposure.noiseSeed ^ kNoiseSalt) ^ static_cast<uint64_t>(plane));

    for (int32_t i = 0; i < kPlaneRows; ++i) {
        // Rows from `kSensorSize` on are the optical-black rows; they get dark counts, bias and
        // their own defects, but no scene.
        const bool opticalBlack = i >= kSensorSize;
        for (int32_t j = 0; j < kSensorSize; ++j) {
            const int32_t dark = darkCounts(i, j, shutter, gain, temperature);
            double signal = 0.0;  // counts above dark, before rounding
            if (lit) {
                // The rounded per-column bias reaches every lit pixel, including dead and
                // optical-black ones.
                signal = std::round(exposure.bias + exposure.biasSlope * j);
                int defect = 0;
                if (opticalBlack) {
                    defect = opticalBlackDefectAt(i - kSensorSize, j);
                } else {
                    defect = defectAt(i, j);
                    // Dead pixels skip the scene and keep only the bias. Aged dead pixels are
                    // computed here but replaced by full scale below.
                    if (defect != kDead) {
                        // Arguments are column j, then row i, matching the (x, y) order of
                        // Position.
                        const Position g = gridPosition(channel, n, j, i);
                        const Tristimulus t = scene(g.x, g.y);
                        const Matrix f = filterResponse(g.x, g.y);
                        const double s =
                            f[channel][0] * t.x + f[channel][1] * t.y + f[channel][2] * t.z;
                        const double linear = exposureScale * s * vignetting(i, j) *
                                              pixelSensitivity(i, j) *
                                              focusFactor(exposure.lensPosition, g.x, g.y);
                        // Negative linear signals are clamped to 0 before the response, and the
                        // response is rounded once per exposure.
                        signal += std::round(response(gain, std::max(linear, 0.0)));
                    }
                }
                if (defect == kHot || defect == kAgedHot) signal += p_.hotSignal;
            }
            int64_t sum = 0;
            // An aged dead pixel reads full scale in every exposure, lit or dark, whether or not
            // noise is on.
            if (!opticalBlack && defectAt(i, j) == kAgedDead) {
                sum = static_cast<int64_t>(kMaxCount) * exposures;
            } else if (!exposure.noise) {
                // Without noise each exposure is clipped to [0, `kMaxCount`], then multiplied by
                // the exposure count.
                const double one = std::clamp(dark + signal, 0.0, static_cast<double>(kMaxCount));
                sum = static_cast<int64_t>(one) * exposures;
            } else {
                // Read-noise variance plus shot variance proportional to the positive signal only;
                // the dark counts add no shot noise.
                const double variance =
                    p_.readNoise * p_.readNoise + p_.shotNoisePerCount * std::max(signal, 0.0);
                const double sigma = std::sqrt(variance);
                if (exposures > kSummedNoiseFrom) {
                    // Many exposures: their sum drawn at once, with the
                    // variance of the sum.
                    const double mean = std::clamp(dark + signal, 0.0, double{kMaxCount});
                    // One draw for the whole sum: 64 exposures with sigma 10 give a noise sigma of
                    // 8 · 10 = 80. The mean is clipped per exposure, and the total is clipped to
                    // the exposure count times full scale.
                    const double total =
                        std::round(exposures * mean + std::sqrt(exposures) * sigma * noise.next());
                    sum = static_cast<int64_t>(
                        std::clamp(total, 0.0, static_cast<double>(kMaxCount) * exposures));
                }
                // Runs only when the summed branch did not, drawing, rounding and clipping each
                // exposure on its own.
                for (int32_t e = 0; e < exposures && exposures <= kSummedNoiseFrom; ++e) {
                    const double one = std::clamp(std::round(dark + signal + sigma * noise.next()),
                                                  0.0, static_cast<double>(kMaxCount));
                    sum += static_cast<int64_t>(one);
                }
            }
            // The sum fits in int32 only while exposures · `kMaxCount` stays below 2^31.
            out[static_cast<std::size_t>(i) * kSensorSize + j] = static_cast<int32_t>(sum);
        }
    }
}

// ---- calibration contents ----

void InstrumentModel::temperatureTable(std::span<float> out) const {
    // Blocks X, Y, Z; entry t holds 1 / drift at temperature t, so X at t = 305 is 1.
    requireSize(out.size(), 3 * static_cast<std::size_t>(kTemperatureEntries));
    for (int b = 0; b < 3; ++b)
        for (int32_t t = 0; t < kTemperatureEntries; ++t)
            out[static_cast<std::size_t>(b) * kTemperatureEntries + t] =
                static_cast<float>(1.0 / temperatureDrift(b, t));
}

// Entry k is the linear signal of k counts; `inverseResponse` checks the gain level.
void InstrumentModel::linearityTable(int32_t gainLevel, std::span<float> out) const {
    requireSize(out.size(), kLinearityEntries);
    for (int32_t k = 0; k < kLinearityEntries; ++k)
        out[k] = static_cast<float>(inverseResponse(gainLevel, k));
}

// Placement without the ND shift (that lives in `ndShiftMap`), moved into sensor-frame coordinates
// by the frame offsets.
void InstrumentModel::samplingMap(int channel, bool horizontal, std::span<float> out) const {
    if (channel != kChannelX && channel != kChannelZ)
        throw std::out_of_range("only X and Z have sampling maps");
    requireSize(out.size(), kGridPoints);
    for (int32_t r = 0; r < kGridSize; ++r)
        for (int32_t c = 0; c < kGridSize; ++c) {
            const Position s = channelPlacement(channel, c, r);
            out[static_cast<std::size_t>(r) * kGridSize + c] =
                horizontal ? static_cast<float>(s.x + kFrameColumnOffset)
                           : static_cast<float>(s.y + kFrameRowOffset);
        }
}

// Relative shifts, so no frame offset is added; position 0 gives all zeros.
void InstrumentModel::ndShiftMap(int32_t ndPosition, bool horizontal, std::span<float> out) const {
    requireSize(out.size(), kGridPoints);
    for (int32_t r = 0; r < kGridSize; ++r)
        for (int32_t c = 0; c < kGridSize; ++c) {
            const Position s = ndShift(ndPosition, c, r);
            out[static_cast<std::size_t>(r) * kGridSize + c] =
                static_cast<float>(horizontal ? s.x : s.y);
        }
}

void InstrumentModel::luminanceMap(int32_t lensPosition, int32_t ndPosition,
                                   std::span<float> out) const {
    requireNd(ndPosition);
    requireSize(out.size(), kGridPoints);
    // Uses the nominal transmittance only; the channel tilt is cancelled in the matrix maps
    // through their column scale.
    const double scale = p_.countsPerUnit * p_.ndNominal[ndPosition];
    for (int32_t r = 0; r < kGridSize; ++r)
        for (int32_t c = 0; c < kGridSize; ++c)
            out[static_cast<std::size_t>(r) * kGridSize + c] =
                static_cast<float>(1.0 / (scale * focusFactor(lensPosition, c, r)));
}

// Column k is scaled by nominal / nd(n, k) = 1 / (1 + tilt_k · n), cancelling the channel's tilt,
// which the luminance map leaves in. The inverse is taken once per grid point for all nine
// elements, stored element-major.
void InstrumentModel::matrixElementMaps(int32_t ndPosition, std::span<float> out) const {
    requireNd(ndPosition);
    requireSize(out.size(), 9 * kGridPoints);
    std::array<double, 3> columnScale{};
    for (int k = 0; k < 3; ++k)
        columnScale[k] = p_.ndNominal[ndPosition] / ndTransmittance(ndPosition, k);
    for (int32_t r = 0; r < kGridSize; ++r)
        for (int32_t c = 0; c < kGridSize; ++c) {
            const Matrix inv = inverse(filterResponse(c, r));
            const std::size_t u = static_cast<std::size_t>(r) * kGridSize + c;
            for (int e = 0; e < 9; ++e)
                out[e * kGridPoints + u] =
                    static_cast<float>(inv[e / 3][e % 3] * columnScale[e % 3]);
        }
}

void InstrumentModel::matrixElementMap(int32_t ndPosition, int32_t element,
                                       std::span<float> out) const {
    if (element < 0 || element > 8) throw std::out_of_range("matrix element");
    requireNd(ndPosition);
    requireSize(out.size(), kGridPoints);
    // Gives the same values as plane `element` of `matrixElementMaps`, but inverts the matrix per
    // point for one element.
    const double columnScale = p_.ndNominal[ndPosition] / ndTransmittance(ndPosition, element % 3);
    for (int32_t r = 0; r < kGridSize; ++r)
        for (int32_t c = 0; c < kGridSize; ++c) {
            const Matrix inv = inverse(filterResponse(c, r));
            out[static_cast<std::size_t>(r) * kGridSize + c] =
                static_cast<float>(inv[element / 3][element % 3] * columnScale);
        }
}

// Reports only factory kinds 1 and 2; aged pixels, including factory defects overwritten by aged
// ones, read 0.
void InstrumentModel::defectMap(std::span<int32_t> out) const {
    requireSize(out.size(), kSensorPixels);
    for (std::size_t i = 0; i < kSensorPixels; ++i)
        out[i] = defectKind_[i] == kDead || defectKind_[i] == kHot ? 1 : 0;
}

// Covers image pixels only; the product undoes vignetting and pixel sensitivity.
void InstrumentModel::flatMap(std::span<float> out) const {
    requireSize(out.size(), kSensorPixels);
    for (int32_t i = 0; i < kSensorSize; ++i)
        for (int32_t j = 0; j < kSensorSize; ++j)
            out[static_cast<std::size_t>(i) * kSensorSize + j] =
                static_cast<float>(1.0 / (vignetting(i, j) * pixelSensitivity(i, j)));
}

void InstrumentModel::opticalBlackDefectMap(std::span<int32_t> out) const {
    requireSize(out.size(), obDefectKind_.size());
    // Both optical-black rows, row-major; any defect kind gives 1.
    for (std::size_t i = 0; i < obDefectKind_.size(); ++i) out[i] = obDefectKind_[i] != 0 ? 1 : 0;
}

std::string InstrumentModel::gainFileText() const {
    std::string text;
    for (int32_t l = 0; l < kGainLevels; ++l) {
        char line[64];
        // The factor is the reciprocal of the multiplier, at 9 significant digits: the mid level
        // gives "mid,0.490196078".
        std::snprintf(line, sizeof line, "%s,%.9g\n", kGainLabels[l], 1.0 / p_.gainMultiplier[l]);
        text += line;
    }
    return text;
}

}  // namespace vx::sim
