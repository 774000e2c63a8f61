/*
 * Inverts matrices by Gauss-Jordan elimination on an augmented [A | I] buffer. invertMatrix copies
 * a into a fixed stack area and calls fixPivot to rotate rows until column k has a usable pivot.
 * It scales every remaining row to 1 in column k, subtracts the pivot row below it, then clears
 * the columns upward and copies the right half back into a. invert3x3 instead swaps in the largest
 * pivot and clears above and below in one pass. Both share the augment and extract helpers.
 */
#include "tables/matrix_inverse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace vx::tables {

namespace {

// The augmented matrix [A | I] of the n x n row-major matrix a, rows of 2n
// values.
void augmentWithIdentity(std::span<const double> a, std::size_t n, std::span<double> work) {
    // Rows are 2n wide: for n = 3, element (i, j) sits at i*6 + j and its identity partner at i*6
    // + 3 + j.
    const std::size_t w = 2 * n;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) work[i * w + j] = a[i * n + j];
        for (std::size_t j = 0; j < n; ++j) work[i * w + n + j] = i == j ? 1.0 : 0.0;
    }
}

// The right half of the reduced augmented matrix into inverse.
void takeInverse(std::span<const double> work, std::size_t n, std::span<double> inverse) {
    const std::size_t w = 2 * n;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) inverse[i * n + j] = work[i * w + n + j];
    }
}

}  // namespace

int32_t fixPivot(std::span<double> work, int32_t k, int32_t n) {
    const std::size_t width = 2 * static_cast<std::size_t>(n);
    // The buffer must hold the spare row too: for n = 3 that is 4 * 6 = 24 values.
    if (n < 1 || k < 0 || k >= n || work.size() < (static_cast<std::size_t>(n) + 1) * width)
        return 0;
    auto row = [&](int32_t r) { return work.subspan(static_cast<std::size_t>(r) * width, width); };
    const std::span<double> spare = row(n);
    for (int32_t moves = 0; std::fabs(work[static_cast<std::size_t>(k) * width + k]) < kPivotLimit;
         ++moves) {
        // After n-k-1 rotations every row from k to n-1 has been at position k once. For k = n-1
        // no other row exists, so a small last pivot fails at once.
        if (moves == n - k - 1) return 0;
        // Row k goes to the end of rows k..n-1; the rows below move up by one.
        std::copy(row(k).begin(), row(k).end(), spare.begin());
        for (int32_t r = k; r < n - 1; ++r)
            std::copy(row(r + 1).begin(), row(r + 1).end(), row(r).begin());
        std::copy(spare.begin(), spare.end(), row(n - 1).begin());
    }
    return 1;
}

int32_t invertMatrix(std::span<double> a, int32_t n) {
    if (n < 1 || n > kMaxInvertOrder || a.size() < static_cast<std::size_t>(n) * n) return -1;
    const std::size_t w = 2 * static_cast<std::size_t>(n);
    const std::size_t un = static_cast<std::size_t>(n);
    // Augmented matrix [A | I] and one spare row.
    std::array<double, (kMaxInvertOrder + 1) * 2 * kMaxInvertOrder> area{};
    const std::span<double> work(area.data(), (un + 1) * w);
    augmentWithIdentity(a, un, work);
    for (std::size_t k = 0; k < un; ++k) {
        if (fixPivot(work, static_cast<int32_t>(k), n) == 0) return -1;
        // Rows whose column-k element is not above kPivotLimit are left unscaled; the subtraction
        // below skips them, since their column-k entry is already treated as zero.
        for (std::size_t i = k; i < un; ++i) {
            const double e = work[i * w + k];
            if (std::fabs(e) > kPivotLimit) {
                for (std::size_t j = k; j < w; ++j) work[i * w + j] /= e;
            }
        }
        for (std::size_t i = k + 1; i < un; ++i) {
            if (std::fabs(work[i * w + k]) > kPivotLimit) {
                for (std::size_t j = k; j < w; ++j) work[i * w + j] -= work[k * w + j];
            }
        }
    }
    // Back-substitution from the last column: row k has 1 at k and zeros to its left, so j can
    // start at k.
    for (std::size_t k = un; k-- > 0;) {
        for (std::size_t i = 0; i < k; ++i) {
            const double f = work[i * w + k];
            for (std::size_t j = k; j < w; ++j) work[i * w + j] -= f * work[k * w + j];
        }
    }
    // The input matrix a is overwritten by its inverse.
    takeInverse(work, un, a);
    return 0;
}

// The largest remaining pivot is taken at each column.
bool invert3x3(const double (&m)[3][3], double (&inverse)[3][3]) {
    double a[3][6];
    augmentWithIdentity(std::span<const double>(&m[0][0], 9), 3, std::span<double>(&a[0][0], 18));
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row) {
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
        }
        // The negated comparison also rejects a NaN pivot.
        if (!(std::fabs(a[pivot][col]) >= kPivotLimit)) return false;
        if (pivot != col) std::swap(a[pivot], a[col]);
        const double p = a[col][col];
        for (double& v : a[col]) v /= p;
        for (int row = 0; row < 3; ++row) {
            if (row == col) continue;
            const double f = a[row][col];
            // Rows already zero in this column are not touched.
            if (f == 0.0) continue;
            for (int j = 0; j < 6; ++j) a[row][j] -= f * a[col][j];
        }
    }
    takeInverse(std::span<const double>(&a[0][0], 18), 3, std::span<double>(&inverse[0][0], 9));
    // Checked after writing, so a false result can leave a non-finite inverse behind.
    for (const auto& row : inverse) {
        for (const double v : row) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

}  // namespace vx::tables
