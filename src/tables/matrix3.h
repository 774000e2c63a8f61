// 3 x 3 matrix inversion used by the user calibration.
#pragma once

namespace vx::tables {

// Gauss-Jordan elimination with row exchanges.  false (inverse untouched or
// partly written) when the matrix is singular: a pivot below 1e-19 in
// magnitude counts as zero.
bool invert3x3(const double (&m)[3][3], double (&inverse)[3][3]);

}  // namespace vx::tables
