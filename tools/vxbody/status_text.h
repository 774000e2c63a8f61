// One-line explanations of the body library's status codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vxhost {

// The meaning of a status: exact codes first; a code a few units away from
// a known one is that cause carrying an instrument reply (such as -33001,
// a filter move answered with -1).  Empty for 0 and unknown codes.
std::string_view statusMeaning(int32_t status);

// "status -71000: a calibration file is missing or unreadable"; for a code
// with an instrument reply "status -33001: ... (instrument reply -1)".
std::string describeStatus(int32_t status);

}  // namespace vxhost
