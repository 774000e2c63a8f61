// Matrix inversion by Gauss-Jordan elimination: the n x n inversion of the
// column-offset fit and the 3 x 3 inversion of the user calibration.  Both
// work on the augmented matrix [A | I]; each keeps its own pivoting, as
// their results depend on it.
#pragma once

#include <cstdint>
#include <span>

namespace vx::tables {

// Elements below this magnitude count as zero.
inline constexpr double kPivotLimit = 1e-19;

// Largest order invertMatrix handles.
inline constexpr int32_t kMaxInvertOrder = 8;

// Inversion of the n x n row-major matrix a in place; 0, or -1 when it is
// singular (or n is outside 1..kMaxInvertOrder).  A zero pivot is replaced
// by rotating the rows below it up.  The work area lives on the caller's
// stack, so several threads may invert at once.
int32_t invertMatrix(std::span<double> a, int32_t n);

// Brings a usable pivot to row k of the augmented work matrix (n + 1 rows of
// 2n values, the last row spare) by rotating rows k..n-1; 1 when found.
int32_t fixPivot(std::span<double> work, int32_t k, int32_t n);

// The largest remaining pivot is taken at each column.  false (inverse
// untouched or partly written) when the matrix is singular: a pivot below
// kPivotLimit in magnitude counts as zero; also when an element of the
// inverse is not finite.
bool invert3x3(const double (&m)[3][3], double (&inverse)[3][3]);

}  // namespace vx::tables
