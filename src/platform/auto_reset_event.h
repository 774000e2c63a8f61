#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vx {

// An event that resets itself when a waiter takes it.
//
// set() wakes exactly one waiting thread; when nobody waits, the event stays
// signalled until the next wait() or waitFor(), which then returns at once and
// consumes the signal.  Several set() calls without a waiter in between count
// as one.
class AutoResetEvent {
public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void set();
    // Clears a pending signal without waiting.
    void reset();
    void wait();
    // true when the signal was taken, false on time-out.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

}  // namespace vx
