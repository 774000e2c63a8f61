#pragma once

#include <semaphore>

namespace vx {

// A semaphore of count 1 that serialises commands to the instrument.
using CommandSemaphore = std::binary_semaphore;

// Holds a CommandSemaphore for the lifetime of the guard.
class SemaphoreGuard {
public:
    explicit SemaphoreGuard(CommandSemaphore& semaphore) : semaphore_(semaphore) {
        semaphore_.acquire();
    }
    ~SemaphoreGuard() { semaphore_.release(); }
    SemaphoreGuard(const SemaphoreGuard&) = delete;
    SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

private:
    CommandSemaphore& semaphore_;
};

}  // namespace vx
