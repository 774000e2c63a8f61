#pragma once

#include <cstddef>
#include <string>

namespace vx {

// A whole regular file mapped read-only (private mapping).
//
// An empty file maps successfully: isMapped() is true, size() is 0 and
// data() is nullptr.  Folders, devices, pipes and other non-regular files are
// refused.  The file may be removed after map(); the mapping stays.  A
// moved-from mapping is left unmapped.
class ReadOnlyMapping {
public:
    ReadOnlyMapping() = default;
    ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
    ReadOnlyMapping& operator=(ReadOnlyMapping&& other) noexcept;
    ReadOnlyMapping(const ReadOnlyMapping&) = delete;
    ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;
    ~ReadOnlyMapping();

    // Drops a previous mapping, then maps path.  false leaves nothing mapped.
    bool map(const std::string& path);
    // The same for a NUL-terminated path (no string needs to be built).
    bool map(const char* path);
    void unmap();
    const std::byte* data() const;
    std::size_t size() const;
    bool isMapped() const;

private:
    void* address_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace vx
