#include "calib/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.h"

namespace vx {

void CMappedFile::reset() { mapping_.unmap(); }

const std::byte* CMappedFile::mapReadOnly(const char* path) {
    mapping_.unmap();
    if (path == nullptr || *path == '\0') return nullptr;
    if (!mapping_.map(path)) {
        // Kits copied from other systems may change the letter case of names.
        // Only this rare path builds strings.
        const std::string written(path);
        const std::string resolved = resolveFileName(written);
        if (resolved == written || !mapping_.map(resolved)) return nullptr;
    }
    if (view() == nullptr) {  // an empty file has nothing to view
        mapping_.unmap();
        return nullptr;
    }
#ifdef MADV_POPULATE_READ
    // Every loader reads the whole file once: fill the page tables in one go
    // instead of one fault at a time.  Only a hint; older kernels refuse it.
    ::madvise(const_cast<std::byte*>(view()), size(), MADV_POPULATE_READ);
#endif
    return view();
}

int32_t CMappedFile::unmap() {
    mapping_.unmap();
    return 1;
}

namespace {

thread_local std::string t_lastFileProblem;

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fileHoldsBytes(const char* path, std::size_t bytesWanted) {
    if (path == nullptr || *path == '\0') return false;
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) >= bytesWanted && ::access(path, R_OK) == 0)
        return true;
    // Maybe under another letter case: only this rare path builds strings.
    return describeFileProblem(path, bytesWanted).empty();
}

std::string describeFileProblem(const char* path, std::size_t bytesWanted) {
    if (path == nullptr || *path == '\0') return "no calibration file name (no lens type selected)";
    std::string found(path);
    struct stat st {};
    if (::stat(found.c_str(), &st) != 0) {
        const std::string resolved = resolveFileName(found);
        if (resolved != found && ::stat(resolved.c_str(), &st) == 0) found = resolved;
    }
    const std::string head =
        "calibration file \"" + fileNameOf(found) + "\" in \"" + folderOf(found) + "\"";
    if (::stat(found.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return head + ": missing";
        return head + ": cannot be examined (" + std::strerror(errno) + ")";
    }
    if (!S_ISREG(st.st_mode)) return head + ": not a regular file";
    if (::access(found.c_str(), R_OK) != 0)
        return head + ": unreadable (" + std::strerror(errno) + ")";
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < bytesWanted)
        return head + ": too short: " + std::to_string(size) + " bytes found, " +
               std::to_string(bytesWanted) + " expected";
    return {};
}

void noteFileProblem(const char* path, std::size_t bytesWanted) {
    std::string problem = describeFileProblem(path, bytesWanted);
    // A file that became readable between the two looks still failed to map.
    if (problem.empty())
        problem = "calibration file \"" + std::string(path) + "\": could not be mapped";
    t_lastFileProblem = std::move(problem);
}

const std::string& lastFileProblem() { return t_lastFileProblem; }

void clearFileProblem() { t_lastFileProblem.clear(); }

}  // namespace vx
