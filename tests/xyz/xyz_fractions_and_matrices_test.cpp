// The computation between table entries, below the dark level of the
// optical black, and with matrices whose every element counts.
#include <cstring>

#include "xyz_fixture.h"

namespace vx::xyztest {
namespace {

class Fractions : public StoreFixture {};

// Optical-black positions whose signal lies below their dark count give 0,
// not a negative offset that would raise the image.
TEST_F(Fractions, OpticalBlackBelowItsDarkCountsAsZero) {
    struct Column {
        int32_t col;
        int32_t signal0, dark0;  // optical-black row 0 (sensor row 1000)
        int32_t signal1, dark1;  // optical-black row 1 (sensor row 1001)
        float expected;          // image value of a pixel 500 over its dark
    };
    const Column columns[] = {
        {7, 50, 80, 90, 70, 500.0f - 10.0f},   // (0 + 20) / 2
        {8, 10, 300, 20, 400, 500.0f},         // both below: offset 0
        {9, 100, 60, 30, 90, 500.0f - 20.0f},  // (40 + 0) / 2
        {10, 70, 30, 90, 40, 500.0f - 45.0f},  // (40 + 50) / 2, nothing clamped
    };
    for (const int32_t p : {kPlaneY, kPlaneDarkY})
        std::memset(plane(p), 0, kPlaneValues * sizeof(int32_t));
    for (const Column& c : columns) {
        plane(kPlaneY)[kSensorPixels + c.col] = c.signal0;
        plane(kPlaneDarkY)[kSensorPixels + c.col] = c.dark0;
        plane(kPlaneY)[kSensorPixels + kSensorSize + c.col] = c.signal1;
        plane(kPlaneDarkY)[kSensorPixels + kSensorSize + c.col] = c.dark1;
        plane(kPlaneY)[sensorIndex(3, c.col)] = 600;
        plane(kPlaneDarkY)[sensorIndex(3, c.col)] = 100;
    }
    store.averagingCount = 1;
    ASSERT_EQ(store.makeCountImages(raw.get(), data, 0.0f, kCalcModeMean, 0, 0), 0);
    for (const Column& c : columns)
        EXPECT_FLOAT_EQ(data->Y[sensorIndex(3, c.col)], c.expected) << "column " << c.col;
}

// A curved table (entry k holds k * k for Y, 2 k * k for X and Z) read at
// quarter and eighth steps between entries.
TEST_F(Fractions, LinearityBetweenEntriesAtEveryFraction) {
    for (std::size_t k = 0; k < CTableStore::kLinearityEntries; ++k) {
        const auto kk = static_cast<float>(k * k);
        store.linearityTables[k] = kk;
        store.linearityTables[CTableStore::kLinearityEntries + k] = 2.0f * kk;
    }
    writeFlatMap(1.0f);
    store.averagingCount = 2;  // the table is read at value / 2
    data->sizeX = data->sizeY = kSensorSize;
    struct Case {
        float value;
        float y;  // between entries 10 (100) and 11 (121)
    };
    const Case cases[] = {
        {20.5f, 105.25f}, {21.5f, 115.75f}, {20.25f, 102.625f}, {21.0f, 110.5f}, {20.0f, 100.0f}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        data->Y[i] = cases[i].value;
        data->Z[i] = cases[i].value;
    }
    ASSERT_EQ(store.applyLinearity(data), 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_FLOAT_EQ(data->Y[i], cases[i].y) << cases[i].value;
        EXPECT_FLOAT_EQ(data->Z[i], 2.0f * cases[i].y) << cases[i].value;
    }
}

// Per-pixel and user matrices with nine different elements: each element
// must meet its own channel, so a transposed or swapped element shows.
TEST_F(Fractions, AsymmetricPixelAndUserMatrices) {
    fillSensorRamp();
    const double pixel[9] = {0.9, 0.2, 0.05, 0.1, 0.8, 0.3, 0.02, 0.15, 0.7};
    const float user[3][3] = {{1.1f, 0.05f, 0.02f}, {0.03f, 0.95f, 0.4f}, {0.01f, 0.25f, 1.2f}};
    float m[9];
    for (int k = 0; k < 9; ++k) m[k] = static_cast<float>(pixel[k]);
    for (int32_t col = 0; col < 2; ++col) setPixelMatrix(store, gridIndex(0, col), m);
    std::memcpy(store.userMatrix, user, sizeof user);
    store.resolutionIndex = 1;
    ASSERT_EQ(store.composeXYZ(data, {0, 0, 1, 0}, 1, 0, 0), 0);
    ASSERT_EQ(data->sizeX, 2);
    for (int32_t col = 0; col < 2; ++col) {
        const double g = gridX(0, col);
        const double v[3] = {g, 2 * g, 3 * g};  // X, Y, Z of the ramp
        double w[3];
        for (int r = 0; r < 3; ++r)
            w[r] = static_cast<float>(pixel[3 * r] * v[0] + pixel[3 * r + 1] * v[1] +
                                      pixel[3 * r + 2] * v[2]);
        double out[3];
        for (int r = 0; r < 3; ++r)
            out[r] = user[r][0] * w[0] + user[r][1] * w[1] + user[r][2] * w[2];
        EXPECT_NEAR(data->X[col], out[0], 1e-5 * out[0]) << col;
        EXPECT_NEAR(data->Y[col], out[1], 1e-5 * out[1]) << col;
        EXPECT_NEAR(data->Z[col], out[2], 1e-5 * out[2]) << col;
    }
}

}  // namespace
}  // namespace vx::xyztest
