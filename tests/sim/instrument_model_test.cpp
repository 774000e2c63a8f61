// The instrument model on its own: inverses that must be exact, the count
// planes of simple scenes, defects and noise.
#include "instrument_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace vx::sim {
namespace {

// Row-major index into a whole sensor plane of kSensorSize columns, e.g. at(2, 5) is 2 *
// kSensorSize + 5; both parts are widened to size_t before the multiply, so rows beyond the image,
// such as 1000 and 1001, still index correctly.
std::size_t at(int32_t row, int32_t column) {
    return static_cast<std::size_t>(row) * kSensorSize + static_cast<std::size_t>(column);
}

// Sends linear signals at gains 0 to 2 through response and back through inverseResponse; the
// tolerance grows with the value, e.g. 1e-9 * 30001 (about 3e-5) at 30000, so large signals are
// judged relatively.
TEST(InstrumentModel, ResponseAndLinearityTableAreExactInverses) {
    const InstrumentModel model;
    struct Case {
        int32_t gain;
        double linear;
    };
    for (const Case c : {Case{0, 0.0}, Case{0, 1.0}, Case{0, 4321.5}, Case{1, 8000.0},
                         Case{2, 16000.0}, Case{2, 30000.0}}) {
        const double q = model.response(c.gain, c.linear);
        EXPECT_NEAR(model.inverseResponse(c.gain, q), c.linear, 1e-9 * (1.0 + c.linear))
            << "gain " << c.gain << " linear " << c.linear;
        EXPECT_LE(q, c.linear) << "the sensor compresses, it never expands";
    }
    // The linearity file of a gain holds the linear signal of each count.
    std::vector<float> table(kLinearityEntries);
    // Entry k of the table for gain 1 must equal inverseResponse(1, k), and response must map that
    // entry back to k.
    model.linearityTable(1, table);
    for (const int32_t k : {0, 1, 2000, 8000, 16383}) {
        EXPECT_FLOAT_EQ(table[k], static_cast<float>(model.inverseResponse(1, k)));
        EXPECT_NEAR(model.response(1, table[k]), k, 1e-6 * (1 + k));
    }
    // Mildly non-linear: a few per cent at full scale, increasing.
    EXPECT_GT(table[16383], 16383.0f);
    // The full-scale entry must lie between 16383 and 5 % above it.
    EXPECT_LT(table[16383], 16383.0f * 1.05f);
    // ASSERT stops at the first entry that does not increase, so a broken table reports one index
    // instead of thousands.
    for (int32_t k = 1; k < kLinearityEntries; ++k) ASSERT_GT(table[k], table[k - 1]) << k;
}

// For each channel and ND positions 0, 1 and 6, grid points from the corner (0, 0) to the centre
// (489.5, 489.5) must survive sensorPosition followed by gridPosition to within 1e-9.
TEST(InstrumentModel, GridAndSensorPositionsInvertEachOther) {
    const InstrumentModel model;
    for (int channel : {kChannelX, kChannelY, kChannelZ})
        for (int32_t nd : {0, 1, 6})
            for (const Position g : {Position{0.0, 0.0}, Position{489.5, 489.5},
                                     Position{979.0, 12.25}, Position{3.5, 901.0}}) {
                const Position s = model.sensorPosition(channel, nd, g.x, g.y);
                const Position back = model.gridPosition(channel, nd, s.x, s.y);
                EXPECT_NEAR(back.x, g.x, 1e-9) << channel << " nd " << nd;
                EXPECT_NEAR(back.y, g.y, 1e-9) << channel << " nd " << nd;
                // Every grid point lands well inside the sensor image.
                EXPECT_GT(s.x, 5.0);
                EXPECT_LT(s.x, 994.0);
                EXPECT_GT(s.y, 5.0);
                EXPECT_LT(s.y, 994.0);
            }
    // Y without an ND filter is grid + 10; X and Z are displaced differently.
    const Position y = model.sensorPosition(kChannelY, 0, 100.0, 200.0);
    // With no ND filter, the Y mapping is an exact shift of +10 on both axes: (100, 200) becomes
    // (110, 210).
    EXPECT_DOUBLE_EQ(y.x, 110.0);
    EXPECT_DOUBLE_EQ(y.y, 210.0);
    const Position x = model.sensorPosition(kChannelX, 0, 489.5, 489.5);
    const Position z = model.sensorPosition(kChannelZ, 0, 489.5, 489.5);
    // At the grid centre, X and Z must differ by more than 0.1 on both axes, while X's column and
    // Z's row each stay within 1 of 499.5.
    EXPECT_GT(std::abs(x.x - z.x), 0.1);
    EXPECT_GT(std::abs(x.y - z.y), 0.1);
    EXPECT_LT(std::abs(x.x - 499.5), 1.0);
    EXPECT_LT(std::abs(z.y - 499.5), 1.0);
}

// The matrix and luminance maps undo what filters, ND filter and focus do to
// a colour: lum * M * (nd_k * F) = identity at every grid point.
TEST(InstrumentModel, MatrixMapsUndoFilterAndNdResponse) {
    const InstrumentModel model;
    std::vector<float> matrices(9 * kGridPoints);
    std::vector<float> luminance(kGridPoints);
    for (const int32_t nd : {0, 3, 6}) {
        model.matrixElementMaps(nd, matrices);
        model.luminanceMap(2, nd, luminance);
        for (const auto& [column, row] :
             {std::pair{0, 0}, std::pair{490, 490}, std::pair{979, 979}, std::pair{12, 900}}) {
            // u is the row-major grid index; the matrix maps are nine planes of kGridPoints each,
            // and plane 3 * i + k holds element (i, k).
            const std::size_t u = static_cast<std::size_t>(row) * kGridSize + column;
            const auto f = model.filterResponse(column, row);
            // The same first argument, 2, goes to focusFactor here and to luminanceMap above, so
            // both describe the same case.
            const double light =
                model.parameters().countsPerUnit * model.focusFactor(2, column, row);
            for (int i = 0; i < 3; ++i)
                for (int m = 0; m < 3; ++m) {
                    double sum = 0.0;
                    for (int k = 0; k < 3; ++k)
                        sum += luminance[u] * matrices[(3 * i + k) * kGridPoints + u] *
                               model.ndTransmittance(nd, k) * light * f[k][m];
                    EXPECT_NEAR(sum, i == m ? 1.0 : 0.0, 2e-6)
                        << "nd " << nd << " (" << i << m << ")";
                }
        }
    }
}

// X equals the column and Z the row at every grid point, with Y fixed at 5, so reading between
// points should return the coordinates themselves: (10.25, 20.5) gives X 10.25 and Z 20.5. Points
// outside the grid hold the edge value: (-3, 1200) gives 0 and 979.
TEST(InstrumentModel, GridSceneReadsBetweenPointsAndHoldsBeyondTheEdge) {
    std::vector<float> x(kGridPoints), y(kGridPoints, 5.0f), z(kGridPoints);
    for (int32_t r = 0; r < kGridSize; ++r)
        for (int32_t c = 0; c < kGridSize; ++c) {
            x[static_cast<std::size_t>(r) * kGridSize + c] = static_cast<float>(c);
            z[static_cast<std::size_t>(r) * kGridSize + c] = static_cast<float>(r);
        }
    const Scene scene = gridScene(x, y, z);
    struct Case {
        double column, row, x, z;
    };
    for (const Case c : {Case{0.0, 0.0, 0.0, 0.0}, Case{10.25, 20.5, 10.25, 20.5},
                         Case{979.0, 979.0, 979.0, 979.0}, Case{-3.0, 1200.0, 0.0, 979.0},
                         Case{978.5, 0.75, 978.5, 0.75}}) {
        const Tristimulus t = scene(c.column, c.row);
        EXPECT_NEAR(t.x, c.x, 1e-4) << c.column << ", " << c.row;
        EXPECT_DOUBLE_EQ(t.y, 5.0);
        EXPECT_NEAR(t.z, c.z, 1e-4) << c.column << ", " << c.row;
    }
    // A 10-value X span is too short for the grid, so gridScene must throw length_error.
    EXPECT_THROW(gridScene(std::span<const float>(x).first(10), y, z), std::length_error);
}

// The sensor map must flag exactly 12 pixels, including a cluster, edge pixels and a corner; the
// optical-black map spans two rows of kSensorSize, so index kSensorSize + 334 lies in its second
// row.
TEST(InstrumentModel, DefectMapsHoldClusterEdgeAndCorner) {
    const InstrumentModel model;
    std::vector<int32_t> map(kSensorPixels);
    model.defectMap(map);
    EXPECT_EQ(std::count(map.begin(), map.end(), 1), 12);
    EXPECT_EQ(map[at(400, 601)], 1);  // inside the cluster
    EXPECT_EQ(map[at(401, 602)], 1);
    EXPECT_EQ(map[at(0, 517)], 1);    // edge
    EXPECT_EQ(map[at(640, 999)], 1);  // edge
    EXPECT_EQ(map[at(999, 0)], 1);    // corner
    std::vector<int32_t> black(2 * kSensorSize);
    model.opticalBlackDefectMap(black);
    EXPECT_EQ(std::count(black.begin(), black.end(), 1), 3);
    EXPECT_EQ(black[333], 1);
    EXPECT_EQ(black[kSensorSize + 334], 1);
    // A defect outside the image is refused.
    ModelParameters bad;
    bad.defects.push_back({1000, 0, false});
    EXPECT_THROW(InstrumentModel{bad}, std::out_of_range);
}

// Each plane sums four exposures, so a per-exposure bias of 3 shows as 4 * 3 = 12 between a lit
// plane and its dark plane, pairing planes 0 with 1 and 2 with 4.
TEST(InstrumentModel, CountPlanesOfUniformDarkAndSaturatedScenes) {
    const InstrumentModel model;
    ExposureSetting e;
    e.averagingCount = 4;
    e.bias = 3.0;
    std::vector<int32_t> planes(kPlaneCount * kPlaneSize);
    model.measure(uniformScene({0.0, 0.0, 0.0}), e, planes);
    // View of plane p within the single buffer that measure fills with kPlaneCount planes of
    // kPlaneSize.
    const auto plane = [&](int p) {
        return std::span<const int32_t>(planes).subspan(p * kPlaneSize, kPlaneSize);
    };
    // A black scene: lit planes differ from their dark planes by the bias only.
    for (const std::size_t i : {at(10, 10), at(500, 500), at(1000, 7), at(1001, 999)}) {
        EXPECT_EQ(plane(0)[i] - plane(1)[i], 4 * 3) << i;
        EXPECT_EQ(plane(2)[i] - plane(4)[i], 4 * 3) << i;
        // Four identical noiseless exposures sum to a multiple of 4.
        EXPECT_EQ(plane(1)[i] % 4, 0) << "four equal exposures";
        EXPECT_GT(plane(1)[i], 4 * 150);
    }
    // Leaky optical-black pixels show in the lit planes only.
    EXPECT_GT(plane(0)[at(1000, 333)] - plane(1)[at(1000, 333)], 4 * 1000);

    // A scene of 1e6 clips every exposure at kMaxCount, so each lit plane reads exactly 4 *
    // kMaxCount.
    model.measure(uniformScene({1e6, 1e6, 1e6}), e, planes);
    for (int p : {0, 2, 3}) {
        EXPECT_EQ(plane(p)[at(500, 500)], 4 * kMaxCount) << p;
        EXPECT_EQ(plane(p)[at(0, 0)], 4 * kMaxCount) << p;
        EXPECT_LT(plane(p)[at(1000, 500)], 4 * 400) << "optical-black rows see no light";
    }
    // A dead pixel sees no light even then.
    EXPECT_EQ(plane(0)[at(777, 222)] - plane(1)[at(777, 222)], 4 * 3);
}

// linear() subtracts dark plane 1 from lit plane 0 at the centre pixel and undoes the response for
// gainY. Each changed setting must therefore scale linear light by its own factor within 0.2 %:
// twice the shutter gives twice the light, and gain, ND and temperature give their model factors.
TEST(InstrumentModel, LightScalesWithShutterGainAndNd) {
    const InstrumentModel model;
    const Scene scene = uniformScene({50.0, 50.0, 50.0});
    std::vector<int32_t> a(kPlaneSize), dark(kPlaneSize);
    ExposureSetting base;
    const std::size_t i = at(500, 500);
    const auto linear = [&](const ExposureSetting& e) {
        model.measurePlane(scene, e, 0, a);
        model.measurePlane(scene, e, 1, dark);
        return model.inverseResponse(e.gainY, a[i] - dark[i]);
    };
    const double reference = linear(base);
    ExposureSetting twice = base;
    twice.shutterY *= 2;
    EXPECT_NEAR(linear(twice) / reference, 2.0, 2e-3);
    ExposureSetting gained = base;
    gained.gainY = 1;
    EXPECT_NEAR(linear(gained) / reference, model.gainMultiplier(1), 2e-3);
    ExposureSetting nd = base;
    nd.ndFilter = 1;
    EXPECT_NEAR(linear(nd) / reference, model.ndTransmittance(1, kChannelY), 2e-3);
    ExposureSetting warm = base;
    warm.temperature = 355.0f;
    EXPECT_NEAR(linear(warm) / reference, model.temperatureDrift(kChannelY, 355.0), 2e-3);
}

// Two default models must give identical planes, while seed 7 must change the fixed pixel
// patterns; with noise on, noiseSeed alone decides the noise.
TEST(InstrumentModel, DeterministicAndSeededNoise) {
    ModelParameters other;
    other.seed = 7;
    const InstrumentModel model, model2, reseeded(other);
    const Scene scene = uniformScene({80.0, 90.0, 100.0});
    ExposureSetting e;
    std::vector<int32_t> p1(kPlaneSize), p2(kPlaneSize), p3(kPlaneSize);
    model.measurePlane(scene, e, 2, p1);
    model2.measurePlane(scene, e, 2, p2);
    EXPECT_EQ(p1, p2);
    reseeded.measurePlane(scene, e, 2, p3);
    EXPECT_NE(p1, p3) << "the seed varies the pixel patterns";

    ExposureSetting noisy = e;
    noisy.noise = true;
    noisy.noiseSeed = 11;
    model.measurePlane(scene, noisy, 2, p2);
    model.measurePlane(scene, noisy, 2, p3);
    EXPECT_EQ(p2, p3) << "the same noise seed gives the same noise";
    noisy.noiseSeed = 12;
    model.measurePlane(scene, noisy, 2, p3);
    EXPECT_NE(p2, p3);
    // The noise is centred on the noiseless counts with the expected spread.
    double sum = 0.0, sum2 = 0.0;
    // Compares 200 full rows starting at row 400, noisy with seed 11 (p2) against noiseless (p1);
    // p2 was overwritten with the noisy plane above.
    const int32_t n = 200 * kSensorSize;
    for (int32_t k = 0; k < n; ++k) {
        const double d = static_cast<double>(p2[400 * kSensorSize + k]) - p1[400 * kSensorSize + k];
        sum += d;
        sum2 += d * d;
    }
    const double mean = sum / n;
    // Population spread from the mean of squares less the squared mean.
    const double sigma = std::sqrt(sum2 / n - mean * mean);
    EXPECT_LT(std::abs(mean), 0.2);
    // The expected spread combines readNoise with shot noise whose variance grows linearly with
    // the signal, taken as the noiseless centre count less a fixed 200; a 10 % tolerance is
    // allowed.
    const double signal = p1[at(500, 500)] - 200.0;
    const double expected = std::sqrt(model.parameters().readNoise * model.parameters().readNoise +
                                      model.parameters().shotNoisePerCount * signal);
    EXPECT_NEAR(sigma, expected, 0.1 * expected);
}

}  // namespace
}  // namespace vx::sim
