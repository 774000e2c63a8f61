/*
 * Applies a JSON object of setting changes to a copy of the current settings, and writes settings
 * back out as JSON under the same keys. Keys that are not present keep their base values, and a
 * null clears an optional setting. Each key is checked as it comes; the first bad one ends parsing
 * with a message in error and no settings. settingsToJson writes unset optional fields and
 * out-of-range channels as null.
 */
#include "settings_json.h"

#include <cmath>
#include <limits>

namespace vxhost {
namespace {

using nlohmann::json;

// The index of a name is the channel number stored in singleChannel: "Y" is 0, "X" is 1 and "Z" is
// 2.
constexpr const char* kChannelNames[] = {"Y", "X", "Z"};
constexpr std::size_t kRectFields = 4;

// Accepts only JSON integers that fit in int32_t: 2.0 is a float and 3000000000 is out of range,
// so both give none.
std::optional<int32_t> asInt32(const json& v) {
    if (v.is_number_integer()) {
        const auto n = v.get<int64_t>();
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(n);
    } else if (v.is_number_unsigned()) {
        const auto n = v.get<uint64_t>();
        if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return static_cast<int32_t>(n);
    }
    return std::nullopt;
}

std::optional<float> asFloat(const json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // Magnitudes beyond the float range, such as 1e39, are rejected so that the cast below cannot
    // produce an infinity.
    if (!std::isfinite(d) || std::abs(d) > std::numeric_limits<float>::max()) return std::nullopt;
    return static_cast<float>(d);
}

}  // namespace

// error must be empty on entry, because the check after each key treats any text in it as a
// failure.
std::optional<SettingsOptions> parseSettingsChange(std::string_view text,
                                                   const SettingsOptions& base,
                                                   std::string& error) {
    // With exceptions off, bad syntax yields a discarded value instead of a throw.
    const json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) {
        error = "the settings are not valid JSON";
        return std::nullopt;
    }
    if (!doc.is_object()) {
        error = "the settings must be a JSON object";
        return std::nullopt;
    }
    SettingsOptions s = base;
    for (const auto& [key, v] : doc.items()) {
        // Shared check for the plain integer settings; it reads the current item's v and key by
        // reference.
        auto integer = [&](int32_t& field) {
            const auto n = asInt32(v);
            if (!n)
                error = "'" + key + "' must be a whole number";
            else
                field = *n;
        };
        if (key == "exposureIndex") {
            if (v.is_null()) {
                s.exposureIndex.reset();
            } else if (const auto n = asInt32(v)) {
                s.exposureIndex = *n;
            } else {
                error = "'exposureIndex' must be a whole number, or null for auto exposure";
            }
        } else if (key == "averagingIndex") {
            integer(s.averagingIndex);
        } else if (key == "resolutionIndex") {
            integer(s.resolutionIndex);
        } else if (key == "calcMode") {
            integer(s.calcMode);
        } else if (key == "lensType") {
            integer(s.lensType);
        } else if (key == "lensPosition") {
            integer(s.lensPosition);
        } else if (key == "levelLimit") {
            if (const auto f = asFloat(v))
                s.levelLimit = *f;
            else
                error = "'levelLimit' must be a number";
        } else if (key == "syncFrequency") {
            if (v.is_null()) {
                s.syncFrequency.reset();
            } else if (const auto f = asFloat(v); f && *f > 0.0f) {
                s.syncFrequency = *f;
            } else {
                error = "'syncFrequency' must be a frequency above 0 Hz, or null for no sync";
            }
        } else if (key == "singleChannel") {
            if (v.is_null()) {
                s.singleChannel.reset();
            } else {
                bool found = false;
                // Matching is exact and case-sensitive, and a value that is not a string matches
                // nothing.
                for (int32_t i = 0; i < 3 && v.is_string(); ++i)
                    if (v.get<std::string>() == kChannelNames[i]) {
                        s.singleChannel = i;
                        found = true;
                    }
                if (!found) error = "'singleChannel' must be \"Y\", \"X\", \"Z\" or null";
            }
        } else if (key == "calcRect") {
            if (v.is_null()) {
                s.calcRect.reset();
            } else if (v.is_array() && v.size() == kRectFields) {
                int32_t e[kRectFields];
                // Stops at the first element that is not a whole number. Example: [0, 0, 640, 480]
                // becomes left 0, top 0, right 640 and bottom 480.
                for (std::size_t i = 0; i < kRectFields && error.empty(); ++i) {
                    const auto n = asInt32(v[i]);
                    if (!n)
                        error = "'calcRect' must be four whole numbers [left, top, right, bottom]";
                    else
                        e[i] = *n;
                }
                if (error.empty()) s.calcRect = VXRect{e[0], e[1], e[2], e[3]};
            } else {
                error = "'calcRect' must be four whole numbers [left, top, right, bottom], or null";
            }
        } else {
            error =
                "unknown setting '" + key +
                "' (known: exposureIndex, averagingIndex, resolutionIndex, calcMode, levelLimit, "
                "lensType, lensPosition, syncFrequency, singleChannel, calcRect)";
        }
        // Once one key fails, the later keys are not examined.
        if (!error.empty()) return std::nullopt;
    }
    return s;
}

json settingsToJson(const SettingsOptions& s) {
    // calcRect is written in the same [left, top, right, bottom] order the parser reads.
    // userColours is only a count and has no matching key in parseSettingsChange.
    return {
        {"exposureIndex", s.exposureIndex ? json(*s.exposureIndex) : json(nullptr)},
        {"averagingIndex", s.averagingIndex},
        {"resolutionIndex", s.resolutionIndex},
        {"calcMode", s.calcMode},
        {"levelLimit", s.levelLimit},
        {"lensType", s.lensType},
        {"lensPosition", s.lensPosition},
        {"syncFrequency", s.syncFrequency ? json(*s.syncFrequency) : json(nullptr)},
        {"singleChannel", s.singleChannel && *s.singleChannel >= 0 && *s.singleChannel < 3
                              ? json(kChannelNames[*s.singleChannel])
                              : json(nullptr)},
        {"calcRect", s.calcRect ? json({s.calcRect->left, s.calcRect->top, s.calcRect->right,
                                        s.calcRect->bottom})
                                : json(nullptr)},
        {"userColours", s.userColours.size()},
    };
}

}  // namespace vxhost
