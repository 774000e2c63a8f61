/*
 * Checks the user-notification sink. notifyUser hands its text, with the registered context, to a
 * handler set by VXSetNotifyHandler, and with a null handler the default writes one prefixed line
 * to stderr. The fixture resets to the default after each test, so no handler still points at a
 * test's local Collected once the test ends.
 */
#include "platform/notify.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vxbody/vxbody.h"

namespace vx {
namespace {

struct Collected {
    std::mutex mutex;
    std::vector<std::string> texts;
};

// Matches the handler signature. The lock is needed because several threads call notifyUser at
// once.
void collect(void* context, const char* text) {
    auto* collected = static_cast<Collected*>(context);
    std::lock_guard lock(collected->mutex);
    collected->texts.emplace_back(text);
}

// Restores the default sink whatever a test does.
struct DefaultSinkAfterTest : ::testing::Test {
    ~DefaultSinkAfterTest() override { VXSetNotifyHandler(nullptr, nullptr); }
};

TEST_F(DefaultSinkAfterTest, HandlerReceivesTextsFromAllThreads) {
    Collected collected;
    VXSetNotifyHandler(collect, &collected);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i] { notifyUser("from " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(collected.texts.size(), static_cast<std::size_t>(kThreads));
}

TEST_F(DefaultSinkAfterTest, DefaultWritesOneLineToStderr) {
    Collected collected;
    VXSetNotifyHandler(collect, &collected);
    // A null handler selects the default even when a context is passed, so the collector must stay
    // empty.
    VXSetNotifyHandler(nullptr, &collected);
    ::testing::internal::CaptureStderr();
    notifyUser("No calibration folder.\nUsing the home folder.");
    const std::string output = ::testing::internal::GetCapturedStderr();
    // The newline in the text becomes a space, which keeps the message to a single line.
    EXPECT_EQ(output, "vxbody: No calibration folder. Using the home folder.\n");
    EXPECT_TRUE(collected.texts.empty());
}

TEST_F(DefaultSinkAfterTest, HandlerMayReplaceItself) {
    Collected collected;
    VXSetNotifyHandler(
        [](void* context, const char* text) {
            collect(context, text);
            VXSetNotifyHandler(collect, context);
            // This nested call already reaches the replacement, which only collects, so the
            // recursion stops after one level.
            notifyUser("nested");
        },
        &collected);
    notifyUser("first");
    notifyUser("second");
    EXPECT_EQ(collected.texts, (std::vector<std::string>{"first", "nested", "second"}));
}

}  // namespace
}  // namespace vx
