// The lens position table of one lens code: the focus positions the host
// can choose, from the code's lens position file or the built-in lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

struct LensPosition {
    std::string label;
    int32_t index = 0;
    std::string key;
};

// Operations report success as 1 and failure as 0.
class CLensPositionTable {
public:
    // The lens position file of the code, looked for in the current folder;
    // the built-in positions of that code when it cannot be opened.
    int32_t loadLensPositionsOfCode(int32_t lensCode);
    // Fill the lens position table from the text of a lens position file.
    int32_t readLensPositionText(std::string_view text);
    // Name of the lens position file of a lens code ("LS00LensPOS.txt" for
    // every code without a file of its own).
    static std::string lensPositionFileName(int32_t lensCode);
    int32_t setLensPosition(int32_t i);

    std::unique_ptr<std::vector<LensPosition>> lensPositions;
    std::unique_ptr<std::vector<std::string>> lensPositionTexts;
    int32_t lensPositionIndex = 0;
};

}  // namespace vx
