/*
 * Tests AutoResetEvent as a single-slot signal. A set stores at most one pending signal, each
 * successful wait consumes it, reset discards it, and each set wakes one waiting thread.
 */
#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(AutoResetEvent, SignalWithoutWaiterIsKeptForOneWait) {
    AutoResetEvent event;
    event.set();
    event.set();  // a second set before anyone waits adds nothing
    EXPECT_TRUE(event.waitFor(0ms));
    EXPECT_FALSE(event.waitFor(0ms));
}

TEST(AutoResetEvent, ResetDropsPendingSignal) {
    AutoResetEvent event;
    event.set();
    event.reset();
    EXPECT_FALSE(event.waitFor(1ms));
}

TEST(AutoResetEvent, EachSetReleasesExactlyOneWaiter) {
    constexpr int kWaiters = 3;
    AutoResetEvent event;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            // A waiter whose generous wait times out is not counted, so a lost wakeup fails the
            // final count instead of hanging the join.
            if (event.waitFor(test::kGenerousWait)) ++woken;
        });
    // Each step sets once and waits for the count to catch up. A set that woke two waiters would
    // show as woken passing i.
    for (int i = 1; i <= kWaiters; ++i) {
        event.set();
        ASSERT_TRUE(test::eventually([&] { return woken.load() >= i; }));
        EXPECT_EQ(woken.load(), i);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_FALSE(event.waitFor(0ms));  // every signal was consumed
}

TEST(AutoResetEvent, WaitReturnsAfterSetFromOtherThread) {
    AutoResetEvent event;
    std::thread setter([&] { event.set(); });
    event.wait();
    setter.join();
    EXPECT_FALSE(event.waitFor(0ms));
}

}  // namespace
}  // namespace vx
