#include "tables/user_matrix.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "tables/matrix_inverse.h"

namespace vx {

namespace {

// The user correction is worked out in the instrument's filter space, where
// the X filter sees X' = X - 0.1672 Z: a one-colour correction is diagonal
// there.
constexpr double kXFraction = 0.1672;
constexpr double kTiny = tables::kPivotLimit;
constexpr double kRatioLow = 0.01;
constexpr double kRatioHigh = 100.0;
constexpr int32_t kUnusable = -70000;

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;

Mat identity() { return Mat{Vec{1, 0, 0}, Vec{0, 1, 0}, Vec{0, 0, 1}}; }

Mat multiply(const Mat& a, const Mat& b) {
    Mat r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
    }
    return r;
}

Vec multiply(const Mat& a, const Vec& v) {
    Vec r{};
    for (int i = 0; i < 3; ++i) r[i] = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
    return r;
}

bool allFinite(const Vec& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Luminance L and chromaticity x, y to (X', Y, Z).  Y and Z must be
// positive; X' may have either sign.  Values that are not finite numbers
// are unusable as well.
bool toFilterSpace(const double (&lxy)[3], Vec& out) {
    const double lum = lxy[0];
    const double x = lxy[1];
    const double y = lxy[2];
    if (!(std::fabs(y) >= kTiny)) return false;
    const double k = lum / y;
    const double bigY = lum;
    const double bigZ = (1.0 - x - y) * k;
    const double xPrime = x * k - kXFraction * bigZ;
    out = Vec{xPrime, bigY, bigZ};
    if (!allFinite(out)) return false;
    return bigY >= kTiny && bigZ >= kTiny;
}

// The diagonal that takes a measured colour onto its target, channel by
// channel.
bool diagonalRatio(const Vec& measured, const Vec& target, Mat& out) {
    for (double m : measured) {
        if (!(std::fabs(m) >= kTiny)) return false;
    }
    const double r0 = target[0] / measured[0];
    const double r1 = target[1] / measured[1];
    const double r2 = target[2] / measured[2];
    if (!std::isfinite(r0) || !std::isfinite(r1) || !std::isfinite(r2)) return false;
    if (r0 > kRatioHigh) return false;
    if (r1 < kRatioLow || r1 > kRatioHigh) return false;
    if (r2 < kRatioLow || r2 > kRatioHigh) return false;
    out = Mat{Vec{r0, 0, 0}, Vec{0, r1, 0}, Vec{0, 0, r2}};
    return true;
}

}  // namespace

namespace {

// The matrix that maps three measured colours onto their targets:
// T x M^-1 with the colours as the columns of M and T.
bool threeColourMatrix(const UserCalibSettingStruct& d, Mat& out) {
    const double(*measured[3])[3] = {&d.measured1, &d.measured2, &d.measured3};
    const double(*target[3])[3] = {&d.target1, &d.target2, &d.target3};
    double m[3][3];
    Mat t{};
    for (int c = 0; c < 3; ++c) {
        Vec mv{}, tv{};
        if (!toFilterSpace(*measured[c], mv) || !toFilterSpace(*target[c], tv)) return false;
        for (int r = 0; r < 3; ++r) {
            m[r][c] = mv[r];
            t[r][c] = tv[r];
        }
    }
    double inv[3][3];
    if (!tables::invert3x3(m, inv)) return false;
    Mat mInv{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) mInv[r][c] = inv[r][c];
    }
    out = multiply(t, mInv);
    return true;
}

bool correction(const UserCalibSettingStruct& d, Mat& k) {
    switch (d.calibMode) {
        case 1: {
            Vec measured{}, target{};
            return toFilterSpace(d.singleMeasured, measured) &&
                   toFilterSpace(d.singleTarget, target) && diagonalRatio(measured, target, k);
        }
        case 2: return threeColourMatrix(d, k);
        case 3: {
            Mat k3{}, r{};
            Vec measured{}, target{};
            if (!threeColourMatrix(d, k3) || !toFilterSpace(d.singleMeasured, measured) ||
                !toFilterSpace(d.singleTarget, target)) {
                return false;
            }
            if (!diagonalRatio(multiply(k3, measured), target, r)) return false;
            k = multiply(r, k3);
            return true;
        }
        default: k = identity(); return true;
    }
}

}  // namespace

// Sets the user matrix from one or three reference colours.  The matrix is
// reset to the identity first, so refused data also remove the previous
// user calibration.  0 when set (any mode other than 1, 2, 3 sets the
// identity), -70000 for unusable data.
void CUserMatrix::resetUserMatrix() {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) userMatrix[r][c] = r == c ? 1.0f : 0.0f;
    }
}

int32_t CUserMatrix::set_UserCalibData(const UserCalibSettingStruct* data) {
    resetUserMatrix();
    if (data == nullptr) return kUnusable;
    if (data->calibMode < 1 || data->calibMode > 3) return 0;

    Mat k{};
    if (!correction(*data, k)) return kUnusable;
    // Back from (X', Y, Z) to (X, Y, Z): U = D x K x C.
    const Mat toFilter{Vec{1, 0, -kXFraction}, Vec{0, 1, 0}, Vec{0, 0, 1}};
    const Mat fromFilter{Vec{1, 0, kXFraction}, Vec{0, 1, 0}, Vec{0, 0, 1}};
    const Mat u = multiply(multiply(fromFilter, k), toFilter);
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    for (const Vec& row : u) {
        for (double v : row) {
            if (!std::isfinite(v) || std::fabs(v) > kFloatMax) return kUnusable;
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) userMatrix[r][c] = static_cast<float>(u[r][c]);
    }
    return 0;
}

}  // namespace vx
