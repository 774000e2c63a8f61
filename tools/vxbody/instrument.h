// What the library tells about itself and the instrument.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "options.h"
#include "vxbody/vxbody.h"

namespace vxhost {

struct CalibrationInfo {
    std::string text;      // the whole calibration-information text
    std::string id;        // characters 0 to 15
    std::string serialNo;  // characters 16 to 31, as written
    std::string date0;     // characters 32 to 47
    std::string flags;     // characters 48 and 49
    int32_t status = 0;
};

struct InstrumentInfo {
    std::string kind;  // "demo" or "device"
    int32_t serialNo = 0;
    std::string calibrationRoot;
    std::string firmware, library, usb;
    CalibrationInfo calibration;
    // The sensor temperature as the instrument reports it, when its read
    // succeeded (temperatureStatus 0).
    float temperature = 0.0f;
    int32_t temperatureStatus = 0;
};

// Versions and calibration information of the current body.
InstrumentInfo readInstrumentInfo(bool demo, int32_t serialNo, const std::string& calibrationRoot);

// The texts of a host string list (0 to 8); empty for ids without a list.
std::vector<std::string> readStringList(int32_t listKind);

// What is wrong with an option the body's own lists do not hold (averaging,
// resolution, lens type, lens position of the current lens type, exposure
// step), with the values allowed; empty when every option fits.  Also the
// calculation mode (0 to 2), a finite level limit and the single channel
// (0 to 2).  Call it after connecting, before any setting is applied.
// status is the library status the body would answer (0 when none).
std::string refusedOption(const SettingsOptions& o, int32_t& status);

// Empty when folder exists or can be made and a file can be written in it;
// else why not.
std::string unwritableFolder(const std::filesystem::path& folder);

// The version text of the body's library (empty when it has none).
std::string readLibraryVersion();

// The names of the host string lists.
const char* stringListName(int32_t listKind);
inline constexpr int32_t kStringListCount = 9;
inline constexpr int32_t kExposureStepList = 8;

nlohmann::json toJson(const InstrumentInfo& info);
nlohmann::json toJson(const VXBodySettingStruct& s);

}  // namespace vxhost
