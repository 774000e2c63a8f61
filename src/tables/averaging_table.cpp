#include "tables/averaging_table.h"

#include "platform/folders.h"
#include "tables/comma_table.h"
#include "tables/store_internal.h"

namespace vx {

namespace {

struct BuiltinChoice {
    const char* label;
    int32_t count;
};

constexpr BuiltinChoice kBuiltinChoices[5] = {
    {"One shot   (1)", 1},  {"Ultra Fast (4)", 4},   {"Fast      (16)", 16},
    {"Normal    (64)", 64}, {"High acc.(256)", 256},
};

// One choice per line: label, count.  The first line with fewer fields ends
// the table.  Every count is listed as written; setAveragingIndex refuses
// the ones below 1.
AveragingChoice averagingChoiceOf(const std::vector<std::string>& f) {
    return AveragingChoice{f[0], tables::toLong(f[1])};
}

// A count written as a whole number beyond this, or as a number that is not
// whole ("1e20", "2.5"), cannot be right: the built-in counts go up to 256,
// and the saturation read-out has room for three digits.
constexpr int32_t kMaxAveragingCount = 999;

std::string refusedAveragingCount(const std::vector<std::string>& f) {
    const std::string& field = f[1];
    std::size_t i = field.find_first_not_of(" \t");
    if (i == std::string::npos) return {};
    if (field[i] == '+' || field[i] == '-') ++i;
    // Text that is not a number stays as before: a count of 0 that cannot
    // be selected.
    if (i >= field.size() || field[i] < '0' || field[i] > '9') return {};
    const std::size_t end = field.find_last_not_of(" \t\r");
    const bool whole = field.find_first_not_of("0123456789", i) > end;
    if (whole && tables::toLong(field) <= kMaxAveragingCount) return {};
    return "the averaging count \"" + field + "\" is not a whole number up to " +
           std::to_string(kMaxAveragingCount);
}

constexpr tables::CommaFormat<AveragingChoice> kAveragingFormat{
    2, averagingChoiceOf, refusedAveragingCount, "ADDTIME.txt"};

}  // namespace

// ADDTIME.txt in the table folder; the built-in choices when it cannot be
// opened.
int32_t CAveragingTable::loadAveragingTable() {
    return tables::loadCommaFile(averagingChoices, tableFilePath(kAveragingFormat.fileName),
                                 kAveragingFormat, [](std::vector<AveragingChoice>& choices) {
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
