/*
 * Parses the leading signed decimal integer of a text view, saturating at the int32_t limits
 * instead of overflowing.
 */
#include "platform/integer_text.h"

#include <algorithm>
#include <limits>

namespace vx {

bool parseSaturatingInt(std::string_view text, int32_t& value) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    int64_t magnitude = 0;
    // The cap of kMax + 1 keeps magnitude * 10 inside int64_t and still lets "-2147483648" reach
    // kMin exactly, while "99999999999" stops at 2147483648 and is clamped to kMax below.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'),
                                      kMax + 1);  // the rest only keeps it there
    if (i == firstDigit) return false;
    value =
        static_cast<int32_t>(std::clamp<int64_t>(negative ? -magnitude : magnitude, kMin, kMax));
    return true;
}

}  // namespace vx
