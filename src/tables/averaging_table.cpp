#include "platform/folders.h"
#include "tables/store_internal.h"
#include "tables/averaging_table.h"
#include "tables/comma_table.h"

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

// One choice per line: label, count.  The first line with fewer fields ends
// the table.  Every count is listed as written; setAveragingIndex refuses
// the ones below 1.
AveragingChoice averagingChoiceOf(const std::vector<std::string>& f) {
    return AveragingChoice{f[0], tables::toLong(f[1])};
}

constexpr tables::CommaFormat<AveragingChoice> kAveragingFormat{2, averagingChoiceOf};

}  // namespace

// ADDTIME.txt in the table folder; the built-in choices when it cannot be
// opened.
int32_t CAveragingTable::loadAveragingTable() {
    return tables::loadCommaFile(averagingChoices, tableFolder() + "ADDTIME.txt", kAveragingFormat,
                                 [](std::vector<AveragingChoice>& choices) {
                                     for (const BuiltinChoice& c : kBuiltinChoices)
                                         choices.push_back(AveragingChoice{c.label, c.count});
                                 });
}

int32_t CAveragingTable::readAveragingText(std::string_view text) {
    return tables::readCommaText(averagingChoices, text, kAveragingFormat);
}

// A choice whose count is below 1 stays in the list for the host but cannot
// be selected: the measurement divides the summed counts by it.
int32_t CAveragingTable::setAveragingIndex(int32_t i) {
    if (!tables::inTable(averagingChoices, i)) return 0;
    const int32_t count = (*averagingChoices)[static_cast<std::size_t>(i)].count;
    if (count < 1) return 0;
    averagingCount = count;
    return 1;
}

}  // namespace vx
