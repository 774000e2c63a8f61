/*
 * Runs a message window on a thread of its own and records each body message so tests can read the
 * log and wait on it. The constructor starts the thread and waits until run has stored the window
 * handle. run then pumps in 5 ms slices until the destructor sets stop_. Log, hook, flags and
 * drain counter are shared under mutex_, and each change is signalled on changed_, so waitUntil,
 * waitFor and drain wake as soon as something moves. drain posts a marker behind earlier posted
 * messages and waits for the handler to count it.
 */
#include "support/message_log.h"

#include "platform/message_window.h"

namespace vxtest {

MessageLog::MessageLog() {
    std::unique_lock<std::mutex> lock(mutex_);
    thread_ = std::thread([this] { run(); });
    // The predicate waits for a nonzero handle, so hwnd() is set by the time the constructor
    // returns.
    changed_.wait(lock, [this] { return hwnd_ != 0; });
}

MessageLog::~MessageLog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // run reads stop_ at the top of each turn, so the join waits for at most the current 5 ms
        // pump or pause wait; the notify cuts a pause wait short.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void MessageLog::run() {
    const uint32_t hwnd = VXCreateMessageWindow(&MessageLog::handler, this);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hwnd_ = hwnd;
    }
    changed_.notify_all();
    // The flags are read under the lock but pumping happens outside it, because the handler takes
    // mutex_ itself and std::mutex cannot be locked twice by one thread.
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stop_) break;
            if (paused_) {
                // Nothing is dispatched while paused, so a sender waiting on a sent message stays
                // blocked until pause(false) or stop.
                changed_.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
        }
        VXPumpMessages(hwnd, 5);
    }
    // The window is destroyed on the thread that created it and pumped it.
    VXDestroyMessageWindow(hwnd);
}

void MessageLog::handler(void* context, const VXHostMessage* msg) {
    auto* self = static_cast<MessageLog*>(context);
    // Drain markers only raise the counter; they reach neither the log nor the hook.
    if (msg->message == kDrainId) {
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->drained_;
        }
        self->changed_.notify_all();
        return;
    }
    if (msg->message != kMessageId) return;
    // Messages with any other number are ignored; the entry records whether the message was sent
    // or posted.
    const LoggedMessage m{msg->wParam, msg->lParam, msg->sent != 0};
    std::function<void(const LoggedMessage&)> hook;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->log_.push_back(m);
        // The hook is copied under the lock and called after it is released, so a hook may call
        // messages(), setHook or clear without deadlocking; waiters are notified before it runs.
        hook = self->hook_;
    }
    self->changed_.notify_all();
    if (hook) hook(m);
}

std::vector<LoggedMessage> MessageLog::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<int32_t> MessageLog::codes() const {
    std::vector<int32_t> out;
    for (const auto& m : messages()) out.push_back(m.wParam);
    return out;
}

bool MessageLog::waitUntil(const std::function<bool(const std::vector<LoggedMessage>&)>& pred,
                           std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // pred runs on the waiting thread while mutex_ is held, so it must not call members that lock;
    // false means pred still failed when the timeout passed.
    return changed_.wait_for(lock, timeout, [&] { return pred(log_); });
}

bool MessageLog::waitFor(int32_t wParam, int count, std::chrono::milliseconds timeout) const {
    return waitUntil(
        [&](const std::vector<LoggedMessage>& log) {
            // Counts matching entries anywhere in the log, ignoring other codes between them;
            // clear() starts the count again.
            int seen = 0;
            for (const auto& m : log) seen += m.wParam == wParam ? 1 : 0;
            return seen >= count;
        },
        timeout);
}

bool MessageLog::drain(std::chrono::milliseconds timeout) {
    uint64_t target = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The target is read before posting, so the marker posted here is the one awaited: with
        // drained_ at 3, the wait ends at 4.
        target = drained_ + 1;
    }
    // Posted messages are handled in the order they were posted.
    if (vx::postHostMessage(hwnd_, kDrainId, 0, 0) == 0) return false;
    // Reached only when posting succeeded; a failed post has already returned false.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return drained_ >= target; });
}

void MessageLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

void MessageLog::setHook(std::function<void(const LoggedMessage&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

void MessageLog::pause(bool paused) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_ = paused;
    }
    // Wakes run out of its 5 ms wait so a resume takes effect at once.
    changed_.notify_all();
}

VXBodySettingStruct withWindow(VXBodySettingStruct s, const MessageLog& log) {
    // Points the settings at the log's window and message number, so the body's messages reach the
    // logging branch of handler.
    s.hwndParent = log.hwnd();
    s.messageId = MessageLog::kMessageId;
    return s;
}

}  // namespace vxtest
