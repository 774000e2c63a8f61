// Splitting a pass of the XYZ computation over two cores.
//
// A pass over rows (or pixels) is cut in two halves; a helper thread runs the
// first and the calling thread the second.  Every point is computed by the
// same code whichever thread runs it, so the results are bit-identical to a
// single-threaded run.  The helper is a plain POSIX thread whose argument
// lives on the caller's stack: starting it allocates nothing on the heap.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace vx::xyz {

// Number of threads a computation may use: 1 or 2 (2 by default).
void setComputationThreads(int32_t threads);
int32_t computationThreads();

// Runs body(begin, end) over [0, count): with two threads the first half on
// a helper thread and the second on the caller; with one thread, or when no
// helper can be started, the whole range on the caller.
template <class Body>
void splitRange(int64_t count, Body&& body) {
    // Too little work is not worth a thread.
    constexpr int64_t kMinimumSplit = 64;
    if (computationThreads() < 2 || count < kMinimumSplit) {
        body(int64_t{0}, count);
        return;
    }
    const int64_t half = count / 2;
    struct Job {
        std::remove_reference_t<Body>* body;
        int64_t end;
    } job{&body, half};
    auto run = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        (*j->body)(int64_t{0}, j->end);
        return nullptr;
    };
    pthread_t helper;
    if (pthread_create(&helper, nullptr, run, &job) != 0) {
        body(int64_t{0}, count);
        return;
    }
    // Joined before job and body go out of scope, also if body throws.
    struct Joiner {
        pthread_t thread;
        ~Joiner() { pthread_join(thread, nullptr); }
    } joiner{helper};
    body(half, count);
}

}  // namespace vx::xyz
