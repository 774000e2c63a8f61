/*
 * Runs one job at a time on a helper POSIX thread that starts on the first post. Job, argument and
 * state pass under one mutex, with one condition variable each for posting and finishing. A
 * thread-local pointer, set by HelperScope, names the helper of the current thread. A global
 * setting holds the thread count.
 */
#include "xyz/xyz_parallel.h"

namespace vx::xyz {

namespace {
std::atomic<int32_t> g_threads{2};
thread_local HelperThread* t_helper = nullptr;
}  // namespace

// Any value below 2 gives 1 and any other gives 2, so 0 becomes 1 and 8 becomes 2.
void setComputationThreads(int32_t threads) { g_threads.store(threads < 2 ? 1 : 2); }
int32_t computationThreads() { return g_threads.load(std::memory_order_relaxed); }

// A job still posted runs before the thread ends, because run checks busy_ before stopping_.
HelperThread::~HelperThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    posted_.notify_one();
    if (started_) pthread_join(thread_, nullptr);
}

bool HelperThread::post(Job job, void* arg) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return false;
    if (!started_) {
        auto start = [](void* self) -> void* {
            static_cast<HelperThread*>(self)->run();
            return nullptr;
        };
        // Once creation fails, failed_ makes every later post return false at once.
        if (pthread_create(&thread_, nullptr, start, this) != 0) {
            // No thread now means none later either: the passes run whole
            // on the caller.
            failed_ = true;
            return false;
        }
        started_ = true;
    }
    job_ = job;
    arg_ = arg;
    busy_ = true;
    lock.unlock();
    posted_.notify_one();
    return true;
}

void HelperThread::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
}

void HelperThread::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The mutex is held except while the job runs. busy_ is cleared only after the job
        // returns, which is what wait waits for.
        posted_.wait(lock, [this] { return busy_ || stopping_; });
        if (busy_) {
            lock.unlock();
            job_(arg_);
            lock.lock();
            busy_ = false;
            done_.notify_one();
            continue;
        }
        return;  // stopping with nothing posted
    }
}

HelperThread* currentHelper() { return t_helper; }

// Scopes nest: the destructor restores the helper that was current before.
HelperScope::HelperScope(HelperThread& helper) : previous_(t_helper) { t_helper = &helper; }
HelperScope::~HelperScope() { t_helper = previous_; }

}  // namespace vx::xyz
