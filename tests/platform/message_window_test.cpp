/*
 * Exercises the message windows through their C-style calls: a window is created with an optional
 * handler and context, other threads post (no wait) or send (wait until handled) to its handle,
 * and the owning thread either pumps messages into the handler (callback mode) or takes them one
 * at a time with VXGetMessage (pull mode). The tests check handle validity, order within one
 * queue, and when a send is released: the handler finished, the owner's next get, the window
 * destroyed, or its SendGroup released or destroyed. Every wait is bounded by kGenerousWait, and a
 * ScopeExit destroys each window so that blocked senders are freed even when an assertion leaves
 * early.
 */
#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vx {
namespace {

using test::eventually;
using test::kGenerousWait;

constexpr uint32_t kMessageId = 0x8001;
// Timeout in milliseconds for a get that should return as soon as the other thread's send arrives.
// It is positive and finite, unlike the -1 that DestroyWakesBlockedGetAndPump passes to block
// until destruction.
constexpr int32_t kWaitMs = 10000;  // bounded stand-in for "wait as long as needed"

// A window owned by the creating thread, destroyed at the end of the test.
class ScopedWindow {
public:
    // The constructing thread becomes the owner. With a null handler the window is in pull mode,
    // so messages wait for VXGetMessage and are never dispatched.
    explicit ScopedWindow(VXMessageHandler handler = nullptr, void* context = nullptr)
        : handle_(VXCreateMessageWindow(handler, context)) {}
    // The result is ignored, so a handle already destroyed by a ScopeExit only yields -1 here.
    ~ScopedWindow() { VXDestroyMessageWindow(handle_); }
    // Copying is deleted so that two objects never destroy the same handle.
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    uint32_t handle() const { return handle_; }

private:
    uint32_t handle_;
};

// What a callback window has been handed, plus an optional hook run inside
// the handler.
struct Recorder {
    // Guards messages: the handler appends to it while test code reads it through the accessors
    // below.
    std::mutex mutex;
    std::vector<VXHostMessage> messages;
    std::function<void(const VXHostMessage&)> hook;

    // Matches VXMessageHandler, with context being the Recorder given at creation. The hook runs
    // after the lock is released. A hook that sends to its own callback window re-enters this
    // handler at once, and with the lock still held it would block on the non-recursive mutex.
    static void handle(void* context, const VXHostMessage* msg) {
        auto* self = static_cast<Recorder*>(context);
        {
            std::lock_guard lock(self->mutex);
            self->messages.push_back(*msg);
        }
        if (self->hook) self->hook(*msg);
    }
    // Returns a copy, so callers compare the values without holding the lock.
    std::vector<int32_t> wParams() {
        std::lock_guard lock(mutex);
        std::vector<int32_t> result;
        for (const auto& m : messages) result.push_back(m.wParam);
        return result;
    }
    // sent is 1 only for a message whose sender is still waiting for it to be handled.
    std::vector<int32_t> sentFlags() {
        std::lock_guard lock(mutex);
        std::vector<int32_t> result;
        for (const auto& m : messages) result.push_back(m.sent);
        return result;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

// Pumps until the recorder holds `expected` messages or the bound has passed.
bool pumpUntil(uint32_t hwnd, Recorder& recorder, std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    // Each pump waits at most 10 ms. The loop ends with true once the count is reached, or with
    // false when the deadline passes or the pump reports a dead window with a negative result.
    while (recorder.count() < expected) {
        if (std::chrono::steady_clock::now() > deadline || VXPumpMessages(hwnd, 10) < 0)
            return false;
    }
    return true;
}

bool ready(std::future<void>& f) { return f.wait_for(kGenerousWait) == std::future_status::ready; }

// Handles are never 0, the next create does not hand out a just-freed handle, and a second destroy
// of the same handle gives -1.
TEST(MessageWindow, HandlesAreNonZeroAndNotReusedAtOnce) {
    const uint32_t first = VXCreateMessageWindow(nullptr, nullptr);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(VXDestroyMessageWindow(first), 0);
    const uint32_t second = VXCreateMessageWindow(nullptr, nullptr);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_EQ(VXDestroyMessageWindow(second), 0);
    EXPECT_EQ(VXDestroyMessageWindow(second), -1);
}

// Handle 0, a destroyed handle and a value that was never issued all behave alike. Posts and sends
// return 0 without queuing anything, and get, pump, destroy and the queue count return -1.
TEST(MessageWindow, UnknownHandlesAreRefusedAndMessagesDropped) {
    const uint32_t destroyed = VXCreateMessageWindow(nullptr, nullptr);
    VXDestroyMessageWindow(destroyed);
    ScopedWindow live;
    VXHostMessage msg{};
    for (const uint32_t hwnd : {0u, destroyed, 0xFFFFFFF0u}) {
        EXPECT_EQ(postHostMessage(hwnd, kMessageId, 1, 2), 0) << hwnd;
        // From a thread that owns nothing: must not block either.
        std::async(std::launch::async, [hwnd] {
            // A completed send also returns 0 in the other tests, so here the check only shows
            // that the call returns at all instead of waiting.
            EXPECT_EQ(sendHostMessage(hwnd, kMessageId, 1, 2), 0);
        }).wait();
        EXPECT_EQ(VXGetMessage(hwnd, &msg, 0), -1) << hwnd;
        EXPECT_EQ(VXPumpMessages(hwnd, 0), -1) << hwnd;
        EXPECT_EQ(VXDestroyMessageWindow(hwnd), -1) << hwnd;
        EXPECT_EQ(queuedHostMessages(hwnd), -1) << hwnd;
    }
    // Even a live window refuses a null output pointer with -1.
    EXPECT_EQ(VXGetMessage(live.handle(), nullptr, 0), -1);
}

// On an empty queue, timeouts of 0 and 5 ms both return 0. That value is the pump's count of
// dispatched messages, and it differs from the -1 used for dead handles.
TEST(MessageWindow, EmptyQueueTimesOut) {
    Recorder recorder;
    ScopedWindow callback(Recorder::handle, &recorder);
    ScopedWindow pull;
    VXHostMessage msg{};
    EXPECT_EQ(VXPumpMessages(callback.handle(), 0), 0);
    EXPECT_EQ(VXPumpMessages(callback.handle(), 5), 0);
    EXPECT_EQ(VXGetMessage(pull.handle(), &msg, 0), 0);
    EXPECT_EQ(VXGetMessage(pull.handle(), &msg, 5), 0);
}

// Another thread posts, sends and posts again: one queue keeps the order,
// and the send returns only after its handler has run.
TEST(MessageWindow, PostsAndSendsKeepOrderAndSendWaitsForHandler) {
    Recorder recorder;
    std::atomic<bool> sendReturned{false};
    // Only the hook writes this vector, and the hook runs inside the pump on this thread, so no
    // lock is needed.
    std::vector<bool> returnedWhenHandled;
    recorder.hook = [&](const VXHostMessage&) {
        returnedWhenHandled.push_back(sendReturned.load());
    };
    ScopedWindow window(Recorder::handle, &recorder);
    const uint32_t hwnd = window.handle();

    auto body = std::async(std::launch::async, [&] {
        EXPECT_EQ(postHostMessage(hwnd, kMessageId, 1, 10), 1);
        EXPECT_EQ(postHostMessage(hwnd, kMessageId, 2, 20), 1);
        // Until the pump has run the handler for this message, this call does not return.
        EXPECT_EQ(sendHostMessage(hwnd, kMessageId, 3, 30), 0);
        sendReturned = true;
        EXPECT_EQ(postHostMessage(hwnd, kMessageId, 4, 40), 1);
    });
    // Destroying the window frees blocked senders, so a failed check cannot hang the test.
    test::ScopeExit unblock([hwnd] { VXDestroyMessageWindow(hwnd); });
    // The pump runs on the test thread, so every handler call happens here while the body thread
    // is still sending.
    ASSERT_TRUE(pumpUntil(hwnd, recorder, 4));
    ASSERT_TRUE(ready(body));

    EXPECT_EQ(recorder.wParams(), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(recorder.sentFlags(), (std::vector<int32_t>{0, 0, 1, 0}));
    // Worked trace: the hooks for 1, 2 and 3 ran before sendReturned was set, so they see false.
    // Message 4 was posted only after the send returned, so its hook sees true.
    EXPECT_EQ(returnedWhenHandled, (std::vector<bool>{false, false, false, true}));
    // Read without the lock: the body has finished and nothing is pumping, so nothing writes to
    // the vector.
    const VXHostMessage& third = recorder.messages[2];
    EXPECT_EQ(third.hwnd, hwnd);
    EXPECT_EQ(third.message, kMessageId);
    EXPECT_EQ(third.lParam, 30);
}

// When the owner sends to its own callback window, the handler runs inside the send, ahead of the
// post that is still queued. The next pump then delivers that post.
TEST(MessageWindow, OwnerSendInCallbackModeRunsHandlerAtOnce) {
    Recorder recorder;
    ScopedWindow window(Recorder::handle, &recorder);
    EXPECT_EQ(postHostMessage(window.handle(), kMessageId, 1, 0), 1);
    EXPECT_EQ(sendHostMessage(window.handle(), kMessageId, 2, 0), 0);
    EXPECT_EQ(recorder.wParams(), (std::vector<int32_t>{2}));
    EXPECT_EQ(recorder.sentFlags(), (std::vector<int32_t>{1}));
    EXPECT_EQ(VXPumpMessages(window.handle(), 0), 1);
    EXPECT_EQ(recorder.wParams(), (std::vector<int32_t>{2, 1}));
}

// An owner cannot wait for its own pull window. Its send is therefore queued like a post and
// returns at once.
TEST(MessageWindow, OwnerSendInPullModeIsQueued) {
    ScopedWindow window;
    EXPECT_EQ(sendHostMessage(window.handle(), kMessageId, 5, 6), 0);
    VXHostMessage msg{};
    ASSERT_EQ(VXGetMessage(window.handle(), &msg, 0), 1);
    EXPECT_EQ(msg.wParam, 5);
    EXPECT_EQ(msg.lParam, 6);
    EXPECT_EQ(msg.sent, 0);                            // nobody waits for it
    EXPECT_EQ(VXPumpMessages(window.handle(), 0), 0);  // pull windows dispatch nothing
}

// A send from another thread stays blocked after the owner takes it. It is released only when the
// owner comes back for its next get.
TEST(MessageWindow, PullModeReleasesSenderWhenHostComesBack) {
    ScopedWindow window;
    const uint32_t hwnd = window.handle();
    std::atomic<bool> sendReturned{false};
    auto sender = std::async(std::launch::async, [&] {
        sendHostMessage(hwnd, kMessageId, 7, 0);
        sendReturned = true;
    });
    test::ScopeExit unblock([hwnd] { VXDestroyMessageWindow(hwnd); });
    VXHostMessage msg{};
    ASSERT_EQ(VXGetMessage(hwnd, &msg, kWaitMs), 1);
    EXPECT_EQ(msg.wParam, 7);
    EXPECT_EQ(msg.sent, 1);
    EXPECT_FALSE(sendReturned.load());  // still being handled
    // This get finds nothing and returns 0, yet it completes the send taken before and frees the
    // sender.
    EXPECT_EQ(VXGetMessage(hwnd, &msg, 0), 0);
    ASSERT_TRUE(ready(sender));
}

TEST(MessageWindow, DestroyReleasesTakenAndQueuedSends) {
    const uint32_t hwnd = VXCreateMessageWindow(nullptr, nullptr);
    std::vector<std::future<void>> senders;
    // Detached threads are used so that a sender that stays stuck fails ready() below instead of
    // hanging a std::async destructor.
    for (int32_t i = 0; i < 2; ++i)
        senders.push_back(
            test::startDetached([hwnd, i] { sendHostMessage(hwnd, kMessageId, i, 0); }));
    test::ScopeExit unblock([hwnd] { VXDestroyMessageWindow(hwnd); });
    // Taking a message only after both are queued makes sure one send is taken and the other is
    // still queued at destruction.
    ASSERT_TRUE(eventually([&] { return queuedHostMessages(hwnd) == 2; }));
    VXHostMessage msg{};
    ASSERT_EQ(VXGetMessage(hwnd, &msg, 0), 1);  // one taken, one still queued
    // Destroy succeeds with a taken send pending. The ScopeExit's later destroy then just gets -1.
    ASSERT_EQ(VXDestroyMessageWindow(hwnd), 0);
    for (auto& s : senders) EXPECT_TRUE(ready(s));
}

TEST(MessageWindow, DestroyWakesBlockedGetAndPump) {
    Recorder recorder;
    const uint32_t pull = VXCreateMessageWindow(nullptr, nullptr);
    const uint32_t callback = VXCreateMessageWindow(Recorder::handle, &recorder);
    auto getter = test::startDetached([pull] {
        VXHostMessage m{};
        return VXGetMessage(pull, &m, -1);
    });
    auto pump = test::startDetached([callback] { return VXPumpMessages(callback, -1); });
    // The destroys may come before or after the threads start to wait, and the checks below allow
    // for both.
    VXDestroyMessageWindow(pull);
    VXDestroyMessageWindow(callback);
    ASSERT_EQ(getter.wait_for(kGenerousWait), std::future_status::ready);
    ASSERT_EQ(pump.wait_for(kGenerousWait), std::future_status::ready);
    // The get always ends with -1, whether it was woken by the destroy or started on a handle
    // already gone.
    EXPECT_EQ(getter.get(), -1);
    const int32_t pumped = pump.get();
    EXPECT_TRUE(pumped == 0 || pumped == -1) << pumped;  // woken, or started after the destruction
}

// A send that carries a SendGroup also ends when the group is released. After that, further sends
// through the released group return at once, and their messages are still queued, marked as not
// waited for.
TEST(MessageWindow, ReleasedGroupFreesSenderAndLaterSendsDoNotWait) {
    ScopedWindow window;
    const uint32_t hwnd = window.handle();
    SendGroup group;
    auto blocked =
        std::async(std::launch::async, [&] { sendHostMessage(hwnd, kMessageId, 1, 0, &group); });
    test::ScopeExit unblock([hwnd] { VXDestroyMessageWindow(hwnd); });
    ASSERT_TRUE(eventually([&] { return queuedHostMessages(hwnd) == 1; }));
    // The message stays queued; only the wait ends, so it is still read with sent 1 below.
    group.release();
    ASSERT_TRUE(ready(blocked));
    EXPECT_TRUE(group.released());

    auto later =
        std::async(std::launch::async, [&] { sendHostMessage(hwnd, kMessageId, 2, 0, &group); });
    ASSERT_TRUE(ready(later));

    VXHostMessage msg{};
    ASSERT_EQ(VXGetMessage(hwnd, &msg, 0), 1);
    EXPECT_EQ(msg.wParam, 1);
    EXPECT_EQ(msg.sent, 1);
    ASSERT_EQ(VXGetMessage(hwnd, &msg, 0), 1);
    EXPECT_EQ(msg.wParam, 2);
    // The later send did not wait, so its message is marked with sent 0.
    EXPECT_EQ(msg.sent, 0);
}

TEST(MessageWindow, DestroyingGroupFreesSender) {
    ScopedWindow window;
    const uint32_t hwnd = window.handle();
    auto group = std::make_unique<SendGroup>();
    // The thread gets the raw pointer, so reset() below remains the only place where the group is
    // destroyed.
    SendGroup* raw = group.get();
    auto blocked = std::async(std::launch::async,
                              [hwnd, raw] { sendHostMessage(hwnd, kMessageId, 1, 0, raw); });
    test::ScopeExit unblock([hwnd] { VXDestroyMessageWindow(hwnd); });
    ASSERT_TRUE(eventually([&] { return queuedHostMessages(hwnd) == 1; }));
    group.reset();
    EXPECT_TRUE(ready(blocked));
}

// A post made by the handler during a pump is left for the next pump. Each pump here dispatches
// one message: the chain 1, 2, 3 takes three pumps, and the fourth finds nothing.
TEST(MessageWindow, HandlerPostingToItsOwnWindowWaitsForNextPump) {
    Recorder recorder;
    ScopedWindow window(Recorder::handle, &recorder);
    const uint32_t hwnd = window.handle();
    recorder.hook = [hwnd](const VXHostMessage& m) {
        if (m.wParam < 3) postHostMessage(hwnd, kMessageId, m.wParam + 1, 0);
    };
    postHostMessage(hwnd, kMessageId, 1, 0);
    EXPECT_EQ(VXPumpMessages(hwnd, 0), 1);
    EXPECT_EQ(VXPumpMessages(hwnd, 0), 1);
    EXPECT_EQ(VXPumpMessages(hwnd, 0), 1);
    EXPECT_EQ(VXPumpMessages(hwnd, 0), 0);
    EXPECT_EQ(recorder.wParams(), (std::vector<int32_t>{1, 2, 3}));
}

TEST(MessageWindow, HandlerMayDestroyItsWindow) {
    Recorder recorder;
    const uint32_t hwnd = VXCreateMessageWindow(Recorder::handle, &recorder);
    // The handler destroys the window during the first dispatch. The two posts still queued are
    // dropped, and the next pump sees a dead handle.
    recorder.hook = [hwnd](const VXHostMessage&) { VXDestroyMessageWindow(hwnd); };
    for (int32_t i = 0; i < 3; ++i) postHostMessage(hwnd, kMessageId, i, 0);
    EXPECT_EQ(VXPumpMessages(hwnd, 0), 1);
    EXPECT_EQ(VXPumpMessages(hwnd, 0), -1);
    EXPECT_EQ(recorder.count(), 1u);
}

// Several threads post and send while the owner pumps; every message arrives
// once, each thread's messages in its own order, and no sender is left waiting.
TEST(MessageWindow, ConcurrentSendersAndPump) {
    constexpr int32_t kThreads = 3;
    // 3 threads times 40 messages gives 120 expected arrivals.
    constexpr int32_t kPerThread = 40;
    Recorder recorder;
    ScopedWindow window(Recorder::handle, &recorder);
    const uint32_t hwnd = window.handle();
    SendGroup group;
    std::vector<std::future<void>> threads;
    for (int32_t t = 0; t < kThreads; ++t)
        threads.push_back(std::async(std::launch::async, [hwnd, t, &group] {
            for (int32_t i = 0; i < kPerThread; ++i) {
                // Even i are posted and odd i are sent, so lParam % 2 must equal the sent flag.
                if (i % 2 == 0)
                    postHostMessage(hwnd, kMessageId, t, i);
                else
                    sendHostMessage(hwnd, kMessageId, t, i, &group);
            }
        }));
    test::ScopeExit unblock([hwnd] { VXDestroyMessageWindow(hwnd); });
    ASSERT_TRUE(pumpUntil(hwnd, recorder, kThreads * kPerThread));
    for (auto& f : threads) ASSERT_TRUE(ready(f));

    std::vector<int32_t> next(kThreads, 0);
    // Read without the lock, because every sender has finished and pumping has stopped.
    for (const VXHostMessage& m : recorder.messages) {
        ASSERT_GE(m.wParam, 0);
        ASSERT_LT(m.wParam, kThreads);
        // wParam names the sending thread, and lParam must count 0, 1, 2 and so on per thread. Any
        // loss, duplicate or reordering within a thread breaks that sequence.
        EXPECT_EQ(m.lParam, next[static_cast<std::size_t>(m.wParam)]++);
        EXPECT_EQ(m.sent, m.lParam % 2);
    }
}

}  // namespace
}  // namespace vx
