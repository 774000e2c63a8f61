// CCMX colour correction matrices: reading, writing, and the user
// calibration that carries them into the library.
#include "ccmx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using vxhost::ColourMatrix;

constexpr const char* kWellFormed = R"(CCMX   

# A correction matrix as colour tools write it.
DESCRIPTOR "Panel A against the reference"
ORIGINATOR "a colour tool"
CREATED "Sat Dec 12 10:00:00 2026"
KEYWORD "INSTRUMENT"
INSTRUMENT "imaging colorimeter"
KEYWORD "DISPLAY"
DISPLAY "Panel A"
KEYWORD "REFERENCE"
REFERENCE "spectroradiometer"
KEYWORD "COLOR_REP"
COLOR_REP "XYZ"

NUMBER_OF_FIELDS 3
BEGIN_DATA_FORMAT
XYZ_X XYZ_Y XYZ_Z
END_DATA_FORMAT

NUMBER_OF_SETS 3
BEGIN_DATA
1.0512 0.0213 -0.0105
0.0100 0.9800 0.0040
-0.0020 0.0300 1.1000
END_DATA
)";

// The three data sets of kWellFormed in file order, each row holding its set's X, Y and Z.
constexpr ColourMatrix kMatrix{1.0512, 0.0213,  -0.0105, 0.0100, 0.9800,
                               0.0040, -0.0020, 0.0300,  1.1000};

// A tolerance of 0.0 asks for exact equality; the loop runs over got's size, so both matrices must
// have the same number of elements.
void expectMatrixNear(const ColourMatrix& got, const ColourMatrix& want, double tol) {
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

TEST(Ccmx, ReadsTheMatrixAndItsNames) {
    std::string error;
    const auto f = vxhost::parseCcmx(kWellFormed, error);
    ASSERT_TRUE(f) << error;
    // Tolerance zero: the parsed doubles must equal the literals bit for bit, since both come from
    // the same decimal text.
    expectMatrixNear(f->matrix, kMatrix, 0.0);
    EXPECT_EQ(f->description, "Panel A against the reference");
    EXPECT_EQ(f->display, "Panel A");
    EXPECT_EQ(f->reference, "spectroradiometer");
}

TEST(Ccmx, FieldsInAnotherOrderAndWindowsLineEnds) {
    std::string text = kWellFormed;
    // 17 is the length of "XYZ_X XYZ_Y XYZ_Z", so the whole format line is swapped for the
    // permuted one.
    text.replace(text.find("XYZ_X XYZ_Y XYZ_Z"), 17, "XYZ_Z XYZ_X XYZ_Y");
    std::string crlf;
    // Each '\n' becomes "\r\n"; the parser has to drop the trailing '\r' of every line, or the
    // keywords and numbers would not match.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string error;
    const auto f = vxhost::parseCcmx(crlf, error);
    ASSERT_TRUE(f) << error;
    // Column 1 of the data is now Z, column 2 X, column 3 Y.
    EXPECT_DOUBLE_EQ(f->matrix[0], 0.0213);
    // The first set 1.0512 0.0213 -0.0105 is read as Z, X, Y, so its X is 0.0213, its Y -0.0105
    // and its Z 1.0512, and matrix[0..2] hold X, Y, Z in that order.
    EXPECT_DOUBLE_EQ(f->matrix[1], -0.0105);
    EXPECT_DOUBLE_EQ(f->matrix[2], 1.0512);
}

TEST(Ccmx, RoundTrip) {
    const vxhost::CcmxFile original{kMatrix, "desc with \"quotes\"", "Panel B", "ref"};
    // The two extra arguments are the originator and creation texts written into the file.
    const std::string text = vxhost::formatCcmx(original, "vxbody test", "2026-12-12T10:00:00");
    std::string error;
    const auto back = vxhost::parseCcmx(text, error);
    ASSERT_TRUE(back) << error << "\n" << text;
    // A tolerance of 1e-12 lets the written decimal text lose the last bits of each double.
    expectMatrixNear(back->matrix, kMatrix, 1e-12);
    EXPECT_EQ(back->display, "Panel B");
    // Double quotes inside the description do not survive the round trip; they come back as single
    // quotes.
    EXPECT_EQ(back->description, "desc with 'quotes'");
}

// One case is a single text replacement in the good file and the error it must cause.
struct Malformed {
    const char* name;
    const char* from;   // text of the good file replaced...
    const char* to;     // ...by this
    const char* error;  // start of the expected error, with its line
};

class CcmxMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(CcmxMalformed, IsRefusedWithTheLineAtFault) {
    const Malformed c = GetParam();
    std::string text = kWellFormed;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    // Only the first occurrence of from is replaced.
    text.replace(at, std::string(c.from).size(), c.to);
    std::string error;
    EXPECT_FALSE(vxhost::parseCcmx(text, error));
    // rfind with start 0 is a prefix test: the error must begin with the expected text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CcmxMalformed,
    ::testing::Values(
        Malformed{"NotCcmx", "CCMX   ", "CGATS.17", "line 1: not a CCMX file"},
        Malformed{"Empty", kWellFormed, "", "line 1: the file is empty"},
        Malformed{"TwoValues", "0.0100 0.9800 0.0040", "0.0100 0.9800",
                  "line 24: a set has 2 values"},
        Malformed{"NotANumber", "0.9800", "O.98", "line 24: not a finite number: 'O.98'"},
        Malformed{"Infinite", "1.1000", "inf", "line 25: not a finite number"},
        Malformed{"FourSets", "END_DATA\n", "1 2 3\nEND_DATA\n", "line 26: the data holds 4 sets"},
        Malformed{"TwoSets", "-0.0020 0.0300 1.1000\n", "", "line 24: the data holds 2 sets"},
        Malformed{"NoEndData", "END_DATA\n", "", "line 22: BEGIN_DATA without END_DATA"},
        Malformed{"FieldCount", "NUMBER_OF_FIELDS 3", "NUMBER_OF_FIELDS 4",
                  "line 16: NUMBER_OF_FIELDS must be 3"},
        Malformed{"SetCount", "NUMBER_OF_SETS 3", "NUMBER_OF_SETS x",
                  "line 21: NUMBER_OF_SETS must be 3"},
        Malformed{"RgbFields", "XYZ_X XYZ_Y XYZ_Z", "RGB_R RGB_G RGB_B",
                  "line 26: the data format has no XYZ_X"},
        Malformed{"OpenQuote", "\"Panel A\"", "\"Panel A", "line 10: a quoted text is not closed"},
        Malformed{"Singular", "0.0100 0.9800 0.0040", "2.1024 0.0426 -0.0210",
                  "line 23: the matrix is singular"},
        Malformed{"NoFormat", "BEGIN_DATA_FORMAT\nXYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\n", "",
                  "line 23: no BEGIN_DATA_FORMAT block"},
        Malformed{"StrayEnd", "NUMBER_OF_SETS 3", "END_DATA",
                  "line 21: END_DATA without its beginning"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserMatrix, ColoursOfAMatrixGiveThatMatrixBack) {
    std::string error;
    // The matrix is turned into measured and target colour pairs; userMatrixOf must then rebuild
    // the same matrix from them.
    const auto colours = vxhost::userColoursOfMatrix(kMatrix, error);
    ASSERT_TRUE(colours) << error;
    ASSERT_EQ(colours->size(), 3u);
    const auto m = vxhost::userMatrixOf(*colours, error);
    ASSERT_TRUE(m) << error;
    expectMatrixNear(*m, kMatrix, 1e-12);
}

TEST(UserMatrix, OneColourIsDiagonalInTheFilterSpace) {
    // Measured 90 cd/m2 at (0.31, 0.33), the reference reads 100 at (0.3127, 0.329).
    const vxhost::UserColour c{{90, 0.31, 0.33}, {100, 0.3127, 0.329}};
    std::string error;
    const auto m = vxhost::userMatrixOf(std::span(&c, 1), error);
    ASSERT_TRUE(m) << error;
    // Converts luminance and chromaticity to XYZ (k = Y / y, X = x·k, Z = (1 − x − y)·k), then to
    // a space whose first axis is X − 0.1672·Z.
    auto filterSpace = [](const vxhost::ColourPoint& p) {
        const double k = p.luminance / p.y, Z = (1 - p.x - p.y) * k;
        return std::array<double, 3>{p.x * k - 0.1672 * Z, p.luminance, Z};
    };
    const auto a = filterSpace(c.measured), b = filterSpace(c.target);
    // The per-axis ratios of target to measured in that space.
    const double r0 = b[0] / a[0], r1 = b[1] / a[1], r2 = b[2] / a[2];
    // In the filter space the correction is diag(r0, r1, r2). Back in XYZ, X' = r0·(X − 0.1672·Z)
    // + 0.1672·r2·Z = r0·X + 0.1672·(r2 − r0)·Z. That gives row 0 as (r0, 0, 0.1672·(r2 − r0)); Y
    // and Z keep their own ratios.
    expectMatrixNear(*m, {r0, 0, 0.1672 * (r2 - r0), 0, r1, 0, 0, 0, r2}, 1e-12);
}

TEST(UserMatrix, WhatTheLibraryRefusesIsRefused) {
    std::string error;
    // A luminance 200 times the measured one.
    const vxhost::UserColour bright{{1, 0.31, 0.33}, {200, 0.31, 0.33}};
    EXPECT_FALSE(vxhost::userMatrixOf(std::span(&bright, 1), error));
    // Two equal measured colours.
    const vxhost::UserColour same[] = {{{90, 0.31, 0.33}, {100, 0.31, 0.33}},
                                       {{90, 0.31, 0.33}, {100, 0.64, 0.33}},
                                       {{50, 0.15, 0.06}, {50, 0.15, 0.06}}};
    // The first two pairs share a measured colour, so the set is refused whether the third,
    // distinct pair is included or not.
    EXPECT_FALSE(vxhost::userMatrixOf(same, error));
    EXPECT_FALSE(vxhost::userMatrixOf(std::span(same, 2), error));
    // A matrix that takes colours to a negative Z.
    EXPECT_FALSE(vxhost::userColoursOfMatrix({1, 0, 0, 0, 1, 0, 0, 0, -1}, error));
    EXPECT_NE(error.find("positive Y and Z"), std::string::npos) << error;
}

}  // namespace
