// The user defect map a zero calibration leaves behind, seen from the host:
// where the library stores it, how many pixels it marks, and the two counts
// the library writes to its profile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vxhost {

// The documents folder: VX_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR, else
// $HOME/Documents (empty when none of them is known).
std::filesystem::path documentsFolder();

// The map of an instrument: <documents>/ZELVARIN/VX-Studio/CalibrationFiles/
// then the serial number printed seven wide, space-padded, and "_UDMap.Cal".
std::filesystem::path userDefectMapPath(int32_t serial);

struct UserDefectMapFile {
    std::filesystem::path path;
    bool present = false;  // a file of the map's size is there
    int64_t pixels = 0;    // the pixels it marks
};
UserDefectMapFile readUserDefectMapFile(int32_t serial);

// The profile: VX_PROFILE, else $XDG_CONFIG_HOME/vxbody/profile.ini, else
// $HOME/.config/vxbody/profile.ini.
std::filesystem::path profilePath();

// The counts of the last zero calibration: the pixels of the factory defect
// map and those only the user defect map marks; empty when the profile does
// not hold them.
struct ZeroCalCounts {
    std::optional<int64_t> factory;
    std::optional<int64_t> user;
};
ZeroCalCounts readZeroCalCounts(const std::filesystem::path& profile);

// The stored map asked for after connecting (judgeZeroCalibration): in use
// when it loaded; reload is the library's answer (0 loaded, 1 missing,
// 2 outdated and removed, negative a failure).
struct UserDefectMapUse {
    bool asked = false;
    int32_t reload = 0;
    bool inUse = false;
    int64_t pixels = 0;  // marked by the map in use
    std::filesystem::path path;
};
UserDefectMapUse loadUserDefectMap(int32_t serial);
nlohmann::json toJson(const UserDefectMapUse& use);

// Prints the counts of the profile, the pixels of the stored map and its
// path, one line each.
void printUserDefectMapReport(std::FILE* out, int32_t serial);

}  // namespace vxhost
