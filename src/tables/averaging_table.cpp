#include "platform/folders.h"
#include "tables/store_internal.h"
#include "body/table_store.h"
#include "tables/text_lines.h"

namespace vx {

namespace {

struct BuiltinChoice {
    const char* label;
    int32_t count;
};

constexpr BuiltinChoice kBuiltinChoices[5] = {
    {"One shot   (1)", 1}, {"Ultra Fast (4)", 4}, {"Fast      (16)", 16},
    {"Normal    (64)", 64}, {"High acc.(256)", 256},
};

}  // namespace

// ADDTIME.txt in the table folder; the built-in choices when it cannot be
// opened.
int32_t CTableStore::loadAveragingTable() {
    std::vector<AveragingChoice>& choices = tables::freshTable(averagingChoices);
    tables::FileLines lines(tableFolder() + "ADDTIME.txt");
    if (!lines.isOpen()) {
        for (const BuiltinChoice& c : kBuiltinChoices) choices.push_back(AveragingChoice{c.label, c.count});
        return 1;
    }
    return readAveragingLines(lines);
}

int32_t CTableStore::readAveragingText(std::string_view text) {
    tables::freshTable(averagingChoices);
    tables::TextLines lines(text);
    return readAveragingLines(lines);
}

// One choice per line: label, count.  The first line with fewer fields ends
// the table.  Every count is listed as written; setAveragingIndex refuses
// the ones below 1.
int32_t CTableStore::readAveragingLines(tables::LineSource& lines) {
    std::vector<AveragingChoice>& choices = tables::freshTable(averagingChoices);
    const tables::ReadOutcome outcome = tables::readUntilIncomplete(lines, [&](std::string_view line) {
        const std::vector<std::string> f = tokenizeCommas(line);
        if (f.size() < 2) return false;
        choices.push_back(AveragingChoice{f[0], tables::toLong(f[1])});
        return true;
    });
    return outcome.endedAfterCompleteLine() ? 1 : 0;
}

}  // namespace vx
