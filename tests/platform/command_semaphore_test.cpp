/*
 * Checks that SemaphoreGuard holds a one-count CommandSemaphore for its scope and gives it back
 * when the scope ends.
 */
#include "platform/command_semaphore.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(SemaphoreGuard, HoldsTheSemaphoreForItsScope) {
    CommandSemaphore semaphore{1};
    {
        SemaphoreGuard guard(semaphore);
        EXPECT_FALSE(semaphore.try_acquire());
    }
    ASSERT_TRUE(semaphore.try_acquire());
    semaphore.release();
}

}  // namespace
}  // namespace vx
