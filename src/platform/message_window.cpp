/*
 * Keeps every message window in one process-wide registry: a map from handle to Window, guarded by
 * a single mutex that also guards each window's queue, taken list and destroyed flag, every
 * PendingSend's done flag and every SendGroupState. Posts and sends append to a window's queue and
 * wake its arrived variable. takeHostMessage and pumpHostMessages wait on that variable, pop
 * messages, and either hand them out or run the handler with the lock dropped. A blocking send
 * waits on the shared sendFinished variable until its PendingSend is done or its group is
 * released. Windows are held by shared_ptr, so a destroyed one stays alive for callers that had
 * already looked it up.
 */
#include "platform/message_window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vx {

// Guarded by the registry mutex.
struct SendGroupState {
    // Set by SendGroup::release and never cleared; a waiting send holds its own shared_ptr to this
    // state, so the flag outlives the group object.
    bool released = false;
};

namespace {

constexpr int32_t kUnknownWindow = -1;
constexpr int32_t kSuccess = 0;
constexpr int32_t kDropped = 0;
constexpr int32_t kQueued = 1;
constexpr int32_t kSendAnswer = 0;
constexpr int32_t kTimedOut = 0;
constexpr int32_t kGotMessage = 1;
// No window ever gets handle 0, so it marks a failed creation and findLocked refuses it.
constexpr uint32_t kNoWindow = 0;

// A sender's wait; done is guarded by the registry mutex.
struct PendingSend {
    bool done = false;
};

struct QueuedMessage {
    VXHostMessage message;
    std::shared_ptr<PendingSend> send;  // null when nobody waits
};

struct Window {
    Window(uint32_t windowHandle, VXMessageHandler windowHandler, void* handlerContext)
        : handle(windowHandle),
          handler(windowHandler),
          context(handlerContext),
          owner(std::this_thread::get_id()) {}

    // Fixed at creation, read without the lock.
    const uint32_t handle;
    const VXMessageHandler handler;
    void* const context;
    const std::thread::id owner;

    // Guarded by the registry mutex.
    std::deque<QueuedMessage> queue;
    // These senders stay blocked until the host's next take or pump on this window, or until the
    // window is destroyed.
    std::vector<std::shared_ptr<PendingSend>> taken;  // pulled, sender not yet released
    bool destroyed = false;
    // Woken on each enqueue and on destruction; waiters recheck both the queue and destroyed.
    std::condition_variable arrived;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable sendFinished;  // a PendingSend became done or a group was released
    std::unordered_map<uint32_t, std::shared_ptr<Window>> windows;
    // createMessageWindow increments this and lets it wrap past 0.
    uint32_t lastHandle = kNoWindow;
};

// Never destroyed: worker threads may still post while the process exits.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

std::shared_ptr<Window> findLocked(Registry& r, uint32_t hwnd) {
    if (hwnd == kNoWindow) return nullptr;
    const auto it = r.windows.find(hwnd);
    return it == r.windows.end() ? nullptr : it->second;
}

VXHostMessage makeMessage(uint32_t hwnd, uint32_t message, int32_t wParam, int32_t lParam,
                          bool sent) {
    VXHostMessage m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.sent = sent ? 1 : 0;
    return m;
}

void enqueueLocked(Window& window, const VXHostMessage& message,
                   std::shared_ptr<PendingSend> send) {
    window.queue.push_back(QueuedMessage{message, std::move(send)});
    // notify_all because a take and a pump may wait on the same window at the same time.
    window.arrived.notify_all();
}

void finishLocked(Registry& r, PendingSend& send) {
    send.done = true;
    r.sendFinished.notify_all();
}

// Releases the senders of messages that were pulled before this call.
void releaseTakenLocked(Registry& r, Window& window) {
    if (window.taken.empty()) return;
    for (const auto& send : window.taken) send->done = true;
    window.taken.clear();
    r.sendFinished.notify_all();
}

// true when a message is queued; false on time-out or destruction.
bool waitForMessageLocked(std::unique_lock<std::mutex>& lock, Window& window, int32_t timeoutMs) {
    // The result comes from the state, not from wait_for, so a time-out that races with an arrival
    // still reports the message; destroyed wins over a non-empty queue.
    const auto ready = [&window] { return window.destroyed || !window.queue.empty(); };
    if (timeoutMs < 0)
        window.arrived.wait(lock, ready);
    else
        window.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    return !window.destroyed && !window.queue.empty();
}

void callHandler(const Window& window, const VXHostMessage& message) {
    try {
        window.handler(window.context, &message);
    } catch (...) {
        // A host handler must not throw; the message counts as handled.
    }
}

// The opening the window functions share: the registry locked and the
// window looked up.  body(registry, lock, window) runs for a known window;
// an unknown handle gives unknown, and anything thrown gives onThrow().
template <class Body, class OnThrow>
int32_t withWindow(uint32_t hwnd, int32_t unknown, Body&& body, OnThrow&& onThrow) {
    try {
        Registry& r = registry();
        std::unique_lock lock(r.mutex);
        const std::shared_ptr<Window> window = findLocked(r, hwnd);
        if (!window) return unknown;
        // body gets the lock so it can unlock around a handler or wait on a condition variable;
        // window keeps the Window alive even after destroyMessageWindow erases it from the map.
        return body(r, lock, *window);
    } catch (...) {
        return onThrow();
    }
}

}  // namespace

int32_t postHostMessage(uint32_t hwnd, uint32_t message, int32_t wParam, int32_t lParam) {
    return withWindow(
        hwnd, kDropped,
        [=](Registry&, std::unique_lock<std::mutex>&, Window& window) {
            // A null PendingSend means nobody waits, so the message goes out with sent 0.
            enqueueLocked(window, makeMessage(hwnd, message, wParam, lParam, false), nullptr);
            return kQueued;
        },
        [] { return kDropped; });
}

SendGroup::SendGroup() : state_(std::make_shared<SendGroupState>()) {}

SendGroup::~SendGroup() { release(); }

void SendGroup::release() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Only the first release notifies; later calls change nothing.
    if (!state_->released) {
        state_->released = true;
        r.sendFinished.notify_all();
    }
}

bool SendGroup::released() const {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return state_->released;
}

int32_t sendHostMessage(uint32_t hwnd, uint32_t message, int32_t wParam, int32_t lParam,
                        SendGroup* group) {
    // Copied before locking so the state stays reachable through the whole wait, even if the group
    // is destroyed meanwhile.
    const std::shared_ptr<SendGroupState> groupState = group ? group->state_ : nullptr;
    return withWindow(
        hwnd, kSendAnswer,
        [&](Registry& r, std::unique_lock<std::mutex>& lock, Window& window) {
            // A released group turns the send into a post: queued with sent 0 and no waiter.
            if (groupState && groupState->released) {
                enqueueLocked(window, makeMessage(hwnd, message, wParam, lParam, false), nullptr);
                return kSendAnswer;
            }
            // Waiting on the owner thread could never end, because that thread is the one that
            // would pump. So the handler runs right here with the lock dropped, or in pull mode
            // the message is queued like a post.
            if (window.owner == std::this_thread::get_id()) {
                if (window.handler) {
                    lock.unlock();
                    callHandler(window, makeMessage(hwnd, message, wParam, lParam, true));
                } else {
                    enqueueLocked(window, makeMessage(hwnd, message, wParam, lParam, false),
                                  nullptr);
                }
                return kSendAnswer;
            }

            // Shared with the queue item, so the pumping side may finish it before or after this
            // thread starts waiting; the predicate is rechecked on every notify, and destruction
            // also sets done.
            const auto pending = std::make_shared<PendingSend>();
            enqueueLocked(window, makeMessage(hwnd, message, wParam, lParam, true), pending);
            r.sendFinished.wait(
                lock, [&] { return pending->done || (groupState && groupState->released); });
            return kSendAnswer;
        },
        [] { return kSendAnswer; });
}

int32_t queuedHostMessages(uint32_t hwnd) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const std::shared_ptr<Window> window = findLocked(r, hwnd);
    return window ? static_cast<int32_t>(window->queue.size()) : kUnknownWindow;
}

}  // namespace vx

namespace vx {

uint32_t createMessageWindow(VXMessageHandler handler, void* context) {
    try {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // Skips 0 and handles still in use: after 0xFFFFFFFF the counter wraps to 0, which is
        // skipped, giving 1, or 2 when 1 is still taken.
        do {
            ++r.lastHandle;
        } while (r.lastHandle == kNoWindow || r.windows.count(r.lastHandle) != 0);
        const uint32_t handle = r.lastHandle;
        // A bad_alloc thrown here is caught below and gives kNoWindow.
        r.windows.emplace(handle, std::make_shared<Window>(handle, handler, context));
        return handle;
    } catch (...) {
        return kNoWindow;
    }
}

int32_t destroyMessageWindow(uint32_t hwnd) {
    return withWindow(
        hwnd, kUnknownWindow,
        [hwnd](Registry& r, std::unique_lock<std::mutex>&, Window& window) {
            // Erased first so no later lookup finds the window; threads blocked in take or pump
            // keep it alive through their own shared_ptr.
            r.windows.erase(hwnd);
            window.destroyed = true;
            // Queued senders are released at once. A message a pump is handling is no longer in
            // the queue, and that pump finishes its sender after the handler returns.
            for (const auto& item : window.queue) {
                if (item.send) item.send->done = true;
            }
            window.queue.clear();
            releaseTakenLocked(r, window);
            // Wakes takers and pumpers, which then see destroyed and return.
            window.arrived.notify_all();
            r.sendFinished.notify_all();
            return kSuccess;
        },
        [] { return kUnknownWindow; });
}

int32_t takeHostMessage(uint32_t hwnd, VXHostMessage* msg, int32_t timeoutMs) {
    // A null output is refused without locking, with the same result as an unknown handle.
    if (!msg) return kUnknownWindow;
    return withWindow(
        hwnd, kUnknownWindow,
        [msg, timeoutMs](Registry& r, std::unique_lock<std::mutex>& lock, Window& window) {
            // The host's return means it is done with the messages it took before, so their
            // senders go free first.
            releaseTakenLocked(r, window);
            if (!waitForMessageLocked(lock, window, timeoutMs))
                return window.destroyed ? kUnknownWindow : kTimedOut;
            QueuedMessage item = std::move(window.queue.front());
            window.queue.pop_front();
            // The sender stays blocked in taken until the next take or pump on this window.
            if (item.send) window.taken.push_back(std::move(item.send));
            *msg = item.message;
            return kGotMessage;
        },
        [] { return kUnknownWindow; });
}

int32_t pumpHostMessages(uint32_t hwnd, int32_t timeoutMs) {
    // Kept outside the lambda so onThrow can still report the messages dispatched before an
    // exception.
    int32_t count = 0;
    return withWindow(
        hwnd, kUnknownWindow,
        [&count, timeoutMs](Registry& r, std::unique_lock<std::mutex>& lock, Window& window) {
            releaseTakenLocked(r, window);
            // A pull-mode window returns 0 without waiting, but only after its taken senders were
            // released above.
            if (!window.handler || !waitForMessageLocked(lock, window, timeoutMs)) return count;
            // Only what is queued now; messages queued by the handlers wait
            // for the next call, so a handler that posts to its own window
            // cannot keep this loop going for ever.
            for (std::size_t budget = window.queue.size();
                 budget > 0 && !window.destroyed && !window.queue.empty(); --budget) {
                QueuedMessage item = std::move(window.queue.front());
                window.queue.pop_front();
                // The lock is dropped so the handler may post, send, pump or destroy windows;
                // after relocking, the loop condition checks destroyed again.
                lock.unlock();
                callHandler(window, item.message);
                lock.lock();
                ++count;
                // The sender is finished only once its handler has returned, even if the window
                // was destroyed meanwhile.
                if (item.send) finishLocked(r, *item.send);
            }
            return count;
        },
        [&count] { return count; });
}

}  // namespace vx
