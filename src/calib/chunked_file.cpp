/*
 * Opens a calibration file by descriptor and reads byte ranges of it with pread into the caller's
 * memory. open must succeed before readAt is used: it closes any earlier descriptor, checks that
 * the file is regular and long enough, and on failure leaves fd_ at -1, so a later readAt fails
 * instead of reading.
 */
#include "calib/chunked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "calib/mapped_file.h"
#include "platform/folders.h"

namespace vx::calib {

ChunkedFile::~ChunkedFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool ChunkedFile::open(const char* path, std::size_t bytesWanted) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (path != nullptr && *path != '\0') {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            // Kits copied from other systems may change the letter case of
            // names.  Only this rare path builds strings.
            const std::string written(path);
            const std::string resolved = resolveFileName(written);
            // The second open is tried only when resolving changed the name, since the same name
            // would fail again.
            if (resolved != written) fd_ = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
        }
    }
    struct stat st {};
    // A bytesWanted of 0 fails too, as does a file shorter than asked: a 4000-byte file opened for
    // 4096 bytes is rejected here.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) >= bytesWanted && bytesWanted > 0) {
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        return true;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Reached for a null or empty path as well, so every failed open is reported.
    noteFileProblem(path, bytesWanted);
    return false;
}

bool ChunkedFile::readAt(void* dest, std::size_t bytes, std::size_t offset) const {
    auto* at = static_cast<char*>(dest);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd_, at, bytes, static_cast<off_t>(offset));
        // An interrupted read is repeated; a result of 0 means end of file, i.e. the file shrank,
        // and fails.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        bytes -= static_cast<std::size_t>(n);
        offset += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace vx::calib
