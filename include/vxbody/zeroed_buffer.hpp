// An owned, zero-filled array for the library's large buffers.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace vx {

// An owned, zero-filled array.  Large buffers come from calloc, so pages the
// body never touches cost no memory.
template <class T>
class ZeroedBuffer {
public:
    explicit ZeroedBuffer(std::size_t count)
        : ptr_(static_cast<T*>(std::calloc(count, sizeof(T)))), count_(count) {
        if (ptr_ == nullptr) throw std::bad_alloc();
    }
    ~ZeroedBuffer() { std::free(ptr_); }
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;
    T* get() const { return ptr_; }
    T& operator[](std::size_t i) const { return ptr_[i]; }
    std::size_t size() const { return count_; }

private:
    T* ptr_;
    std::size_t count_;
};

// Gives back what calloc gave.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// An owned, zero-filled array that can be moved and kept in containers; from
// calloc, like ZeroedBuffer, so pages never written cost no memory.
template <class T>
using ZeroedArray = std::unique_ptr<T[], FreeDeleter>;

template <class T>
ZeroedArray<T> makeZeroedArray(std::size_t count) {
    auto* p = static_cast<T*>(std::calloc(count, sizeof(T)));
    if (p == nullptr) throw std::bad_alloc();
    return ZeroedArray<T>(p);
}

// A zero-filled array of a fixed size made only when a feature first needs
// it: until then it costs neither memory nor address space.
template <class T>
class LazyZeroedBuffer {
public:
    explicit LazyZeroedBuffer(std::size_t count) : count_(count) {}
    ~LazyZeroedBuffer() { std::free(ptr_); }
    LazyZeroedBuffer(const LazyZeroedBuffer&) = delete;
    LazyZeroedBuffer& operator=(const LazyZeroedBuffer&) = delete;
    // Makes the array (zero-filled) unless it is there; false when the
    // system refuses the memory.
    bool allocate() {
        if (ptr_ == nullptr) ptr_ = static_cast<T*>(std::calloc(count_, sizeof(T)));
        return ptr_ != nullptr;
    }
    bool allocated() const { return ptr_ != nullptr; }
    // Gives the array back; the next allocate makes it anew, zero-filled.
    void release() {
        std::free(ptr_);
        ptr_ = nullptr;
    }
    // Null until allocate succeeded.
    T* get() const { return ptr_; }
    std::size_t size() const { return count_; }

private:
    T* ptr_ = nullptr;
    std::size_t count_;
};
}  // namespace vx
