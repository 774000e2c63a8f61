// Matrix inversion, optical-black repair and the column-offset fit.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "xyz/xyz_internal.h"
#include "xyz/xyz_marks.h"

namespace vx::xyz {
namespace {

// Pins the exact bit patterns of both marks, their equality with the VX_ constants, and that
// isLevelMark accepts both but rejects zero and a large negative ordinary float.
TEST(XyzMarks, BitPatternsAndMarkerTest) {
    EXPECT_EQ(std::bit_cast<uint32_t>(UNDER_LEVEL_MARK), 0xff34c4b0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(OVER_LEVEL_MARK), 0xff787a0fu);
    EXPECT_EQ(UNDER_LEVEL_MARK, VX_UNDER_LEVEL_MARK);
    EXPECT_EQ(OVER_LEVEL_MARK, VX_OVER_LEVEL_MARK);
    EXPECT_TRUE(isLevelMark(UNDER_LEVEL_MARK));
    EXPECT_TRUE(isLevelMark(OVER_LEVEL_MARK));
    EXPECT_FALSE(isLevelMark(0.0f));
    EXPECT_FALSE(isLevelMark(-1.0e38f));
}

// Multiplies the row-major n x n matrix a by inv and requires the identity to within 1e-12 in
// every element.
void expectProductIsIdentity(const std::vector<double>& a, const std::vector<double>& inv, int n) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int k = 0; k < n; ++k) s += a[i * n + k] * inv[k * n + j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
    }
}

TEST(XyzInvertMatrix, InvertsIncludingZeroLeadingPivots) {
    const std::vector<std::vector<double>> cases = {
        {4, 7, 2, 6},
        {0, 1, 2, 1, 0, 3, 4, -3, 8},  // zero first pivot: rows rotate
        {0, 0, 1, 0, 1, 0, 1, 0, 0},   // permutation
        {2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2},
    };
    for (const auto& a : cases) {
        // The order follows from the value count: 4 gives 2, 9 gives 3, and 16 gives 4.
        const int n = a.size() == 4 ? 2 : (a.size() == 9 ? 3 : 4);
        // invertMatrix works in place, so inv starts as a copy of a and a stays available for the
        // product check.
        std::vector<double> inv = a;
        ASSERT_EQ(invertMatrix(inv, n), 0);
        expectProductIsIdentity(a, inv, n);
    }
}

TEST(XyzInvertMatrix, SingularAndUnsupportedOrdersFail) {
    // A singular 2 x 2, a 3 x 3 with an all-zero first column, a 1 x 1 zero, and orders 9 and 0
    // all return -1.
    std::vector<double> singular = {1, 2, 2, 4};
    EXPECT_EQ(invertMatrix(singular, 2), -1);
    std::vector<double> zeroColumn = {0, 1, 0, 0, 1, 0, 0, 1, 1};
    EXPECT_EQ(invertMatrix(zeroColumn, 3), -1);
    std::vector<double> one = {0.0};
    EXPECT_EQ(invertMatrix(one, 1), -1);
    std::vector<double> big(81, 1.0);
    EXPECT_EQ(invertMatrix(big, 9), -1);
    EXPECT_EQ(invertMatrix(big, 0), -1);
}

TEST(XyzInvertMatrix, FixPivotRotatesRowsBelow) {
    // n = 3: rows 0..2 plus a spare row, 6 values each.
    std::array<double, 24> w{};
    // Working array of n + 1 rows, each 2n = 6 values wide, 24 values in all; column 1 carries a
    // tag that identifies each row.
    w[0 * 6 + 0] = 0.0;
    w[0 * 6 + 1] = 11.0;  // marks row 0
    w[1 * 6 + 0] = 0.0;
    w[1 * 6 + 1] = 22.0;
    w[2 * 6 + 0] = 5.0;
    w[2 * 6 + 1] = 33.0;
    // Rows 0 and 1 have a zero in column 0, so the function returns 1 after row 2 (pivot 5) moves
    // to the top and the other two shift down in order.
    EXPECT_EQ(fixPivot(w, 0, 3), 1);
    // Two moves: row 2 first, then the former rows 0 and 1 in order.
    EXPECT_EQ(w[0 * 6 + 1], 33.0);
    EXPECT_EQ(w[1 * 6 + 1], 11.0);
    EXPECT_EQ(w[2 * 6 + 1], 22.0);
    // The last row has nothing to rotate with: a zero pivot there fails.
    EXPECT_EQ(fixPivot(w, 2, 3), 0);
}

// Two threads invert different matrices 2000 times each; if the threads shared any scratch state,
// it would show up as failures.
TEST(XyzInvertMatrix, TwoThreadsInvertAtOnce) {
    auto work = [](double scale, int* failures) {
        for (int i = 0; i < 2000; ++i) {
            std::vector<double> a = {scale, 1, 0, 1, scale, 1, 0, 1, scale};
            std::vector<double> inv = a;
            if (invertMatrix(inv, 3) != 0) {
                ++*failures;
                continue;
            }
            // Row 0 of a times column 0 of inv must be 1.
            double s = a[0] * inv[0] + a[1] * inv[3] + a[2] * inv[6];
            if (std::abs(s - 1.0) > 1e-12) ++*failures;
        }
    };
    // Each thread counts failures in its own variable, so the counters are not shared.
    int f1 = 0;
    int f2 = 0;
    std::thread t1(work, 3.0, &f1);
    std::thread t2(work, 7.0, &f2);
    t1.join();
    t2.join();
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 0);
}

struct BlackCase {
    const char* name;
    std::vector<int> defective;  // positions 0..1999
    int probe;
    double expected;
};

TEST(XyzOpticalBlack, DefectsTakeTheMeanOfUsableNeighbours) {
    // Row 1000 holds j, row 1001 holds 1000 + j.
    std::vector<double> rows(kBlackPositions);
    for (int j = 0; j < kSensorSize; ++j) {
        rows[j] = j;
        rows[kSensorSize + j] = 1000.0 + j;
    }
    // For the interior case, the five neighbours of position 500 average to 5500 / 5 = 1100.
    const std::vector<BlackCase> cases = {
        {"no defect keeps its value", {}, 500, 500.0},
        // neighbours 499, 501, 1499, 1500, 1501
        {"interior", {500}, 500, (499 + 501 + 1499 + 1500 + 1501) / 5.0},
        // neighbours 1, 1000, 1001
        {"row start", {0}, 0, (1 + 1000 + 1001) / 3.0},
        {"defective neighbours are left out", {500, 1500, 501}, 500, (499 + 1499 + 1501) / 3.0},
        // all five neighbours defective: the nearest columns with a usable
        // position (498 and 502, both rows)
        {"all neighbours defective",
         {499, 500, 501, 1499, 1500, 1501},
         500,
         (498 + 502 + 1498 + 1502) / 4.0},
    };
    for (const BlackCase& c : cases) {
        std::vector<int32_t> defects(kBlackPositions, 0);
        for (int p : c.defective) defects[p] = 1;
        // Filling repaired with -1 makes any position the function leaves unwritten show up.
        std::vector<double> repaired(kBlackPositions, -1.0);
        fillOpticalBlackDefects(rows, defects, repaired);
        EXPECT_DOUBLE_EQ(repaired[c.probe], c.expected) << c.name;
    }
    // With no usable position anywhere, the result is 0.
    std::vector<int32_t> allDefective(kBlackPositions, 1);
    std::vector<double> repaired(kBlackPositions, -1.0);
    fillOpticalBlackDefects(rows, allDefective, repaired);
    EXPECT_EQ(repaired[0], 0.0);
    EXPECT_EQ(repaired[1999], 0.0);
}

TEST(XyzColumnFit, StraightLineIsReproduced) {
    // Rows whose mean follows 50 + 0.5 j exactly.
    std::vector<double> repaired(kBlackPositions);
    for (int j = 0; j < kSensorSize; ++j) {
        // Integer division alternates the two rows around the line: for j = 3 the rows hold 51 and
        // 52, and their mean 51.5 equals 50 + 0.5 x 3.
        repaired[j] = 50 + j / 2;
        repaired[kSensorSize + j] = 50 + (j + 1) / 2;
    }
    std::vector<double> offsets(kSensorSize, -1.0);
    ASSERT_EQ(fitColumnOffsets(repaired, offsets), 0);
    double worst = 0.0;
    for (int j = 0; j < kSensorSize; ++j)
        worst = std::max(worst, std::abs(offsets[j] - (50 + 0.5 * j)));
    EXPECT_LT(worst, 1e-3);
}

TEST(XyzColumnFit, QuarticIsReproduced) {
    std::vector<double> repaired(kBlackPositions);
    auto curve = [](double x) {
        return 100 + 0.2 * x - 4e-4 * x * x + 3e-7 * x * x * x - 1e-10 * x * x * x * x;
    };
    for (int j = 0; j < kSensorSize; ++j) repaired[j] = repaired[kSensorSize + j] = curve(j);
    std::vector<double> offsets(kSensorSize);
    ASSERT_EQ(fitColumnOffsets(repaired, offsets), 0);
    // A fourth-degree curve in both rows comes back within 1e-3, checked at every 37th column.
    for (int j = 0; j < kSensorSize; j += 37) EXPECT_NEAR(offsets[j], curve(j), 1e-3) << j;
}

}  // namespace
}  // namespace vx::xyz
