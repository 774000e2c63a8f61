/*
 * Reads and writes an INI-style file of [section] headers and key=value lines, comparing names
 * without regard to ASCII case. Each read loads the whole file and returns the first matching
 * entry among all sections with that name. A write takes one process-wide mutex and reloads the
 * lines. It replaces the value in place, or inserts it into the first matching section or a new
 * section at the end. The text then goes to a temporary file beside the target, which is renamed
 * over it.
 */
#include "platform/ini_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "platform/integer_text.h"

namespace vx {

namespace {

constexpr char kSeparator = '/';
constexpr char kSectionOpen = '[';
constexpr char kSectionClose = ']';
constexpr char kAssign = '=';
constexpr std::string_view kCommentStarts = ";#";
constexpr std::string_view kBlanks = " \t\r\f\v";
constexpr std::string_view kLineBreaks = "\r\n";
constexpr const char* kTemporarySuffix = ".XXXXXX";
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kNewFileMode = 0644;
constexpr const char* kProfileVariable = "VX_PROFILE";
constexpr const char* kConfigHomeVariable = "XDG_CONFIG_HOME";
constexpr const char* kConfigFolderName = ".config";
constexpr const char* kProfileRelativePath = "vxbody/profile.ini";

// One mutex for the whole process serialises every IniProfile write, whatever its path; reads do
// not take it.
std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Only ASCII letters are folded, so other bytes must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// "[name]" with optional blanks; text after the closing bracket is ignored.
bool parseSection(std::string_view line, std::string_view& name) {
    const std::string_view text = trim(line);
    if (text.empty() || text.front() != kSectionOpen) return false;
    const auto close = text.find(kSectionClose);
    if (close == std::string_view::npos) return false;
    // The name is the trimmed text before the first ']', so "[ Main ] x" gives "Main".
    name = trim(text.substr(1, close - 1));
    return true;
}

bool parseEntry(std::string_view line, std::string_view& key, std::string_view& value) {
    const std::string_view text = trim(line);
    // Lines starting with ';', '#' or '[' are never entries, even a '[' line with no closing
    // bracket.
    if (text.empty() || kCommentStarts.find(text.front()) != std::string_view::npos ||
        text.front() == kSectionOpen)
        return false;
    // The first '=' splits, so "a = b=c" gives key "a" and value "b=c".
    const auto assign = text.find(kAssign);
    if (assign == std::string_view::npos) return false;
    key = trim(text.substr(0, assign));
    value = trim(text.substr(assign + 1));
    return !key.empty();
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    // A missing or unreadable file yields no lines; reads then return defaults and a write creates
    // the file.
    std::ifstream file(path, std::ios::binary);
    if (!file) return lines;
    std::string line;
    while (std::getline(file, line)) lines.push_back(std::move(line));
    return lines;
}

// Index of the first line of the first matching entry in a matching
// section, or -1.
std::ptrdiff_t findEntry(const std::vector<std::string>& lines, const std::string& section,
                         const std::string& entry, std::string_view* value) {
    // Entries before the first section header belong to no section and never match.
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (parseSection(lines[i], name)) {
            // Each header with the section's name re-enters it, so repeated sections are all
            // searched, in file order.
            inSection = equalsNoCase(name, section);
            continue;
        }
        std::string_view key;
        std::string_view text;
        if (inSection && parseEntry(lines[i], key, text) && equalsNoCase(key, entry)) {
            if (value) *value = text;
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

bool makeFolders(const std::string& folder) {
    if (folder.empty()) return true;
    std::size_t position = 0;
    while (position != std::string::npos) {
        // Creates each prefix in turn: "/a/b" tries "/a" then "/a/b", and "x/y" tries "x" then
        // "x/y"; existing ones give EEXIST and are passed over.
        position = folder.find(kSeparator, position + 1);
        const std::string prefix = folder.substr(0, position);
        if (mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    // EEXIST also covers a plain file, so the final stat confirms a folder.
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A short write continues from where it stopped, and an interrupted call is retried.
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void syncFolder(const std::string& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);  // best effort: the rename itself has already happened
        ::close(fd);
    }
}

bool replaceFile(const std::string& path, const std::string& text) {
    const auto slash = path.rfind(kSeparator);
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    if (!makeFolders(folder)) return false;

    mode_t mode = kNewFileMode;
    struct stat old {};
    // An existing file keeps its permission bits, and a new one gets 0644.
    if (stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;

    std::string temporary = path + kTemporarySuffix;
    // mkostemp fills in the XXXXXX in place; the temporary sits in the target folder, so the
    // rename stays within one filesystem.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // Contents reach the disk before the rename, so the name never points at partly written data.
    bool ok = writeAll(fd, text) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // close runs even after a failed step, and its own failure also fails the write.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

bool storable(const std::string& section, const std::string& entry, const std::string& value) {
    auto hasBreak = [](const std::string& text) {
        return text.find_first_of(kLineBreaks) != std::string::npos;
    };
    if (hasBreak(section) || hasBreak(entry) || hasBreak(value)) return false;
    // A line break would split the line, and a ']' in the section name would end it early when
    // read back.
    if (trim(section).empty() || section.find(kSectionClose) != std::string::npos) return false;
    if (trim(entry).empty() || entry.find(kAssign) != std::string::npos) return false;
    const std::string_view first = trim(entry);
    // An entry starting with ';', '#' or '[' would read back as a comment or header.
    return kCommentStarts.find(first.front()) == std::string_view::npos &&
           first.front() != kSectionOpen;
}

}  // namespace

IniProfile::IniProfile(std::string path) : path_(std::move(path)) {}

const std::string& IniProfile::path() const { return path_; }

std::string IniProfile::getString(const std::string& section, const std::string& entry,
                                  const std::string& def) const {
    const std::vector<std::string> lines = readLines(path_);
    std::string_view value;
    // Names are trimmed before lookup, and the file is reread on each call, so outside edits show
    // at once.
    if (findEntry(lines, std::string(trim(section)), std::string(trim(entry)), &value) < 0)
        return def;
    return std::string(value);
}

bool IniProfile::writeString(const std::string& section, const std::string& entry,
                             const std::string& value) {
    if (!storable(section, entry, value)) return false;
    const std::string sectionName(trim(section));
    const std::string entryName(trim(entry));
    const std::string valueText(trim(value));

    // The lock covers read, change and replace, so two writers in this process cannot lose each
    // other's update.
    std::lock_guard lock(writeMutex());
    std::vector<std::string> lines = readLines(path_);

    const std::ptrdiff_t existing = findEntry(lines, sectionName, entryName, nullptr);
    if (existing >= 0) {
        std::string_view key;
        std::string_view old;
        parseEntry(lines[static_cast<std::size_t>(existing)], key, old);
        // The key keeps its spelling from the file; everything after its '=' is replaced.
        lines[static_cast<std::size_t>(existing)] = std::string(key) + kAssign + valueText;
    } else {
        // After the last non-blank line of the first matching section.
        std::ptrdiff_t insertAt = -1;
        bool inFirst = false;
        bool seen = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string_view name;
            if (parseSection(lines[i], name)) {
                // Only the first header with the name sets the insertion point; later duplicates
                // are passed over.
                inFirst = !seen && equalsNoCase(name, sectionName);
                if (inFirst) {
                    seen = true;
                    insertAt = static_cast<std::ptrdiff_t>(i) + 1;
                }
                continue;
            }
            // Example: with lines "[A]", "x=1", "", "[B]", a new A entry goes to index 2, after
            // "x=1" and before the blank line.
            if (inFirst && !trim(lines[i]).empty()) insertAt = static_cast<std::ptrdiff_t>(i) + 1;
        }
        const std::string line = entryName + kAssign + valueText;
        if (insertAt >= 0) {
            lines.insert(lines.begin() + insertAt, line);
        } else {
            // A blank line separates the new section from any non-blank text before it.
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back(kSectionOpen + sectionName + kSectionClose);
            lines.push_back(line);
        }
    }

    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return replaceFile(path_, text);
}

int32_t IniProfile::getInt(const std::string& section, const std::string& entry,
                           int32_t def) const {
    int32_t value = def;
    // def also comes back when the stored text does not parse as an integer.
    return parseSaturatingInt(getString(section, entry), value) ? value : def;
}

bool IniProfile::writeInt(const std::string& section, const std::string& entry, int32_t value) {
    return writeString(section, entry, std::to_string(value));
}

// VX_PROFILE comes first, then $XDG_CONFIG_HOME/vxbody/profile.ini, then
// <home>/.config/vxbody/profile.ini; the result is empty when no home folder is known.
std::string defaultProfilePath() {
    const char* profile = std::getenv(kProfileVariable);
    if (profile && *profile) return profile;
    const char* configHome = std::getenv(kConfigHomeVariable);
    if (configHome && *configHome) return withTrailingSeparator(configHome) + kProfileRelativePath;
    const std::string home = homeFolder();
    if (home.empty()) return std::string();
    return withTrailingSeparator(home) + kConfigFolderName + kSeparator + kProfileRelativePath;
}

}  // namespace vx
