/*
 * Reads and writes CCMX files holding a 3 x 3 XYZ correction matrix, and converts between such a
 * matrix and the measured/target colour pairs of a user calibration. parseCcmx tokenizes the CGATS
 * text, checks the header keywords and blocks, and places each data set's values by the column
 * order of the data format. formatCcmx writes text in the layout parseCcmx expects. userMatrixOf
 * fits a correction in the instrument's filter space from one, three or four pairs, and
 * userColoursOfMatrix goes the other way by applying a matrix to three fixed colours. Matrices are
 * row-major and reached through at().
 */
#include "ccmx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace vxhost {
namespace {

constexpr std::size_t kSide = 3;
// This bound is for a file's matrix; the smaller kSmall below guards divisions, the filter-space
// values and the inverse.
constexpr double kSingular = 1e-12;  // |det| below this: no usable correction
const char* const kFieldNames[kSide] = {"XYZ_X", "XYZ_Y", "XYZ_Z"};

// The instrument's filter space: its X filter sees X' = X - 0.1672 Z.
constexpr double kXFilterZ = 0.1672;
constexpr double kSmall = 1e-19;
// These bound the per-channel scale factors that diagonal accepts.
constexpr double kRatioMin = 0.01, kRatioMax = 100.0;

using Vec = std::array<double, kSide>;

// The layout is row-major, with element (r, c) at r * 3 + c, so each data set of a file fills one
// row.
double& at(ColourMatrix& m, std::size_t r, std::size_t c) { return m[r * kSide + c]; }
double at(const ColourMatrix& m, std::size_t r, std::size_t c) { return m[r * kSide + c]; }

// multiply(a, b) applies b first when the product acts on a vector, so multiply(T, inv) applies
// inv before T.
ColourMatrix multiply(const ColourMatrix& a, const ColourMatrix& b) {
    ColourMatrix p{};
    for (std::size_t r = 0; r < kSide; ++r)
        for (std::size_t c = 0; c < kSide; ++c)
            for (std::size_t k = 0; k < kSide; ++k) at(p, r, c) += at(a, r, k) * at(b, k, c);
    return p;
}

Vec timesVector(const ColourMatrix& m, const Vec& v) {
    Vec out{};
    for (std::size_t r = 0; r < kSide; ++r)
        for (std::size_t k = 0; k < kSide; ++k) out[r] += at(m, r, k) * v[k];
    return out;
}

double determinant(const ColourMatrix& m) {
    return at(m, 0, 0) * (at(m, 1, 1) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 1)) -
           at(m, 0, 1) * (at(m, 1, 0) * at(m, 2, 2) - at(m, 1, 2) * at(m, 2, 0)) +
           at(m, 0, 2) * (at(m, 1, 0) * at(m, 2, 1) - at(m, 1, 1) * at(m, 2, 0));
}

// Builds the adjugate over the determinant. The cyclic indices give each cofactor with its sign
// included: (0, 0) takes rows 1, 2 and columns 1, 2, giving m11 m22 - m12 m21. A |det| not above
// kSmall, or a NaN determinant, gives nullopt.
std::optional<ColourMatrix> inverse(const ColourMatrix& m) {
    const double det = determinant(m);
    if (!(std::abs(det) > kSmall)) return std::nullopt;
    ColourMatrix inv{};
    for (std::size_t r = 0; r < kSide; ++r)
        for (std::size_t c = 0; c < kSide; ++c) {
            // Cofactor of (c, r), divided by the determinant.
            const std::size_t r1 = (c + 1) % kSide, r2 = (c + 2) % kSide;
            const std::size_t c1 = (r + 1) % kSide, c2 = (r + 2) % kSide;
            at(inv, r, c) = (at(m, r1, c1) * at(m, r2, c2) - at(m, r1, c2) * at(m, r2, c1)) / det;
        }
    return inv;
}

// The two matrices are inverses: one X row subtracts 0.1672 Z and the other adds it back, so their
// product is the identity.
constexpr ColourMatrix kToFilterSpace{1, 0, -kXFilterZ, 0, 1, 0, 0, 0, 1};
constexpr ColourMatrix kFromFilterSpace{1, 0, kXFilterZ, 0, 1, 0, 0, 0, 1};

// Luminance, x, y to X', Y, Z as the library converts them.
std::optional<Vec> filterSpaceOf(const ColourPoint& c) {
    if (std::abs(c.y) < kSmall) return std::nullopt;
    const double k = c.luminance / c.y;
    const double Z = (1.0 - c.x - c.y) * k;
    const Vec v{c.x * k - kXFilterZ * Z, c.luminance, Z};
    if (!(v[1] >= kSmall) || !(v[2] >= kSmall)) return std::nullopt;
    return v;
}

// Each factor is target / measured; for example, measured Y 50 and target Y 100 give 2. The Y and
// Z factors must lie in [0.01, 100], and the X' factor must not exceed 100.
std::optional<ColourMatrix> diagonal(const Vec& measured, const Vec& target) {
    for (double m : measured)
        if (std::abs(m) < kSmall) return std::nullopt;
    const double r0 = target[0] / measured[0], r1 = target[1] / measured[1],
                 r2 = target[2] / measured[2];
    if (r0 > kRatioMax || r1 < kRatioMin || r1 > kRatioMax || r2 < kRatioMin || r2 > kRatioMax)
        return std::nullopt;
    return ColourMatrix{r0, 0, 0, 0, r1, 0, 0, 0, r2};
}

// The columns of M are the three measured filter-space vectors and the columns of T are their
// targets, so K = T M^-1 maps each measured colour exactly onto its target. Measured colours that
// are linearly dependent make M singular and give nullopt.
std::optional<ColourMatrix> threeColours(std::span<const UserColour> colours) {
    ColourMatrix M{}, T{};
    for (std::size_t k = 0; k < kSide; ++k) {
        const auto m = filterSpaceOf(colours[k].measured), t = filterSpaceOf(colours[k].target);
        if (!m || !t) return std::nullopt;
        for (std::size_t r = 0; r < kSide; ++r) {
            at(M, r, k) = (*m)[r];
            at(T, r, k) = (*t)[r];
        }
    }
    const auto inv = inverse(M);
    if (!inv) return std::nullopt;
    return multiply(T, *inv);
}

// ---- CGATS text ---------------------------------------------------------------

struct Line {
    // This counts every line of the text, including empty and comment lines, so error messages
    // name the real line.
    std::size_t number;
    std::vector<std::string> tokens;
};

// Splits text into lines of whitespace-separated tokens; a quoted string is
// one token (without its quotes).  Empty and comment lines are left out.
std::optional<std::vector<Line>> tokenize(std::string_view text, std::string& error) {
    std::vector<Line> lines;
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // On a last line without a newline, find returns npos, which min clamps to the text's end;
        // pos then passes the end and the loop stops.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view s = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        Line line{number, {}};
        std::size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
            } else if (c == '#') {
                break;
            } else if (c == '"') {
                // A quoted token runs to the next quote on the same line, with no escapes, and may
                // hold spaces and '#'; "" gives an empty token.
                const std::size_t close = s.find('"', i + 1);
                if (close == std::string_view::npos) {
                    error = "line " + std::to_string(number) + ": a quoted text is not closed";
                    return std::nullopt;
                }
                line.tokens.emplace_back(s.substr(i + 1, close - i - 1));
                i = close + 1;
            } else {
                std::size_t j = i;
                while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r') ++j;
                line.tokens.emplace_back(s.substr(i, j - i));
                i = j;
            }
        }
        // Lines without tokens are dropped, so every kept Line has a tokens[0], which parseCcmx
        // reads without a check.
        if (!line.tokens.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

// The whole token must parse and be finite: "1.5x", "inf" and "nan" give nullopt.
std::optional<double> number(const std::string& t) {
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Quotes and line breaks inside the value become apostrophes, because tokenize has no escapes and
// reads a quoted text only within one line.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += (c == '"' || c == '\n' || c == '\r') ? '\'' : c;
    return out + "\"";
}

}  // namespace

std::optional<CcmxFile> parseCcmx(std::string_view text, std::string& error) {
    // fail returns std::nullopt, which converts to an empty std::optional<CcmxFile> at each
    // return.
    auto fail = [&error](std::size_t line, const std::string& what) {
        error = "line " + std::to_string(line) + ": " + what;
        return std::nullopt;
    };
    const auto lines = tokenize(text, error);
    if (!lines) return std::nullopt;
    if (lines->empty()) return fail(1, "the file is empty");
    // The first kept line must start with exactly "CCMX"; the spaces after it in formatCcmx's
    // output are dropped by tokenize.
    if ((*lines)[0].tokens[0] != "CCMX")
        return fail((*lines)[0].number,
                    "not a CCMX file: it starts with '" + (*lines)[0].tokens[0] + "'");

    CcmxFile f;
    std::optional<std::size_t> fields, sets;
    std::vector<std::string> format;
    std::vector<Line> data;
    bool formatSeen = false, dataSeen = false;
    std::size_t i = 1;
    const std::size_t n = lines->size();
    for (; i < n; ++i) {
        const Line& l = (*lines)[i];
        const std::string& key = l.tokens[0];
        // The tokens of every line up to END_DATA_FORMAT join one format list, and i jumps to the
        // end line so the block is not read as keywords.
        if (key == "BEGIN_DATA_FORMAT") {
            if (formatSeen) return fail(l.number, "a second data format");
            formatSeen = true;
            std::size_t k = i + 1;
            for (; k < n && (*lines)[k].tokens[0] != "END_DATA_FORMAT"; ++k)
                for (const std::string& t : (*lines)[k].tokens) format.push_back(t);
            if (k == n) return fail(l.number, "BEGIN_DATA_FORMAT without END_DATA_FORMAT");
            i = k;
        } else if (key == "BEGIN_DATA") {
            if (dataSeen) return fail(l.number, "a second data block");
            dataSeen = true;
            std::size_t k = i + 1;
            for (; k < n && (*lines)[k].tokens[0] != "END_DATA"; ++k) data.push_back((*lines)[k]);
            if (k == n) return fail(l.number, "BEGIN_DATA without END_DATA");
            i = k;
        } else if (key == "NUMBER_OF_FIELDS" || key == "NUMBER_OF_SETS") {
            // The value must equal 3; "3.0" passes too, since number parses a double.
            const auto v = l.tokens.size() == 2 ? number(l.tokens[1]) : std::nullopt;
            if (!v || *v != kSide) return fail(l.number, key + " must be 3 for a 3 x 3 matrix");
            (key == "NUMBER_OF_FIELDS" ? fields : sets) = kSide;
        } else if (key == "END_DATA" || key == "END_DATA_FORMAT") {
            return fail(l.number, key + " without its beginning");
        } else if (l.tokens.size() >= 2) {
            if (key == "DESCRIPTOR") f.description = l.tokens[1];
            if (key == "DISPLAY") f.display = l.tokens[1];
            if (key == "REFERENCE") f.reference = l.tokens[1];
        }
    }
    // Errors about something missing point at the last kept line.
    const std::size_t last = lines->back().number;
    if (!formatSeen) return fail(last, "no BEGIN_DATA_FORMAT block");
    if (!dataSeen) return fail(last, "no BEGIN_DATA block");
    if (!fields) return fail(last, "no NUMBER_OF_FIELDS");
    if (!sets) return fail(last, "no NUMBER_OF_SETS");

    // The columns of the three fields, in whatever order the format gives.
    std::array<std::size_t, kSide> column{};
    // The format must hold exactly the three names in any order. For example, "XYZ_Z XYZ_Y XYZ_X"
    // gives column = {2, 1, 0}, so each set's last value goes to matrix column 0.
    if (format.size() != kSide)
        return fail(last, "the data format must name XYZ_X, XYZ_Y and XYZ_Z");
    for (std::size_t c = 0; c < kSide; ++c) {
        const auto it = std::find(format.begin(), format.end(), kFieldNames[c]);
        if (it == format.end())
            return fail(last, std::string("the data format has no ") + kFieldNames[c]);
        column[c] = static_cast<std::size_t>(it - format.begin());
    }
    if (data.size() != kSide)
        return fail(data.empty() ? last : data.back().number,
                    "the data holds " + std::to_string(data.size()) + " sets, a matrix needs 3");
    for (std::size_t r = 0; r < kSide; ++r) {
        const Line& l = data[r];
        // Each data set must hold exactly three values and becomes one matrix row.
        if (l.tokens.size() != kSide)
            return fail(l.number,
                        "a set has " + std::to_string(l.tokens.size()) + " values, not 3");
        for (std::size_t c = 0; c < kSide; ++c) {
            const auto v = number(l.tokens[column[c]]);
            if (!v) return fail(l.number, "not a finite number: '" + l.tokens[column[c]] + "'");
            at(f.matrix, r, c) = *v;
        }
    }
    if (!(std::abs(determinant(f.matrix)) > kSingular))
        return fail(data.front().number, "the matrix is singular: it cannot correct colours");
    return f;
}

std::string formatCcmx(const CcmxFile& f, const std::string& originator,
                       const std::string& created) {
    // The fields and format come before the sets and data, and "%.10g" keeps ten significant
    // digits of each entry.
    std::string out = "CCMX   \n\n";
    out += "DESCRIPTOR\t" +
           quoted(f.description.empty() ? "user calibration matrix" : f.description) + "\n";
    out += "ORIGINATOR\t" + quoted(originator) + "\n";
    out += "CREATED\t" + quoted(created) + "\n";
    out += "KEYWORD\t\"DISPLAY\"\nDISPLAY\t" + quoted(f.display) + "\n";
    out += "KEYWORD\t\"REFERENCE\"\nREFERENCE\t" + quoted(f.reference) + "\n";
    out += "KEYWORD\t\"COLOR_REP\"\nCOLOR_REP\t\"XYZ\"\n\n";
    out += "NUMBER_OF_FIELDS\t3\nBEGIN_DATA_FORMAT\nXYZ_X\tXYZ_Y\tXYZ_Z\nEND_DATA_FORMAT\n\n";
    out += "NUMBER_OF_SETS\t3\nBEGIN_DATA\n";
    for (std::size_t r = 0; r < kSide; ++r) {
        char row[96];
        std::snprintf(row, sizeof row, "%.10g\t%.10g\t%.10g\n", at(f.matrix, r, 0),
                      at(f.matrix, r, 1), at(f.matrix, r, 2));
        out += row;
    }
    out += "END_DATA\n";
    return out;
}

std::optional<std::vector<UserColour>> userColoursOfMatrix(const ColourMatrix& m,
                                                           std::string& error) {
    // Three well separated colours with positive X, Y and Z.
    constexpr Vec kColours[kSide] = {{1.0, 0.8, 0.6}, {0.6, 1.0, 0.8}, {0.8, 0.6, 1.0}};
    // Turns XYZ into a point of luminance Y with x = X/s and y = Y/s. For example, {1.0, 0.8, 0.6}
    // gives s = 2.4, Y 0.8, x 0.4167 and y 0.3333. Y, Z and the sum must be positive.
    auto point = [](const Vec& v) -> std::optional<ColourPoint> {
        const double s = v[0] + v[1] + v[2];
        if (!(v[1] > 0.0) || !(v[2] > 0.0) || !(s > 0.0)) return std::nullopt;
        return ColourPoint{v[1], v[0] / s, v[1] / s};
    };
    std::vector<UserColour> colours;
    for (const Vec& c : kColours) {
        // Each fixed colour is a measured side and m times it is its target, so when all six
        // points pass the filter-space checks, userMatrixOf on these pairs gives back m up to
        // rounding.
        const auto measured = point(c), target = point(timesVector(m, c));
        if (!measured || !target) {
            error =
                "the matrix turns a colour into one without positive Y and Z; the user calibration "
                "cannot hold it";
            return std::nullopt;
        }
        colours.push_back({*measured, *target});
    }
    return colours;
}

// One pair gives a per-channel scale and three pairs give an exact fit. With four pairs the first
// three are fitted, and then a per-channel scale R takes K times the fourth measured colour onto
// its target. Any other count is an error.
std::optional<ColourMatrix> userMatrixOf(std::span<const UserColour> colours, std::string& error) {
    std::optional<ColourMatrix> k;
    if (colours.size() == 1) {
        const auto m = filterSpaceOf(colours[0].measured), t = filterSpaceOf(colours[0].target);
        if (m && t) k = diagonal(*m, *t);
    } else if (colours.size() == 3 || colours.size() == 4) {
        k = threeColours(colours.first(kSide));
        if (k && colours.size() == 4) {
            const auto m = filterSpaceOf(colours[3].measured), t = filterSpaceOf(colours[3].target);
            const auto r = m && t ? diagonal(timesVector(*k, *m), *t) : std::nullopt;
            // R acts after K, so the three fitted colours then map to R times their targets.
            k = r ? std::optional(multiply(*r, *k)) : std::nullopt;
        }
    } else {
        error = "a user calibration takes one, three or four colours, not " +
                std::to_string(colours.size());
        return std::nullopt;
    }
    if (!k) {
        error = "the library cannot build a user matrix from these colours";
        return std::nullopt;
    }
    // The product converts XYZ to filter space, applies K, and converts back, so the result acts
    // on X, Y and Z directly.
    return multiply(multiply(kFromFilterSpace, *k), kToFilterSpace);
}

}  // namespace vxhost
