/*
 * Splits table text into lines and turns tokens into numbers for the table readers. TextLines
 * walks a view of text already in memory, while FileLines reads its file in 64 KiB chunks into one
 * growing buffer. Every line handed out is a view into that text or buffer, with one trailing '\r'
 * removed. FileLines keeps two positions: start_, the first byte not handed out yet, and scan_,
 * where the next search for '\n' resumes. With scan_, a line that spans many chunks is searched
 * only once. Numbers are read in the "C" locale, so a decimal point means the same under any
 * process locale.
 */
#include "tables/text_lines.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/folders.h"
#include "platform/integer_text.h"

namespace vx::tables {

namespace {

// Only one '\r' goes, so "a\r\r" becomes "a\r".
std::string_view stripCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Opens a regular file read-only; -1 for anything else.  O_NONBLOCK keeps a
// pipe in place of the file from blocking the open; it means nothing for a
// regular file.
int openRegular(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // Checking the descriptor, not the path, tests the very file that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int openTableFile(const std::string& path) { return openRegular(resolveFileName(path)); }

locale_t cLocale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool TextLines::next(std::string_view& line) {
    // "a\n" gives one line "a" and no empty line after it, while "a\n\n" gives "a" and then "".
    if (rest_.empty()) return false;
    const std::size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
        line = stripCr(rest_);
        rest_ = {};
    } else {
        line = stripCr(rest_.substr(0, nl));
        rest_.remove_prefix(nl + 1);
    }
    return true;
}

FileLines::FileLines(const std::string& path) : fd_(openTableFile(path)) {}

FileLines::~FileLines() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileLines::fill() {
    // Dropping the bytes already handed out keeps the buffer at the unfinished line plus one
    // chunk; scan_ shifts by the same amount.
    if (start_ > 0) {
        buf_.erase(0, start_);
        scan_ -= start_;
        start_ = 0;
    }
    constexpr std::size_t kChunk = 64 * 1024;
    const std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    for (;;) {
        const ssize_t got = ::read(fd_, buf_.data() + old, kChunk);
        if (got > 0) {
            buf_.resize(old + static_cast<std::size_t>(got));
            return true;
        }
        // A read cut short by a signal is retried, not taken as the end.
        if (got < 0 && errno == EINTR) continue;
        // End of file, or a read error, which ends the reading the same way.
        buf_.resize(old);
        eof_ = true;
        return false;
    }
}

bool FileLines::next(std::string_view& line) {
    if (fd_ < 0) return false;
    for (;;) {
        const std::size_t nl = buf_.find('\n', scan_);
        if (nl != std::string::npos) {
            line = stripCr(std::string_view(buf_).substr(start_, nl - start_));
            start_ = nl + 1;
            scan_ = start_;
            return true;
        }
        // Everything up to the old end holds no '\n', so the search after fill starts at the new
        // bytes.
        scan_ = buf_.size();
        if (eof_ || !fill()) {
            // A last line without '\n' is still handed out; an empty tail ends the reading.
            if (start_ >= buf_.size()) return false;
            line = stripCr(std::string_view(buf_).substr(start_));
            start_ = scan_ = buf_.size();
            return true;
        }
    }
}

std::int32_t toLong(std::string_view token) {
    std::size_t i = 0;
    while (i < token.size() && isBlank(token[i])) ++i;
    std::int32_t value = 0;
    parseSaturatingInt(token.substr(i), value);
    return value;
}

double toDouble(std::string_view token) {
    // The copy supplies the NUL terminator that strtod needs.
    const std::string text(token);  // stops the number at a NUL byte too
    const locale_t loc = cLocale();
    if (loc == static_cast<locale_t>(nullptr)) return std::strtod(text.c_str(), nullptr);
    return ::strtod_l(text.c_str(), nullptr, loc);
}

float toFloat(std::string_view token) { return narrowToFloat(toDouble(token)); }

float narrowToFloat(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d > kMax) return std::numeric_limits<float>::infinity();
    if (d < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

}  // namespace vx::tables
