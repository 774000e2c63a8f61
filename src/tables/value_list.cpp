/*
 * Keeps a list of (label, value, real) triples and looks them up by label or by index. Text is
 * split on commas by tokenizeCommas and taken three tokens at a time. The labels vector mirrors
 * the entries, so every change to the entries is followed by rebuildLabels. A missing label gives
 * -1 and an index out of range gives 0.
 */
#include "tables/value_list.h"

#include "tables/text_lines.h"

namespace vx {

// Example: ",a,,b, c" gives "a", "b" and " c"; the space is kept because tokens are not trimmed.
std::vector<std::string> tokenizeCommas(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t begin = text.find_first_not_of(',', pos);
        if (begin == std::string_view::npos) break;
        std::size_t end = text.find(',', begin);
        if (end == std::string_view::npos) end = text.size();
        tokens.emplace_back(text.substr(begin, end - begin));
        pos = end;
    }
    return tokens;
}

CValueList::CValueList(std::string_view text) {
    parseTriples(text);
    rebuildLabels();
}

void CValueList::parseTriples(std::string_view text) {
    const std::vector<std::string> tokens = tokenizeCommas(text);
    // Seven tokens make two triples, and the seventh token is dropped; written as i + 3 <= size,
    // the test cannot wrap.
    for (std::size_t i = 0; i + 3 <= tokens.size(); i += 3) {
        entries.push_back(
            ValueEntry{tokens[i], tables::toLong(tokens[i + 1]), tables::toFloat(tokens[i + 2])});
    }
}

void CValueList::rebuildLabels() {
    labels.clear();
    labels.reserve(entries.size());
    for (const ValueEntry& e : entries) labels.push_back(e.label);
}

int32_t CValueList::findIndex(const char* label) const {
    if (label == nullptr) return -1;
    const std::string_view wanted(label);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The match is exact and case-sensitive, and with duplicate labels the first one wins.
        if (entries[i].label == wanted) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t CValueList::findValue(const char* label) const {
    const int32_t i = findIndex(label);
    return i < 0 ? -1 : entries[static_cast<std::size_t>(i)].value;
}

int32_t CValueList::getValue(int32_t i) const {
    // An index out of range reads as 0, the same as a stored 0.
    if (i < 0 || i >= count()) return 0;
    return entries[static_cast<std::size_t>(i)].value;
}

float CValueList::getReal(int32_t i) const {
    if (i < 0 || i >= count()) return 0.0f;
    return entries[static_cast<std::size_t>(i)].real;
}

// Piecewise-linear over the entries in stored order: the first pair of
// neighbouring entries whose values enclose x gives the result; x equal to
// a value takes that entry's real.  Outside the first and last value, or
// where no pair encloses x (values out of order), the result is 0.
float CValueList::interpolateAtValue(double x) const {
    if (entries.empty()) return 0.0f;
    const double first = entries.front().value;
    const double last = entries.back().value;
    // Example: values 10, 20, 30 with reals 1, 2, 4 and x = 25 use the pair 20–30, giving 2 + (4 −
    // 2) × 0.5 = 3.
    if (x < first || x > last) return 0.0f;
    if (entries.size() == 1) return entries.front().real;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        const double v0 = entries[i].value;
        const double v1 = entries[i + 1].value;
        if (x == v0) return entries[i].real;
        if (x == v1) return entries[i + 1].real;
        // A pair in descending order encloses x as well, so a list sorted downward also
        // interpolates.
        if ((v0 < x && x < v1) || (v1 < x && x < v0)) {
            const double r0 = entries[i].real;
            const double r1 = entries[i + 1].real;
            return tables::narrowToFloat(r0 + (r1 - r0) * ((x - v0) / (v1 - v0)));
        }
    }
    return 0.0f;
}

float CValueList::interpolateAt(float x) const {
    return interpolateAtValue(static_cast<double>(x));
}

float CValueList::interpolateAtInt(int32_t x) const {
    return interpolateAtValue(static_cast<double>(x));
}

void CValueList::loadFromText(std::string_view text) {
    tables::TextLines lines(text);
    loadFromLines(lines);
}

void CValueList::loadFromLines(tables::LineSource& lines) {
    // The old entries are cleared only here, so a file that cannot be opened never reaches this
    // and the list stays as it was.
    entries.clear();
    std::string_view line;
    while (lines.next(line)) parseTriples(line);
    rebuildLabels();
}

int32_t CValueList::loadFromFile(const std::string& path) {
    tables::FileLines lines(path);
    if (!lines.isOpen()) return 0;
    loadFromLines(lines);
    return 1;
}

void CValueList::removeAt(int32_t i) {
    if (i < 0 || i >= count()) return;
    // Rebuilding the labels keeps index i of the labels in step with index i of the entries.
    entries.erase(entries.begin() + i);
    rebuildLabels();
}

}  // namespace vx
