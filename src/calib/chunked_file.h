// A calibration file read by chunks into memory its caller owns, so that a
// loader derives its arrays from a few cache-sized pieces instead of mapping
// whole files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::calib {

class ChunkedFile {
public:
    ChunkedFile() = default;
    ~ChunkedFile();
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;

    // Opens path (a name missing as written is looked for once more
    // ignoring letter case) and checks that it is a regular file of at
    // least bytesWanted bytes; otherwise notes the problem for the host and
    // returns false.
    bool open(const char* path, std::size_t bytesWanted);
    // Reads bytes bytes at offset into dest; false on a read error or a
    // file that shrank since it was opened.
    bool readAt(void* dest, std::size_t bytes, std::size_t offset) const;

private:
    int fd_ = -1;
};

}  // namespace vx::calib
