// The simulated USB interface library: the open instruments and their
// handles, the 16 entry points, the image reads computed with the
// instrument model, fault injection, the check that exchanges do not
// interleave, and the control of the header.
#include "usb_simulator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "calibration_kit.h"
#include "instrument_model.h"
#include "scene_tiff.h"
#include "simulated_instrument.h"

namespace vx::sim::usb {
namespace {

// The size of the caller's work buffers, which bounds both the command text read by SetStrCommand
// and the reply copied out by GetStrCommand.
constexpr std::size_t kWork = vx::usb::kWorkBufferSize;
// Only the newest 1000 command texts are kept in received; older ones are dropped from the front.
constexpr std::size_t kKeptCommands = 1000;
constexpr std::size_t kKeptReports = 1000;
// Put before every report line, whether it goes to the log file or to standard error.
constexpr const char* kReportPrefix = "vx48usbio-sim: ";
// Handles carry the instrument in their upper word and nothing in the lower
// one, so a caller that keeps only 32 bits of a handle holds a null handle.
constexpr int64_t kHandleBase = 0x5EED0000;
// Upper bound of any simulated time-out wait, whatever the caller's time-out and the time scale:
// 60000 ms.
constexpr int32_t kMaxTimeoutWaitMs = 60000;
// X and Z of white light per unit of luminance.
constexpr double kWhiteX = 0.9505, kWhiteZ = 1.0888;
// The pause SetStrCommand adds after a GMS busy reply when more than this much exposure is left or
// a busy fault hit.
constexpr std::chrono::microseconds kBusyExchangeTime{
    1000};  // one status exchange while the instrument is busy

// The reply text a garbage fault puts in place of the real reply, before CR LF is added.
constexpr const char* kGarbageReply = "#%Q\x7f@z!";

// An open instrument: its own state and the exchange in progress.
struct Instrument : InstrumentState {
    // Set by an unplug fault; the entry stays in the open map so that find reports
    // kStatusUnplugged instead of kStatusBadHandle, and GetUSBHandle can open the serial again.
    bool unplugged = false;
    // True from a SetStrCommand until the GetStrCommand that reads its reply; any command or data
    // call in between counts as interleaved.
    bool replyPending = false;
    // The thread that sent the pending command; a GetStrCommand from any other thread counts as
    // interleaved.
    std::thread::id sender;
    // Kept only to name the command in interleaving reports.
    std::string lastCommand;
    std::string reply;
    // These three carry the mnemonic's fail and timeout faults from SetStrCommand to the
    // GetStrCommand that reads the reply, where they take effect.
    bool replyFails = false;
    bool replyTimesOut = false;
    int16_t replyFailStatus = kStatusFailed;
};

// What the fault items matching one call ask for. Several items may hit the same call; each sets
// its own flag, and a later Fail or Status item overwrites the value of an earlier one.
struct Hits {
    bool fail = false, timeout = false, unplug = false, stuck = false, busy = false, noCR = false,
         garbage = false, leadCR = false;
    int16_t failStatus = kStatusFailed;
    bool status = false;
    int32_t statusValue = 0;
    bool serial = false;
    int64_t serialValue = 0;
};

class Simulator {
public:
    // Guards every member except activeMutex and activeCalls; every entry point holds it for its
    // body, apart from time-out waits and the busy pace.
    std::mutex mutex;
    // Nothing in this file notifies it; waitTimeout only uses it to sleep with the lock released
    // until the deadline.
    std::condition_variable wake;
    bool configured = false;
    Settings settings;
    std::vector<Fault> faults;
    std::unique_ptr<InstrumentModel> model;
    Scene scene;
    std::map<int64_t, Instrument> open;
    // Grows with each GetUSBHandle and is reset only by apply, so a reopened instrument never gets
    // its old handle back.
    int64_t nextIndex = 1;
    Counters count;
    std::deque<std::string> received;
    std::deque<std::string> reportList;
    // Passed to InstrumentState::execute and added to the seed in captureNow, so each
    // measurement's noise differs yet repeats from run to run.
    uint64_t measurementNumber = 0;
    // Command and data calls in progress per connection (handle); its own
    // lock, since a call counts itself before it waits for the main one.
    std::mutex activeMutex;
    std::map<int64_t, int32_t> activeCalls;

    // The first call of any entry point takes its settings from the environment; later calls
    // return at once.
    void ensureConfigured() {
        if (configured) return;
        std::vector<std::string> errors;
        Settings s = settingsFromEnvironment(&errors);
        std::string error;
        // apply runs before the errors are reported, so they go to the VX_SIM_LOG file the new
        // settings name and not only to standard error; apply also sets configured even on error,
        // so the environment is read once.
        if (!apply(s, error)) errors.push_back(error);
        for (const std::string& e : errors) report(e);
    }

    // Replaces the whole simulator state: settings, faults, model, scene, handles, counters and
    // logs. Bad faults leave none, a TIFF that cannot be read leaves the uniform default, and
    // error can then hold both messages joined by "; ".
    bool apply(const Settings& s, std::string& error) {
        std::vector<Fault> parsed;
        const bool faultsOk = parseFaults(s.faults, parsed, error);
        if (!faultsOk) error = "VX_SIM_FAULTS ignored: " + error;
        settings = s;
        // Cleared so that settings never names faults that are not in force.
        if (!faultsOk) settings.faults.clear();
        faults = faultsOk ? std::move(parsed) : std::vector<Fault>{};
        ModelParameters p;
        p.seed = kDefaultKitSeed;
        p.agedDefects = agedDefects(s);
        // A new model is built each time, with the kit's default seed and the aged defects this
        // seed and these counts place.
        model = std::make_unique<InstrumentModel>(p);
        scene = makeScene(s);
        bool sceneOk = true;
        if (s.scene == SceneKind::Tiff) {
            std::string sceneError;
            if (!readTiffScene(s.sceneFolder, scene, sceneError)) {
                settings.scene = SceneKind::Uniform;
                error += (error.empty() ? "" : "; ") +
                         ("VX_SIM_SCENE: " + sceneError + "; using the uniform default");
                sceneOk = false;
            }
        }
        // Every handle is dropped, so handles taken before a reconfiguration now give
        // kStatusBadHandle.
        open.clear();
        nextIndex = 1;
        count = Counters{};
        received.clear();
        reportList.clear();
        measurementNumber = 0;
        configured = true;
        return faultsOk && sceneOk;
    }

    // Uniform and Tiff both give the uniform field of sceneX, sceneY and sceneZ here.
    static Scene makeScene(const Settings& s) {
        if (s.scene == SceneKind::Chart) return chartScene(s.chartScale);
        if (s.scene == SceneKind::Patch) return patchScene(s.patchSurround, s.patchLuminance);
        // Tiff: read by apply; the uniform default until then.
        return uniformScene({s.sceneX, s.sceneY, s.sceneZ});
    }

    // White light (the chromaticity of the uniform default) at luminance L
    // around, P on the patch.
    static Scene patchScene(double surround, double patch) {
        return [surround, patch](double column, double row) {
            // Both ends are included: grid positions 400 to 579 are 180 wide. A fractional
            // coordinate such as 579.5 falls outside.
            const auto inPatch = [](double v) { return v >= kPatchFirst && v <= kPatchLast; };
            const double l = inPatch(column) && inPatch(row) ? patch : surround;
            // With L = 100 this gives {95.05, 100, 108.88}, the uniform default.
            return Tristimulus{l * kWhiteX, l, l * kWhiteZ};
        };
    }

    static Scene chartScene(double scale) {
        // 24 patches, 6 columns by 4 rows, on a mid-grey surround.
        static constexpr std::array<std::array<double, 3>, 24> kPatches{{
            {11.5, 10.0, 6.9},  {39.6, 35.6, 25.9}, {17.4, 19.2, 33.6}, {10.9, 13.4, 7.0},
            {25.6, 24.0, 43.6}, {30.3, 42.1, 45.3}, {39.1, 30.6, 5.6},  {13.6, 11.7, 37.4},
            {29.3, 19.2, 13.4}, {8.3, 6.3, 14.0},   {35.0, 44.2, 11.2}, {49.3, 43.3, 7.9},
            {7.7, 6.1, 28.4},   {14.3, 23.4, 9.3},  {21.7, 12.8, 5.2},  {57.4, 59.1, 10.1},
            {30.9, 19.9, 30.6}, {13.9, 19.7, 38.7}, {85.5, 89.8, 96.3}, {56.1, 59.1, 64.1},
            {34.6, 36.2, 39.4}, {18.1, 19.0, 20.7}, {8.5, 8.9, 9.8},    {3.0, 3.1, 3.4},
        }};
        static constexpr double kGrey[3] = {17.1, 18.0, 19.6};
        constexpr double kColumns = 6.0, kRows = 4.0, kMargin = 40.0, kGap = 12.0;
        // The grid inside a margin of 40 on each side is split into 6 by 4 cells. A cell shows its
        // patch only more than 6 (half the gap) from each cell edge; the rest is grey. Example:
        // column = kMargin + 2.5 w gives u = 2.5, inU = 0.5 w, so with a cell height check passing
        // the patch at index row * 6 + 2 is used.
        return [scale](double column, double row) {
            const double w = (kGridSize - 2 * kMargin) / kColumns;
            const double h = (kGridSize - 2 * kMargin) / kRows;
            const double u = (column - kMargin) / w, v = (row - kMargin) / h;
            const double* c = kGrey;
            if (u >= 0 && v >= 0 && u < kColumns && v < kRows) {
                const double inU = (u - std::floor(u)) * w, inV = (v - std::floor(v)) * h;
                if (inU >= kGap / 2 && inU < w - kGap / 2 && inV >= kGap / 2 && inV < h - kGap / 2)
                    c = kPatches[static_cast<std::size_t>(v) * 6 + static_cast<std::size_t>(u)]
                            .data();
            }
            // Every component, patch or grey, is multiplied by the chart scale.
            return Tristimulus{c[0] * scale, c[1] * scale, c[2] * scale};
        };
    }

    // Keeps the newest 1000 reports and writes each one at once. The log file is opened and closed
    // for each report, and standard error is used when no path is set or the file cannot be
    // opened.
    void report(const std::string& text) {
        reportList.push_back(text);
        if (reportList.size() > kKeptReports) reportList.pop_front();
        std::FILE* f =
            settings.logPath.empty() ? nullptr : std::fopen(settings.logPath.c_str(), "a");
        std::fprintf(f != nullptr ? f : stderr, "%s%s\n", kReportPrefix, text.c_str());
        if (f != nullptr) std::fclose(f);
    }

    // Counts a call of target for every fault item that names it and
    // collects what hits this call.
    Hits hitsFor(std::string_view target) {
        Hits h;
        for (Fault& f : faults) {
            if (f.target != target) continue;
            // Counted on every call of the target, hit or not, so "@3" without "+" hits only the
            // third call and none after it.
            const int64_t n = ++f.calls;
            const bool hit = f.onwards ? n >= f.from : n == f.from;
            if (!hit) continue;
            switch (f.action) {
                case FaultAction::Fail:
                    h.fail = true;
                    h.failStatus = static_cast<int16_t>(f.value);
                    break;
                case FaultAction::Timeout: h.timeout = true; break;
                case FaultAction::Status:
                    h.status = true;
                    h.statusValue = f.value;
                    break;
                case FaultAction::NoCR: h.noCR = true; break;
                case FaultAction::Garbage: h.garbage = true; break;
                case FaultAction::LeadingCR: h.leadCR = true; break;
                case FaultAction::Busy: h.busy = true; break;
                case FaultAction::Serial:
                    h.serial = true;
                    h.serialValue = f.value;
                    break;
                case FaultAction::Stuck: h.stuck = true; break;
                case FaultAction::Unplug: h.unplug = true; break;
            }
        }
        return h;
    }

    // Waits out a time-out of timeoutMs (scaled) with the lock released.
    void waitTimeout(std::unique_lock<std::mutex>& lock, int32_t timeoutMs) {
        // Negative time-outs and a time scale of 0 give no wait. Example: 5000 ms at a scale of
        // 0.1 waits 500 ms; 100000 ms at a scale of 1 is capped to 60000 ms.
        const double ms = std::clamp(static_cast<double>(timeoutMs) * settings.timeScale, 0.0,
                                     static_cast<double>(kMaxTimeoutWaitMs));
        const auto until =
            Clock::now() + std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0));
        while (Clock::now() < until) wake.wait_until(lock, until);
    }

    // A missing handle gives kStatusBadHandle, an unplugged one kStatusUnplugged; both return
    // null.
    Instrument* find(int64_t handle, int16_t& st) {
        auto it = open.find(handle);
        if (it == open.end()) {
            st = kStatusBadHandle;
            return nullptr;
        }
        if (it->second.unplugged) {
            st = kStatusUnplugged;
            return nullptr;
        }
        return &it->second;
    }

    // Both channels get the same shutter and gain; the noise follows the settings and the
    // capture's own seed.
    void generate(const Capture& c, int32_t* out) {
        ExposureSetting e;
        e.shutterY = e.shutterXZ = c.shutter;
        e.gainY = e.gainXZ = c.gain;
        e.ndFilter = c.nd;
        e.averagingCount = c.averaging;
        e.temperature = c.temperature;
        e.noise = settings.noise;
        e.noiseSeed = c.seed;
        // Wheel position 0 uses plane 0, 1 plane 2, 2 plane 3, and any other position plane 1.
        const int32_t plane = c.wheel == 0 ? 0 : c.wheel == 1 ? 2 : c.wheel == 2 ? 3 : 1;
        model->measurePlane(scene, e, plane, std::span<int32_t>(out, kPlaneSize));
    }

    // The noise seed is the settings seed plus the measurement number, for example 1 + 3 = 4.
    Capture captureNow(const InstrumentState& in) const {
        return in.capture(settings.seed + measurementNumber);
    }

    // The busy and serial faults are passed on as reply overrides, so the instrument model builds
    // the changed reply itself.
    std::string execute(Instrument& in, std::string_view text, const Hits& hits) {
        CommandContext context{settings.timeScale, settings.seed, measurementNumber,
                               count.measurements};
        return in.execute(text, ReplyOverrides{hits.busy, hits.serial, hits.serialValue}, context);
    }
};

// One simulator per process, built on first use.
Simulator& sim() {
    static Simulator s;
    return s;
}

// Marks a command or data call in progress on one connection; two at once
// on the same connection is a breach.  Calls on different connections (two
// instruments driven side by side) may overlap.
class ActiveCall {
public:
    // activeCalls is counted under its own lock before the main mutex is taken, so a second call
    // on the same handle sees the first even while that one waits for the main lock, waits out a
    // time-out, or sleeps through the busy pace.
    ActiveCall(Simulator& s, int64_t handle) : s_(s), handle_(handle) {
        std::lock_guard lock(s_.activeMutex);
        overlapped_ = s_.activeCalls[handle_]++ > 0;
    }
    // The count lives until the caller returns, which includes SetStrCommand's pace sleep after
    // the main lock is released.
    ~ActiveCall() {
        std::lock_guard lock(s_.activeMutex);
        auto it = s_.activeCalls.find(handle_);
        if (it != s_.activeCalls.end() && --it->second <= 0) s_.activeCalls.erase(it);
    }
    ActiveCall(const ActiveCall&) = delete;
    ActiveCall& operator=(const ActiveCall&) = delete;
    bool overlapped() const { return overlapped_; }

private:
    Simulator& s_;
    int64_t handle_;
    bool overlapped_ = false;
};

// Runs an entry point's body; nothing thrown leaves the library.
template <class R, class F>
R guarded(int16_t* status, R failed, F&& f) {
    int16_t ignored = 0;
    int16_t& st = status != nullptr ? *status : ignored;
    st = kStatusOk;
    try {
        return f(st);
    } catch (...) {
        st = kStatusFailed;
        return failed;
    }
}

// The result every failing entry point returns; the status word says why.
constexpr int16_t kFail = -1;

// Applies the entry point's own faults.  Returns true when the call must
// fail (st says why); a time-out has been waited out then.
bool entryFaults(Simulator& s, std::unique_lock<std::mutex>& lock, const char* name, int64_t handle,
                 int32_t timeoutMs, int16_t& st, Hits* out = nullptr) {
    // Counts this call for every item naming the entry point, even when the call goes on to
    // succeed.
    const Hits h = s.hitsFor(name);
    if (out != nullptr) *out = h;
    // Only one fault takes effect per call, in this order: unplug, then timeout, then fail. For
    // calls that pass handle 0 nothing is marked, but the unplug is still reported and returned.
    if (h.unplug) {
        auto it = s.open.find(handle);
        if (it != s.open.end()) it->second.unplugged = true;
        s.report(std::string("instrument unplugged during ") + name);
        st = kStatusUnplugged;
        return true;
    }
    if (h.timeout) {
        s.waitTimeout(lock, timeoutMs);
        st = kStatusTimeout;
        return true;
    }
    if (h.fail) {
        st = h.failStatus;
        return true;
    }
    return false;
}

// A single call can count twice: once for overlapping another call on the handle, once for a reply
// still waiting to be read.
void checkNoExchangeOpen(Simulator& s, const Instrument& in, const char* call,
                         const ActiveCall& active) {
    if (active.overlapped()) {
        ++s.count.interleaved;
        s.report(std::string("interleaved exchange: ") + call + " while another call runs");
    }
    if (in.replyPending) {
        ++s.count.interleaved;
        s.report(std::string("interleaved exchange: ") + call + " before the reply to '" +
                 in.lastCommand + "' was read");
    }
}

// Truncates to kWork - 1 characters so the terminator always fits in the caller's buffer.
void copyText(char* out, const char* text) {
    const std::size_t n = std::min(std::strlen(text), kWork - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// ---- the entry points ----

int16_t simCloseUSBHandle(int64_t handle, int16_t* status) {
    // Erases the handle even when its instrument is unplugged; a timeout fault here waits no time,
    // since the time-out passed is 0.
    return guarded(status, kFail, [&](int16_t& st) -> int16_t {
        Simulator& s = sim();
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        if (entryFaults(s, lock, "CloseUSBHandle", handle, 0, st)) return kFail;
        if (s.open.erase(handle) == 0) {
            st = kStatusBadHandle;
            return kFail;
        }
        return 0;
    });
}

int64_t simGetUSBHandle(int64_t id, int16_t* status, int32_t timeoutMs) {
    return guarded(status, int64_t{0}, [&](int16_t& st) -> int64_t {
        Simulator& s = sim();
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        if (entryFaults(s, lock, "GetUSBHandle", 0, timeoutMs, st)) return 0;
        // Only serials listed in the settings can be opened.
        if (std::find(s.settings.serials.begin(), s.settings.serials.end(), id) ==
            s.settings.serials.end()) {
            st = kStatusNoInstrument;
            return 0;
        }
        for (auto it = s.open.begin(); it != s.open.end(); ++it) {
            if (it->second.serial != id) continue;
            // A serial may be open on one handle at a time. An unplugged entry is dropped, so the
            // old handle now gives kStatusBadHandle and the serial gets a new handle.
            if (!it->second.unplugged) {
                st = kStatusInUse;
                return 0;
            }
            s.open.erase(it);  // plugged in again
            break;
        }
        // The first handle is (kHandleBase + 1) shifted left by 32 bits, with the lower 32 bits
        // zero.
        const int64_t handle = (kHandleBase + s.nextIndex++) << 32;
        Instrument& in = s.open[handle];
        in.serial = id;
        // A freshly opened instrument starts at the configured temperature, whatever drift an
        // earlier handle saw.
        in.temperature = s.settings.temperature;
        return handle;
    });
}

int16_t simGetConnectedList(int64_t* list, int16_t* status, int32_t timeoutMs) {
    return guarded(status, kFail, [&](int16_t& st) -> int16_t {
        Simulator& s = sim();
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        if (entryFaults(s, lock, "GetConnectedList", 0, timeoutMs, st)) return kFail;
        if (list == nullptr) {
            st = kStatusBadArgument;
            return kFail;
        }
        // The caller's list must hold kConnectedListEntries values; entries past the last serial
        // are set to kConnectedListEnd.
        for (std::size_t i = 0; i < vx::usb::kConnectedListEntries; ++i)
            list[i] =
                i < s.settings.serials.size() ? s.settings.serials[i] : vx::usb::kConnectedListEnd;
        return 0;
    });
}

int16_t simSetStrCommand(int64_t handle, char* buffer, int16_t* status, int32_t timeoutMs) {
    // The pace sleep needs the lock released, so ActiveCall and the sleep sit outside guarded.
    Simulator& s = sim();
    ActiveCall active(s, handle);
    // A status query answered busy takes the time of a real USB exchange
    // (never longer than the exposure has left), so a host that polls
    // without a pause does not spin a core for the length of an exposure.
    Clock::duration pace{};
    const int16_t result = guarded(status, kFail, [&](int16_t& st) -> int16_t {
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        // Counted before any fault or check, so failing calls count too.
        ++s.count.commands;
        if (entryFaults(s, lock, "SetStrCommand", handle, timeoutMs, st)) return kFail;
        Instrument* in = s.find(handle, st);
        if (in == nullptr) return kFail;
        if (buffer == nullptr) {
            st = kStatusBadArgument;
            return kFail;
        }
        checkNoExchangeOpen(s, *in, "SetStrCommand", active);
        // At most kWork bytes are read. Only the text before the first CR LF is the command;
        // anything after it is ignored.
        std::string_view text(buffer, strnlen(buffer, kWork));
        const std::size_t end = text.find("\r\n");
        const bool terminated = end != std::string_view::npos;
        if (terminated) text = text.substr(0, end);
        // Unterminated commands are recorded as well.
        s.received.emplace_back(text);
        if (s.received.size() > kKeptCommands) s.received.pop_front();
        // The mnemonic is the text up to the first comma, or the whole command, and its fault
        // items are counted here, once per command.
        const std::string mnemonic(text.substr(0, text.find(',')));
        const Hits h = s.hitsFor(mnemonic);
        if (h.unplug) {
            in->unplugged = true;
            s.report("instrument unplugged at '" + std::string(text) + "'");
            st = kStatusUnplugged;
            return kFail;
        }
        // A command without CR LF is not executed; its reply is "ERR" followed by the two-digit
        // bad-parameter code.
        std::string reply =
            terminated ? s.execute(*in, text, h) : "ERR" + twoDigits(kReplyBadParameter);
        // Overwrites the two characters before the first comma, or the last two characters when
        // there is no comma. Example: status=7 turns "SSS00" into "SSS07".
        if (h.status && reply.size() >= 2)
            reply.replace(
                reply.find(',') == std::string::npos ? reply.size() - 2 : reply.find(',') - 2, 2,
                twoDigits(h.statusValue));
        // The overrides apply in this order: garbage replaces the whole reply, leadcr puts CR
        // before it, and nocr leaves off the CR LF.
        if (h.garbage) reply = kGarbageReply;
        if (h.leadCR) reply = "\r" + reply;
        if (!h.noCR) reply += "\r\n";
        in->lastCommand = std::string(text);
        in->reply = std::move(reply);
        in->replyPending = true;
        in->sender = std::this_thread::get_id();
        // Fail and timeout faults on the mnemonic are only stored here; they take effect when the
        // reply is read.
        in->replyFails = h.fail;
        in->replyFailStatus = h.failStatus;
        in->replyTimesOut = h.timeout;
        if (mnemonic == "GMS" && in->reply.rfind("GMS" + twoDigits(kReplyBusy), 0) == 0) {
            const auto left = in->busyUntil - Clock::now();
            // Example: with 300 microseconds of exposure left the pace is 300 microseconds; with 5
            // ms left, or with a busy fault, it is 1 ms.
            pace = h.busy || left > kBusyExchangeTime ? kBusyExchangeTime
                                                      : std::max(left, Clock::duration{});
        }
        return 0;
    });
    // Sleeps with no lock held, so calls on other handles go on meanwhile.
    if (pace > Clock::duration{}) std::this_thread::sleep_for(pace);
    return result;
}

int16_t simGetStrCommand(int64_t handle, char* buffer, int16_t* status, int32_t timeoutMs) {
    Simulator& s = sim();
    ActiveCall active(s, handle);
    return guarded(status, kFail, [&](int16_t& st) -> int16_t {
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        // Unlike the other calls, the handle is checked before this entry point's faults are
        // counted.
        Instrument* in = s.find(handle, st);
        if (in == nullptr) return kFail;
        if (active.overlapped()) {
            ++s.count.interleaved;
            s.report("interleaved exchange: GetStrCommand while another call runs");
        }
        if (!in->replyPending) {
            ++s.count.interleaved;
            s.report("interleaved exchange: GetStrCommand without its SetStrCommand");
            st = kStatusFailed;
            return kFail;
        }
        if (in->sender != std::this_thread::get_id()) {
            ++s.count.interleaved;
            s.report("interleaved exchange: the reply to '" + in->lastCommand +
                     "' read by another thread");
        }
        // Cleared before any fault, so a failed or timed-out read still ends the exchange and the
        // next SetStrCommand is not taken for interleaving.
        in->replyPending = false;  // this call ends the exchange, whatever follows
        // Copied first because entryFaults and waitTimeout may release the lock, and another
        // thread could then change or close this instrument.
        const bool fails = in->replyFails, timesOut = in->replyTimesOut;
        const int16_t failStatus = in->replyFailStatus;
        const std::string reply = in->reply;
        if (entryFaults(s, lock, "GetStrCommand", handle, timeoutMs, st)) return kFail;
        if (timesOut) {
            s.waitTimeout(lock, timeoutMs);
            st = kStatusTimeout;
            return kFail;
        }
        if (fails) {
            st = failStatus;
            return kFail;
        }
        if (buffer == nullptr) {
            st = kStatusBadArgument;
            return kFail;
        }
        // The whole reply, CR LF included, is copied up to kWork bytes; a terminator follows only
        // when the reply is shorter than kWork.
        const std::size_t n = std::min(reply.size(), kWork);
        std::memcpy(buffer, reply.data(), n);
        if (n < kWork) buffer[n] = '\0';
        return 0;
    });
}

int16_t simGetMesDataLong(int64_t handle, char*, int32_t selector, int32_t* data, int16_t* status,
                          int32_t timeoutMs) {
    Simulator& s = sim();
    ActiveCall active(s, handle);
    return guarded(status, kFail, [&](int16_t& st) -> int16_t {
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        // Counted before faults and checks, as in GetMesDataShort.
        ++s.count.imageReads;
        if (entryFaults(s, lock, "GetMesDataLong", handle, timeoutMs, st)) return kFail;
        Instrument* in = s.find(handle, st);
        if (in == nullptr) return kFail;
        checkNoExchangeOpen(s, *in, "GetMesDataLong", active);
        if (selector != vx::usb::kCountImageSelector || data == nullptr) {
            st = kStatusBadArgument;
            return kFail;
        }
        // The count image is refused until the exposure has ended.
        if (Clock::now() < in->busyUntil) {
            st = kStatusBusy;
            return kFail;
        }
        // The last measurement's capture is used when one was taken; otherwise the present
        // settings are captured with the current seed.
        s.generate(in->measurement.taken ? in->measurement : s.captureNow(*in), data);
        return 0;
    });
}

int16_t simGetMesDataShort(int64_t handle, char*, int32_t selector, int16_t* data, int16_t* status,
                           int32_t timeoutMs) {
    Simulator& s = sim();
    ActiveCall active(s, handle);
    return guarded(status, kFail, [&](int16_t& st) -> int16_t {
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        ++s.count.imageReads;
        if (entryFaults(s, lock, "GetMesDataShort", handle, timeoutMs, st)) return kFail;
        Instrument* in = s.find(handle, st);
        if (in == nullptr) return kFail;
        checkNoExchangeOpen(s, *in, "GetMesDataShort", active);
        if (selector != vx::usb::kFinderImageSelector || data == nullptr) {
            st = kStatusBadArgument;
            return kFail;
        }
        // The finder image has no busy check and always uses averaging 1.
        Capture c = in->finder.taken ? in->finder : s.captureNow(*in);
        c.averaging = 1;
        std::vector<int32_t> plane(kPlaneSize);
        s.generate(c, plane.data());
        // The finder frame: the mean of 2 x 2 sensor pixels.
        for (int32_t r = 0; r < kFinderSide; ++r)
            for (int32_t col = 0; col < kFinderSide; ++col) {
                // Finder pixel (r, col) averages sensor pixels from rows 2r and 2r+1 and columns
                // 2col and 2col+1, with kSensorSize as the row stride. Integer division truncates:
                // 10, 11, 12 and 13 sum to 46 and give 11; results are clamped to 0 to 32767.
                const std::size_t p = static_cast<std::size_t>(2 * r) * kSensorSize + 2 * col;
                const int32_t sum =
                    plane[p] + plane[p + 1] + plane[p + kSensorSize] + plane[p + kSensorSize + 1];
                data[static_cast<std::size_t>(r) * kFinderSide + col] =
                    static_cast<int16_t>(std::clamp(sum / 4, 0, 32767));
            }
        return 0;
    });
}

int16_t simGetTempData(int64_t handle, char*, int32_t count, float* temperature, void* raw,
                       int16_t* status, int32_t timeoutMs) {
    Simulator& s = sim();
    ActiveCall active(s, handle);
    return guarded(status, kFail, [&](int16_t& st) -> int16_t {
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        if (entryFaults(s, lock, "GetTempData", handle, timeoutMs, st)) return kFail;
        Instrument* in = s.find(handle, st);
        if (in == nullptr) return kFail;
        checkNoExchangeOpen(s, *in, "GetTempData", active);
        constexpr int32_t kMaxReadings =
            static_cast<int32_t>(vx::usb::kTemperatureRawBytes / sizeof(int16_t));
        // count is the number of raw readings and must lie between 1 and the int16 readings that
        // fit in kTemperatureRawBytes.
        if (temperature == nullptr || raw == nullptr || count < 1 || count > kMaxReadings) {
            st = kStatusBadArgument;
            return kFail;
        }
        const float t = in->temperature;
        // The drift is added after the read, so the first read returns the configured temperature.
        // Example: 305 with a drift of 0.5 reads 305, then 305.5, then 306.
        in->temperature += s.settings.temperatureDrift;
        *temperature = t;
        // Each raw reading is the temperature in tenths, so 305 gives 3050, clamped to the int16
        // range; all count readings are the same.
        const int16_t reading = static_cast<int16_t>(std::clamp(t * 10.0f, -32768.0f, 32767.0f));
        for (int32_t i = 0; i < count; ++i)
            std::memcpy(static_cast<char*>(raw) + i * sizeof reading, &reading, sizeof reading);
        return 0;
    });
}

int16_t simClearInterrupt(int64_t handle, int16_t* status, int32_t timeoutMs) {
    return guarded(status, kFail, [&](int16_t& st) -> int16_t {
        Simulator& s = sim();
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        // Counted even when a fault or a bad handle fails the call.
        ++s.count.clearInterrupt;
        Hits h;
        // Hits are passed out so that a stuck fault, which entryFaults does not act on, can set
        // the result.
        if (entryFaults(s, lock, "ClearInterrupt", handle, timeoutMs, st, &h)) return kFail;
        if (s.find(handle, st) == nullptr) return kFail;
        return h.stuck ? 1 : 0;  // 1: an interrupt is still pending
    });
}

// The second argument is ignored, and no handle or instrument is needed.
int16_t simGetDllVersion(char* text, int32_t, int16_t* status) {
    return guarded(status, kFail, [&](int16_t& st) -> int16_t {
        Simulator& s = sim();
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        if (entryFaults(s, lock, "GetDllVersion", 0, 0, st)) return kFail;
        if (text == nullptr) {
            st = kStatusBadArgument;
            return kFail;
        }
        copyText(text, kLibraryVersionText);
        return 0;
    });
}

int16_t simGetDriverVersion(int64_t handle, char* text, int16_t* status) {
    return guarded(status, kFail, [&](int16_t& st) -> int16_t {
        Simulator& s = sim();
        std::unique_lock lock(s.mutex);
        s.ensureConfigured();
        if (entryFaults(s, lock, "GetDriverVersion", handle, 0, st)) return kFail;
        if (s.find(handle, st) == nullptr) return kFail;
        if (text == nullptr) {
            st = kStatusBadArgument;
            return kFail;
        }
        copyText(text, kDriverVersionText);
        return 0;
    });
}

// Fills the five table positions whose entry points the simulator does not provide.
void simUnusedEntry() {}

}  // namespace

// ---- the exported entry points' bodies (see vx48usbio_exports.cpp) ----
namespace entry {
int16_t CloseUSBHandle(int64_t h, int16_t* st) { return simCloseUSBHandle(h, st); }
int64_t GetUSBHandle(int64_t id, int16_t* st, int32_t t) { return simGetUSBHandle(id, st, t); }
int16_t GetConnectedList(int64_t* l, int16_t* st, int32_t t) {
    return simGetConnectedList(l, st, t);
}
int16_t SetStrCommand(int64_t h, char* b, int16_t* st, int32_t t) {
    return simSetStrCommand(h, b, st, t);
}
int16_t GetStrCommand(int64_t h, char* b, int16_t* st, int32_t t) {
    return simGetStrCommand(h, b, st, t);
}
int16_t GetMesDataLong(int64_t h, char* w, int32_t sel, int32_t* d, int16_t* st, int32_t t) {
    return simGetMesDataLong(h, w, sel, d, st, t);
}
int16_t GetMesDataShort(int64_t h, char* w, int32_t sel, int16_t* d, int16_t* st, int32_t t) {
    return simGetMesDataShort(h, w, sel, d, st, t);
}
int16_t GetTempData(int64_t h, char* w, int32_t n, float* temp, void* raw, int16_t* st, int32_t t) {
    return simGetTempData(h, w, n, temp, raw, st, t);
}
int16_t ClearInterrupt(int64_t h, int16_t* st, int32_t t) { return simClearInterrupt(h, st, t); }
int16_t GetDllVersion(char* text, int32_t which, int16_t* st) {
    return simGetDllVersion(text, which, st);
}
int16_t GetDriverVersion(int64_t h, char* text, int16_t* st) {
    return simGetDriverVersion(h, text, st);
}
// Always fails with kStatusFailed.
int16_t Unsupported(int16_t* st) {
    if (st != nullptr) *st = kStatusFailed;
    return kFail;
}
}  // namespace entry

const vx::usb::EntryPoints& simulatedEntryPoints() {
    // The order must follow the members of vx::usb::EntryPoints: positions 8, 9, 10, 12 and 13 are
    // simUnusedEntry.
    static const vx::usb::EntryPoints table{
        simCloseUSBHandle, simGetUSBHandle,   simGetConnectedList, simSetStrCommand,
        simGetStrCommand,  simGetMesDataLong, simGetMesDataShort,  simUnusedEntry,
        simUnusedEntry,    simUnusedEntry,    simGetTempData,      simUnusedEntry,
        simUnusedEntry,    simClearInterrupt, simGetDllVersion,    simGetDriverVersion,
    };
    return table;
}

bool configure(const Settings& settings, std::string* error) {
    Simulator& s = sim();
    std::lock_guard lock(s.mutex);
    std::string e;
    // The simulator is reset even when this returns false; error is written whenever the caller
    // asks, and is empty on success.
    const bool ok = s.apply(settings, e);
    if (error != nullptr) *error = e;
    return ok;
}

bool setFaults(std::string_view text, std::string* error) {
    Simulator& s = sim();
    std::lock_guard lock(s.mutex);
    // Configures from the environment first; otherwise a later first entry-point call would apply
    // VX_SIM_FAULTS and replace these faults.
    s.ensureConfigured();
    std::vector<Fault> parsed;
    std::string e;
    // On a syntax error the faults in force are kept.
    if (!parseFaults(text, parsed, e)) {
        if (error != nullptr) *error = e;
        return false;
    }
    // New items start with zero calls counted, so "@N" counts from this point.
    s.faults = std::move(parsed);
    s.settings.faults = std::string(text);
    return true;
}

// Each of these returns a copy taken under the lock.
Counters counters() {
    Simulator& s = sim();
    std::lock_guard lock(s.mutex);
    return s.count;
}

std::vector<std::string> receivedCommands() {
    Simulator& s = sim();
    std::lock_guard lock(s.mutex);
    return {s.received.begin(), s.received.end()};
}

std::vector<std::string> reports() {
    Simulator& s = sim();
    std::lock_guard lock(s.mutex);
    return {s.reportList.begin(), s.reportList.end()};
}

// Builds an instrument state that is not in the open map, so the call neither opens a handle nor
// advances the measurement count; fields not set here keep InstrumentState's defaults.
void generateCountPlane(int32_t colourWheel, int32_t ndPosition, int32_t shutterUs, int32_t gain,
                        int32_t averaging, uint64_t noiseSeed, int32_t* out) {
    Simulator& s = sim();
    std::lock_guard lock(s.mutex);
    s.ensureConfigured();
    InstrumentState in;
    in.colourWheel = colourWheel;
    in.ndWheel = ndPosition;
    in.shutter = shutterUs;
    in.gain = gain;
    in.averaging = averaging;
    Capture c = s.captureNow(in);
    // The seed captureNow picked is replaced by the caller's own noise seed.
    c.seed = noiseSeed;
    s.generate(c, out);
}

std::vector<PixelDefect> agedDefects(const Settings& s) {
    std::vector<PixelDefect> defects;
    // The seed alone decides the positions, so the same settings always place the same defects.
    uint64_t state = s.seed ^ 0x9E3779B97F4A7C15ull;
    auto place = [&](int32_t n, bool hot) {
        for (int32_t k = 0; k < n; ++k) {
            // Each step advances a 64-bit linear congruential generator, with wrap-around; row and
            // column come from two different bit ranges of the new state, each reduced modulo
            // kSensorSize.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const auto row = static_cast<int32_t>((state >> 33) % kSensorSize);
            const auto column = static_cast<int32_t>((state >> 13) % kSensorSize);
            defects.push_back({row, column, hot});
        }
    };
    place(s.hotPixels, true);
    // Dead pixels are drawn after the hot ones, so their positions change when the hot-pixel count
    // changes.
    place(s.deadPixels, false);
    return defects;
}

}  // namespace vx::sim::usb
