#include <cstdio>

#include "tables/store_internal.h"
#include "body/table_store.h"
#include "tables/text_lines.h"

namespace vx {

namespace {

constexpr const char* kListA[] = {"0.2m", "0.24m", "0.3m", "0.5m", "1m", "inf"};
constexpr const char* kListB[] = {"0.9m",     "0.9m+1/2", "1m",     "1m+1/3", "1m+2/3", "1.5m",
                                  "1.5m+1/3", "1.5m+2/3", "3m",     "3m+1/3", "3m+2/3", "inf"};
constexpr const char* kListC[] = {"0.5m"};
constexpr const char* kListD[] = {"0.3m"};
constexpr const char* kListE[] = {"0.25m", "0.25m+1/2", "0.3m", "0.3m+1/2", "0.5m",
                                  "0.5m+1/2", "1m",        "1m+1/2", "inf"};

template <std::size_t N>
void appendList(std::vector<LensPosition>& table, const char* const (&labels)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "_D%02d", static_cast<int>(i));
        table.push_back(LensPosition{labels[i], static_cast<int32_t>(i), key});
    }
}

}  // namespace

std::string CTableStore::lensPositionFileName(int32_t lensCode) {
    switch (lensCode) {
        case 10: return "LS10LensPOS.txt";
        case 20: return "LS20LensPOS.txt";
        case 21: return "LS21LensPOS.txt";
        case 22: return "LS22LensPOS.txt";
        case 91: return "LS91LensPOS.txt";
        case 92: return "LS92LensPOS.txt";
        default: return "LS00LensPOS.txt";
    }
}

// The lens code of a lens type entry; 0 without lens types or for an index
// outside the list.
int32_t CTableStore::lensCodeOf(int32_t lensIndex) const {
    if (!lensTypes || lensTypes->count() < 1 || lensIndex > lensTypes->count()) return 0;
    return lensTypes->getValue(lensIndex);
}

void CTableStore::appendBuiltinLensPositions(int32_t lensCode) {
    std::vector<LensPosition>& table = *lensPositions;
    switch (lensCode) {
        case 10: appendList(table, kListA); break;
        case 20: appendList(table, kListB); break;
        case 21: appendList(table, kListC); break;
        case 22: appendList(table, kListD); break;
        default: appendList(table, kListE); break;
    }
}

// The lens position file of the lens's code, looked for in the current
// folder; the built-in positions of that code when it cannot be opened.
int32_t CTableStore::loadLensPositions(int32_t lensIndex) {
    const int32_t code = lensCodeOf(lensIndex);
    tables::freshTable(lensPositions);
    tables::FileLines lines(lensPositionFileName(code));
    if (!lines.isOpen()) {
        appendBuiltinLensPositions(code);
        return 1;
    }
    return readLensPositionLines(lines);
}

int32_t CTableStore::readLensPositionText(std::string_view text) {
    tables::freshTable(lensPositions);
    tables::TextLines lines(text);
    return readLensPositionLines(lines);
}

// One position per line: label, index, key.  The first line with fewer
// fields ends the table.
int32_t CTableStore::readLensPositionLines(tables::LineSource& lines) {
    std::vector<LensPosition>& table = tables::freshTable(lensPositions);
    const tables::ReadOutcome outcome = tables::readUntilIncomplete(lines, [&](std::string_view line) {
        const std::vector<std::string> f = tokenizeCommas(line);
        if (f.size() < 3) return false;
        table.push_back(LensPosition{f[0], tables::toLong(f[1]), f[2]});
        return true;
    });
    return outcome.endedAfterCompleteLine() ? 1 : 0;
}

}  // namespace vx
