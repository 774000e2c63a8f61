/*
 * Serves the instrument to the web server from a thread of its own. start launches run, which
 * connects and then loops over a queue of jobs that run the library calls. changeSettings,
 * startFinder and stopFinder post a job and wait for its answer. Measurements and the zero
 * calibration claim an activity, post a job and return at once; the job publishes its own result.
 * mutex_ guards the queue, activity, finder state, last result and cached JSON. Events reach the
 * streams through EventHub as progress, message, finder, settings, result, zerocal and state.
 */
#include "instrument_service.h"

#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "instrument.h"
#include "measure.h"
#include "message_report.h"
#include "pictures.h"
#include "progress.h"
#include "session.h"
#include "settings_json.h"
#include "status_text.h"

namespace vxhost {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How long each idle pass pumps the host's messages.
constexpr int32_t kIdleSliceMs = 20;
constexpr int32_t kFinderImageKind = 1;
constexpr int32_t kFinderImageSide = 490;
constexpr int32_t kFinderMode = 0;
constexpr int32_t kZeroCalMode = 0;
// Settings may take the dark frames of every exposure step first.
constexpr auto kAnswerLimit = std::chrono::minutes(10);
// How long stopFinderNow waits for the finder's end message.
constexpr auto kFinderStopLimit = std::chrono::seconds(30);

// a is an Activity cast to int and used directly as an index into the five names.
const char* activityName(int a) {
    static constexpr const char* kNames[] = {"idle", "applying settings", "starting the finder",
                                             "measuring", "running the zero calibration"};
    return kNames[a];
}

// Readable names for the message events; codes not listed get "unknown".
const char* messageName(int32_t code) {
    switch (code) {
        case VX_BM_FILTER_Y: return "filter Y";
        case VX_BM_FILTER_DARK_Y: return "filter dark for Y";
        case VX_BM_FILTER_X: return "filter X";
        case VX_BM_FILTER_Z: return "filter Z";
        case VX_BM_FILTER_DARK_XZ: return "filter dark for X and Z";
        case VX_BM_MEASURE_DONE: return "measurement done";
        case VX_BM_MEASURE_ERROR: return "measurement failed";
        case VX_BM_MEASURE_CANCELLED: return "measurement cancelled";
        case VX_BM_FINDER_FRAME: return "finder frame";
        case VX_BM_FINDER_END: return "finder ended";
        case VX_BM_FINDER_ERROR: return "finder failed";
        case VX_BM_AE_DONE: return "auto exposure done";
        case VX_BM_DARK_BEGIN: return "dark frames begin";
        case VX_BM_DARK_STEP: return "dark frame taken";
        case VX_BM_DARK_DONE: return "dark frames done";
        case VX_BM_AE_INDEX: return "auto exposure trying";
        case VX_BM_MEASURE_BEGIN: return "measurement begins";
        case VX_BM_ZERO_PROGRESS: return "zero calibration progress";
        case VX_BM_ZERO_DONE: return "zero calibration done";
        case VX_BM_ZERO_FAILED: return "zero calibration failed";
        default: return "unknown";
    }
}

// Messages whose value is a library status when it is not 0.
bool carriesStatus(int32_t code) {
    return code == VX_BM_MEASURE_ERROR || code == VX_BM_FINDER_ERROR || code == VX_BM_ZERO_FAILED;
}

// The error text always goes in the body; status and its text are added only when status is
// nonzero.
ServiceAnswer refusal(int httpStatus, const std::string& text, int32_t status = 0) {
    json body{{"error", text}};
    if (status != 0) {
        body["status"] = status;
        body["statusText"] = describeStatus(status);
    }
    return {httpStatus, body};
}

std::string contentTypeOf(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".png") return "image/png";
    if (ext == ".tif") return "image/tiff";
    if (ext == ".json") return "application/json";
    return "application/octet-stream";
}

// Empty optional when the file cannot be opened or a read error occurs; an empty file gives an
// empty string.
std::optional<std::string> readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Lists without entries are left out; each entry keeps its kind so ids stay known.
json listsJson() {
    json lists = json::array();
    for (int32_t kind = 0; kind < kStringListCount; ++kind) {
        const auto texts = readStringList(kind);
        if (texts.empty()) continue;
        lists.push_back({{"kind", kind}, {"name", stringListName(kind)}, {"items", texts}});
    }
    return lists;
}

}  // namespace

InstrumentService::InstrumentService(ServeOptions options, PreparedConnection prepared,
                                     EventHub& events)
    : options_(std::move(options)),
      prepared_(std::move(prepared)),
      events_(events),
      settings_(options_.settings) {}

InstrumentService::~InstrumentService() { stop(); }

// Blocks until run reports: an empty string means it connected. Otherwise run has already
// returned, so the join ends at once and start gives false.
bool InstrumentService::start(std::string& error) {
    auto ready = std::make_shared<std::promise<std::string>>();
    auto answer = ready->get_future();
    thread_ = std::thread([this, ready] { run(ready); });
    error = answer.get();
    if (error.empty()) return true;
    thread_.join();
    return false;
}

// Sets stopping_, asks the host to cancel its current work and takes the queued jobs out. dropped
// is declared before the lock, so the jobs are destroyed after the unlock. Destroying a job posted
// by postAndWait destroys its promise, and the waiting future then throws future_error, which
// becomes a 503.
void InstrumentService::requestStop() {
    std::deque<Job> dropped;
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (host_ != nullptr) host_->requestCancel();
    // Their callers learn that the server stops when the jobs go.
    dropped.swap(jobs_);
}

// Checking joinable lets the destructor call this again after an earlier stop.
void InstrumentService::stop() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

// ---- the instrument's thread ------------------------------------------------

bool InstrumentService::connect(Host& host, std::string& error) {
    // Errors are returned as text for start. Once connected, the instrument information, lists and
    // body settings are cached under the lock, so handlers can read them without calling the
    // library.
    if (host.initStatus() < 0) {
        error = "initialising the library failed: " + describeStatus(host.initStatus());
        return false;
    }
    // A message window of 0 is refused before any connection is tried.
    if (host.window() == 0) {
        error = "the library gave no message window";
        return false;
    }
    int32_t serial = 0;
    if (options_.connection.serial) {
        serial = *options_.connection.serial;
    } else {
        const auto found = listInstruments();
        if (found.empty()) {
            error = "no instrument found";
            return false;
        }
        serial = static_cast<int32_t>(found.front());
    }
    const int32_t rc = host.connect(serial, prepared_.calibrationRoot.string());
    if (!host.connected()) {
        error = "connecting to " + std::to_string(serial) + " failed: " + describeStatus(rc);
        return false;
    }
    const InstrumentInfo info =
        readInstrumentInfo(options_.connection.demo, serial, prepared_.calibrationRoot.string());
    std::lock_guard lock(mutex_);
    serial_ = serial;
    instrument_ = toJson(info);
    // A nonzero status from a connection that succeeded is kept as a warning in the instrument
    // JSON.
    if (rc != 0) instrument_["connectionWarning"] = describeStatus(rc);
    lists_ = listsJson();
    bodySettings_ = toJson(getBodySetting());
    return true;
}

void InstrumentService::run(std::shared_ptr<std::promise<std::string>> ready) {
    Host host(options_.connection.demo ? BodyKind::Demo : BodyKind::Device);
    std::string error;
    if (!connect(host, error)) {
        ready->set_value(error);
        return;
    }
    // A Progress with no output of its own: its listener turns each event into a "progress" event,
    // using the event kind's value as an index into kKinds.
    Progress progress(nullptr, false);
    progress.setListener([this](const ProgressEvent& e) {
        static constexpr const char* kKinds[] = {"begin", "step", "finish", "note"};
        publish("progress", {{"kind", kKinds[static_cast<int>(e.kind)]},
                             {"task", e.task},
                             {"total", e.total},
                             {"done", e.done},
                             {"text", e.text}});
    });
    MessageReport report(progress, readStringList(kExposureStepList));
    auto observe = [&report](const HostMessage& m) { report(m); };
    host.setObserver(observe);
    // The observer feeds the MessageReport and so the progress; the tap feeds onMessage and so the
    // event streams.
    host.setTap([this](const HostMessage& m) { onMessage(m); });
    {
        std::lock_guard lock(mutex_);
        // Set under the lock before start returns; claim and cancel refuse while host_ is null.
        host_ = &host;
    }
    // Set before ready fires and used only by jobs, which run on this thread.
    progress_ = &progress;
    ready->set_value({});

    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        // discardReceived runs before each job and after each idle pump.
        if (job) {
            host.discardReceived();
            job(host);
            host.setObserver(observe);  // a measurement puts in its own
        } else {
            // With no job, the host is pumped for one slice, so its messages keep reaching the tap
            // while idle.
            host.pump(kIdleSliceMs);
            host.discardReceived();
        }
    }
    // After the loop, a finder still marked running is stopped before the host goes.
    bool finder;
    {
        std::lock_guard lock(mutex_);
        finder = finderRunning_;
        jobs_.clear();  // their callers are told the server stops
    }
    if (finder) stopFinderNow(host);
    host.setTap(nullptr);
    host.setObserver(nullptr);
    progress_ = nullptr;
    std::lock_guard lock(mutex_);
    host_ = nullptr;
    // The host's destructor closes the instrument and destroys the body.
}

// Only queues the job. post does not check stopping_; a job queued after requestStop is cleared
// when run leaves its loop.
void InstrumentService::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
}

// Wraps the job so that its answer fulfils a promise, then waits up to kAnswerLimit. On time-out
// it answers 504, though the job may still run later. A promise destroyed unfulfilled, when the
// queue is dropped on stop, surfaces as future_error and becomes a 503.
ServiceAnswer InstrumentService::postAndWait(std::function<ServiceAnswer(Host&)> job) {
    auto promise = std::make_shared<std::promise<ServiceAnswer>>();
    auto answer = promise->get_future();
    post([promise, job = std::move(job)](Host& host) { promise->set_value(job(host)); });
    if (answer.wait_for(kAnswerLimit) != std::future_status::ready)
        return refusal(504, "the instrument did not answer in time");
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return refusal(503, "the server is stopping");
    }
}

// An empty result means the caller now holds the activity and must see it set back to Idle, by
// release or by its job.
std::optional<ServiceAnswer> InstrumentService::claim(Activity a) {
    std::lock_guard lock(mutex_);
    if (stopping_ || host_ == nullptr) return refusal(503, "the server is stopping");
    if (activity_ != Activity::Idle)
        return refusal(409, std::string("the instrument is busy ") +
                                activityName(static_cast<int>(activity_)) +
                                "; try again when it has finished");
    activity_ = a;
    return std::nullopt;
}

void InstrumentService::release() {
    {
        std::lock_guard lock(mutex_);
        activity_ = Activity::Idle;
    }
    publishState();
}

// Compact single-line JSON, as formatServerEvent needs; invalid UTF-8 is replaced instead of
// throwing.
void InstrumentService::publish(const char* type, const json& data) {
    events_.publish(type, data.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The caller holds mutex_. lastResult is null until the first measurement has finished.
json InstrumentService::stateLocked() const {
    json last = nullptr;
    if (result_)
        last = {{"number", result_->number},
                {"status", result_->summary.value("status", "")},
                {"message", result_->summary.value("message", "")}};
    return {
        {"activity", activityName(static_cast<int>(activity_))},
        {"finder", {{"running", finderRunning_}, {"frames", finderFrames_}}},
        {"measurements", measurements_},
        {"lastResult", last},
    };
}

void InstrumentService::publishState() {
    json s;
    {
        std::lock_guard lock(mutex_);
        s = stateLocked();
    }
    publish("state", s);
}

// Reads the library outside the lock and only swaps the results in under it, so readers never wait
// on a library call.
void InstrumentService::refreshFromBody() {
    json body = toJson(getBodySetting());
    json lists = listsJson();
    std::lock_guard lock(mutex_);
    bodySettings_ = std::move(body);
    lists_ = std::move(lists);
}

// Runs for every tapped message on the instrument thread. Each message is published; finder frames
// also update the stored frame, and an end or error marks the finder as stopped.
void InstrumentService::onMessage(const HostMessage& m) {
    json e{{"code", m.code}, {"value", m.value}, {"name", messageName(m.code)}};
    if (carriesStatus(m.code) && m.value != 0) e["statusText"] = describeStatus(m.value);
    publish("message", e);

    if (m.code == VX_BM_FINDER_FRAME) {
        const int16_t* image = getFinderDataPointer(kFinderImageKind);
        if (image == nullptr) return;
        // The finder thread goes on with the next frame in the same buffer:
        // take a copy at once.
        const std::size_t values = static_cast<std::size_t>(kFinderImageSide) * kFinderImageSide;
        // Copies 490 × 490 = 240100 values into a shared vector of const, so finderFrame can
        // encode it without holding mutex_.
        auto copy = std::make_shared<const std::vector<int16_t>>(image, image + values);
        uint64_t n;
        {
            std::lock_guard lock(mutex_);
            frame_ = std::move(copy);
            n = ++finderFrames_;
            // The number of the frame now stored; finderFrame uses it to reuse its PNG.
            frameNumber_ = n;
        }
        publish("finder", {{"running", true}, {"frames", n}});
    } else if (m.code == VX_BM_FINDER_END || m.code == VX_BM_FINDER_ERROR) {
        uint64_t n;
        {
            std::lock_guard lock(mutex_);
            finderRunning_ = false;
            n = finderFrames_;
        }
        json f{{"running", false}, {"frames", n}};
        if (m.code == VX_BM_FINDER_ERROR)
            f["error"] = m.value != 0
                             ? "the finder failed: " + describeStatus(m.value)
                             : std::string("the finder failed: the instrument gave no frame");
        publish("finder", f);
    }
}

// ---- settings --------------------------------------------------------------

ServiceAnswer InstrumentService::applyToBody(Host& host, const SettingsOptions& o) {
    // The options are laid over the body's current settings. The calculation rectangle is checked
    // before any library call, and a misfit is refused with 422 without touching the body.
    VXBodySettingStruct s = getBodySetting();
    applySettings(o, s);
    host.attach(s);
    if (!rectFitsGrid(s.calcRect, s.resolutionIndex))
        return refusal(422,
                       "the calculation rectangle lies outside the result grid of the resolution",
                       VX_ERR_CALC_RECT);
    // The cancel state is reset on both sides of setBodySetting, and cancelSent is read between
    // the two, so only a cancel that arrived during this call counts; withdrawCancel then clears
    // it for later jobs.
    host.resetCancel();
    const int32_t rc = setBodySetting(s);
    const bool cancelled = host.cancelSent();
    host.resetCancel();
    host.withdrawCancel();
    // Refreshed even when the settings failed, so the cached body settings show what the body now
    // holds.
    refreshFromBody();
    if (cancelled) return refusal(409, "the settings were cancelled", VX_ERR_CANCELLED);
    if (rc < 0) return refusal(422, "the library refused the settings", rc);
    json body;
    {
        std::lock_guard lock(mutex_);
        // settings_ changes only after the library accepted the settings.
        settings_ = o;
        settingsApplied_ = true;
        body = {{"settings", settingsToJson(settings_)}, {"body", bodySettings_}};
    }
    publish("settings", body);
    return {200, body};
}

ServiceAnswer InstrumentService::changeSettings(const SettingsOptions& s) {
    // Claims the Settings activity, runs applyToBody on the instrument thread and releases the
    // activity whatever the answer was.
    if (auto busy = claim(Activity::Settings)) return *busy;
    const ServiceAnswer a = postAndWait([this, s](Host& host) { return applyToBody(host, s); });
    release();
    return a;
}

SettingsOptions InstrumentService::currentSettings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

json InstrumentService::settings() const {
    std::lock_guard lock(mutex_);
    return {{"settings", settingsToJson(settings_)},
            {"applied", settingsApplied_},
            {"body", bodySettings_}};
}

// ---- the finder ------------------------------------------------------------

ServiceAnswer InstrumentService::runFinderStart(Host& host) {
    // A finder already running answers 200 and changes nothing.
    SettingsOptions o;
    {
        std::lock_guard lock(mutex_);
        if (finderRunning_) return {200, {{"running", true}}};
        o = settings_;
    }
    // The finder shows the current exposure step; it needs its dark frame,
    // which the settings take when they are first applied.
    VXBodySettingStruct s = getBodySetting();
    applySettings(o, s);
    // Auto exposure is forced off for the finder.
    s.autoExposure = 0;
    host.attach(s);
    host.resetCancel();
    const int32_t sc = setBodySetting(s);
    host.resetCancel();
    host.withdrawCancel();
    refreshFromBody();
    if (sc < 0) return refusal(422, "the library refused the finder's settings", sc);
    const int32_t fc = doFinder(kFinderMode);
    if (fc < 0) return refusal(422, "the finder did not start", fc);
    {
        std::lock_guard lock(mutex_);
        finderRunning_ = true;
        // The frame count starts again for each run; the last stored frame stays until a new one
        // arrives.
        finderFrames_ = 0;
    }
    publish("finder", {{"running", true}, {"frames", 0}});
    return {200, {{"running", true}}};
}

void InstrumentService::stopFinderNow(Host& host) {
    // Waits only when endVXThread returned 0, with the limit set to 30 s for this wait and back to
    // 0 afterwards. finderRunning_ is cleared either way. The event goes out only if the finder
    // was still marked running, because onMessage clears the flag when the end message is tapped
    // during the wait, so each end is told once.
    const int32_t rc = endVXThread();
    if (rc == 0) {
        host.setWaitLimit(kFinderStopLimit);
        host.waitFor({VX_BM_FINDER_END, VX_BM_FINDER_ERROR});
        host.setWaitLimit(std::chrono::milliseconds(0));
    }
    bool wasRunning;
    {
        std::lock_guard lock(mutex_);
        wasRunning = finderRunning_;
        finderRunning_ = false;
    }
    if (wasRunning) publish("finder", {{"running", false}, {"frames", finderFrames_}});
}

ServiceAnswer InstrumentService::startFinder() {
    if (auto busy = claim(Activity::Finder)) return *busy;
    const ServiceAnswer a = postAndWait([this](Host& host) { return runFinderStart(host); });
    release();
    return a;
}

ServiceAnswer InstrumentService::stopFinder() {
    {
        // Refuses while stopping; a finder not running answers 200 without posting a job.
        std::lock_guard lock(mutex_);
        if (stopping_ || host_ == nullptr) return refusal(503, "the server is stopping");
        if (!finderRunning_) return {200, {{"running", false}}};
    }
    return postAndWait([this](Host& host) {
        stopFinderNow(host);
        return ServiceAnswer{200, {{"running", false}}};
    });
}

std::shared_ptr<const std::string> InstrumentService::finderFrame(uint64_t* number,
                                                                  std::string* error) const {
    // Copies the frame pointer and number under mutex_, then encodes under pngMutex_ alone. The
    // PNG is cached by frame number, so repeated requests for one frame encode it once. With no
    // frame yet it returns null and still sets number.
    std::shared_ptr<const std::vector<int16_t>> frame;
    uint64_t n;
    {
        std::lock_guard lock(mutex_);
        frame = frame_;
        n = frameNumber_;
    }
    if (number != nullptr) *number = n;
    if (!frame) return nullptr;
    std::lock_guard lock(pngMutex_);
    if (png_ && pngNumber_ == n) return png_;
    auto png = std::make_shared<std::string>();
    std::string why;
    if (!encodeGreyPng(kFinderImageSide, kFinderImageSide, *frame, *png, why)) {
        if (error != nullptr) *error = why;
        return nullptr;
    }
    png_ = std::move(png);
    pngNumber_ = n;
    return png_;
}

// ---- measurements ----------------------------------------------------------

ServiceAnswer InstrumentService::startMeasurement() {
    // When busy, the 409 text is replaced if the activity in the way is itself a measurement.
    // Otherwise it answers 202 at once, with the number the measurement is expected to get; the
    // job assigns the real number when it finishes.
    if (auto busy = claim(Activity::Measuring)) {
        if (busy->httpStatus == 409) {
            std::lock_guard lock(mutex_);
            if (activity_ == Activity::Measuring)
                busy->body["error"] = "a measurement is already running; wait for it or cancel it";
        }
        return *busy;
    }
    uint64_t number;
    {
        std::lock_guard lock(mutex_);
        // A cancel from now on is meant for this measurement.
        host_->withdrawCancel();
        number = measurements_ + 1;
    }
    publishState();
    post([this](Host& host) { runMeasurement(host); });
    return {202, {{"measurement", number}, {"state", "measuring"}}};
}

void InstrumentService::runMeasurement(Host& host) {
    // A running finder is stopped first. The options come from the current settings and the
    // server's connection and output folder, with file writing always on.
    bool finder;
    MeasureOptions mo;
    {
        std::lock_guard lock(mutex_);
        finder = finderRunning_;
        mo.settings = settings_;
    }
    if (finder) stopFinderNow(host);
    mo.connection = options_.connection;
    mo.outFolder = options_.outFolder;
    mo.writeFiles = true;
    host.resetCancel();
    const MeasureReport r = runMeasure(host, mo, prepared_.calibrationRoot, *progress_);
    host.resetCancel();
    host.withdrawCancel();
    refreshFromBody();

    auto result = std::make_shared<ServedResult>();
    result->summary = r.summary;
    for (const fs::path& f : r.files) {
        auto bytes = readWhole(f);
        // Files are keyed by their file name; a file that cannot be read is left out.
        if (bytes) result->files[f.filename().string()] = {contentTypeOf(f), std::move(*bytes)};
    }
    // A summary.json is always served, built from the report's summary when none was written.
    if (result->files.count("summary.json") == 0)
        result->files["summary.json"] = {"application/json", r.summary.dump(2) + "\n"};
    json names = json::array();
    for (const auto& [name, file] : result->files) names.push_back(name);

    // A summary without a status counts as "failed".
    json event{{"status", r.summary.value("status", "failed")},
               {"message", r.summary.value("message", "")},
               {"files", names},
               {"statistics", r.summary.value("statistics", json::object())},
               {"result", r.summary.value("result", json::object())},
               {"exposure", r.summary.value("exposure", json::object())}};
    if (r.status != 0) {
        event["statusCode"] = r.status;
        event["statusText"] = describeStatus(r.status);
    }
    {
        std::lock_guard lock(mutex_);
        result->number = ++measurements_;
        event["number"] = result->number;
        result_ = std::move(result);
        // A successful measurement also counts as settings applied.
        if (r.outcome == Outcome::Success) settingsApplied_ = true;
        // Free before the result is told, so that a client may start the
        // next measurement as soon as it hears of this one.
        activity_ = Activity::Idle;
    }
    publish("result", event);
    publishState();
}

// ---- the zero calibration ---------------------------------------------------

ServiceAnswer InstrumentService::startZeroCalibration(int32_t limit1, int32_t limit2) {
    // Claims the ZeroCalibration activity, withdraws any earlier cancel and answers 202 while the
    // job runs.
    if (auto busy = claim(Activity::ZeroCalibration)) return *busy;
    {
        std::lock_guard lock(mutex_);
        host_->withdrawCancel();
    }
    publishState();
    post([this, limit1, limit2](Host& host) { runZeroCalibration(host, limit1, limit2); });
    return {202, {{"state", "running the zero calibration"}}};
}

void InstrumentService::runZeroCalibration(Host& host, int32_t limit1, int32_t limit2) {
    bool finder;
    {
        std::lock_guard lock(mutex_);
        finder = finderRunning_;
    }
    if (finder) stopFinderNow(host);
    json event;
    auto failed = [&event](const char* outcome, int32_t status) {
        event = {
            {"status", outcome}, {"statusCode", status}, {"statusText", describeStatus(status)}};
    };
    VXBodySettingStruct s = getBodySetting();
    host.attach(s);
    host.resetCancel();
    const int32_t mi = setBodySettingMessageInfo(s);
    // When setBodySettingMessageInfo fails, the calibration is not started and that status is
    // reported as zc.
    const int32_t zc = mi < 0 ? mi : doZeroCalibrationMeasure(kZeroCalMode, limit1, limit2);
    if (zc < 0) {
        failed("failed", zc);
    } else {
        const Host::WaitResult w = host.waitFor({VX_BM_ZERO_DONE, VX_BM_ZERO_FAILED});
        // Ending without a done or failed message is reported as "failed" with the cancelled
        // status.
        if (!w.last)
            failed("failed", VX_ERR_CANCELLED);
        else if (w.last->code == VX_BM_ZERO_DONE)
            event = {{"status", "done"}};
        else
            failed(w.last->value == VX_ERR_CANCELLED ? "cancelled" : "failed", w.last->value);
    }
    host.resetCancel();
    host.withdrawCancel();
    {
        std::lock_guard lock(mutex_);
        // The activity is set back to Idle here, before the zerocal and state events.
        activity_ = Activity::Idle;
    }
    publish("zerocal", event);
    publishState();
}

ServiceAnswer InstrumentService::cancel() {
    // Only measuring, settings and the zero calibration can be cancelled; the finder is stopped
    // through stopFinder. The 202 only means the host was asked to cancel, and the running job
    // reports the outcome.
    std::lock_guard lock(mutex_);
    if (stopping_ || host_ == nullptr) return refusal(503, "the server is stopping");
    if (activity_ != Activity::Measuring && activity_ != Activity::Settings &&
        activity_ != Activity::ZeroCalibration)
        return refusal(409, "nothing to cancel: no measurement is running");
    host_->requestCancel();
    return {202, {{"cancelling", activityName(static_cast<int>(activity_))}}};
}

std::shared_ptr<const ServedResult> InstrumentService::lastResult() const {
    std::lock_guard lock(mutex_);
    return result_;
}

// ---- what the page reads ---------------------------------------------------

json InstrumentService::info() const {
    std::lock_guard lock(mutex_);
    return {{"instrument", instrument_},
            {"tool", std::string("vxbody ") + VXBODY_VERSION},
            {"outFolder", options_.outFolder.string()}};
}

json InstrumentService::lists() const {
    std::lock_guard lock(mutex_);
    return {{"lists", lists_}};
}

json InstrumentService::state() const {
    std::lock_guard lock(mutex_);
    json s = stateLocked();
    // The hub's last id is read under the hub's own mutex while mutex_ is held.
    s["lastEventId"] = events_.lastId();
    return s;
}

std::string InstrumentService::instrumentLine() const {
    std::lock_guard lock(mutex_);
    return std::string(options_.connection.demo ? "the demo instrument " : "instrument ") +
           std::to_string(serial_);
}

}  // namespace vxhost
