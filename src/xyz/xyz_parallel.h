// Splitting a pass of the XYZ computation over two cores.
//
// A pass over rows (or pixels) is cut in two halves; the helper thread of the
// computation's workspace runs the first and the calling thread the second.
// Every point is computed by the same code whichever thread runs it, so the
// results are bit-identical to a single-threaded run.  The helper is started
// on first use and lives as long as its workspace: a pass hands it a job
// whose arguments live on the caller's stack, so a pass allocates nothing and
// starts no thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>

namespace vx::xyz {

// Number of threads a computation may use: 1 or 2 (2 by default).
void setComputationThreads(int32_t threads);
int32_t computationThreads();

// One persistent thread that runs one job at a time.
class HelperThread {
public:
    using Job = void (*)(void*);

    HelperThread() = default;
    ~HelperThread();
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Hands job(arg) to the helper, starting it on first use; false (and
    // nothing runs) when no thread can be started.  Every post is followed
    // by a wait before the next.
    bool post(Job job, void* arg);
    // Returns when the posted job has ended.
    void wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable posted_;
    std::condition_variable done_;
    Job job_ = nullptr;
    void* arg_ = nullptr;
    bool busy_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    bool started_ = false;
    // A plain POSIX thread: starting it allocates nothing on the heap.
    pthread_t thread_{};
};

// The helper of the computation running on this thread (null outside one).
HelperThread* currentHelper();

// Makes helper the current one on this thread for the scope's lifetime.
class HelperScope {
public:
    explicit HelperScope(HelperThread& helper);
    ~HelperScope();
    HelperScope(const HelperScope&) = delete;
    HelperScope& operator=(const HelperScope&) = delete;

private:
    HelperThread* previous_;
};

// Runs body(begin, end) over [0, count): with two threads and a current
// helper, the first half on the helper and the second on the caller;
// otherwise the whole range on the caller.
template <class Body>
void splitRange(int64_t count, Body&& body) {
    // Too little work is not worth a thread.
    constexpr int64_t kMinimumSplit = 64;
    HelperThread* helper = currentHelper();
    if (helper == nullptr || computationThreads() < 2 || count < kMinimumSplit) {
        body(int64_t{0}, count);
        return;
    }
    const int64_t half = count / 2;
    struct Job {
        std::remove_reference_t<Body>* body;
        int64_t end;
    } job{&body, half};
    auto run = [](void* arg) {
        auto* j = static_cast<Job*>(arg);
        (*j->body)(int64_t{0}, j->end);
    };
    if (!helper->post(run, &job)) {
        body(int64_t{0}, count);
        return;
    }
    // Waited for before job and body go out of scope, also if body throws.
    struct Waiter {
        HelperThread* helper;
        ~Waiter() { helper->wait(); }
    } waiter{helper};
    body(half, count);
}

}  // namespace vx::xyz
