// The calibration check.  Every file is looked at once however many steps,
// lenses and positions need it; its verdict is kept by path.
#include "calib/calibration_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <span>
#include <string_view>
#include <utility>

#include "calib/calibration_files.h"
#include "calib/calibration_set.h"
#include "calib/mapped_file.h"
#include "platform/folders.h"
#include "tables/comma_table.h"
#include "tables/table_set.h"

namespace vx::calib {

namespace {

// Sizes counted in 4-byte values; bytesOf turns them into the byte count passed to
// describeFileProblem, and the same counts decide how many values are read when the contents are
// judged.
constexpr std::size_t kTemperatureValues = 3 * CCalibrationSet::kTempBlock;
constexpr std::size_t kLinearityValues = CCalibrationSet::kLinearityEntries;
constexpr std::size_t kGridValues = CCalibrationSet::kGridPoints;
constexpr std::size_t kSensorValues = CCalibrationSet::kSensorPixels;
// Used to split a grid index into row and column for the singular-matrix message: index p is row p
// / kGridSide, column p % kGridSide.
constexpr int32_t kGridSide = VX_GRID_SIZE;
constexpr int32_t kSensorSide = VX_SENSOR_COLUMNS;

// Plausible values.  Sampling maps hold readout coordinates (the sensor
// image starts 14 columns and 2 rows into a readout of 1028 x 1007); ND
// shifts move the image by a few pixels; a flat map corrects the response
// of a pixel by a factor near 1; a defect map marks a pixel by a small
// non-zero kind, and a map marking more than a tenth of the sensor is not a
// map of defects.
constexpr float kLowestCoordinate = -50.0f;
constexpr float kHighestCoordinate = 1100.0f;
constexpr float kLargestShift = 100.0f;
constexpr float kHighestFlatFactor = 100.0f;
// A defect value outside 0 to 255 fails at once; the count limit below is only applied after every
// value is in range.
constexpr int32_t kHighestDefectKind = 255;
// Integer division: with 1000000 pixels the limit is 100000, so 100000 marked pixels pass and
// 100001 fail.
constexpr std::size_t kMostDefectivePixels = kSensorValues / 10;
// A matrix whose determinant is this small against its largest element
// cubed cannot be inverted in single precision.
constexpr double kSingularRatio = 1e-9;
// ND positions the instrument's wheel has.
constexpr int32_t kNdPositions = 7;
// Gain levels of the sensor: lines of a gain file.
constexpr int32_t kGainLevels = 3;

// The kind of a calibration file picks both its expected size (bytesOf) and its value rules
// (judgeFloats, judgeDefects); Matrix files get only the finiteness rule per value, their
// determinants being judged in matrices().
enum class Kind {
    Temperature,
    Linearity,
    Sampling,
    NdShift,
    Luminance,
    Matrix,
    DefectMap,
    FlatMap
};

// Sampling, NdShift, Luminance and Matrix fall to the default: one float per grid point.
std::size_t bytesOf(Kind kind) {
    switch (kind) {
        case Kind::Temperature: return kTemperatureValues * sizeof(float);
        case Kind::Linearity: return kLinearityValues * sizeof(float);
        case Kind::DefectMap: return kSensorValues * sizeof(int32_t);
        case Kind::FlatMap: return kSensorValues * sizeof(float);
        default: return kGridValues * sizeof(float);
    }
}

// %g gives short text for messages: 1100.0f prints as 1100, 0.5f as 0.5.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The common head of every single-file message, with the file's name and folder given apart.
std::string fileHead(const std::string& path) {
    return "calibration file \"" + fileNameOf(path) + "\" in \"" + folderOf(path) + "\"";
}

// The first value of a float file that cannot be right for its kind, in
// words; empty when every value can be.
std::string judgeFloats(Kind kind, std::span<const float> v) {
    // Builds the start of a message naming the entry index and its value.
    auto at = [](std::size_t i, float x) {
        return "value " + number(x) + " at entry " + std::to_string(i);
    };
    // Only Luminance files use this, to reject a map that is zero everywhere.
    bool anyPositive = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const float x = v[i];
        // Checked before any kind rule, so a NaN is reported as not finite rather than failing a
        // comparison further down.
        if (!std::isfinite(x)) return at(i, x) + " is not a finite number";
        switch (kind) {
            case Kind::Temperature:
                // Zero fails here as well as negative values.
                if (!(x > 0.0f)) return at(i, x) + ": temperature factors are positive";
                break;
            case Kind::Linearity:
                if (x < 0.0f) return at(i, x) + ": a response table holds no negative value";
                // Equal neighbours pass; in 3, 5, 4 the value 4 at entry 2 fails, naming 5 as the
                // entry before it.
                if (i > 0 && x < v[i - 1])
                    return at(i, x) + " is below the entry before it (" + number(v[i - 1]) +
                           "): a response table rises with the count";
                break;
            case Kind::Sampling:
                if (x < kLowestCoordinate || x > kHighestCoordinate)
                    return at(i, x) + " lies outside the sensor readout (" +
                           number(kLowestCoordinate) + " to " + number(kHighestCoordinate) + ")";
                break;
            case Kind::NdShift:
                if (std::fabs(x) > kLargestShift)
                    return at(i, x) + ": an ND filter shifts the image by less than " +
                           number(kLargestShift) + " pixels";
                break;
            case Kind::Luminance:
                if (x < 0.0f) return at(i, x) + ": luminance factors are not negative";
                anyPositive = anyPositive || x > 0.0f;
                break;
            case Kind::FlatMap:
                // Factors must lie in (0, 100]: 0 fails, 100 passes, 100.1 fails.
                if (!(x > 0.0f) || x > kHighestFlatFactor)
                    return at(i, x) + ": flat-field factors lie above 0 and up to " +
                           number(kHighestFlatFactor);
                break;
            // Matrix files, and any other kind without a rule, need only be finite.
            default: break;
        }
    }
    // Reached only when every value passed; a map of all zeros, or one with no values at all, is
    // rejected here.
    if (kind == Kind::Luminance && !anyPositive) return "every luminance factor is 0";
    return {};
}

// Returns the first out-of-range value in words, or, when all are in range, a complaint if too
// many pixels are marked; empty when the map is usable.
std::string judgeDefects(std::span<const int32_t> v) {
    std::size_t defective = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] < 0 || v[i] > kHighestDefectKind)
            return "value " + std::to_string(v[i]) + " at pixel " + std::to_string(i) +
                   ": a defect map holds 0 or a defect kind of 1 to " +
                   std::to_string(kHighestDefectKind);
        if (v[i] != 0) ++defective;
    }
    if (defective > kMostDefectivePixels)
        return std::to_string(defective) + " of " + std::to_string(v.size()) +
               " pixels marked defective: more than a tenth of the sensor, the map is damaged";
    return {};
}

// The verdict on one file: problem holds the full message, and missing is set when that message
// says the file is absent.
struct FileVerdict {
    std::string problem;  // empty: usable
    bool missing = false;
};

// Walks the lenses, positions and exposure steps of one request and writes into the report; files_
// and matrixSets_ cache verdicts so each file or matrix set is judged once, however many steps
// need it.
class Checker {
public:
    Checker(CTableSet& tables, const CheckRequest& request, CheckReport& report)
        : tables_(tables), request_(request), report_(report) {}

    void run();

private:
    const FileVerdict& file(const std::string& path, Kind kind);
    const FileVerdict& matrices(const std::string& base, const std::string& ndKey);
    void checkTextTables();
    void checkLens(int32_t lens);
    // Adds a problem only if the same text is not already in the report, so a file shared by many
    // steps is told once.
    void problem(std::string text) {
        if (std::find(report_.problems.begin(), report_.problems.end(), text) ==
            report_.problems.end())
            report_.problems.push_back(std::move(text));
    }
    // Marks a step as not measurable; nd of -1 means no ND position is named.
    void refuse(std::size_t step, std::string reason, int32_t nd = -1) {
        StepVerdict& v = report_.steps[step];
        if (!v.measurable) return;  // the first reason stands
        v.measurable = false;
        v.reason = std::move(reason);
        v.missingNdPosition = nd;
    }

    CTableSet& tables_;
    const CheckRequest& request_;
    CheckReport& report_;
    std::map<std::string, FileVerdict> files_;
    std::map<std::string, FileVerdict> matrixSets_;
    // Steps one of the checked lenses and positions can measure.
    std::vector<bool> measurableSomewhere_;
};

// Returns the cached verdict when the path was seen before; the key is the path alone, so the kind
// of the first call decides how a file is judged.
const FileVerdict& Checker::file(const std::string& path, Kind kind) {
    auto found = files_.find(path);
    if (found != files_.end()) return found->second;
    FileVerdict v;
    const std::size_t bytes = bytesOf(kind);
    v.problem = describeFileProblem(path.c_str(), bytes);
    // Absence is read from the message's ending, as describeFileProblem words it.
    v.missing = v.problem.ends_with(": missing");
    // Contents are read only at Contents depth and only when the size check found nothing.
    if (v.problem.empty() && request_.depth == CheckDepth::Contents) {
        CMappedFile mapped;
        std::string why;
        // A file that passed the size check but cannot be mapped is still reported, as not
        // mappable.
        if (mapped.mapReadOnly(path) == nullptr) {
            why = "could not be mapped";
        } else if (kind == Kind::DefectMap) {
            // Defect maps are read as 32-bit integers; every other kind as floats.
            why = judgeDefects(mapped.array<int32_t>(kSensorValues));
        } else {
            why = judgeFloats(kind, mapped.array<float>(bytes / sizeof(float)));
        }
        if (!why.empty()) v.problem = fileHead(path) + ": " + why;
    }
    // Missing files are not reported here: callers decide whether an absence matters and report it
    // themselves, while damage is always reported.
    if (!v.problem.empty() && !v.missing) problem(v.problem);
    // References into std::map stay valid as more entries are added, so callers may keep the
    // returned reference across later calls.
    return files_.emplace(path, std::move(v)).first->second;
}

// The nine element files of one ND position, and in depth whether the
// matrix of every grid point can be inverted.
const FileVerdict& Checker::matrices(const std::string& base, const std::string& ndKey) {
    // One cached verdict per lens base and ND position key.
    const std::string key = base + ndKey;
    auto found = matrixSets_.find(key);
    if (found != matrixSets_.end()) return found->second;
    FileVerdict v;
    std::string paths[9];
    std::size_t missing = 0;
    // Nine element files, k = 0 to 8; matrixFileName builds each name from k.
    for (int k = 0; k < 9; ++k) {
        PathBuffer p;
        matrixFileName(p, base, ndKey, k);
        paths[k] = p.str();
        const FileVerdict& e = file(paths[k], Kind::Matrix);
        if (e.missing) ++missing;
        // The first element problem found, missing or damaged, becomes the problem of the whole
        // set.
        if (!e.problem.empty() && v.problem.empty()) v.problem = e.problem;
    }
    // The set counts as missing only when all nine are: with 9 absent the lens check tells it as
    // part of one ND message; with, say, 3 absent each of the 3 is reported below.
    v.missing = missing == 9;
    // Some elements missing: each is a problem of its own.
    if (!v.missing)
        for (const std::string& path : paths)
            if (const FileVerdict& e = file(path, Kind::Matrix); e.missing) problem(e.problem);
    // The inversion test runs only when all nine files exist and passed their own checks.
    if (v.problem.empty() && request_.depth == CheckDepth::Contents) {
        CMappedFile mapped[9];
        const float* m[9];
        for (int k = 0; k < 9; ++k) {
            mapped[k].mapReadOnly(paths[k]);
            // An element that yields no data is taken as 0 at every grid point.
            m[k] = mapped[k].array<float>(kGridValues).data();
        }
        std::size_t singular = 0, first = 0;
        // At each grid point the nine elements form a row-major 3 x 3 matrix a[0..8].
        for (std::size_t p = 0; p < kGridValues; ++p) {
            double a[9];
            double largest = 0.0;
            for (int k = 0; k < 9; ++k) {
                a[k] = m[k] == nullptr ? 0.0 : m[k][p];
                largest = std::max(largest, std::fabs(a[k]));
            }
            // Determinant by cofactor expansion along the first row, in double precision.
            const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) -
                               a[1] * (a[3] * a[8] - a[5] * a[6]) +
                               a[2] * (a[3] * a[7] - a[4] * a[6]);
            // Relative test: the identity has largest element 1 and determinant 1, which passes;
            // an all-zero matrix gives 0 > 0, false, and counts as singular, as does a NaN
            // determinant through the negated comparison.
            if (!(std::fabs(det) > kSingularRatio * largest * largest * largest)) {
                // Records the grid index of the first singular point for the message.
                if (singular++ == 0) first = p;
            }
        }
        if (singular > 0) {
            // One message covers the whole set of nine files, giving the count and the first
            // failing point.
            v.problem = "calibration files \"" + fileNameOf(paths[0]) + "\" to \"" +
                        fileNameOf(paths[8]) + "\" in \"" + folderOf(paths[0]) +
                        "\": the matrix of " + std::to_string(singular) +
                        " grid points cannot be inverted (the first at row " +
                        std::to_string(first / kGridSide) + ", column " +
                        std::to_string(first % kGridSide) + ")";
            problem(v.problem);
        }
    }
    return matrixSets_.emplace(key, std::move(v)).first->second;
}

// Lines of a comma table that the tables do not take: a line with fewer
// fields ends the table there, and a line whose values cannot be right is
// dropped.
void checkCommaFile(const char* name, std::size_t minFields, CheckReport& report) {
    // The path is resolved before opening; line numbers count from 1.
    const std::string path = resolveFileName(tableFilePath(name));
    tables::FileLines lines(path);
    // A table that cannot be opened is not reported.
    if (!lines.isOpen()) return;  // the built-in table stands in for it
    std::string_view line;
    int64_t number = 0;
    std::size_t last = 0;
    int64_t endedAt = 0;
    std::size_t endedFields = 0;
    while (lines.next(line)) {
        ++number;
        const std::size_t fields = tokenizeCommas(line).size();
        const bool blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
        if (endedAt == 0 && fields < minFields) {
            endedAt = number;
            endedFields = fields;
        } else if (endedAt != 0 && !blank) {
            last = static_cast<std::size_t>(number);
        }
    }
    // Reported only when something non-blank follows the ending line; a short last line or
    // trailing blanks say nothing.
    if (endedAt != 0 && last != 0)
        report.problems.push_back(
            "table \"" + fileNameOf(path) + "\" in \"" + folderOf(path) + "\": line " +
            std::to_string(endedAt) + " has " + std::to_string(endedFields) + " fields, " +
            std::to_string(minFields) + " expected; the table ends there and lines " +
            std::to_string(endedAt + 1) + " to " + std::to_string(last) + " are not read");
}

// Called only at Contents depth.
void Checker::checkTextTables() {
    checkCommaFile("SS_Table.txt", 12, report_);
    checkCommaFile("ADDTIME.txt", 2, report_);
}

void Checker::checkLens(int32_t lens) {
    // The path prefix from which every file name of this lens is built.
    const std::string base =
        CCalibrationSet::makeLensFileBase(tables_, request_.serial, request_.root, lens);
    // The lens code comes from the lens type table, or 0 when there is none.
    const std::string lensName =
        "lens " + std::to_string(lens) + " (code " +
        std::to_string(tables_.lensTypes ? tables_.lensTypes->getValue(lens) : 0) + ")";
    const std::size_t stepCount = report_.steps.size();
    // A fault of the whole lens: none of its steps can be measured.
    bool lensBlocked = false;
    // Sets lensBlocked so no step of this lens counts as measurable, even one whose own files
    // pass; refuse keeps a step's earlier reason.
    auto refuseAll = [&](const std::string& reason) {
        lensBlocked = true;
        for (std::size_t s = 0; s < stepCount; ++s) refuse(s, lensName + ": " + reason);
    };

    // The lens's reference file: without it the lens is not offered at all.
    {
        PathBuffer p;
        // The reference temperature file, named with kReferenceNdKey.
        temperatureFileName(p, base, kReferenceNdKey);
        const std::string path = p.str();
        const FileVerdict& v = file(path, Kind::Temperature);
        // A missing reference ends this lens's check: positions and steps are not examined; a
        // damaged one was reported by file() and the check goes on.
        if (v.missing) {
            problem(describeFileProblem(path.c_str(), bytesOf(Kind::Temperature)) +
                    ": without it the lens is not offered");
            refuseAll("calibration file \"" + fileNameOf(path) + "\" missing");
            return;
        }
        // The date is compared only with calibration info given and at Contents depth.
        if (request_.info != nullptr && request_.depth == CheckDepth::Contents) {
            const _CalibDate& d = calibrationDateOfLens(*request_.info, lens);
            const int32_t date =
                CCalibrationSet::checkCalibrationFileDate(path, d.year, d.month, d.day, 0);
            // A result of 1 marks the file as older than the lens's calibration date.
            if (date == 1) {
                int32_t y = 0, m = 0, day = 0;
                fileDateUtc(resolveFileName(path), y, m, day);
                char text[160];
                std::snprintf(text, sizeof text,
                              ": written %04d/%02d/%02d, before the instrument's calibration of "
                              "%04d/%02d/%02d; the lens is refused as out of date",
                              y, m, day, d.year, d.month, d.day);
                problem(fileHead(path) + text);
                refuseAll("calibration out of date");
            }  // an unusable date (none given) leaves nothing to compare
        }
    }

    // Files of the lens that every step needs.
    struct LensFile {
        std::string path;
        Kind kind;
    };
    std::vector<LensFile> lensFiles;
    // Four sampling maps: channels X and Z, each on axes H and V.
    for (char channel : {'X', 'Z'})
        for (char axis : {'H', 'V'}) {
            PathBuffer p;
            samplingMapFileName(p, base, channel, axis);
            lensFiles.push_back({p.str(), Kind::Sampling});
        }
    {
        PathBuffer d, f;
        defectMapFileName(d, base);
        flatMapFileName(f, base);
        lensFiles.push_back({d.str(), Kind::DefectMap});
        lensFiles.push_back({f.str(), Kind::FlatMap});
    }
    // Any missing or damaged lens file blocks the whole lens, but the loop goes on so every faulty
    // file is reported.
    for (const LensFile& f : lensFiles) {
        const FileVerdict& v = file(f.path, f.kind);
        if (v.missing) problem(v.problem);
        if (!v.problem.empty())
            refuseAll("calibration file \"" + fileNameOf(f.path) + "\" " +
                      (v.missing ? "missing" : "damaged"));
    }
    // The gain factors of the three gain levels, a comma table.
    {
        PathBuffer g;
        gainFileName(g, base);
        const std::string path = g.str();
        tables::FileLines lines(path);
        int32_t levels = 0;
        std::string bad;
        // Each line needs at least two fields; the callback counts lines and keeps only the first
        // factor that is not a positive finite number.
        const int32_t read =
            lines.isOpen()
                ? tables::readCommaTable(lines, 2,
                                         [&](const std::vector<std::string>& fields) {
                                             const float f = tables::toFloat(fields[1]);
                                             if (bad.empty() && !(std::isfinite(f) && f > 0.0f))
                                                 bad = "the factor \"" + fields[1] + "\" of line " +
                                                       std::to_string(levels + 1) +
                                                       " is not a positive number";
                                             ++levels;
                                         })
                : 0;
        // describeFileProblem with one byte only supplies a message; when it finds nothing, a
        // generic text that the file cannot be opened is used.
        if (!lines.isOpen()) {
            const std::string why = describeFileProblem(path.c_str(), 1);
            problem((why.empty() ? fileHead(path) + ": cannot be opened" : why) +
                    ": the lens's gain factors are in it");
            refuseAll("calibration file \"" + fileNameOf(path) + "\" missing");
        } else if (read != 1 || levels < kGainLevels) {
            problem(fileHead(path) + ": " + std::to_string(levels) + " gain factor lines read, " +
                    std::to_string(kGainLevels) + " expected");
            refuseAll("calibration file \"" + fileNameOf(path) + "\" damaged");
        } else if (!bad.empty() && request_.depth == CheckDepth::Contents) {
            problem(fileHead(path) + ": " + bad);
            refuseAll("calibration file \"" + fileNameOf(path) + "\" damaged");
        }
    }

    // Lens positions: one or all of the lens's list.
    tables_.loadLensPositions(lens);
    const int32_t positionCount =
        tables_.lensPositions ? static_cast<int32_t>(tables_.lensPositions->size()) : 0;
    std::vector<int32_t> positions;
    // A negative positionIndex takes all positions; index 2 of 4 gives {2}, index 5 of 4 gives
    // none.
    for (int32_t p = 0; p < positionCount; ++p)
        if (request_.positionIndex < 0 || request_.positionIndex == p) positions.push_back(p);
    if (positions.empty()) {
        problem(lensName + " has no lens position " + std::to_string(request_.positionIndex) +
                " (it has " + std::to_string(positionCount) + ")");
        refuseAll("no such lens position");
        return;
    }
    auto positionName = [&](int32_t p) {
        return "lens position " + std::to_string(p) + " (\"" +
               (*tables_.lensPositions)[static_cast<std::size_t>(p)].label + "\")";
    };
    auto luminancePath = [&](int32_t p, const std::string& ndKey) {
        PathBuffer l;
        luminanceFileName(l, base, p, ndKey);
        return l.str();
    };

    // An ND position with no colour matrices, no luminance map and no shift
    // map is told once, as a whole; so is a lens position without any
    // luminance map.
    std::map<std::string, bool> ndMissing;
    // Steps sharing an ND position key are handled once. The position counts as uncalibrated only
    // if its matrix set, every checked position's luminance map and, for a filtered step, both
    // shift maps are all missing.
    for (std::size_t s = 0; s < stepCount; ++s) {
        const ExposureStep& step = (*tables_.exposureSteps)[s];
        if (ndMissing.count(step.ndPositionKey) != 0) continue;
        bool all = matrices(base, step.ndPositionKey).missing;
        for (int32_t p : positions)
            all = all && file(luminancePath(p, step.ndPositionKey), Kind::Luminance).missing;
        // ND filter 0 has no shift maps.
        if (step.ndFilter != 0)
            for (char axis : {'H', 'V'}) {
                PathBuffer sh;
                ndShiftFileName(sh, base, step.ndPercentKey, axis);
                all = all && file(sh.str(), Kind::NdShift).missing;
            }
        ndMissing[step.ndPositionKey] = all;
        if (all)
            problem(lensName + ": ND position " + std::to_string(step.ndFilter) +
                    " has no calibration: its colour matrices \"" + fileNameOf(base) +
                    step.ndPositionKey +
                    ".M11\" ... \".M33\", luminance maps and shift maps "
                    "are missing in \"" +
                    folderOf(base) + "\"");
    }
    // A position is missing when it has no luminance map for any ND position that has some
    // calibration; when every ND position is uncalibrated the inner loop adds nothing and the
    // position counts as missing too.
    std::map<int32_t, bool> positionMissing;
    for (int32_t p : positions) {
        bool all = true;
        for (const auto& [key, missing] : ndMissing)
            if (!missing) all = all && file(luminancePath(p, key), Kind::Luminance).missing;
        positionMissing[p] = all;
        if (all)
            problem(lensName + ", " + positionName(p) + ": no luminance map \"" +
                    fileNameOf(luminancePath(p, "_ND*")) + "\" is in \"" + folderOf(base) +
                    "\"; the position cannot be measured");
    }

    // Each step with each position: a step counts as measurable when one
    // lens position of one lens can measure it.
    for (std::size_t s = 0; s < stepCount; ++s) {
        const ExposureStep& step = (*tables_.exposureSteps)[s];
        std::string reason;
        int32_t nd = -1;
        // Reports a missing file and keeps the first fault as the step's reason.
        auto need = [&](const std::string& path, Kind kind) {
            const FileVerdict& v = file(path, kind);
            if (v.missing) problem(v.problem);
            if (!v.problem.empty() && reason.empty())
                reason = lensName + ": calibration file \"" + fileNameOf(path) + "\" " +
                         (v.missing ? "missing" : "damaged");
        };
        // A step without both shutter times is refused before any file is looked at.
        if (step.shutterY <= 0 || step.shutterXZ <= 0) {
            reason = "the step has no shutter time";
        } else if (ndMissing[step.ndPositionKey]) {
            reason =
                lensName + ": ND position " + std::to_string(step.ndFilter) + " has no calibration";
            // The ND position is handed on only when it lies in 0 to 6, otherwise -1.
            nd = step.ndFilter >= 0 && step.ndFilter < kNdPositions ? step.ndFilter : -1;
        } else {
            PathBuffer t, ly, lxz;
            temperatureFileName(t, base, step.ndPositionKey);
            need(t.str(), Kind::Temperature);
            linearityFileName(ly, base, step.linearityKeyY);
            need(ly.str(), Kind::Linearity);
            linearityFileName(lxz, base, step.linearityKeyXZ);
            need(lxz.str(), Kind::Linearity);
            if (step.ndFilter != 0)
                for (char axis : {'H', 'V'}) {
                    PathBuffer p;
                    ndShiftFileName(p, base, step.ndPercentKey, axis);
                    need(p.str(), Kind::NdShift);
                }
            // A wholly missing set is reported here because some other file of this ND position
            // exists, so the ND message above was not given.
            const FileVerdict& m = matrices(base, step.ndPositionKey);
            if (!m.problem.empty()) {
                if (m.missing) problem(m.problem);
                if (reason.empty())
                    reason = lensName + ": the colour matrices of ND position " +
                             std::to_string(step.ndFilter) +
                             (m.missing ? " are missing" : " are damaged");
            }
        }
        // The lens positions, when the step has all else.
        std::string positionReason;
        bool anyPosition = false;
        // Positions are checked only when the step has no reason yet; the first failing position
        // supplies positionReason.
        for (int32_t p : positions) {
            if (!reason.empty()) break;
            if (positionMissing[p]) {
                if (positionReason.empty())
                    positionReason = lensName + ", " + positionName(p) + ": no luminance map";
                continue;
            }
            const std::string path = luminancePath(p, step.ndPositionKey);
            const FileVerdict& v = file(path, Kind::Luminance);
            if (v.missing) problem(v.problem);
            if (v.problem.empty()) {
                anyPosition = true;
            } else if (positionReason.empty()) {
                positionReason = lensName + ": calibration file \"" + fileNameOf(path) + "\" " +
                                 (v.missing ? "missing" : "damaged");
            }
        }
        // A position fault refuses the step only when no position of this lens can measure it.
        if (reason.empty() && !anyPosition) reason = positionReason;
        if (reason.empty()) {
            // A step of a blocked lens was already refused by refuseAll and is not marked
            // measurable.
            if (!lensBlocked) measurableSomewhere_[s] = true;
        } else {
            refuse(s, reason, nd);
        }
    }
}

// Every step starts with a default verdict; refuse replaces it at the first reason found.
void Checker::run() {
    const std::size_t stepCount =
        tables_.exposureSteps ? tables_.exposureSteps->size() : std::size_t{0};
    report_.steps.assign(stepCount, StepVerdict{});
    for (std::size_t s = 0; s < stepCount; ++s)
        report_.stepTexts.push_back((*tables_.exposureSteps)[s].text);
    if (request_.depth == CheckDepth::Contents) checkTextTables();

    const int32_t lensCount = tables_.lensTypes ? tables_.lensTypes->count() : 0;
    // With no lens every step is refused and nothing else is checked.
    if (lensCount == 0) {
        problem("the lens type table \"" + std::string(kLensTypeTableName) +
                "\" lists no lens (looked for as \"" + tableFilePath(kLensTypeTableName) + "\")");
        for (std::size_t s = 0; s < stepCount; ++s) refuse(s, "no lens type");
        return;
    }
    // A requested lens past the table's end refuses every step.
    if (request_.lensIndex >= lensCount) {
        problem("the lens type table lists no lens " + std::to_string(request_.lensIndex) +
                " (it lists " + std::to_string(lensCount) + ")");
        for (std::size_t s = 0; s < stepCount; ++s) refuse(s, "no such lens type");
        return;
    }
    measurableSomewhere_.assign(stepCount, false);
    // A negative lensIndex checks every lens.
    for (int32_t lens = 0; lens < lensCount; ++lens)
        if (request_.lensIndex < 0 || request_.lensIndex == lens) checkLens(lens);
    // A step that any checked lens and position can measure gets its default verdict back,
    // dropping reasons given by other lenses.
    for (std::size_t s = 0; s < stepCount; ++s)
        if (measurableSomewhere_[s]) report_.steps[s] = StepVerdict{};
}

}  // namespace

// The root gets a trailing separator before file bases are built from it.
CheckReport checkCalibration(CTableSet& tables, const CheckRequest& request) {
    CheckReport report;
    CheckRequest r = request;
    r.root = withTrailingSeparator(request.root);
    Checker(tables, r, report).run();
    return report;
}

// Builds its own tables for the check and gathers lines the table readers drop while the collector
// lives.
CheckReport checkCalibration(const CheckRequest& request) {
    std::vector<std::string> dropped;
    CheckReport report;
    {
        tables::DropCollector collector;
        CTableSet tables;
        // The lens types the instrument's calibration is for.
        if (!tables.lensTypes) tables.lensTypes = std::make_unique<CValueList>();
        const std::string lensTable = tableFilePath(kLensTypeTableName);
        // A lens table that does not load leaves an empty list, so the check reports that no lens
        // is listed.
        if (tables.lensTypes->loadFromFile(lensTable) != 1)
            tables.lensTypes = std::make_unique<CValueList>();
        // Read once more on their own: the averaging table is not read
        // after an exposure table that ends early.
        collector.lines.clear();
        // Lines gathered while the lens types loaded were cleared just before, so only exposure
        // and averaging table lines are kept.
        tables.loadExposureTable();
        tables.loadAveragingTable();
        report = checkCalibration(tables, request);
        // Taken before the collector goes out of scope at the block's end.
        dropped = std::move(collector.lines);
    }
    // Dropped table lines head the problem list, and only at Contents depth.
    if (request.depth == CheckDepth::Contents)
        report.problems.insert(report.problems.begin(), dropped.begin(), dropped.end());
    return report;
}

}  // namespace vx::calib
