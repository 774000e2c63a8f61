/*
 * Runs each vxbody subcommand and turns its outcome into a process exit code. runCommand
 * dispatches on the parsed command kind. The info, finder and zero-calibration commands connect
 * through connectBody, which prepares the calibration folder, builds a Host for the demo or real
 * body, picks a serial and connects. Every failure is printed to err by fail or failText, and the
 * code they return becomes the exit code. The finder and zero calibration install a MessageReport
 * as the host's observer, start a library job and then wait on the host for that job's closing
 * messages.
 */
#include "commands.h"

#include <memory>
#include <span>
#include <string>

#include "analysis_files.h"
#include "calib_check.h"
#include "cli.h"
#include "instrument.h"
#include "kit_support.h"
#include "measure.h"
#include "message_report.h"
#include "pictures.h"
#include "progress.h"
#include "serve.h"
#include "session.h"
#include "status_text.h"
#include "user_defect_map.h"

namespace vxhost {
namespace fs = std::filesystem;

namespace {

// Passed to getFinderDataPointer to pick the finder picture read after the run; that picture is
// then taken as kFinderImageSide by kFinderImageSide values.
constexpr int32_t kFinderImageKind = 1;
constexpr int32_t kFinderImageSide = 490;
// Mode argument handed to doFinder.
constexpr int32_t kFinderMode = 0;
// Mode argument handed to doZeroCalibrationMeasure.
constexpr int32_t kZeroCalMode = 0;
// The two zero-calibration failure values after which the user defect map is still printed before
// the failure is reported.
constexpr int32_t kAboveFirstLimit = -77000;
constexpr int32_t kAboveSecondLimit = -78000;
constexpr const char* kFinderFile = "finder.png";
// How many leading characters of the calibration text info prints.
constexpr std::size_t kCalibTextFields = 130;

// Ctrl-C while the demo kit is written stops the kit writer as well.
int setupFailureCode() { return interruptRequested() ? kExitCancelled : kExitEnvironment; }

BodyKind kindOf(bool demo) { return demo ? BodyKind::Demo : BodyKind::Device; }

// Prints what failed together with the status text, then the library's last error text when its
// length is positive; returns kExitFailed whatever the status was.
int fail(std::FILE* err, const std::string& what, int32_t status) {
    std::fprintf(err, "vxbody: %s failed: %s\n", what.c_str(), describeStatus(status).c_str());
    // The library's own words on it, when it has some.
    char text[2048] = {};
    if (getLastErrorText(text, static_cast<int32_t>(sizeof text)) > 0)
        std::fprintf(err, "vxbody: %s\n", text);
    return kExitFailed;
}

// Prints a ready-made message and returns the caller's code unchanged, so each call site chooses
// its own exit code.
int failText(std::FILE* err, const std::string& text, int code) {
    std::fprintf(err, "vxbody: %s\n", text.c_str());
    return code;
}

// Prepares the calibration, creates the body and connects; null on failure
// with exitCode set.
struct Connected {
    // Owns the Host; callers that keep the connection move it out.
    std::unique_ptr<Host> host;
    PreparedConnection prepared;
    // The serial actually connected: the one given on the command line, or else the first
    // instrument listed.
    int32_t serial = 0;
};

// The steps run in a fixed order: prepare the calibration, create and check the host, pick the
// serial, connect. On any failure the message is already on err, exitCode holds its code and the
// result is empty. A nonzero status from a connect that still succeeded is only passed on as a
// progress warning.
std::optional<Connected> connectBody(const ConnectionOptions& c, Progress& progress, std::FILE* err,
                                     int& exitCode) {
    std::string error;
    auto prepared = prepareConnection(c, progress, error);
    if (!prepared) {
        exitCode = failText(err, error, setupFailureCode());
        return std::nullopt;
    }
    Connected k;
    k.prepared = *prepared;
    k.host = std::make_unique<Host>(kindOf(c.demo));
    if (k.host->initStatus() < 0) {
        exitCode = fail(err, "initialising the library", k.host->initStatus());
        return std::nullopt;
    }
    if (c.serial) {
        k.serial = *c.serial;
    } else {
        const auto found = listInstruments();
        // With no serial given and nothing listed, no connection is attempted.
        if (found.empty()) {
            exitCode = failText(err, "no instrument found", kExitFailed);
            return std::nullopt;
        }
        // When several instruments are listed, the first one wins.
        k.serial = static_cast<int32_t>(found.front());
    }
    const int32_t rc = k.host->connect(k.serial, prepared->calibrationRoot.string());
    // Success is judged by connected(), not by rc, so a nonzero rc on a live connection only
    // becomes a warning below.
    if (!k.host->connected()) {
        exitCode = fail(err, "connecting to " + std::to_string(k.serial), rc);
        return std::nullopt;
    }
    if (rc != 0) progress.note("warning: " + describeStatus(rc));
    return k;
}

// Initialises the library just long enough to list the instruments. getConnectedList fills an
// eight-entry array, and each id other than -1 is printed on its own line. Finding none is
// reported on err but still exits with kExitOk. The version line appears only when
// readLibraryVersion returns text.
int runList(bool demo, std::FILE* out, std::FILE* err) {
    Host host(kindOf(demo));
    if (host.initStatus() < 0) return fail(err, "initialising the library", host.initStatus());
    int64_t list[8];
    // -1 marks an empty slot, so entries the library leaves untouched are skipped below.
    std::fill(std::begin(list), std::end(list), -1);
    const int32_t rc = getConnectedList(list);
    if (rc < 0) return fail(err, "listing the instruments", rc);
    int32_t n = 0;
    for (int64_t id : list)
        if (id != -1) {
            std::fprintf(out, "%lld\n", static_cast<long long>(id));
            ++n;
        }
    if (n == 0) std::fprintf(err, "vxbody: no instrument found\n");
    const std::string version = readLibraryVersion();
    if (!version.empty()) std::fprintf(out, "library version: %s\n", version.c_str());
    return kExitOk;
}

// Connects only when some connection option is given; otherwise it just initialises the library.
// In that case serial stays 0 and root stays empty, which selects the "connected: no" line and
// leaves the exposure steps without notes.
int runInfo(const InfoOptions& o, Progress& progress, std::FILE* out, std::FILE* err) {
    std::unique_ptr<Host> host;
    int32_t serial = 0;
    std::string root;
    const ConnectionOptions& c = o.connection;
    // The simulated instrument comes with a kit of its own, so it is
    // always connected; a real one only when told where its calibration is.
    if (!c.calibFolder.empty() || !c.kitFolder.empty() || c.serial || c.sim) {
        int code = kExitOk;
        auto k = connectBody(c, progress, err, code);
        // code was already set and reported by connectBody.
        if (!k) return code;
        host = std::move(k->host);
        serial = k->serial;
        root = k->prepared.calibrationRoot.string();
    } else {
        host = std::make_unique<Host>(kindOf(c.demo));
        if (host->initStatus() < 0)
            return fail(err, "initialising the library", host->initStatus());
    }
    // Read whether connected or not; serial 0 and an empty root go in as they are.
    const InstrumentInfo info = readInstrumentInfo(c.demo, serial, root);
    std::fprintf(out, "body:               %s\n", info.kind.c_str());
    if (serial != 0)
        std::fprintf(out, "connected:          %d (calibration folder %s)\n", serial, root.c_str());
    else
        std::fprintf(out,
                     "connected:          no (give --serial and --calib or --kit to connect)\n");
    std::fprintf(out, "firmware version:   %s\n", info.firmware.c_str());
    std::fprintf(out, "library version:    %s\n", info.library.c_str());
    std::fprintf(out, "USB version:        %s\n", info.usb.c_str());
    // The temperature is printed only when its read returned status 0; otherwise the status text
    // is shown instead.
    if (info.temperatureStatus == 0)
        std::fprintf(out, "sensor temperature: %.1f\n", static_cast<double>(info.temperature));
    else
        std::fprintf(out, "sensor temperature: not read (%s)\n",
                     describeStatus(info.temperatureStatus).c_str());
    std::fprintf(out, "calibration id:     %s\n", info.calibration.id.c_str());
    std::fprintf(out, "calibration serial: %s\n", info.calibration.serialNo.c_str());
    std::fprintf(out, "calibration date:   %s\n", info.calibration.date0.c_str());
    std::fprintf(out, "calibration flags:  %s\n", info.calibration.flags.c_str());
    // The fields end at character 130; the rest of the text is filler.
    std::fprintf(out, "calibration text:   %zu characters, starting %s\n",
                 info.calibration.text.size(),
                 info.calibration.text.substr(0, kCalibTextFields).c_str());
    // Which exposure steps the kit can measure with the current lens and
    // lens position.
    const std::vector<std::string> stepNotes =
        serial != 0 ? exposureStepNotes(root, serial, getBodySetting())
                    : std::vector<std::string>{};
    // Prints every one of the kStringListCount lists with the index of each entry. Only entries of
    // the exposure-step list get a note, taken from the same index, and only when that note is not
    // empty.
    for (int32_t kind = 0; kind < kStringListCount; ++kind) {
        const auto texts = readStringList(kind);
        std::fprintf(out, "list %d, %s: %zu\n", kind, stringListName(kind), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const bool noted =
                kind == kExposureStepList && i < stepNotes.size() && !stepNotes[i].empty();
            std::fprintf(out, "  %3zu  %s%s%s\n", i, texts[i].c_str(), noted ? "  -- " : "",
                         noted ? stepNotes[i].c_str() : "");
        }
    }
    return kExitOk;
}

// Looks for the kit writer next to the executable. The error_code form of exists keeps a
// filesystem error from throwing; such an error counts as not installed. A negative rc from
// runProgram means the writer could not be run. Any other rc is the writer's own exit code and is
// returned as vxbody's.
int runKit(const std::vector<std::string>& args, std::FILE* err) {
    const fs::path program = executableFolder() / kKitProgram;
    std::error_code ec;
    if (!fs::exists(program, ec))
        return failText(err,
                        "the kit writer " + std::string(kKitProgram) +
                            " is not installed next to vxbody (looked for " + program.string() +
                            ")",
                        kExitEnvironment);
    std::string error;
    const int rc = runProgram(program, args, error);
    if (rc < 0) return failText(err, error, kExitEnvironment);
    return rc;
}

// A settings serialNo of 0 marks a run that never connected, so only the written files are listed.
// Otherwise the instrument, exposure, optional timings, statistics and files are printed in that
// order.
void printMeasureReport(const MeasureReport& r, std::FILE* out) {
    if (r.settings.serialNo == 0) {
        for (const fs::path& f : r.files) std::fprintf(out, "wrote         %s\n", f.c_str());
        return;  // not connected: nothing measured
    }
    std::fprintf(out, "instrument:   %s %d\n", r.instrument.kind.c_str(), r.instrument.serialNo);
    std::fprintf(out, "exposure:     step %d %s (%s)\n", r.settings.exposureIndex,
                 r.exposureText.c_str(), r.settings.autoExposure != 0 ? "auto exposure" : "fixed");
    if (r.darkFrameSeconds)
        std::fprintf(out, "dark frames:  %d in %.2f s\n", r.darkFrames, *r.darkFrameSeconds);
    if (r.measureSeconds) std::fprintf(out, "measurement:  %.3f s\n", *r.measureSeconds);
    if (!r.result.empty()) {
        const Statistics& s = r.statistics;
        std::fprintf(out, "result:       %d x %d points, %zu valid, %zu too dark, %zu saturated\n",
                     r.result.sizeX, r.result.sizeY, s.valid, s.tooDark, s.saturated);
        // minY and maxY are dereferenced whenever meanY is set, so the statistics must fill all
        // three together; a missing uniformity prints "-".
        if (s.meanY)
            std::fprintf(out, "luminance Y:  mean %.6g, min %.6g, max %.6g, uniformity %s\n",
                         *s.meanY, *s.minY, *s.maxY,
                         s.uniformity ? std::to_string(*s.uniformity).c_str() : "-");
        // meanSmallY is dereferenced whenever meanX is set.
        if (s.meanX) std::fprintf(out, "mean x, y:    %.4f, %.4f\n", *s.meanX, *s.meanSmallY);
    }
    for (const fs::path& f : r.files) std::fprintf(out, "wrote         %s\n", f.c_str());
}

// Does not call connectBody. The host is created here and handed to runMeasure together with the
// prepared calibration root. The report is printed before any error, so partial results and
// written files are shown even on failure. exitCodeOf the report decides the exit code.
int runMeasureCommand(const MeasureOptions& o, Progress& progress, std::FILE* out, std::FILE* err) {
    std::string error;
    auto prepared = prepareConnection(o.connection, progress, error);
    if (!prepared) return failText(err, error, setupFailureCode());
    Host host(kindOf(o.connection.demo));
    const MeasureReport r = runMeasure(host, o, prepared->calibrationRoot, progress);
    printMeasureReport(r, out);
    if (r.outcome != Outcome::Success) {
        std::fprintf(err, "vxbody: %s\n", r.message.c_str());
        if (!r.errorText.empty()) std::fprintf(err, "vxbody: %s\n", r.errorText.c_str());
    }
    return exitCodeOf(r);
}

// Connects, applies the settings with auto exposure off, starts the finder and waits for up to
// o.frames frames. If the finder is still running after that, it is ended. Then the last frame is
// written as finder.png, unless the run failed or was cancelled.
int runFinder(const FinderOptions& o, Progress& progress, std::FILE* out, std::FILE* err) {
    int code = kExitOk;
    auto k = connectBody(o.connection, progress, err, code);
    if (!k) return code;
    Host& host = *k->host;
    MessageReport report(progress, readStringList(kExposureStepList));
    report.setFinderFrames(o.frames);
    // The observer holds a reference to report, which lives until this function returns.
    host.setObserver([&report](const HostMessage& m) { report(m); });

    VXBodySettingStruct s = getBodySetting();
    applySettings(o.settings, s);
    // Auto exposure is forced off whatever the options say.
    s.autoExposure = 0;
    host.attach(s);
    const int32_t sc = setBodySetting(s);
    // Cancellation is checked before sc, so a cancel during the settings exits as cancelled even
    // when sc is negative.
    if (host.cancelSent() || interruptRequested())
        return failText(err, "cancelled", kExitCancelled);
    if (sc < 0) return fail(err, "applying the settings", sc);

    const int32_t fc = doFinder(kFinderMode);
    if (fc < 0) return fail(err, "starting the finder", fc);
    bool stopped = false, cancelled = false;
    int32_t failure = 0;
    // Each wait ends on a frame, an end or an error message. Anything but a frame, including no
    // message at all, stops the loop. With o.frames 3 and three frame messages, stopped stays
    // false and the finder is ended below.
    for (int32_t n = 0; n < o.frames && !stopped; ++n) {
        const auto w = host.waitFor({VX_BM_FINDER_FRAME, VX_BM_FINDER_END, VX_BM_FINDER_ERROR});
        if (!w.last || w.last->code != VX_BM_FINDER_FRAME) stopped = true;
        if (w.last && w.last->code == VX_BM_FINDER_ERROR)
            failure = w.last->value != 0 ? w.last->value : -1;
        // An interrupt is only remembered here; it decides the outcome after the finder has
        // stopped.
        if (w.interrupted) cancelled = true;
    }
    if (!stopped) {
        // The finder is still running after the frames asked for. endVXThread ends it, and the
        // wait takes its end or error message.
        endVXThread();
        host.waitFor({VX_BM_FINDER_END, VX_BM_FINDER_ERROR});
    }
    // A finder error is reported ahead of a cancel.
    if (failure != 0) return fail(err, "the finder", failure);
    // A cancelled run's last frame is not the picture asked for.
    if (cancelled) {
        std::fprintf(out, "frames:       %d\n", report.finderFramesSeen());
        return failText(err,
                        "cancelled after " + std::to_string(report.finderFramesSeen()) + " of " +
                            std::to_string(o.frames) + " frames; " + kFinderFile + " not written",
                        kExitCancelled);
    }

    // Read only after the finder has stopped, so the buffer holds the last frame.
    const int16_t* image = getFinderDataPointer(kFinderImageKind);
    if (image == nullptr) return failText(err, "the library has no finder image", kExitFailed);
    std::error_code ec;
    // Errors are ignored here; a folder that cannot be made shows up as writeGreyPicture failing
    // with kExitOutput.
    fs::create_directories(o.outFolder, ec);
    const fs::path file = o.outFolder / kFinderFile;
    std::string error;
    // 490 × 490 = 240100 values.
    const std::size_t values = static_cast<std::size_t>(kFinderImageSide) * kFinderImageSide;
    if (!writeGreyPicture(file, kFinderImageSide, kFinderImageSide, std::span(image, values),
                          error))
        return failText(err, error, kExitOutput);
    std::fprintf(out, "frames:       %d\nwrote         %s\n", report.finderFramesSeen(),
                 file.c_str());
    return kExitOk;
}

// Changes no settings. It attaches the current body settings and passes them to
// setBodySettingMessageInfo, whose failure is reported as setting the message window. Then it
// starts the zero calibration and waits for a single done or failed message.
int runZeroCal(const ZeroCalOptions& o, Progress& progress, std::FILE* out, std::FILE* err) {
    int code = kExitOk;
    auto k = connectBody(o.connection, progress, err, code);
    if (!k) return code;
    Host& host = *k->host;
    MessageReport report(progress, {});
    host.setObserver([&report](const HostMessage& m) { report(m); });
    VXBodySettingStruct s = getBodySetting();
    host.attach(s);
    const int32_t mi = setBodySettingMessageInfo(s);
    if (mi < 0) return fail(err, "setting the message window", mi);
    const int32_t zc = doZeroCalibrationMeasure(kZeroCalMode, o.limit1, o.limit2);
    if (zc < 0) return fail(err, "starting the zero calibration", zc);
    // Called only after the start has succeeded.
    report.beginZeroCalibration();
    const auto w = host.waitFor({VX_BM_ZERO_DONE, VX_BM_ZERO_FAILED});
    // No done or failed message arrived before the wait ended.
    if (!w.last) return failText(err, "no answer from the instrument", kExitFailed);
    if (w.last->code == VX_BM_ZERO_FAILED) {
        // A cancel exits with kExitCancelled and prints no defect map.
        if (w.last->value == VX_ERR_CANCELLED)
            return failText(err, "zero calibration cancelled", kExitCancelled);
        // Above a limit the map is stored all the same.
        if (w.last->value == kAboveFirstLimit || w.last->value == kAboveSecondLimit)
            printUserDefectMapReport(out, k->serial);
        // Every other failure, including the two above-limit values, exits with kExitFailed.
        return fail(err, "the zero calibration", w.last->value);
    }
    std::fprintf(out, "zero calibration: done\n");
    printUserDefectMapReport(out, k->serial);
    return kExitOk;
}

}  // namespace

// The simulated instrument is selected before dispatch, so the command's Host uses it. Every
// listed kind returns its command's code; CommandKind::None falls through to the usage error.
int runCommand(const CommandLine& cmd, Progress& progress, std::FILE* out, std::FILE* err) {
    if (cmd.sim) useSimulatedInstrument();
    switch (cmd.kind) {
        case CommandKind::List: return runList(cmd.demo, out, err);
        case CommandKind::Info: return runInfo(cmd.info, progress, out, err);
        case CommandKind::Kit: return runKit(cmd.kitArguments, err);
        case CommandKind::Measure: return runMeasureCommand(cmd.measure, progress, out, err);
        case CommandKind::Finder: return runFinder(cmd.finder, progress, out, err);
        case CommandKind::ZeroCal: return runZeroCal(cmd.zeroCal, progress, out, err);
        case CommandKind::Analyse: return runAnalyseCommand(cmd.analyse, out, err);
        case CommandKind::Serve: return runServe(cmd.serve, out, err);
        case CommandKind::Check: return runCheck(cmd.check, progress, out, err);
        case CommandKind::None: break;
    }
    return failText(err, "no command given; try vxbody --help", kExitUsage);
}

}  // namespace vxhost
