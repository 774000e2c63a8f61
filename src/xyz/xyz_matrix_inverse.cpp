// Gauss-Jordan inversion used by the column-offset fit.
#include <algorithm>
#include <array>
#include <cmath>

#include "xyz/xyz_internal.h"

namespace vx::xyz {

namespace {
// Elements at or below this magnitude count as zero.
constexpr double kPivotLimit = 1e-19;
}  // namespace

// Rotates rows k..n-1 up by one, with row n as the spare, until the diagonal element of row k is
// above kPivotLimit. Each of those n - k rows is tried once: with n = 3 and k = 0, two rotations
// are tried, and the third check returns 0. It also returns 0 when work lacks n + 1 rows of 2n
// values.
int32_t fixPivot(std::span<double> work, int32_t k, int32_t n) {
    const std::size_t width = 2 * static_cast<std::size_t>(n);
    if (n < 1 || k < 0 || k >= n || work.size() < (static_cast<std::size_t>(n) + 1) * width) return 0;
    auto row = [&](int32_t r) { return work.subspan(static_cast<std::size_t>(r) * width, width); };
    const std::span<double> spare = row(n);
    for (int32_t moves = 0; std::fabs(work[static_cast<std::size_t>(k) * width + k]) < kPivotLimit;
         ++moves) {
        if (moves == n - k - 1) return 0;
        // Row k goes to the end of rows k..n-1; the rows below move up by one.
        std::copy(row(k).begin(), row(k).end(), spare.begin());
        for (int32_t r = k; r < n - 1; ++r) std::copy(row(r + 1).begin(), row(r + 1).end(), row(r).begin());
        std::copy(spare.begin(), spare.end(), row(n - 1).begin());
    }
    return 1;
}

// Inverts the n x n row-major matrix in place and returns 0. It returns -1, leaving a unwritten,
// when n is out of range, a is too small or a column has no usable pivot.
int32_t invertMatrix(std::span<double> a, int32_t n) {
    if (n < 1 || n > kMaxInvertOrder || a.size() < static_cast<std::size_t>(n) * n) return -1;
    const std::size_t w = 2 * static_cast<std::size_t>(n);
    const std::size_t un = static_cast<std::size_t>(n);
    // Augmented matrix [A | I] and one spare row.
    std::array<double, (kMaxInvertOrder + 1) * 2 * kMaxInvertOrder> area{};
    const std::span<double> work(area.data(), (un + 1) * w);
    for (std::size_t i = 0; i < un; ++i) {
        for (std::size_t j = 0; j < un; ++j) work[i * w + j] = a[i * un + j];
        work[i * w + un + i] = 1.0;
    }
    for (std::size_t k = 0; k < un; ++k) {
        if (fixPivot(work, static_cast<int32_t>(k), n) == 0) return -1;
        // Each row with a usable element in column k is divided by it, so that column holds 1 in
        // those rows; near-zero rows are left alone.
        for (std::size_t i = k; i < un; ++i) {
            const double e = work[i * w + k];
            if (std::fabs(e) > kPivotLimit) {
                for (std::size_t j = k; j < w; ++j) work[i * w + j] /= e;
            }
        }
        // Subtracting the pivot row then clears column k below the pivot; rows that are already
        // near zero there are skipped.
        for (std::size_t i = k + 1; i < un; ++i) {
            if (std::fabs(work[i * w + k]) > kPivotLimit) {
                for (std::size_t j = k; j < w; ++j) work[i * w + j] -= work[k * w + j];
            }
        }
    }
    // After the forward pass the diagonal is 1, so clearing each column above its diagonal, from
    // the last column back, leaves the identity on the left and the inverse on the right.
    for (std::size_t k = un; k-- > 0;) {
        for (std::size_t i = 0; i < k; ++i) {
            const double f = work[i * w + k];
            for (std::size_t j = k; j < w; ++j) work[i * w + j] -= f * work[k * w + j];
        }
    }
    for (std::size_t i = 0; i < un; ++i) {
        for (std::size_t j = 0; j < un; ++j) a[i * un + j] = work[i * w + un + j];
    }
    return 0;
}

}  // namespace vx::xyz
