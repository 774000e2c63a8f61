/*
 * Turns the text of command-line option values into colours, rectangles and a user-calibration
 * record, and copies the chosen measurement options into the body's settings record. Each parser
 * splits its text with splitFields, reads every field with parseNumber, and on failure returns no
 * value with a message naming the offending text in error. buildUserCalibration turns parsed user
 * colours into the record whose mode follows the colour count. rectFitsGrid and applySettings both
 * read the grid edge table, so a rectangle is judged against the same grid that applySettings
 * fills in when no rectangle is given.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <system_error>

namespace vxhost {
namespace {

// Calibration mode codes written into calibMode; buildUserCalibration picks one by the number of
// colours given.
constexpr int32_t kUserCalibOneColour = 1;
constexpr int32_t kUserCalibThreeColours = 2;
constexpr int32_t kUserCalibThreeThenOne = 3;
constexpr std::size_t kColourFields = 3;
constexpr std::size_t kRectFields = 4;
// Result grid edge of each resolution index.
constexpr int32_t kResultGridEdge[] = {490, 980, 196};

// N separators always give N + 1 fields, and empty ones are kept: "1,,2" gives three fields, the
// middle one empty, and "1,2," gives an empty last field. That lets the callers' field-count
// checks refuse stray separators.
std::vector<std::string_view> splitFields(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        fields.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

// Only spaces and tabs are stripped; any other character stays and makes the number fail to parse.
std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

// from_chars refuses a leading '+', so one is stripped first. The whole trimmed field must be
// consumed, so "1.5x", "" and, for an integer, "2.5" all fail. A value out of the type's range
// fails through ec.
template <class T>
std::optional<T> parseNumber(std::string_view field) {
    field = trim(field);
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    T value{};
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || ec != std::errc{} || end != field.data() + field.size())
        return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        // from_chars reads "inf" and "nan" as doubles; they are refused here so that every parsed
        // colour value is finite.
        if (!std::isfinite(value)) return std::nullopt;
    }
    return value;
}

// The record's three-element arrays hold luminance first, then x, then y.
void copyColour(const ColourPoint& c, double (&out)[3]) {
    out[0] = c.luminance;
    out[1] = c.x;
    out[2] = c.y;
}

}  // namespace

// error is written only on failure; on success it keeps whatever it held.
std::optional<ColourPoint> parseColourPoint(std::string_view text, std::string& error) {
    const auto fields = splitFields(text, ',');
    if (fields.size() != kColourFields) {
        error = "a colour is three numbers, luminance,x,y: '" + std::string(text) + "'";
        return std::nullopt;
    }
    double v[kColourFields];
    for (std::size_t i = 0; i < kColourFields; ++i) {
        auto n = parseNumber<double>(fields[i]);
        if (!n) {
            error = "not a number: '" + std::string(fields[i]) + "' in '" + std::string(text) + "'";
            return std::nullopt;
        }
        v[i] = *n;
    }
    return ColourPoint{v[0], v[1], v[2]};
}

std::optional<UserColour> parseUserColour(std::string_view text, std::string& error) {
    // "a=b=c" gives three halves and is refused, as is text with no '='.
    const auto halves = splitFields(text, '=');
    if (halves.size() != 2) {
        error = "a user colour is MEASURED=TARGET, each luminance,x,y: '" + std::string(text) + "'";
        return std::nullopt;
    }
    // A failure in either half leaves the message set by parseColourPoint, which quotes only that
    // half.
    auto measured = parseColourPoint(halves[0], error);
    if (!measured) return std::nullopt;
    auto target = parseColourPoint(halves[1], error);
    if (!target) return std::nullopt;
    return UserColour{*measured, *target};
}

std::optional<VXRect> parseRect(std::string_view text, std::string& error) {
    const auto fields = splitFields(text, ',');
    if (fields.size() != kRectFields) {
        error = "a rectangle is four integers, left,top,right,bottom: '" + std::string(text) + "'";
        return std::nullopt;
    }
    int32_t v[kRectFields];
    for (std::size_t i = 0; i < kRectFields; ++i) {
        auto n = parseNumber<int32_t>(fields[i]);
        if (!n) {
            error =
                "not an integer: '" + std::string(fields[i]) + "' in '" + std::string(text) + "'";
            return std::nullopt;
        }
        v[i] = *n;
    }
    return VXRect{v[0], v[1], v[2], v[3]};
}

// Example: four colours give the three-then-one mode; the first three fill the three
// measured/target pairs and the fourth fills the single pair. Zero, two or five colours are
// refused with the count in the message.
std::optional<UserCalibSettingStruct> buildUserCalibration(std::span<const UserColour> colours,
                                                           std::string& error) {
    UserCalibSettingStruct rec{};
    switch (colours.size()) {
        case 1:
            rec.calibMode = kUserCalibOneColour;
            copyColour(colours[0].measured, rec.singleMeasured);
            copyColour(colours[0].target, rec.singleTarget);
            return rec;
        case 3:
        case 4:
            // The case labels admit only 3 or 4 here, so this choice is between just those two
            // modes.
            rec.calibMode = colours.size() == 3 ? kUserCalibThreeColours : kUserCalibThreeThenOne;
            copyColour(colours[0].measured, rec.measured1);
            copyColour(colours[0].target, rec.target1);
            copyColour(colours[1].measured, rec.measured2);
            copyColour(colours[1].target, rec.target2);
            copyColour(colours[2].measured, rec.measured3);
            copyColour(colours[2].target, rec.target3);
            if (colours.size() == 4) {
                copyColour(colours[3].measured, rec.singleMeasured);
                copyColour(colours[3].target, rec.singleTarget);
            }
            return rec;
        default:
            error = "a user calibration takes one, three or four colours, not " +
                    std::to_string(colours.size());
            return std::nullopt;
    }
}

// The index is checked against the table's own length, so the table and this check always agree.
// Example: index 0 has edge 490; the rectangle 10,20,5,489 is reordered to left 5, right 10, top
// 20, bottom 489 and fits, while a bottom of 490 would not.
bool rectFitsGrid(const VXRect& r, int32_t resolutionIndex) {
    if (resolutionIndex < 0 || resolutionIndex >= static_cast<int32_t>(std::size(kResultGridEdge)))
        return true;
    const int32_t edge = kResultGridEdge[resolutionIndex];
    const auto [left, right] = std::minmax(r.left, r.right);
    const auto [top, bottom] = std::minmax(r.top, r.bottom);
    return left >= 0 && top >= 0 && right < edge && bottom < edge;
}

// applyExposure is always set. exposureIndex and syncFrequency keep the values already in s when
// those options are not given; only the auto and sync flags change then.
void applySettings(const SettingsOptions& o, VXBodySettingStruct& s) {
    s.applyExposure = 1;
    s.autoExposure = o.exposureIndex ? 0 : 1;
    if (o.exposureIndex) s.exposureIndex = *o.exposureIndex;
    s.averagingIndex = o.averagingIndex;
    s.resolutionIndex = o.resolutionIndex;
    s.yOnlyMode = o.singleChannel ? 1 : 0;
    // Without a single channel the filter index is 0, the same as the Y channel.
    s.filterIndex = o.singleChannel.value_or(0);
    s.syncMode = o.syncFrequency ? 1 : 0;
    if (o.syncFrequency) s.syncFrequency = *o.syncFrequency;
    s.lensType = o.lensType;
    s.lensPosition = o.lensPosition;
    if (o.calcRect) {
        s.calcRect = *o.calcRect;
    } else if (o.resolutionIndex >= 0 &&
               o.resolutionIndex < static_cast<int32_t>(std::size(kResultGridEdge))) {
        // Without a rectangle the whole grid of the resolution is measured.
        const int32_t last = kResultGridEdge[o.resolutionIndex] - 1;
        // Example: resolution index 1 has edge 980, so the rectangle becomes 0,0,979,979. An index
        // outside the table leaves calcRect as it was in s.
        s.calcRect = VXRect{0, 0, last, last};
    }
    s.calcMode = o.calcMode;
    s.levelLimit = o.levelLimit;
    // Only the on/off flag is set here; the colours themselves are not copied into s.
    s.userCalibration = o.userColours.empty() ? 0 : 1;
}

}  // namespace vxhost
