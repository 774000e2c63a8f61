/*
 * Runs the library's calibration check and reads its tab-separated report into problems and
 * per-step results. checkCalibration grows its buffer until the whole report fits, and
 * parseCheckReport then turns the text into a CalibrationCheck. The other functions run the check
 * with the settings' lens and lens position and turn unmeasurable steps into notes, a gap with its
 * reason, or a progress warning. runCheck first tries to connect, so that the instrument's
 * calibration text can be passed to the check.
 */
#include "calib_check.h"

#include <cstdlib>
#include <memory>
#include <sstream>

#include "cli.h"
#include "instrument.h"
#include "kit_support.h"
#include "progress.h"
#include "session.h"
#include "status_text.h"
#include "vxbody/vxbody.h"

namespace vxhost {
namespace fs = std::filesystem;

namespace {

// This is the size of the first buffer; a longer report costs one more call.
constexpr int32_t kFirstReportBytes = 1 << 16;

// Splits on every tab without trimming, so at least one field always comes back: "a\t\tb" gives
// "a", "", "b", and a trailing tab gives an empty last field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// The whole text must be a base-10 number, though strtol skips leading whitespace. Empty text, or
// trailing characters as in "3x", give the fallback.
int32_t toInt(const std::string& text, int32_t fallback) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' ? static_cast<int32_t>(v) : fallback;
}

}  // namespace

std::size_t CalibrationCheck::unmeasurable() const {
    std::size_t n = 0;
    for (const StepCheck& s : steps) n += s.measurable ? 0 : 1;
    return n;
}

// A line is either "problem", text or "step", index, flag, ND position, reason, with tabs between
// the fields. Other lines and lines with too few fields are skipped, and extra fields are ignored.
// f[0] always exists because splitTabs returns at least one field.
CalibrationCheck parseCheckReport(const std::string& text) {
    CalibrationCheck c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = splitTabs(line);
        if (f[0] == "problem" && f.size() >= 2) {
            c.problems.push_back(f[1]);
        } else if (f[0] == "step" && f.size() >= 5) {
            StepCheck s;
            s.index = toInt(f[1], 0);
            // Only a flag of exactly "1" makes a step measurable.
            s.measurable = f[2] == "1";
            // A missing or non-numeric ND position becomes -1, which stepNote takes as no hint.
            s.missingNdPosition = toInt(f[3], -1);
            s.reason = f[4];
            c.steps.push_back(std::move(s));
        }
    }
    return c;
}

std::optional<CalibrationCheck> checkCalibration(const fs::path& calibrationRoot, int32_t serial,
                                                 const std::optional<std::string>& calibText,
                                                 bool thorough, int32_t lensIndex,
                                                 int32_t lensPosition, std::string& error) {
    std::string text(kFirstReportBytes, '\0');
    for (;;) {
        const int32_t n = VXCheckCalibration(calibrationRoot.c_str(), serial,
                                             calibText ? calibText->c_str() : nullptr,
                                             thorough ? 1 : 0, lensIndex, lensPosition, text.data(),
                                             static_cast<int32_t>(text.size()));
        if (n < 0) {
            error = "the calibration check failed: " + describeStatus(n);
            return std::nullopt;
        }
        // A count below the buffer size is the report's length. A count at or above it is taken as
        // the size needed, so the buffer grows to one more than that and the call is repeated. For
        // example, with 65536 bytes and n = 70000, the second call gets 70001 bytes, returns
        // 70000, and the text is cut to that length.
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return parseCheckReport(text);
        }
        text.assign(static_cast<std::size_t>(n) + 1, '\0');
    }
}

std::string ndPositionHint(int32_t ndPosition, const fs::path& calibrationRoot, int32_t serial) {
    return "a kit of the simulated instrument gets ND position " + std::to_string(ndPosition) +
           " from 'vxbody kit --root " + calibrationRoot.string() + " --serial " +
           std::to_string(serial) +
           " --all-nd' (or --nd with every position wanted); a real instrument's files come "
           "with its calibration";
}

std::string stepNote(const StepCheck& step, const fs::path& calibrationRoot, int32_t serial) {
    if (step.measurable) return {};
    std::string note = "cannot be measured: " + step.reason;
    if (step.missingNdPosition >= 0)
        note += "; " + ndPositionHint(step.missingNdPosition, calibrationRoot, serial);
    return note;
}

CalibrationGap calibrationGapBeforeMeasuring(const fs::path& calibrationRoot, int32_t serial,
                                             const VXBodySettingStruct& settings, bool fixedStep,
                                             Progress& progress) {
    std::string error;
    const auto check = checkCalibration(calibrationRoot, serial, std::nullopt, false,
                                        settings.lensType, settings.lensPosition, error);
    if (!check) return {};  // the measurement itself will tell
    const auto& steps = check->steps;
    CalibrationGap gap;
    // The problems reach the caller only in a returned gap; every empty return drops them.
    for (const std::string& p : check->problems)
        gap.problems += (gap.problems.empty() ? "" : "\n") + p;
    if (fixedStep) {
        // exposureIndex is used as a position in the report's step list, not matched against
        // StepCheck::index; a position outside the list gives no gap.
        if (settings.exposureIndex < 0 ||
            static_cast<std::size_t>(settings.exposureIndex) >= steps.size())
            return {};
        const StepCheck& step = steps[static_cast<std::size_t>(settings.exposureIndex)];
        if (step.measurable) return {};
        gap.why = "exposure step " + std::to_string(step.index) + " " +
                  stepNote(step, calibrationRoot, serial) + " (see 'vxbody check')";
        return gap;
    }
    // The non-empty test matters: with no steps reported, unmeasurable() is 0, which equals
    // size().
    if (check->unmeasurable() == steps.size() && !steps.empty()) {
        gap.why = "no exposure step can be measured with lens " +
                  std::to_string(settings.lensType) + " at lens position " +
                  std::to_string(settings.lensPosition) + " (see 'vxbody check')";
        return gap;
    }
    // While some step can still be measured, the unmeasurable step indices become only a warning,
    // for example "2, 5".
    std::string list;
    for (const StepCheck& step : steps)
        if (!step.measurable) list += (list.empty() ? "" : ", ") + std::to_string(step.index);
    if (!list.empty())
        progress.note("warning: the calibration kit cannot measure exposure steps " + list +
                      "; auto exposure fails if it needs one of them (see 'vxbody check')");
    return {};
}

std::vector<std::string> exposureStepNotes(const fs::path& calibrationRoot, int32_t serial,
                                           const VXBodySettingStruct& settings) {
    std::string error;
    const auto check = checkCalibration(calibrationRoot, serial, std::nullopt, false,
                                        settings.lensType, settings.lensPosition, error);
    std::vector<std::string> notes;
    if (!check) return notes;
    // There is one note per step in report order, so the notes line up with the step list.
    for (const StepCheck& step : check->steps)
        notes.push_back(stepNote(step, calibrationRoot, serial));
    return notes;
}

int runCheck(const CheckOptions& o, Progress& progress, std::FILE* out, std::FILE* err) {
    std::string error;
    auto prepared = prepareConnection(o.connection, progress, error);
    if (!prepared) {
        std::fprintf(err, "vxbody: %s\n", error.c_str());
        return kExitEnvironment;
    }
    // The body connects for the instrument's calibration text (the dates);
    // when it cannot, the files are checked all the same.
    Host host(o.connection.demo ? BodyKind::Demo : BodyKind::Device);
    // The serial comes from --serial, or else from the first instrument listed once the host has
    // initialised; 0 means neither was found.
    int32_t serial = 0;
    std::optional<std::string> calibText;
    if (o.connection.serial) {
        serial = *o.connection.serial;
    } else if (host.initStatus() >= 0) {
        const auto found = listInstruments();
        if (!found.empty()) serial = static_cast<int32_t>(found.front());
    }
    if (serial == 0) {
        std::fprintf(err, "vxbody: no instrument found; give --serial\n");
        return kExitUsage;
    }
    const std::string root = prepared->calibrationRoot.string();
    if (host.initStatus() >= 0) {
        const int32_t rc = host.connect(serial, root);
        // A connection with a non-zero status still reads the calibration text and prints the
        // status. A failed connection prints the library's last error text, with ": " only when
        // that text is not empty.
        if (host.connected()) {
            calibText = readInstrumentInfo(o.connection.demo, serial, root).calibration.text;
            if (rc != 0) std::fprintf(out, "connection: %s\n", describeStatus(rc).c_str());
        } else {
            char text[2048] = {};
            getLastErrorText(text, static_cast<int32_t>(sizeof text));
            std::fprintf(out, "connection failed: %s%s%s (the file dates are not checked)\n",
                         describeStatus(rc).c_str(), text[0] != '\0' ? ": " : "", text);
        }
    }
    // The check is thorough unless --quick is given, and a lens or lens position that is not given
    // is passed as -1.
    auto check = checkCalibration(prepared->calibrationRoot, serial, calibText, !o.quick,
                                  o.lensType.value_or(-1), o.lensPosition.value_or(-1), error);
    if (!check) {
        std::fprintf(err, "vxbody: %s\n", error.c_str());
        return kExitFailed;
    }
    for (const std::string& p : check->problems) std::fprintf(out, "problem: %s\n", p.c_str());
    for (const StepCheck& s : check->steps)
        if (!s.measurable)
            std::fprintf(out, "step %d: %s\n", s.index,
                         stepNote(s, prepared->calibrationRoot, serial).c_str());
    const std::size_t bad = check->unmeasurable();
    std::fprintf(out, "%zu of %zu exposure steps can be measured, %zu problems found%s\n",
                 check->steps.size() - bad, check->steps.size(), check->problems.size(),
                 o.quick ? " (presence and size only)" : "");
    // Only unmeasurable steps fail the command; problems alone still exit 0.
    return bad == 0 ? kExitOk : kExitFailed;
}

}  // namespace vxhost
