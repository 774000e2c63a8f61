/*
 * Owns one read-only private mmap of a whole regular file. map() opens and checks the file, maps
 * it and closes the descriptor at once, because the mapping stays valid without it. mapped_
 * records success apart from address_, since an empty file succeeds with no mapping at all.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace vx {

ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
    if (this != &other) {
        // The target's own mapping is dropped first so it is not leaked when it already held one.
        unmap();
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

ReadOnlyMapping::~ReadOnlyMapping() { unmap(); }

bool ReadOnlyMapping::map(const std::string& path) { return map(path.c_str()); }

bool ReadOnlyMapping::map(const char* path) {
    unmap();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // Rejects non-regular files and sizes that are negative or too large for the size_t length
    // mmap takes.
    const bool regular =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<uint64_t>(info.st_size) <= std::numeric_limits<std::size_t>::max();
    if (!regular) {
        ::close(fd);
        return false;
    }
    const auto length = static_cast<std::size_t>(info.st_size);
    void* address = nullptr;
    // mmap refuses a zero length, so an empty file keeps a null address and still counts as
    // mapped.
    if (length > 0) {
        address = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    address_ = address;
    size_ = length;
    mapped_ = true;
    return true;
}

void ReadOnlyMapping::unmap() {
    // Only a real mapping is released; an empty file's null address has nothing to unmap.
    if (address_) munmap(address_, size_);
    address_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

const std::byte* ReadOnlyMapping::data() const { return static_cast<const std::byte*>(address_); }

std::size_t ReadOnlyMapping::size() const { return size_; }

bool ReadOnlyMapping::isMapped() const { return mapped_; }

}  // namespace vx
