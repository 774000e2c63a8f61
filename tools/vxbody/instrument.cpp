#include "instrument.h"

#include <array>

namespace vxhost {
namespace {

// Room for the longest text the library hands out (the calibration
// information is 1,010 characters and its terminator).
constexpr std::size_t kTextBuffer = 4096;
constexpr int16_t kLibraryVersionWhich = 0;

constexpr std::size_t kIdPos = 0, kIdLen = 16, kSerialPos = 16, kSerialLen = 16, kDatePos = 32,
                      kDateLen = 16, kFlagsPos = 48, kFlagsLen = 2;

std::string field(const std::string& t, std::size_t pos, std::size_t len) {
    return pos < t.size() ? t.substr(pos, len) : std::string{};
}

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
    c.text = readText([&c](char* b) { c.status = getCalibInfo(b); });
    c.id = field(c.text, kIdPos, kIdLen);
    c.serialNo = field(c.text, kSerialPos, kSerialLen);
    c.date0 = field(c.text, kDatePos, kDateLen);
    c.flags = field(c.text, kFlagsPos, kFlagsLen);
    return info;
}

std::string readLibraryVersion() {
    int32_t status = 0;
    const std::string text = readText([&status](char* b) { status = getDLLVersion(b, kLibraryVersionWhich); });
    return status == 0 ? text : std::string{};
}

std::vector<std::string> readStringList(int32_t listKind) {
    std::vector<std::string> texts;
    const int32_t n = getStringListCount(listKind);
    for (int32_t i = 0; i < n; ++i) {
        const char* t = getStringList(listKind, i);
        texts.emplace_back(t != nullptr ? t : "");
    }
    return texts;
}

const char* stringListName(int32_t listKind) {
    static constexpr std::array<const char*, kStringListCount> kNames{
        "lens types", "lens positions", "(none)", "(none)", "list 4",
        "averaging",  "resolutions",    "(none)", "exposure steps"};
    return listKind >= 0 && listKind < kStringListCount ? kNames[static_cast<std::size_t>(listKind)]
                                                        : "(none)";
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
