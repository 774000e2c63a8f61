// The measurement settings as the web server reads and shows them (JSON).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "options.h"

namespace vxhost {

// A settings change: a JSON object whose fields replace those of base.
//   exposureIndex    integer, or null for auto exposure
//   averagingIndex, resolutionIndex, calcMode, lensType, lensPosition   integers
//   levelLimit       number
//   syncFrequency    number above 0, or null for no sync
//   singleChannel    "Y", "X" or "Z", or null for all channels
//   calcRect         [left, top, right, bottom], or null for the whole grid
// Anything else (not JSON, not an object, an unknown field, a wrong type)
// gives nullopt and error says what is wrong.
std::optional<SettingsOptions> parseSettingsChange(std::string_view text,
                                                   const SettingsOptions& base, std::string& error);

// The same fields, as they are now (user colours as a count).
nlohmann::json settingsToJson(const SettingsOptions& s);

}  // namespace vxhost
