/*
 * Runs the measure command as a single pass of a Runner. measure() drives the body through
 * initialise, the choice of instrument, connect, the option and folder checks, the calibration
 * check, the settings (which take the dark frames) and the measurement, and records each step in
 * the report. writeResults() then writes the X, Y and Z TIFFs, an optional user matrix and the
 * analysis files. keepResult() copies the result out of the body, and finishSummary() builds
 * summary.json whatever the outcome. A failure sets the report's outcome and message and ends
 * measure() early, while the later stages still run, so the summary records how far the run got.
 * Body messages reach the Runner through an observer that times the dark frames and the
 * measurement and passes each message on to MessageReport for progress.
 */
#include "measure.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <span>

#include "analysis_files.h"
#include "calib_check.h"
#include "ccmx.h"
#include "cli.h"
#include "message_report.h"
#include "output_files.h"
#include "pictures.h"
#include "status_text.h"
#include "tiff_io.h"

namespace vxhost {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The number of filters given to MessageReport for the measurement bar: the full set normally, the
// smaller count when yOnlyMode is set.
constexpr int32_t kAllFilters = 5;
constexpr int32_t kSingleChannelFilters = 2;
constexpr const char* kSummaryFile = "summary.json";
constexpr const char* kUserMatrixFile = "user-calibration.ccmx";
constexpr int kJsonIndent = 2;
// Room for the library's text of a failure.
constexpr std::size_t kErrorTextRoom = 2048;

// Turns a steady-clock interval into fractional seconds for the timing block of the summary.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Maps an empty optional to JSON null, so a figure that was never taken shows as null instead of a
// default number.
template <class T>
nlohmann::json orNull(const std::optional<T>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// Local time with its numeric UTC offset, stamped into summary.json, the analysis "about" block
// and the CCMX header. localtime_r fills a local tm rather than shared static storage.
std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

// The "status" string of summary.json. The return after the switch covers a value outside the
// enumerators.
const char* outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Success: return "success";
        case Outcome::Failed: return "failed";
        case Outcome::Cancelled: return "cancelled";
        case Outcome::NoResult: return "no result";
        case Outcome::OutputFailed: return "output failed";
    }
    return "failed";
}

// A colour as the array [luminance, x, y].
nlohmann::json colourJson(const ColourPoint& c) { return {c.luminance, c.x, c.y}; }

// The exposure block shared by the TIFF description, the analysis "about" block and the summary.
// It reads r.settings, so it shows whatever settings were last read from the body.
nlohmann::json exposureJson(const MeasureReport& r) {
    return {
        {"index", r.settings.exposureIndex},
        {"text", r.exposureText},
        {"autoExposure", r.settings.autoExposure != 0},
        {"shutterSpeedMicroseconds", r.settings.shutterSpeed},
        {"ndFilter", r.settings.ndFilter},
        {"gain", r.settings.gain},
    };
}

// Single-use driver of one measurement. It keeps references to the host, the options and the
// progress, builds up its MeasureReport in r_, and run() moves r_ out, so run() must be called
// only once.
class Runner {
public:
    // The exposure step list is read once here. MessageReport uses it as the dark-frame total and
    // to label each step.
    Runner(Host& host, const MeasureOptions& o, const fs::path& root, Progress& progress)
        : host_(host),
          o_(o),
          root_(root),
          progress_(progress),
          report_(progress, readStringList(kExposureStepList)) {}

    // Files are written only after a successful measurement. keepResult and finishSummary always
    // run, so a failed run still returns its steps and, when files are on, still writes
    // summary.json.
    MeasureReport run() {
        if (measure()) writeResults();
        keepResult();
        finishSummary();
        return std::move(r_);
    }

private:
    // Records a library step; false when it failed.
    bool step(const std::string& name, int32_t status, bool ok, std::string detail = {}) {
        // The library's error text is asked for only when a step fails with a negative status and
        // the body initialised. When found, it goes into the report and fills the step's detail if
        // the caller gave none.
        if (!ok && status < 0 && host_.initStatus() >= 0) {
            char text[kErrorTextRoom] = {};
            if (getLastErrorText(text, static_cast<int32_t>(sizeof text)) > 0) {
                r_.errorText = text;
                if (detail.empty()) detail = r_.errorText;
            }
        }
        r_.steps.push_back({name, status, ok, std::move(detail)});
        // Each failing step overwrites the outcome, status and message, so the last failure
        // recorded is the one the user sees.
        if (!ok) {
            r_.outcome = Outcome::Failed;
            r_.status = status;
            r_.message = name + " failed: " + describeStatus(status);
        }
        return ok;
    }

    // A failure of the tool itself, recorded as status 0 with ok false. It returns false so
    // callers can return its result directly.
    bool toolFailure(const std::string& name, const std::string& detail, Outcome outcome) {
        r_.steps.push_back({name, 0, false, detail});
        r_.outcome = outcome;
        r_.message = name + " failed: " + detail;
        return false;
    }

    // Cancellation is recorded with VX_ERR_CANCELLED and the Cancelled outcome, which exitCodeOf
    // maps to kExitCancelled.
    bool cancelled(const std::string& where) {
        r_.steps.push_back(
            {where, VX_ERR_CANCELLED, false, "cancelled by the user (Ctrl-C or a cancel request)"});
        r_.outcome = Outcome::Cancelled;
        r_.status = VX_ERR_CANCELLED;
        r_.message = "cancelled during " + where;
        return false;
    }

    // Called for every body message while the observer is installed. Dark-frame time runs from
    // DARK_BEGIN to DARK_DONE. The measurement end is the first ending message after measureStart_
    // is set, and later ending messages do not move it.
    void observe(const HostMessage& m) {
        const auto now = Clock::now();
        if (m.code == VX_BM_DARK_BEGIN) darkStart_ = now;
        if (m.code == VX_BM_DARK_DONE && darkStart_)
            r_.darkFrameSeconds = seconds(now - *darkStart_);
        if (m.code == VX_BM_MEASURE_DONE || m.code == VX_BM_MEASURE_ERROR ||
            m.code == VX_BM_MEASURE_CANCELLED)
            if (measureStart_ && !measureEnd_) measureEnd_ = now;
        report_(m);
    }

    bool measure() {
        // The observer is installed before any library call, so the messages from connect and
        // settings reach observe(). finishSummary removes it again.
        host_.setObserver([this](const HostMessage& m) { observe(m); });
        const bool demo = host_.kind() == BodyKind::Demo;
        if (!step("initialise", host_.initStatus(), host_.initStatus() >= 0)) return false;
        if (host_.window() == 0)
            return toolFailure("initialise", "no message window", Outcome::Failed);

        int32_t serial = 0;
        // Without a serial in the options, the first instrument listInstruments returns is used,
        // and an informational step with status 0 records which one.
        if (o_.connection.serial) {
            serial = *o_.connection.serial;
        } else {
            const auto found = listInstruments();
            if (found.empty()) return toolFailure("list", "no instrument found", Outcome::Failed);
            serial = static_cast<int32_t>(found.front());
            step("list", 0, true, "first instrument " + std::to_string(serial));
        }
        // interruptRequested() is checked between stages, so Ctrl-C takes effect at the next check
        // rather than in the middle of a call.
        if (interruptRequested()) return cancelled("connect");

        // A nonzero connect status still counts as success when connected() is true. Its meaning
        // goes into the step detail and is shown as a warning.
        const int32_t rc = host_.connect(serial, root_.string());
        if (!step("connect", rc, host_.connected(), rc == 0 ? "" : std::string(statusMeaning(rc))))
            return false;
        if (rc != 0) progress_.note("warning: " + describeStatus(rc));
        r_.instrument = readInstrumentInfo(demo, serial, root_.string());
        // A negative reload of the user defect map only prints a warning. The measurement goes on
        // without the map.
        r_.userDefectMap = loadUserDefectMap(serial);
        if (r_.userDefectMap.reload < 0)
            progress_.note("warning: the user defect map is not in use: " +
                           describeStatus(r_.userDefectMap.reload));

        // Every option against the library's own lists, and the output
        // folder, before any setting is applied (the first settings take the
        // dark frames).
        int32_t refusal = 0;
        // step() sets the message to the status description alone, and the next line replaces it
        // so that the refusal's reason follows.
        if (const std::string why = refusedOption(o_.settings, refusal); !why.empty()) {
            step("settings", refusal, false, why);
            r_.message = "settings failed: " + describeStatus(refusal) + "; " + why;
            return false;
        }
        // The output folder is checked only when files will be written. The check comes before any
        // setting is applied, so a bad folder fails the run before the dark frames.
        if (o_.writeFiles)
            if (const std::string why = unwritableFolder(o_.outFolder); !why.empty())
                return toolFailure("output folder", why, Outcome::OutputFailed);

        // Settings not named in the options keep the values the body holds now.
        VXBodySettingStruct s = getBodySetting();
        applySettings(o_.settings, s);
        host_.attach(s);
        // The calibration files the step needs, before the dark frames.
        if (const CalibrationGap gap = calibrationGapBeforeMeasuring(
                root_, serial, s, o_.settings.exposureIndex.has_value(), progress_);
            !gap.why.empty()) {
            // A calibration gap is a tool failure, but it carries VX_ERR_CALIB_FILE and the list
            // of problems as errorText, so the summary reads like a library calibration-file
            // error.
            toolFailure("calibration", gap.why, Outcome::Failed);
            r_.status = VX_ERR_CALIB_FILE;
            r_.errorText = gap.problems;
            return false;
        }

        // A calculation rectangle outside the resolution's result grid is recorded under the
        // library status VX_ERR_CALC_RECT before the settings reach the body.
        if (!rectFitsGrid(s.calcRect, s.resolutionIndex))
            return step("calculation rectangle", VX_ERR_CALC_RECT, false,
                        "outside the result grid of the resolution");

        // User calibration is set only when user colours were given. A record that cannot be built
        // is a tool failure, and one the library refuses is a library failure.
        if (!o_.settings.userColours.empty()) {
            std::string error;
            auto rec = buildUserCalibration(o_.settings.userColours, error);
            if (!rec) return toolFailure("user calibration", error, Outcome::Failed);
            const int32_t uc = setUserCalibData(&*rec);
            if (!step("user calibration", uc, uc >= 0)) return false;
        }
        if (interruptRequested()) return cancelled("settings");

        // The first settings with exposure data take the dark frames here,
        // reported through messages 18, 19 and 20 on this thread.
        const int32_t sc = setBodySetting(s);
        // setBodySetting may return after a cancel request or Ctrl-C during the dark frames. When
        // some frames were taken, the count is added: with 3 of 12 taken, the detail gains "; 3 of
        // 12 dark frames taken" and the message becomes "cancelled during dark frames (3 of 12
        // dark frames taken)".
        if (host_.cancelSent() || interruptRequested()) {
            cancelled("dark frames");
            if (report_.darkFramesBegun()) {
                // What was done before the cancel, not what a full run takes.
                const std::string done = std::to_string(report_.darkFrames()) + " of " +
                                         std::to_string(report_.exposureStepCount()) +
                                         " dark frames taken";
                r_.steps.back().detail += "; " + done;
                r_.message += " (" + done + ")";
            }
            return false;
        }
        // The dark-frame count goes into the detail only when frames were taken, for example "4
        // dark frames".
        if (!step("settings", sc, sc >= 0,
                  report_.darkFrames() > 0 ? std::to_string(report_.darkFrames()) + " dark frames"
                                           : ""))
            return false;

        // The filter total must be set before doMeasure, because MEASURE_BEGIN opens the progress
        // bar with it.
        report_.setFilterCount(s.yOnlyMode != 0 ? kSingleChannelFilters : kAllFilters);
        // The cancel state is reset here, after the dark-frame check above has read it, and before
        // the measurement starts.
        host_.resetCancel();
        measureStart_ = Clock::now();
        // A negative return fails the step at once. Otherwise the end of the measurement comes as
        // one of the three messages waitFor waits for.
        const int32_t mc = doMeasure();
        if (!step("measure", mc, mc >= 0)) return false;
        const Host::WaitResult w =
            host_.waitFor({VX_BM_MEASURE_DONE, VX_BM_MEASURE_ERROR, VX_BM_MEASURE_CANCELLED});
        // measureStart_ was set just before doMeasure, so only measureEnd_ needs checking. It is
        // missing when no ending message came.
        if (measureEnd_) r_.measureSeconds = seconds(*measureEnd_ - *measureStart_);
        // The settings are read back from the body after measuring, so the report holds the values
        // the body has then rather than the ones requested.
        r_.settings = getBodySetting();
        r_.exposureText = exposureTextOf(r_.settings.exposureIndex);
        // No last message means none of the awaited messages came.
        if (!w.last)
            return toolFailure("measure", "no answer from the instrument", Outcome::Failed);
        // An interrupt counts as a cancel unless the wait ended with MEASURE_DONE. A measurement
        // that completed when Ctrl-C arrived is kept.
        if (w.last->code == VX_BM_MEASURE_CANCELLED ||
            (w.interrupted && w.last->code != VX_BM_MEASURE_DONE))
            return cancelled("measurement");
        // MEASURE_ERROR carries the failing library status in its value.
        if (w.last->code == VX_BM_MEASURE_ERROR) return step("measurement", w.last->value, false);
        step("measurement", w.last->value, true);

        // Read where the body holds it while the files are written; the
        // report's copy comes after them.
        result_ = viewResult(getXYZData());
        // Negative counts from the library are treated as 0.
        r_.testFramePlanes = std::max(getTestFrameCount(), 0);
        if (r_.testFramePlanes > 0) {
            std::error_code ec;
            progress_.note(
                "warning: " + std::to_string(r_.testFramePlanes) +
                " of 5 count planes came from "
                "recorded test frames (\"Y.HSG\" ... \"DXZ.HSG\") in the working folder " +
                fs::current_path(ec).string() + ", not from the instrument");
        }
        r_.nonFinitePoints = std::max(getNonFiniteCount(), 0);
        if (r_.nonFinitePoints > 0)
            progress_.note("warning: " + std::to_string(r_.nonFinitePoints) +
                           " points of the result are not finite numbers: the calibration files "
                           "hold damaged values");
        // An empty result set gets the NoResult outcome, which exitCodeOf maps to the same exit
        // code as Failed.
        if (result_.empty()) {
            r_.steps.push_back({"result", 0, false, "the result set is empty"});
            r_.outcome = Outcome::NoResult;
            r_.message = "the measurement ended, but the result set is empty";
            return false;
        }
        r_.statistics = computeStatistics(result_);
        step("result", 0, true,
             std::to_string(result_.sizeX) + " x " + std::to_string(result_.sizeY));
        if (demo)
            progress_.note(
                "note: the demo's count planes do not follow the exposure step, the averaging "
                "count or the sync mode, so its calibrated values change with them; the simulated "
                "instrument (--sim) gives numbers that follow the exposure");
        r_.outcome = Outcome::Success;
        return true;
    }

    // Turns an exposure index into its text, rereading the list on each call. An index outside the
    // list gives an empty string.
    std::string exposureTextOf(int32_t index) const {
        const auto texts = readStringList(kExposureStepList);
        return index >= 0 && static_cast<std::size_t>(index) < texts.size()
                   ? texts[static_cast<std::size_t>(index)]
                   : std::string{};
    }

    // Creates the folder with its parents, checks that it is a directory, and then removes the
    // earlier run's outputs.
    bool makeOutFolder() {
        std::error_code ec;
        fs::create_directories(o_.outFolder, ec);
        if (ec || !fs::is_directory(o_.outFolder)) {
            toolFailure("write", "cannot create " + o_.outFolder.string() + ": " + ec.message(),
                        Outcome::OutputFailed);
            return false;
        }
        return clearEarlierRun();
    }

    // The outputs an earlier run left in the folder go before this run
    // writes its first file, whatever its outcome.
    bool clearEarlierRun() {
        // The flag keeps clearing to once per run. finishSummary calls this again after the result
        // files exist, and a second clearing would remove this run's own files.
        if (cleared_) return true;
        cleared_ = true;
        std::vector<std::string> removed;
        std::string error;
        const bool ok = removeStaleOutputs(o_.outFolder, removed, error);
        // The removed names are joined as "X.tif, Y.tif" and so on.
        if (!removed.empty()) {
            std::string list;
            for (const std::string& n : removed) list += (list.empty() ? "" : ", ") + n;
            progress_.note("removed the earlier run's " + list + " from " + o_.outFolder.string());
        }
        // When stale files cannot be removed, the run is OutputFailed and makeOutFolder returns
        // false, so no result file is written.
        if (!ok) toolFailure("write", error, Outcome::OutputFailed);
        return ok;
    }
    bool cleared_ = false;

    void wrote(const fs::path& file) { r_.files.push_back(file); }

    // Stops at the first failure. Files written before it stay listed in r_.files.
    void writeResults() {
        if (!o_.writeFiles || !makeOutFolder()) return;
        const ResultView& res = result_;
        // One description is shared by the three planes. Its "plane" key is set again before each
        // dump, so each TIFF's description names its own plane.
        nlohmann::json description{
            {"instrument", toJson(r_.instrument)},
            {"settings", toJson(r_.settings)},
            {"exposure", exposureJson(r_)},
            {"markers", {{"tooDark", VX_UNDER_LEVEL_MARK}, {"saturated", VX_OVER_LEVEL_MARK}}}};
        TiffTags tags;
        tags.software = std::string("vxbody ") + VXBODY_VERSION;
        tags.dateTime = tiffDateTimeNow();
        const std::pair<const char*, std::span<const float>> planes[] = {
            {"X", res.X}, {"Y", res.Y}, {"Z", res.Z}};
        for (const auto& [name, values] : planes) {
            description["plane"] = name;
            tags.description = description.dump();
            tags.documentName = name;
            const fs::path file = o_.outFolder / (std::string(name) + ".tif");
            std::string error;
            if (!writeFloatTiff(file, res.sizeX, res.sizeY, values, tags, error)) {
                toolFailure("write " + file.filename().string(), error, Outcome::OutputFailed);
                return;
            }
            wrote(file);
        }
        std::string error;
        if (!o_.settings.userColours.empty() && !writeUserMatrix(error)) {
            toolFailure("write " + std::string(kUserMatrixFile), error, Outcome::OutputFailed);
            return;
        }
        // The analysis is kept in the report even when writing its files fails. writeAnalysisFiles
        // adds the paths it writes to r_.files itself.
        auto analysis = analyse(res, o_.analysis, error);
        if (!analysis) {
            toolFailure("analysis", error, Outcome::OutputFailed);
            return;
        }
        const nlohmann::json about{{"created", isoNow()},
                                   {"instrument", toJson(r_.instrument)},
                                   {"settings", toJson(r_.settings)},
                                   {"exposure", exposureJson(r_)}};
        const bool written =
            writeAnalysisFiles(o_.outFolder, res, r_.statistics, *analysis, about, r_.files, error);
        r_.analysis = std::move(analysis);
        if (!written) toolFailure("write", error, Outcome::OutputFailed);
    }

    // The report's own copy of the result, made once the files are written,
    // so that the body's result set and a copy are not both held while the
    // pictures are drawn.
    void keepResult() {
        // Runs whatever the outcome. After a failure before the result was read, result_ is still
        // its default, empty value when it is copied.
        r_.result = copyResult(result_);
        result_ = {};
    }

    // The user matrix the library applied, as a CCMX file.
    bool writeUserMatrix(std::string& error) {
        // The matrix is computed again from the user colours, the same input given to the library.
        const auto m = userMatrixOf(o_.settings.userColours, error);
        if (!m) return false;
        const fs::path file = o_.outFolder / kUserMatrixFile;
        std::ofstream out(file, std::ios::binary);
        out << formatCcmx(
            {*m, "user calibration of instrument " + std::to_string(r_.instrument.serialNo), "",
             ""},
            std::string("vxbody ") + VXBODY_VERSION, isoNow());
        out.close();
        // Checking the stream after close() also catches errors raised when the last buffered data
        // is flushed.
        if (!out) {
            error = "cannot write " + file.string();
            return false;
        }
        wrote(file);
        return true;
    }

    void finishSummary() {
        // The observer's lambda captures this, and the Runner is a temporary in runMeasure, so the
        // callback is removed before the Runner goes away.
        host_.setObserver(nullptr);
        // The settings as the body holds them now, whatever the outcome.
        if (host_.initStatus() >= 0) {
            r_.settings = getBodySetting();
            r_.exposureText = exposureTextOf(r_.settings.exposureIndex);
        }
        r_.darkFrames = report_.darkFrames();
        nlohmann::json steps = nlohmann::json::array();
        for (const StepRecord& st : r_.steps)
            steps.push_back({{"step", st.name},
                             {"status", st.status},
                             {"ok", st.ok},
                             {"explanation", st.status != 0 ? describeStatus(st.status) : ""},
                             {"detail", st.detail}});
        nlohmann::json colours = nlohmann::json::array();
        for (const UserColour& c : o_.settings.userColours)
            colours.push_back(
                {{"measured", colourJson(c.measured)}, {"target", colourJson(c.target)}});
        nlohmann::json files = nlohmann::json::array();
        for (const fs::path& f : r_.files) files.push_back(f.filename().string());
        // summary.json lists itself among the files before it is written.
        if (o_.writeFiles) files.push_back(kSummaryFile);

        r_.summary = {
            {"tool", std::string("vxbody ") + VXBODY_VERSION},
            {"created", isoNow()},
            {"status", outcomeName(r_.outcome)},
            {"message", r_.outcome == Outcome::Success ? "measurement complete" : r_.message},
            {"errorText", r_.errorText},
            {"instrument", toJson(r_.instrument)},
            {"settings", toJson(r_.settings)},
            {"exposure", exposureJson(r_)},
            {"userCalibration", colours},
            {"userDefectMap", toJson(r_.userDefectMap)},
            {"result",
             {{"sizeX", r_.result.sizeX},
              {"sizeY", r_.result.sizeY},
              {"testFramePlanes", r_.testFramePlanes},
              {"nonFinitePoints", r_.nonFinitePoints}}},
            {"statistics", toJson(r_.statistics)},
            {"analysis", r_.analysis ? toJson(*r_.analysis) : nlohmann::json(nullptr)},
            {"timing",
             {{"darkFrames", r_.darkFrames},
              {"darkFramesSeconds", orNull(r_.darkFrameSeconds)},
              {"measureSeconds", orNull(r_.measureSeconds)}}},
            {"steps", steps},
            {"files", files},
        };
        if (!o_.writeFiles) return;
        std::error_code ec;
        // The folder is created again because makeOutFolder does not run after a failed
        // measurement. Clearing then removes the earlier run's outputs, so the folder holds only
        // this run's summary.
        fs::create_directories(o_.outFolder, ec);
        if (!ec) clearEarlierRun();
        const fs::path file = o_.outFolder / kSummaryFile;
        std::ofstream out(file);
        out << r_.summary.dump(kJsonIndent) << '\n';
        out.close();
        if (!out) {
            // A summary that cannot be written changes only a successful outcome. An earlier
            // failure keeps its own message.
            if (r_.outcome == Outcome::Success) {
                r_.outcome = Outcome::OutputFailed;
                r_.message = "cannot write " + file.string();
            }
            return;
        }
        // The summary's path is added to r_.files only after it is written, unlike the JSON list,
        // which already named it.
        r_.files.push_back(file);
    }

    Host& host_;
    const MeasureOptions& o_;
    fs::path root_;
    Progress& progress_;
    MessageReport report_;
    MeasureReport r_;
    // The body's result set while the measurement's files are written.
    ResultView result_;
    // darkStart_ is set on DARK_BEGIN, measureStart_ just before doMeasure, and measureEnd_ by the
    // first ending message after that.
    std::optional<Clock::time_point> darkStart_, measureStart_, measureEnd_;
};

}  // namespace

// Luminance and chromaticity figures the statistics do not hold are written as null.
nlohmann::json toJson(const Statistics& s) {
    return {
        {"points", s.points},
        {"validPoints", s.valid},
        {"tooDarkPoints", s.tooDark},
        {"saturatedPoints", s.saturated},
        {"notFinitePoints", s.notFinite},
        {"luminance",
         {{"mean", orNull(s.meanY)},
          {"min", orNull(s.minY)},
          {"max", orNull(s.maxY)},
          {"uniformity", orNull(s.uniformity)}}},
        {"chromaticity",
         {{"x", orNull(s.meanX)}, {"y", orNull(s.meanSmallY)}, {"points", s.chromaticityPoints}}},
    };
}

MeasureReport runMeasure(Host& host, const MeasureOptions& options, const fs::path& calibrationRoot,
                         Progress& progress) {
    return Runner(host, options, calibrationRoot, progress).run();
}

// NoResult and Failed share kExitFailed. The return after the switch covers a value outside the
// enumerators.
int exitCodeOf(const MeasureReport& report) {
    switch (report.outcome) {
        case Outcome::Success: return kExitOk;
        case Outcome::Cancelled: return kExitCancelled;
        case Outcome::OutputFailed: return kExitOutput;
        case Outcome::Failed:
        case Outcome::NoResult: return kExitFailed;
    }
    return kExitFailed;
}

}  // namespace vxhost
