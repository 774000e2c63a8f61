/*
 * Wraps the library's text and list calls for the host tool. Version and calibration texts are
 * read through a fixed-size buffer, and the calibration text is split into fixed-width fields.
 * String lists are read entry by entry and used to check options before settings are applied. Also
 * holds a write probe for the output folder and the JSON forms of the instrument information and
 * body settings.
 */
#include "instrument.h"

#include <array>
#include <cmath>
#include <fstream>

namespace vxhost {
namespace {

// Room for the longest text the library hands out (the calibration
// information is 1,010 characters and its terminator).
constexpr std::size_t kTextBuffer = 4096;
constexpr int16_t kLibraryVersionWhich = 0;

// Fixed-width fields: id 0 to 15, serial 16 to 31, date 32 to 47, flags 48 and 49.
constexpr std::size_t kIdPos = 0, kIdLen = 16, kSerialPos = 16, kSerialLen = 16, kDatePos = 32,
                      kDateLen = 16, kFlagsPos = 48, kFlagsLen = 2;

// Empty when the text ends before pos; substr clips at the end, so a 40-character text gives an
// 8-character date.
std::string field(const std::string& t, std::size_t pos, std::size_t len) {
    return pos < t.size() ? t.substr(pos, len) : std::string{};
}

// Zeroes the buffer and forces its last byte to a terminator, so an unterminated text is cut at
// 4095 characters.
template <class F>
std::string readText(F&& call) {
    std::array<char, kTextBuffer> buf{};
    call(buf.data());
    buf.back() = '\0';
    return buf.data();
}

}  // namespace

InstrumentInfo readInstrumentInfo(bool demo, int32_t serialNo, const std::string& calibrationRoot) {
    InstrumentInfo info;
    info.kind = demo ? "demo" : "device";
    info.serialNo = serialNo;
    info.calibrationRoot = calibrationRoot;
    info.firmware = readText([](char* b) { getFirmVersion(b); });
    info.library = readText([](char* b) { getDLLVersion(b, kLibraryVersionWhich); });
    info.usb = readText([](char* b) { getUSBVersion(b); });
    CalibrationInfo& c = info.calibration;
    // getCalibInfo's status is kept inside the lambda; the fields below are split out whatever
    // that status is.
    c.text = readText([&c](char* b) { c.status = getCalibInfo(b); });
    c.id = field(c.text, kIdPos, kIdLen);
    c.serialNo = field(c.text, kSerialPos, kSerialLen);
    c.date0 = field(c.text, kDatePos, kDateLen);
    c.flags = field(c.text, kFlagsPos, kFlagsLen);
    info.temperatureStatus = getSensorTemperature(&info.temperature);
    return info;
}

std::string readLibraryVersion() {
    int32_t status = 0;
    const std::string text =
        readText([&status](char* b) { status = getDLLVersion(b, kLibraryVersionWhich); });
    // Empty on a nonzero status, even when some text was written.
    return status == 0 ? text : std::string{};
}

std::vector<std::string> readStringList(int32_t listKind) {
    std::vector<std::string> texts;
    const int32_t n = getStringListCount(listKind);
    for (int32_t i = 0; i < n; ++i) {
        const char* t = getStringList(listKind, i);
        // A null entry becomes an empty string, so indexes stay aligned with list positions.
        texts.emplace_back(t != nullptr ? t : "");
    }
    return texts;
}

namespace {

// "0 (a), 1 (b) or 2 (c)".
std::string allowedEntries(const std::vector<std::string>& list) {
    if (list.empty()) return "none (the list is empty)";
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += i + 1 == list.size() ? " or " : ", ";
        text += std::to_string(i) + " (" + list[i] + ")";
    }
    return text;
}

std::string notInList(const char* what, int32_t listKind, int32_t given) {
    const std::vector<std::string> list = readStringList(listKind);
    // Empty means accepted; a three-entry list accepts 0 to 2.
    if (given >= 0 && static_cast<std::size_t>(given) < list.size()) return {};
    return std::string(what) + " must be " + allowedEntries(list) + "; " + std::to_string(given) +
           " was given";
}

constexpr int32_t kLensTypeList = 0;
constexpr int32_t kLensPositionList = 1;
constexpr int32_t kAveragingList = 5;
constexpr int32_t kResolutionList = 6;
constexpr int32_t kLastCalcMode = 2;
constexpr int32_t kLastChannel = 2;

}  // namespace

// Checks the options in a fixed order and stops at the first refusal. status is set before each
// check, so on return it holds the status belonging to the check that refused, and 0 only when
// every check passed.
std::string refusedOption(const SettingsOptions& o, int32_t& status) {
    status = VX_ERR_RESOLUTION;
    if (auto why = notInList("resolution", kResolutionList, o.resolutionIndex); !why.empty())
        return why;
    status = VX_ERR_AVERAGING;
    if (auto why = notInList("averaging", kAveragingList, o.averagingIndex); !why.empty())
        return why;
    status = VX_ERR_LENS_TYPE;
    if (auto why = notInList("lens type", kLensTypeList, o.lensType); !why.empty()) return why;
    status = VX_ERR_LENS_POSITION;
    // The positions listed are those of the lens type selected now.
    if (getBodySetting().lensType == o.lensType)
        if (auto why = notInList("lens position", kLensPositionList, o.lensPosition); !why.empty())
            return why;
    status = VX_ERR_EXPOSURE_INDEX;
    if (o.exposureIndex) {
        // Checked only when an exposure step is given; with 12 steps, 0 to 11 are allowed.
        const int32_t steps = getStringListCount(kExposureStepList);
        if (*o.exposureIndex < 0 || *o.exposureIndex >= steps)
            return "exposure step must be from 0 to " + std::to_string(steps - 1) + "; " +
                   std::to_string(*o.exposureIndex) + " was given";
    }
    status = VX_ERR_CALC_MODE;
    if (o.calcMode < 0 || o.calcMode > kLastCalcMode)
        return "calculation mode must be 0, 1 or 2; " + std::to_string(o.calcMode) + " was given";
    status = VX_ERR_LEVEL_LIMIT;
    if (!std::isfinite(o.levelLimit)) return "level limit must be a finite number";
    status = VX_ERR_RESOLUTION;
    if (o.singleChannel && (*o.singleChannel < 0 || *o.singleChannel > kLastChannel))
        return "single channel must be 0 (Y), 1 (X) or 2 (Z); " + std::to_string(*o.singleChannel) +
               " was given";
    status = 0;
    return {};
}

// Creates the folder, then writes and removes a probe file. The probe is removed on both paths,
// and errors from the removal are ignored.
std::string unwritableFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        return "the output folder " + folder.string() + " cannot be created" +
               (ec ? ": " + ec.message() : "");
    const fs::path probe = folder / ".vxbody-write-test";
    {
        std::ofstream out(probe, std::ios::binary);
        out << "x";
        out.close();
        // Tested after close, so a write that fails only on flush is still caught.
        if (!out) {
            fs::remove(probe, ec);
            return "the output folder " + folder.string() + " is not writable";
        }
    }
    fs::remove(probe, ec);
    return {};
}

const char* stringListName(int32_t listKind) {
    constexpr const char* kNoList = "no list (always empty)";
    static constexpr std::array<const char*, kStringListCount> kNames{
        "lens types",
        "lens positions",
        kNoList,
        kNoList,
        "fixed values 55 and 60 (no setting uses them)",
        "averaging",
        "resolutions",
        kNoList,
        "exposure steps"};
    // Ids outside 0 to 8 get kNoList.
    return listKind >= 0 && listKind < kStringListCount ? kNames[static_cast<std::size_t>(listKind)]
                                                        : kNoList;
}

nlohmann::json toJson(const InstrumentInfo& info) {
    return {
        {"kind", info.kind},
        {"serialNo", info.serialNo},
        {"calibrationFolder", info.calibrationRoot},
        {"firmwareVersion", info.firmware},
        {"libraryVersion", info.library},
        {"usbVersion", info.usb},
        {"calibration",
         {{"id", info.calibration.id},
          {"serialNo", info.calibration.serialNo},
          {"date", info.calibration.date0},
          {"flags", info.calibration.flags}}},
        {"sensorTemperature",
         info.temperatureStatus == 0 ? nlohmann::json(info.temperature) : nlohmann::json(nullptr)},
    };
}

nlohmann::json toJson(const VXBodySettingStruct& s) {
    return {
        {"applyExposure", s.applyExposure},
        {"syncMode", s.syncMode},
        {"autoExposure", s.autoExposure},
        {"serialNo", s.serialNo},
        {"exposureIndex", s.exposureIndex},
        {"exposureCount", s.exposureCount},
        {"shutterSpeed", s.shutterSpeed},
        {"ndFilter", s.ndFilter},
        {"gain", s.gain},
        {"averagingIndex", s.averagingIndex},
        {"resolutionIndex", s.resolutionIndex},
        {"yOnlyMode", s.yOnlyMode},
        {"syncFrequency", s.syncFrequency},
        {"lensType", s.lensType},
        {"lensPosition", s.lensPosition},
        {"areaStartX", s.areaStartX},
        {"areaEndX", s.areaEndX},
        {"areaStartY", s.areaStartY},
        {"areaEndY", s.areaEndY},
        {"calcRect", {s.calcRect.left, s.calcRect.top, s.calcRect.right, s.calcRect.bottom}},
        {"calcMode", s.calcMode},
        {"userCalibration", s.userCalibration},
        {"levelLimit", s.levelLimit},
        {"filterIndex", s.filterIndex},
    };
}

}  // namespace vxhost
