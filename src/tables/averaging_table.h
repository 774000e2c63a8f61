// The averaging table: how many frames a measurement sums, from ADDTIME.txt
// or the built-in choices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

struct AveragingChoice {
    std::string label;
    int32_t count = 0;
};

// Operations report success as 1 and failure as 0.
class CAveragingTable {
public:
    int32_t loadAveragingTable();
    // Fill the averaging table from the text of an ADDTIME.txt.
    int32_t readAveragingText(std::string_view text);
    int32_t setAveragingIndex(int32_t i);

    std::unique_ptr<std::vector<AveragingChoice>> averagingChoices;
    std::unique_ptr<std::vector<std::string>> averagingTexts;
    int32_t averagingCount = 0;
};

}  // namespace vx
