/*
 * Locates the files and folders the program reads. Table files come from an environment override,
 * or else from the executable's folder, this library's folder and a build-time install folder, and
 * a missing exact name falls back to a case-insensitive match of the last component. Home and
 * documents folders come from environment variables or the user database. File modification times
 * and calendar days convert to dates and epoch seconds.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <vector>

namespace vx {

namespace {

constexpr char kSeparator = '/';
constexpr const char* kTableDirVariable = "VX_TABLE_DIR";
constexpr const char* kDocumentsDirVariable = "VX_DOCUMENTS_DIR";
constexpr const char* kXdgDocumentsVariable = "XDG_DOCUMENTS_DIR";
constexpr const char* kDocumentsName = "Documents";
constexpr const char* kOwnExecutable = "/proc/self/exe";
constexpr const char* kHomeVariable = "HOME";
constexpr const char* kCurrentFolder = "./";
#ifdef VX_INSTALL_TABLE_DIR
// Set at build time; when no install folder is defined, tableSearchFolders skips the empty value.
constexpr const char* kInstalledTableFolder = VX_INSTALL_TABLE_DIR;
#else
constexpr const char* kInstalledTableFolder = "";
#endif

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == kSeparator) path.pop_back();
    return path;
}

std::string folderOf(const std::string& file) {
    const auto slash = file.rfind(kSeparator);
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// The folder of the shared object (or executable) this code was linked
// into.
std::string ownLibraryFolder() {
    Dl_info info{};
    // dladdr on the address of a function in this file identifies the executable or shared object
    // that contains this code.
    if (dladdr(reinterpret_cast<void*>(&tableSearchFolders), &info) == 0 || !info.dli_fname)
        return std::string();
    std::string file = info.dli_fname;
    // A name without '/' cannot give a folder, so none is reported.
    if (file.find(kSeparator) == std::string::npos) return std::string();
    if (char* real = realpath(file.c_str(), nullptr)) {
        file = real;
        std::free(real);
    }
    return folderOf(file);
}

std::string executableFolder() {
    std::vector<char> buffer(256);
    for (;;) {
        // readlink neither null-terminates nor reports truncation, so a result that fills the
        // buffer may be cut off; the buffer then doubles (256, 512, ...) and the call repeats.
        const ssize_t length = readlink(kOwnExecutable, buffer.data(), buffer.size());
        if (length < 0) return std::string();
        if (static_cast<std::size_t>(length) < buffer.size())
            return folderOf(std::string(buffer.data(), static_cast<std::size_t>(length)));
        buffer.resize(buffer.size() * 2);
    }
}

bool exists(const std::string& path) {
    struct stat info {};
    // With lstat, a symbolic link counts as existing even when its target is missing.
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string withTrailingSeparator(std::string path) {
    if (!path.empty() && path.back() != kSeparator) path.push_back(kSeparator);
    return path;
}

std::vector<std::string> tableSearchFolders() {
    std::vector<std::string> folders;
    for (std::string folder :
         {executableFolder(), ownLibraryFolder(), std::string(kInstalledTableFolder)}) {
        if (folder.empty()) continue;
        folder = withTrailingSeparator(std::move(folder));
        bool known = false;
        for (const std::string& f : folders) known = known || f == folder;
        if (!known) folders.push_back(std::move(folder));
    }
    return folders;
}

std::string findTableFile(std::string_view name, const std::string& variable,
                          std::span<const std::string> folders) {
    // The variable's folder is used without checking that the table is there.
    if (!variable.empty()) return withTrailingSeparator(variable) + std::string(name);
    for (const std::string& folder : folders) {
        const std::string path = resolveFileName(withTrailingSeparator(folder) + std::string(name));
        if (exists(path)) return path;
    }
    // When no table is found, the path points into the first search folder, or the current folder
    // when there are none.
    const std::string first = folders.empty() ? kCurrentFolder : withTrailingSeparator(folders[0]);
    return first + std::string(name);
}

std::string tableFilePath(std::string_view name) {
    return findTableFile(name, environment(kTableDirVariable), tableSearchFolders());
}

std::string homeFolder() {
    std::string home = environment(kHomeVariable);
    if (!home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the user has no entry, so both are checked.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return std::string();
}

std::string documentsFolder() {
    std::string folder = environment(kDocumentsDirVariable);
    if (folder.empty()) folder = environment(kXdgDocumentsVariable);
    if (folder.empty()) {
        const std::string home = homeFolder();
        if (!home.empty()) folder = withTrailingSeparator(home) + kDocumentsName;
    }
    return withoutTrailingSeparators(std::move(folder));
}

std::string resolveFileName(const std::string& path) {
    // Example: with "tables/ss_table.txt" missing and only "tables/SS_Table.txt" present, the
    // prefix is "tables/" and the single match gives "tables/SS_Table.txt". With both "a.txt" and
    // "A.TXT" present, "a.Txt" comes back unchanged.
    if (path.empty() || exists(path)) return path;
    const auto slash = path.rfind(kSeparator);
    const std::string prefix =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return path;
    DIR* folder = opendir(prefix.empty() ? "." : prefix.c_str());
    if (!folder) return path;
    std::string match;
    int32_t matches = 0;
    while (const dirent* entry = readdir(folder)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            ++matches;
            match = entry->d_name;
        }
    }
    closedir(folder);
    return matches == 1 ? prefix + match : path;
}

bool fileDateUtc(const std::string& path, int32_t& year, int32_t& month, int32_t& day) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    std::tm parts{};
    if (!gmtime_r(&info.st_mtime, &parts)) return false;
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    year = parts.tm_year + 1900;
    month = parts.tm_mon + 1;
    day = parts.tm_mday;
    return true;
}

int64_t localMidnight(int32_t year, int32_t month, int32_t day) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    // -1 lets mktime decide whether daylight saving time applies; mktime also normalises
    // out-of-range fields, so day 32 of month 1 becomes 1 February.
    parts.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&parts);
    return static_cast<int64_t>(seconds);
}

}  // namespace vx
