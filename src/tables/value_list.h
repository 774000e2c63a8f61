// A list of (label, value, real) triples parsed from comma-separated text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

namespace tables {
class LineSource;
}

struct ValueEntry {
    std::string label;
    int32_t value = 0;
    float real = 0.0f;
};

// Splits text on ',' the way the table files are read everywhere:
// leading separators are skipped, consecutive separators count as one and
// tokens are not trimmed.
std::vector<std::string> tokenizeCommas(std::string_view text);

class CValueList {
public:
    CValueList() = default;
    explicit CValueList(std::string_view text);
    virtual ~CValueList() = default;

    // Virtual operations, in slot order.
    virtual int32_t findIndex(const char* label) const;
    virtual int32_t findValue(const char* label) const;
    virtual int32_t getValue(int32_t i) const;
    virtual float getReal(int32_t i) const;
    virtual float interpolateAt(float x) const;
    virtual float interpolateAtInt(int32_t x) const;

    // 1 when the file was read (an empty file gives an empty list), 0 when it
    // cannot be opened; the list is then unchanged.
    int32_t loadFromFile(const std::string& path);
    // The same for file contents already in memory: every line is parsed on
    // its own, so a triple never runs on into the next line.
    void loadFromText(std::string_view text);
    void loadFromLines(tables::LineSource& lines);
    void removeAt(int32_t i);
    const std::vector<std::string>& getLabels() const { return labels; }
    std::vector<std::string>& getLabels() { return labels; }
    int32_t count() const { return static_cast<int32_t>(entries.size()); }
    const std::vector<ValueEntry>& getEntries() const { return entries; }

    // Appends the complete triples of one text; a trailing incomplete triple
    // is dropped.  Does not rebuild the labels.
    void parseTriples(std::string_view text);
    void rebuildLabels();

private:
    float interpolateAtValue(double x) const;

    std::vector<ValueEntry> entries;
    std::vector<std::string> labels;
};

}  // namespace vx
