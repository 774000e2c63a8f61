/*
 * Tests WorkerThread, which is started with a body and held through a std::shared_ptr. join waits
 * for the body and may be repeated, called by several threads at once, or called from the worker
 * itself without blocking. finished then reports the end. Ownership may move between threads,
 * including the last reference being dropped on the worker thread. AutoResetEvent gates hold a
 * body open until the test is ready, bounded by kGenerousWait.
 */
#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/auto_reset_event.h"
#include "test_support.h"

namespace vx {
namespace {

TEST(WorkerThread, JoinReturnsAfterBodyAndMayBeRepeated) {
    std::atomic<bool> ran{false};
    auto worker = WorkerThread::start([&] { ran = true; });
    worker->join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(worker->finished());
    // A second join on a finished worker returns at once.
    worker->join();
}

TEST(WorkerThread, SeveralThreadsJoinAtOnce) {
    AutoResetEvent gate;
    auto worker = WorkerThread::start([&] { ASSERT_TRUE(gate.waitFor(test::kGenerousWait)); });
    EXPECT_FALSE(worker->finished());

    constexpr int kJoiners = 4;
    std::atomic<int> sawFinished{0};
    std::vector<std::thread> joiners;
    for (int i = 0; i < kJoiners; ++i)
        joiners.emplace_back([worker, &sawFinished] {
            worker->join();
            if (worker->finished()) ++sawFinished;
        });
    gate.set();
    for (auto& t : joiners) t.join();
    EXPECT_EQ(sawFinished.load(), kJoiners);
}

TEST(WorkerThread, JoinFromTheWorkerItselfReturnsAtOnce) {
    std::promise<std::shared_ptr<WorkerThread>> self;
    auto selfFuture = self.get_future();
    std::atomic<bool> pastJoin{false};
    auto worker = WorkerThread::start([&] {
        ASSERT_EQ(selfFuture.wait_for(test::kGenerousWait), std::future_status::ready);
        // Joining itself must return rather than wait for a body that is still running this line.
        selfFuture.get()->join();
        pastJoin = true;
    });
    self.set_value(worker);
    worker->join();
    EXPECT_TRUE(pastJoin.load());
}

TEST(WorkerThread, WaiterKeepsObjectAfterOwnerDropsIt) {
    AutoResetEvent gate;
    auto owner = WorkerThread::start([&] { ASSERT_TRUE(gate.waitFor(test::kGenerousWait)); });
    std::shared_ptr<WorkerThread> waiterCopy = owner;
    std::thread waiter([waiterCopy]() mutable {
        waiterCopy->join();
        EXPECT_TRUE(waiterCopy->finished());
        // The waiter drops the last reference only after join, once the owner has already dropped
        // its own.
        waiterCopy.reset();
    });
    waiterCopy.reset();
    owner.reset();
    gate.set();
    waiter.join();
}

// The worker clears the only outside reference itself (as a body clears its
// thread member at the end of its work): the object then dies on the worker
// thread, which must detach instead of joining itself.
TEST(WorkerThread, LastReferenceDroppedOnWorkerThread) {
    struct Holder {
        std::shared_ptr<WorkerThread> member;
    } holder;
    AutoResetEvent gate;
    holder.member = WorkerThread::start([&] {
        ASSERT_TRUE(gate.waitFor(test::kGenerousWait));
        // Drops the only outside reference, so the WorkerThread is destroyed on its own thread
        // while the body is ending.
        holder.member.reset();
    });
    std::weak_ptr<WorkerThread> watch = holder.member;
    gate.set();
    EXPECT_TRUE(test::eventually([&] { return watch.expired(); }));
}

}  // namespace
}  // namespace vx
