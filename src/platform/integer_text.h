#pragma once

#include <cstdint>
#include <string_view>

namespace vx {

// Reads an optional sign and the decimal digits after it from the start of
// text; anything else ends the number.  A value beyond the 32-bit range
// saturates at its limit.  False, value untouched, when there is no digit.
bool parseSaturatingInt(std::string_view text, int32_t& value);

}  // namespace vx
