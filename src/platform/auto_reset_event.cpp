/*
 * A mutex-guarded flag plus a condition variable; a successful wait clears the flag, so one set()
 * releases one waiter.
 */
#include "platform/auto_reset_event.h"

namespace vx {

void AutoResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    // Notified after unlocking, so the woken waiter need not block on the mutex.
    changed_.notify_one();
}

void AutoResetEvent::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

void AutoResetEvent::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
}

bool AutoResetEvent::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
}

}  // namespace vx
