#include "platform/worker_thread.h"

#include <utility>

namespace vx {

std::shared_ptr<WorkerThread> WorkerThread::start(std::function<void()> body) {
    std::shared_ptr<WorkerThread> worker(new WorkerThread);
    worker->thread_ = std::thread([self = worker, body = std::move(body)]() mutable {
        {
            std::lock_guard lock(self->idMutex_);
            self->workerId_ = std::this_thread::get_id();
        }
        body();
        body = nullptr;  // release what the body captured before we report the end
        self->finished_.store(true, std::memory_order_release);
        self.reset();  // may destroy the object here; the destructor then detaches
    });
    return worker;
}

bool WorkerThread::onWorkerThread() const {
    std::lock_guard lock(idMutex_);
    // Before the worker recorded its id, the caller cannot be the worker.
    return workerId_ == std::this_thread::get_id();
}

void WorkerThread::join() {
    if (onWorkerThread()) return;
    std::lock_guard lock(joinMutex_);
    if (thread_.joinable()) thread_.join();
}

bool WorkerThread::finished() const { return finished_.load(std::memory_order_acquire); }

WorkerThread::~WorkerThread() {
    if (!thread_.joinable()) return;
    if (onWorkerThread())
        thread_.detach();
    else
        thread_.join();
}

}  // namespace vx
