// The instrument behind the web server: one thread owns the body and its
// message window, runs one job at a time (settings, measurement, finder)
// and pumps the body's messages in between.  Other threads ask through the
// methods below; what they read is kept in copies under a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "event_hub.h"
#include "kit_support.h"
#include "options.h"

namespace vxhost {

class Host;
class Progress;

struct ServedFile {
    std::string contentType;
    std::string bytes;
};

// The files of one measurement, read back after they were written.
struct ServedResult {
    uint64_t number = 0;  // 1 for the first measurement of the server
    nlohmann::json summary;
    std::map<std::string, ServedFile> files;  // by file name
};

struct ServiceAnswer {
    int httpStatus = 200;
    nlohmann::json body;
};

class InstrumentService {
public:
    InstrumentService(ServeOptions options, PreparedConnection prepared, EventHub& events);
    ~InstrumentService();
    InstrumentService(const InstrumentService&) = delete;
    InstrumentService& operator=(const InstrumentService&) = delete;

    // Starts the thread, creates the body and connects; false with error
    // set when that fails (the thread has ended then).
    bool start(std::string& error);
    // Cancels what runs, stops the finder, closes the instrument and ends
    // the thread.  Further requests are refused.
    void stop();
    // The same without waiting: what runs is cancelled, requests waiting
    // for the instrument are answered at once.  Thread-safe.
    void requestStop();

    nlohmann::json info() const;
    nlohmann::json lists() const;
    nlohmann::json state() const;
    nlohmann::json settings() const;
    SettingsOptions currentSettings() const;
    std::string instrumentLine() const;  // "demo instrument 1001006"

    // Applies the settings to the body (which may take the dark frames
    // first) and keeps them for the next measurement and finder.
    ServiceAnswer changeSettings(const SettingsOptions& s);
    ServiceAnswer startMeasurement();
    ServiceAnswer cancel();
    // The zero calibration with its two limits of defective pixels.
    ServiceAnswer startZeroCalibration(int32_t limit1, int32_t limit2);
    ServiceAnswer startFinder();
    ServiceAnswer stopFinder();

    std::shared_ptr<const ServedResult> lastResult() const;
    // The latest finder frame as PNG and its number; null before the first
    // (or when it cannot be encoded, with error set).  Frames are encoded
    // here, when asked for, not on the instrument's thread: a browser that
    // cannot keep up skips frames instead of holding up the instrument.
    std::shared_ptr<const std::string> finderFrame(uint64_t* number = nullptr,
                                                   std::string* error = nullptr) const;

private:
    enum class Activity { Idle, Settings, Finder, Measuring, ZeroCalibration };
    using Job = std::function<void(Host&)>;

    void run(std::shared_ptr<std::promise<std::string>> ready);
    bool connect(Host& host, std::string& error);
    void post(Job job);
    ServiceAnswer postAndWait(std::function<ServiceAnswer(Host&)> job);
    // Claims the instrument for an activity; the refusal when it is busy.
    std::optional<ServiceAnswer> claim(Activity a);
    void release();

    void onMessage(const struct HostMessage& m);
    void publish(const char* type, const nlohmann::json& data);
    void publishState();
    nlohmann::json stateLocked() const;
    void refreshFromBody();

    ServiceAnswer applyToBody(Host& host, const SettingsOptions& s);
    ServiceAnswer runFinderStart(Host& host);
    void stopFinderNow(Host& host);
    void runMeasurement(Host& host);
    void runZeroCalibration(Host& host, int32_t limit1, int32_t limit2);

    const ServeOptions options_;
    const PreparedConnection prepared_;
    EventHub& events_;

    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    Activity activity_ = Activity::Idle;
    bool finderRunning_ = false;
    uint64_t finderFrames_ = 0;
    SettingsOptions settings_;
    bool settingsApplied_ = false;
    nlohmann::json instrument_, lists_, bodySettings_;
    int32_t serial_ = 0;
    uint64_t measurements_ = 0;
    std::shared_ptr<const ServedResult> result_;
    std::shared_ptr<const std::vector<int16_t>> frame_;  // the latest raw frame
    uint64_t frameNumber_ = 0;
    // The PNG of one frame, kept for the requests that follow.
    mutable std::mutex pngMutex_;
    mutable std::shared_ptr<const std::string> png_;
    mutable uint64_t pngNumber_ = 0;
    Host* host_ = nullptr;          // set while the thread's body lives
    Progress* progress_ = nullptr;  // the thread's own

    std::thread thread_;
};

}  // namespace vxhost
