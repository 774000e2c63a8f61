// A host window for tests: a thread of its own creates a callback-mode
// message window, pumps it and records every message in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vxbody/vxbody.h"

namespace vxtest {

struct LoggedMessage {
    int32_t wParam;
    int32_t lParam;
    bool sent;
};

class MessageLog {
public:
    // The message number every body message carries.
    static constexpr uint32_t kMessageId = 0x8001;
    // The message number of drain's marker, never logged.
    static constexpr uint32_t kDrainId = 0x8002;

    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    uint32_t hwnd() const { return hwnd_; }
    std::vector<LoggedMessage> messages() const;
    std::vector<int32_t> codes() const;
    // Waits until a message with this code has arrived count times.
    bool waitFor(int32_t wParam, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits until pred holds for the log.
    bool waitUntil(const std::function<bool(const std::vector<LoggedMessage>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Posts a marker to the window and waits until the pump has handled it:
    // every message posted before the call has then been logged.
    bool drain(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void clear();
    // Runs inside the handler for every message (on the pump thread).
    void setHook(std::function<void(const LoggedMessage&)> hook);
    // While paused, the pump thread does not dispatch (senders stay blocked).
    void pause(bool paused);

private:
    static void handler(void* context, const VXHostMessage* msg);
    void run();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LoggedMessage> log_;
    std::function<void(const LoggedMessage&)> hook_;
    uint32_t hwnd_ = 0;
    bool stop_ = false;
    bool paused_ = false;
    uint64_t drained_ = 0;
    std::thread thread_;
};

// A settings record that reports to the log.
VXBodySettingStruct withWindow(VXBodySettingStruct s, const MessageLog& log);

}  // namespace vxtest
