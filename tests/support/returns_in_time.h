// Runs a call that may block for ever when the code under test is broken.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace vxtest {

// Runs f on a thread nobody joins and waits up to limit for it.  A call
// that does not return leaves objects of the test in use, so the test
// binary reports it and ends at once instead of hanging.
template <class F>
void returnsInTime(const char* what, F f, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::packaged_task<void()> task(std::move(f));
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    if (done.wait_for(limit) == std::future_status::ready) return;
    std::fprintf(stderr, "%s did not return within %lld s\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace vxtest
