#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vx {

// A worker thread that several threads may wait for.
//
// The object is shared: whoever wants to wait for the thread keeps a
// std::shared_ptr to it, so the object stays valid until that wait ends even
// when the owner has already dropped its own copy.  The running thread keeps
// a reference too, until its body has returned, so dropping the last outside
// copy while the body runs is safe.
class WorkerThread {
public:
    // Runs body on a new thread.  Throws std::system_error when the thread
    // cannot be started and std::bad_alloc when memory runs out.  An
    // exception escaping body ends the program (std::terminate).
    static std::shared_ptr<WorkerThread> start(std::function<void()> body);

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Returns when the thread has ended.  Any number of threads may call it,
    // at the same time and repeatedly.  Called on the worker thread itself it
    // returns at once.
    void join();

    // true once the body has returned.
    bool finished() const;

    // Joins the thread; when the last reference goes away on the worker
    // thread itself, the thread is detached instead (it is about to end).
    ~WorkerThread();

private:
    WorkerThread() = default;
    bool onWorkerThread() const;

    std::thread thread_;
    std::mutex joinMutex_;        // serialises std::thread::join
    mutable std::mutex idMutex_;  // guards workerId_
    std::thread::id workerId_;
    std::atomic<bool> finished_{false};
};

}  // namespace vx
