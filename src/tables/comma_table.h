// The one reader of the comma-separated text tables (exposure steps,
// averaging choices, lens positions, gain factors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/notify.h"
#include "tables/store_internal.h"
#include "tables/text_lines.h"
#include "tables/value_list.h"

namespace vx::tables {

// While a DropCollector lives on a thread, the lines that thread's table
// readings drop are kept in it instead of being told to the user (a
// calibration check reports them itself).  Collectors nest.
class DropCollector {
public:
    DropCollector() : previous_(current()) { current() = this; }
    ~DropCollector() { current() = previous_; }
    DropCollector(const DropCollector&) = delete;
    DropCollector& operator=(const DropCollector&) = delete;
    static DropCollector*& current() {
        static thread_local DropCollector* collector = nullptr;
        return collector;
    }
    std::vector<std::string> lines;

private:
    DropCollector* previous_;
};

// One record per line of comma-separated fields.  Each line with at least
// minFields fields goes to take(fields); the first line with fewer ends the
// table.  1 when the reading ended right after a complete line, else 0.
template <class Take>
int32_t readCommaTable(LineSource& lines, std::size_t minFields, Take&& take) {
    const ReadOutcome outcome = readUntilIncomplete(lines, [&](std::string_view line) {
        const std::vector<std::string> fields = tokenizeCommas(line);
        if (fields.size() < minFields) return false;
        take(fields);
        return true;
    });
    return outcome.endedAfterCompleteLine() ? 1 : 0;
}

// How the lines of one comma table become rows.
template <class Row>
struct CommaFormat {
    std::size_t minFields;
    Row (*make)(const std::vector<std::string>& fields);
    // Why a line's values cannot be right (the line is then dropped and the
    // user told which), or an empty text; null accepts every line.
    std::string (*refuse)(const std::vector<std::string>& fields) = nullptr;
    // The file's name in that message.
    const char* fileName = "";
};

// The table emptied (made on first use) and filled from lines.
template <class Row>
int32_t readCommaRows(std::unique_ptr<std::vector<Row>>& table, LineSource& lines,
                      const CommaFormat<Row>& format) {
    std::vector<Row>& rows = freshTable(table);
    int64_t lineNumber = 0;
    return readCommaTable(lines, format.minFields, [&](const std::vector<std::string>& fields) {
        ++lineNumber;
        if (format.refuse != nullptr) {
            const std::string why = format.refuse(fields);
            if (!why.empty()) {
                std::string text = std::string(format.fileName) + " line " +
                                   std::to_string(lineNumber) + " dropped: " + why;
                if (DropCollector* c = DropCollector::current())
                    c->lines.push_back(std::move(text));
                else
                    notifyUser(text);
                return;
            }
        }
        rows.push_back(format.make(fields));
    });
}

// The same from the text of a table file.
template <class Row>
int32_t readCommaText(std::unique_ptr<std::vector<Row>>& table, std::string_view text,
                      const CommaFormat<Row>& format) {
    TextLines lines(text);
    return readCommaRows(table, lines, format);
}

// The same from a table file; when it cannot be opened the table gets the
// built-in rows from addBuiltin(rows) and the result is 1.
template <class Row, class AddBuiltin>
int32_t loadCommaFile(std::unique_ptr<std::vector<Row>>& table, const std::string& path,
                      const CommaFormat<Row>& format, AddBuiltin&& addBuiltin) {
    FileLines lines(path);
    if (!lines.isOpen()) {
        addBuiltin(freshTable(table));
        return 1;
    }
    return readCommaRows(table, lines, format);
}

}  // namespace vx::tables
