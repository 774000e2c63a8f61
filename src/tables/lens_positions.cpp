/*
 * Supplies the focus positions of one lens code. loadLensPositionsOfCode hands the shared
 * comma-file loader the code's file name, the three-field format and a fallback that appends one
 * of five built-in label lists. readLensPositionText parses the same format from text into the
 * same table. setLensPosition then selects a row of whatever table was loaded last.
 */
#include "tables/lens_positions.h"

#include <cstdio>

#include "tables/comma_table.h"
#include "tables/store_internal.h"

namespace vx {

namespace {

constexpr const char* kListA[] = {"0.2m", "0.24m", "0.3m", "0.5m", "1m", "inf"};
constexpr const char* kListB[] = {"0.9m",     "0.9m+1/2", "1m", "1m+1/3", "1m+2/3", "1.5m",
                                  "1.5m+1/3", "1.5m+2/3", "3m", "3m+1/3", "3m+2/3", "inf"};
constexpr const char* kListC[] = {"0.5m"};
constexpr const char* kListD[] = {"0.3m"};
constexpr const char* kListE[] = {"0.25m",    "0.25m+1/2", "0.3m",   "0.3m+1/2", "0.5m",
                                  "0.5m+1/2", "1m",        "1m+1/2", "inf"};

// Each label becomes a row whose index is its place in the list. Its key is "_D" plus that place
// in two digits: kListB's twelve labels get "_D00" to "_D11".
template <std::size_t N>
void appendList(std::vector<LensPosition>& table, const char* const (&labels)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "_D%02d", static_cast<int>(i));
        table.push_back(LensPosition{labels[i], static_cast<int32_t>(i), key});
    }
}

// The built-in positions of a lens code.
void appendBuiltinLensPositions(std::vector<LensPosition>& table, int32_t lensCode) {
    // Codes other than 10, 20, 21 and 22 all get kListE, including 91 and 92, although
    // lensPositionFileName names files of their own for those two.
    switch (lensCode) {
        case 10: appendList(table, kListA); break;
        case 20: appendList(table, kListB); break;
        case 21: appendList(table, kListC); break;
        case 22: appendList(table, kListD); break;
        default: appendList(table, kListE); break;
    }
}

// One position per line: label, index, key.  The first line with fewer
// fields ends the table.
LensPosition lensPositionOf(const std::vector<std::string>& f) {
    // Fields are label, index and key, in that order; the format's count of 3 makes f[2] present.
    return LensPosition{f[0], tables::toLong(f[1]), f[2]};
}

constexpr tables::CommaFormat<LensPosition> kLensPositionFormat{3, lensPositionOf};

}  // namespace

std::string CLensPositionTable::lensPositionFileName(int32_t lensCode) {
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

// The code is captured by value, so the fallback uses the same code as the file name.
int32_t CLensPositionTable::loadLensPositionsOfCode(int32_t code) {
    return tables::loadCommaFile(
        lensPositions, lensPositionFileName(code), kLensPositionFormat,
        [code](std::vector<LensPosition>& table) { appendBuiltinLensPositions(table, code); });
}

int32_t CLensPositionTable::readLensPositionText(std::string_view text) {
    return tables::readCommaText(lensPositions, text, kLensPositionFormat);
}

int32_t CLensPositionTable::setLensPosition(int32_t i) {
    // The index must be 0 to size-1 of a loaded table. On failure the current position stays as it
    // was.
    if (!tables::inTable(lensPositions, i)) return 0;
    lensPositionIndex = i;
    return 1;
}

}  // namespace vx
