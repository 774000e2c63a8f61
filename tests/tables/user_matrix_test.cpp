/*
 * Tests how set_UserCalibData turns luminance, x, y pairs of measured and target colours into
 * CTableStore::userMatrix, a 3x3 matrix on XYZ, and also tests invert3x3. Mode 1 uses one colour
 * pair, mode 2 three pairs, and mode 3 three pairs plus the single pair. Modes 0, 4 and -1 give
 * the identity and return 0. Refused data return -70000. Where the tests scramble the matrix
 * first, the refusal must have left the identity in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "body/table_store.h"
#include "tables/matrix_inverse.h"
#include "tables/table_test_support.h"

namespace vx {
namespace {

class UserMatrix : public test::TableFolderTest {
protected:
    // Fills one colour in the order luminance, x, y.
    static void set(double (&dst)[3], double lum, double x, double y) {
        dst[0] = lum;
        dst[1] = x;
        dst[2] = y;
    }

    // Three distinct colours, measured as themselves.
    static UserCalibSettingStruct threeColours() {
        UserCalibSettingStruct d{};
        // Because every target equals its measurement, the three-colour correction should come out
        // as the identity.
        d.calibMode = 2;
        set(d.measured1, 50.0, 0.64, 0.33);
        set(d.measured2, 80.0, 0.30, 0.60);
        set(d.measured3, 20.0, 0.15, 0.06);
        set(d.target1, 50.0, 0.64, 0.33);
        set(d.target2, 80.0, 0.30, 0.60);
        set(d.target3, 20.0, 0.15, 0.06);
        return d;
    }

    // The default tolerance of 0 demands exact ones and zeros, as after a reset. Computed matrices
    // are checked with a small tolerance instead.
    static void expectIdentity(const CTableStore& store, float tolerance = 0.0f) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(store.userMatrix[r][c], r == c ? 1.0f : 0.0f, tolerance)
                    << r << "," << c;
            }
        }
    }

    // Puts a non-identity matrix in place, to see that a later call resets it.
    static void scramble(CTableStore& store) {
        // Any value other than the identity would do; 7 in every cell makes a leftover matrix
        // obvious.
        for (auto& row : store.userMatrix) {
            for (float& v : row) v = 7.0f;
        }
    }
};

// Modes without a correction are not errors: each returns 0 and resets a scrambled matrix.
TEST_F(UserMatrix, ModesWithoutCorrectionGiveTheIdentity) {
    CTableStore store;
    for (int32_t mode : {0, 4, -1}) {
        UserCalibSettingStruct d{};
        d.calibMode = mode;
        scramble(store);
        EXPECT_EQ(store.set_UserCalibData(&d), 0) << mode;
        expectIdentity(store);
    }
}

TEST_F(UserMatrix, OneColourIdentityAndRatios) {
    CTableStore store;
    UserCalibSettingStruct d{};
    d.calibMode = 1;
    set(d.singleMeasured, 100.0, 0.3127, 0.3290);
    set(d.singleTarget, 100.0, 0.3127, 0.3290);
    ASSERT_EQ(store.set_UserCalibData(&d), 0);
    expectIdentity(store, 1e-6f);

    set(d.singleTarget, 150.0, 0.3127, 0.3290);  // brighter only: every ratio 1.5
    ASSERT_EQ(store.set_UserCalibData(&d), 0);
    EXPECT_NEAR(store.userMatrix[0][0], 1.5f, 1e-5f);
    EXPECT_NEAR(store.userMatrix[1][1], 1.5f, 1e-5f);
    EXPECT_NEAR(store.userMatrix[2][2], 1.5f, 1e-5f);
    EXPECT_NEAR(store.userMatrix[0][2], 0.0f, 1e-6f);

    set(d.singleTarget, 100.0, 0.30, 0.34);  // a colour shift: X and Z ratios differ
    ASSERT_EQ(store.set_UserCalibData(&d), 0);
    const float r0 = store.userMatrix[0][0];
    const float r2 = store.userMatrix[2][2];
    EXPECT_NE(r0, r2);
    // Row 0 gets 0.1672 times the difference of the Z and X ratios in column 2. With equal ratios
    // that term would vanish, which is why a colour shift is needed to see it.
    EXPECT_NEAR(store.userMatrix[0][2], 0.1672f * (r2 - r0), 1e-6f);
    EXPECT_EQ(store.userMatrix[1][0], 0.0f);
    EXPECT_EQ(store.userMatrix[2][0], 0.0f);
}

// Covers each way one-colour data become unusable: a luminance ratio of 200 or 1/200, a zero y, x
// + y = 1 (no Z), negative luminance, NaN, infinity and values that overflow. One store is reused,
// so each case first scrambles the matrix to show that this call reset it.
TEST_F(UserMatrix, UnusableOneColourDataAreRefusedAndResetTheMatrix) {
    struct Case {
        const char* name;
        double measured[3];
        double target[3];
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"luminance ratio 200", {1.0, 0.31, 0.33}, {200.0, 0.31, 0.33}},
        {"luminance ratio 1/200", {200.0, 0.31, 0.33}, {1.0, 0.31, 0.33}},
        {"measured y = 0", {1.0, 0.31, 0.0}, {1.0, 0.31, 0.33}},
        {"target y = 0", {1.0, 0.31, 0.33}, {1.0, 0.31, 0.0}},
        {"no Z (x + y = 1)", {1.0, 0.5, 0.5}, {1.0, 0.31, 0.33}},
        {"negative luminance", {-1.0, 0.31, 0.33}, {1.0, 0.31, 0.33}},
        {"measured X' = 0", {1.0, 0.1672 * 0.5 / 1.1672, 0.5}, {1.0, 0.31, 0.33}},
        {"nan", {nan, 0.31, 0.33}, {1.0, 0.31, 0.33}},
        {"infinite target", {1.0, 0.31, 0.33}, {inf, 0.31, 0.33}},
        {"huge chromaticity", {1.0, 1e308, 1e-300}, {1.0, 0.31, 0.33}},
    };
    CTableStore store;
    for (const Case& c : cases) {
        UserCalibSettingStruct d{};
        d.calibMode = 1;
        for (int i = 0; i < 3; ++i) {
            d.singleMeasured[i] = c.measured[i];
            d.singleTarget[i] = c.target[i];
        }
        scramble(store);
        // For the "measured X' = 0" case, x = 0.1672·0.5/1.1672 with y = 0.5 makes X − 0.1672·Z
        // exactly zero.
        EXPECT_EQ(store.set_UserCalibData(&d), -70000) << c.name;
        expectIdentity(store);
    }
    scramble(store);
    // A null pointer is refused the same way and also resets the matrix.
    EXPECT_EQ(store.set_UserCalibData(nullptr), -70000);
    expectIdentity(store);
}

TEST_F(UserMatrix, ThreeColours) {
    CTableStore store;
    UserCalibSettingStruct d = threeColours();
    ASSERT_EQ(store.set_UserCalibData(&d), 0);
    // Identical measured and target colours give the identity, up to rounding in the inversion.
    expectIdentity(store, 1e-5f);

    // Copying colour 1 into colour 2 makes two columns of the measured matrix equal, so it cannot
    // be inverted.
    d.measured2[0] = d.measured1[0];
    d.measured2[1] = d.measured1[1];
    d.measured2[2] = d.measured1[2];
    EXPECT_EQ(store.set_UserCalibData(&d), -70000);  // two equal colours: singular
    expectIdentity(store);

    d = threeColours();
    // A target y of 0 leaves no way to form that target's X and Z, so the data are refused.
    d.target3[2] = 0.0;
    EXPECT_EQ(store.set_UserCalibData(&d), -70000);
}

// Converts each colour from luminance, x, y to XYZ and checks that the matrix maps every measured
// colour onto its target, with 1e-4 relative plus 1e-4 absolute tolerance. For example, target1
// gives X = 0.62·55/0.34 ≈ 100.29 and Z = 0.04·55/0.34 ≈ 6.47.
TEST_F(UserMatrix, ThreeColourMatrixMapsMeasuredOntoTargets) {
    CTableStore store;
    UserCalibSettingStruct d = threeColours();
    set(d.target1, 55.0, 0.62, 0.34);
    set(d.target2, 78.0, 0.31, 0.59);
    set(d.target3, 21.0, 0.155, 0.065);
    ASSERT_EQ(store.set_UserCalibData(&d), 0);
    auto toXYZ = [](const double(&c)[3], double(&out)[3]) {
        out[1] = c[0];
        out[0] = c[1] * c[0] / c[2];
        out[2] = (1.0 - c[1] - c[2]) * c[0] / c[2];
    };
    // Pointers to the colour arrays let the loop walk the three colours by index.
    const double(*measured[3])[3] = {&d.measured1, &d.measured2, &d.measured3};
    const double(*target[3])[3] = {&d.target1, &d.target2, &d.target3};
    for (int k = 0; k < 3; ++k) {
        double m[3], t[3];
        toXYZ(*measured[k], m);
        toXYZ(*target[k], t);
        for (int r = 0; r < 3; ++r) {
            const double got = store.userMatrix[r][0] * m[0] + store.userMatrix[r][1] * m[1] +
                               store.userMatrix[r][2] * m[2];
            EXPECT_NEAR(got, t[r], 1e-4 * std::fabs(t[r]) + 1e-4) << k << "," << r;
        }
    }
}

// In mode 3, a single pair that the three-colour matrix already maps onto its target must add
// nothing, so both stores end with the same matrix. A thousandfold luminance ratio in the single
// pair is then refused.
TEST_F(UserMatrix, ModeThreeWithMatchingSingleColourEqualsModeTwo) {
    CTableStore two;
    CTableStore three;
    UserCalibSettingStruct d = threeColours();
    set(d.target1, 55.0, 0.62, 0.34);
    set(d.target2, 78.0, 0.31, 0.59);
    set(d.target3, 21.0, 0.155, 0.065);
    ASSERT_EQ(two.set_UserCalibData(&d), 0);
    // The single colour is the first reference colour, which the three-colour
    // correction already maps onto its target.
    d.calibMode = 3;
    for (int i = 0; i < 3; ++i) {
        d.singleMeasured[i] = d.measured1[i];
        d.singleTarget[i] = d.target1[i];
    }
    ASSERT_EQ(three.set_UserCalibData(&d), 0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(three.userMatrix[r][c], two.userMatrix[r][c], 1e-5f);
    }
    d.singleTarget[0] = d.singleMeasured[0] * 1000.0;  // then the single ratio is out of range
    EXPECT_EQ(three.set_UserCalibData(&d), -70000);
}

// The first matrix has a zero in its top-left corner, so inverting it needs a row exchange, and
// the product with the inverse must be the identity within 1e-12. A matrix whose second row is
// twice its first is refused. So is one with a 1e-20 pivot, even though that matrix is invertible
// on paper.
TEST(Invert3x3, InvertsWithRowExchangesAndRefusesSingularMatrices) {
    const double m[3][3] = {{0, 2, 1}, {1, 0, 0}, {3, 1, 5}};  // zero first pivot
    double inv[3][3];
    ASSERT_TRUE(tables::invert3x3(m, inv));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += m[r][k] * inv[k][c];
            EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-12);
        }
    }
    const double singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}};
    EXPECT_FALSE(tables::invert3x3(singular, inv));
    const double tiny[3][3] = {{1e-20, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_FALSE(tables::invert3x3(tiny, inv));
}

}  // namespace
}  // namespace vx
