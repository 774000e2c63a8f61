/*
 * Builds the location of one instrument's defect map under the documents folder, creates that
 * folder chain, and stores and loads the map bytes with plain POSIX calls. Writing goes through a
 * uniquely named temporary file that is flushed, closed and renamed over the target. Reading first
 * compares the file's modification day with the calibration day and reads nothing when the file is
 * older. FileDescriptor closes descriptors on every return, and the optional error string receives
 * a sentence only when a step fails.
 */
#include "calib/user_defect_map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <tuple>

namespace vx::zerocal {

namespace {

// A null error pointer lets callers skip the text; the message is then dropped.
void setError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

std::string systemText(int code) { return std::strerror(code); }

// Closes a descriptor on every path.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The result of close(2); true when there was nothing to close.
    bool close() {
        if (fd_ < 0) return true;
        const int r = ::close(fd_);
        // Setting fd_ to -1 after the first close keeps the destructor from closing the descriptor
        // again, so writeUserDefectMap can close early and check the result.
        fd_ = -1;
        return r == 0;
    }

private:
    int fd_;
};

bool makeFolder(const std::string& path, std::string* error) {
    // Mode 0777 is narrowed by the process umask; EEXIST counts as success only when the existing
    // entry is a directory, so a regular file of that name fails with its own message.
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    // errno is saved at once because the stat call below may overwrite it.
    const int code = errno;
    struct stat info {};
    if (code == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    setError(error, "cannot create the folder " + path + ": " +
                        (code == EEXIST ? std::string("a file of that name is in the way")
                                        : systemText(code)));
    return false;
}

std::string temporaryName(const std::string& path) {
    // The process id keeps names apart between processes and the counter keeps them apart between
    // calls, so the O_EXCL open in writeUserDefectMap does not meet another writer's temporary
    // file.
    static std::atomic<uint32_t> counter{0};
    return path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
}

}  // namespace

std::string mapFolder(const std::string& documents) {
    std::string folder = documents;
    // An empty documents string gives a path from the root, starting "/ZELVARIN/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    for (const char* level : kMapFolderLevels) {
        folder += level;
        folder += '/';
    }
    return folder;
}

std::string userDefectMapPath(const std::string& documents, int32_t serial) {
    char number[16];
    // "%7d" turns 42 into five spaces followed by 42; a wider number is written in full, and 16
    // bytes hold any int32_t with its sign and the terminator.
    std::snprintf(number, sizeof number, "%7d", serial);
    return mapFolder(documents) + number + kUserMapSuffix;
}

bool createMapFolders(const std::string& documents, std::string* error) {
    if (documents.empty()) {
        setError(error, "no documents folder is known");
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(documents, ec);
    std::string folder = documents;
    // documents is not empty here, so back() is defined.
    if (folder.back() != '/') folder += '/';
    // A documents folder that could not be made shows in the first level.
    for (const char* level : kMapFolderLevels) {
        folder += level;
        if (!makeFolder(folder, error)) return false;
        folder += '/';
    }
    return true;
}

bool writeUserDefectMap(const std::string& path, std::span<const uint8_t> map, std::string* error) {
    const std::string temporary = temporaryName(path);
    // O_EXCL refuses an existing temporary file instead of writing into it.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        setError(error, "cannot create " + temporary + ": " + systemText(errno));
        return false;
    }
    auto fail = [&](const std::string& what, int code) {
        // The code is passed as an argument, so errno is read at the call before close or unlink
        // can change it.
        fd.close();
        ::unlink(temporary.c_str());
        setError(error, what + " " + path + ": " + systemText(code));
        return false;
    };
    std::size_t done = 0;
    while (done < map.size()) {
        const ssize_t n = ::write(fd.get(), map.data() + done, map.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 makes no progress; it is reported as ENOSPC so the loop cannot
        // spin.
        if (n <= 0) return fail("cannot write", n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    // Flushing before the rename puts the data on disk before the name points at it, so a crash
    // leaves either the old file or the complete new one.
    if (::fsync(fd.get()) != 0) return fail("cannot flush", errno);
    if (!fd.close()) {
        const int code = errno;
        ::unlink(temporary.c_str());
        setError(error, "cannot close " + path + ": " + systemText(code));
        return false;
    }
    // rename replaces path in one step because the temporary file lies in the same folder and so
    // on the same file system.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        setError(error, "cannot replace " + path + ": " + systemText(code));
        return false;
    }
    return true;
}

bool isOutdated(const CalendarDate& fileDate, const CalendarDate& calibrationDate) {
    // Year, then month, then day decide: a file from month 5 day 31 is outdated against a
    // calibration of month 6 day 1 of the same year, and a file from the same day is not.
    return std::tie(calibrationDate.year, calibrationDate.month, calibrationDate.day) >
           std::tie(fileDate.year, fileDate.month, fileDate.day);
}

MapReadResult readUserDefectMap(const std::string& path, const CalendarDate& calibrationDate,
                                std::span<uint8_t> out) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return MapReadResult::Missing;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return MapReadResult::Failed;
    std::tm parts{};
    // The UTC day is used, so near midnight it can differ from the local calendar day.
    if (gmtime_r(&info.st_mtime, &parts) == nullptr) return MapReadResult::Failed;
    const CalendarDate fileDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
    if (isOutdated(fileDate, calibrationDate)) return MapReadResult::Outdated;
    std::size_t done = 0;
    // Only out.size() bytes are read: a longer file is accepted with its rest ignored, and an end
    // of file before that gives Failed.
    while (done < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return MapReadResult::Failed;
        done += static_cast<std::size_t>(n);
    }
    return MapReadResult::Loaded;
}

}  // namespace vx::zerocal
