// The one reader of the comma-separated text tables (exposure steps,
// averaging choices, lens positions, gain factors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/text_lines.h"
#include "tables/value_list.h"

namespace vx::tables {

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

}  // namespace vx::tables
