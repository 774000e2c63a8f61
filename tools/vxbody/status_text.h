// One-line explanations of the body library's status codes, from the
// library's own table.
#pragma once

#include <cstdint>
#include <string>

namespace vxhost {

// The meaning of a status as the library gives it: "cancelled by the user";
// a code a few units away from a known cause is that cause carrying an
// instrument reply ("... (instrument reply -1)" for -33001); "unknown
// status" for a code the library never answers.
std::string statusMeaning(int32_t status);

// "status -71000: a calibration file is missing or unreadable".
std::string describeStatus(int32_t status);

}  // namespace vxhost
