// Line-by-line reading of the text tables, from memory or from a file.
// Lines end at '\n'; one trailing '\r' is removed from each line so that
// CR LF files read the same as LF files.  The bytes between the line ends
// are handed on unchanged (NUL bytes included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx::tables {

// A source of lines: text in memory or an open file.
class LineSource {
public:
    virtual ~LineSource() = default;
    // Hands out the next line; the view stays valid until the next call.
    // False at the end of the text.
    virtual bool next(std::string_view& line) = 0;
};

class TextLines final : public LineSource {
public:
    explicit TextLines(std::string_view text) : rest_(text) {}
    bool next(std::string_view& line) override;

private:
    std::string_view rest_;
};

// Reads a table file in chunks, so that a huge file is never held whole
// unless it is one huge line.
class FileLines final : public LineSource {
public:
    // Opens the file read-only.  Only a regular file can be opened: a folder,
    // a device or a pipe in its place counts as "cannot be opened".  A name
    // that is missing as written is looked for once more without regard to
    // letter case in the same folder, when exactly one entry matches.
    explicit FileLines(const std::string& path);
    ~FileLines() override;
    FileLines(const FileLines&) = delete;
    FileLines& operator=(const FileLines&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool next(std::string_view& line) override;

private:
    bool fill();

    int fd_ = -1;
    bool eof_ = false;
    std::string buf_;
    std::size_t start_ = 0;  // first byte not handed out yet
    std::size_t scan_ = 0;   // bytes before this hold no '\n' past start_
};

// How a reading that stops at its first incomplete line ended.
struct ReadOutcome {
    std::int64_t lines = 0;  // complete lines accepted
    bool stopped = false;    // ended at an incomplete line
    // True when the reading ended at the end of the text right after a
    // complete line: at least one line and no incomplete one.
    bool endedAfterCompleteLine() const { return !stopped && lines > 0; }
};

// Feeds lines to accept(line) until it returns false or the lines run out.
template <class Accept>
ReadOutcome readUntilIncomplete(LineSource& source, Accept&& accept) {
    ReadOutcome outcome;
    std::string_view line;
    while (source.next(line)) {
        if (!accept(line)) {
            outcome.stopped = true;
            break;
        }
        ++outcome.lines;
    }
    return outcome;
}

// Number conversions of the table texts, done on the token alone (a NUL byte
// ends the number).
//   toLong: leading white space, an optional sign, decimal digits; anything
//           else ends the number; no digits give 0; a value outside the
//           32-bit range saturates at its limit.
//   toFloat: leading white space, then the longest decimal or hexadecimal
//           floating number (inf and nan included), independent of the
//           process locale; no number gives 0; a value beyond the float
//           range gives an infinity of that sign.
std::int32_t toLong(std::string_view token);
double toDouble(std::string_view token);
float toFloat(std::string_view token);

// A double as float; beyond the float range an infinity of that sign.
float narrowToFloat(double d);

}  // namespace vx::tables
