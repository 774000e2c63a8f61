// The user defect map file of a zero calibration: where it lies, how it is
// written (never left half-written in its place) and read back, and when it
// is older than the instrument's calibration.
//
//   <documents>/ZELVARIN/VX-Studio/CalibrationFiles/<serial "%7d">_UDMap.Cal
//
// The file holds the 1000 x 1000 sensor map byte for byte, no header.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vx::zerocal {

inline constexpr const char* kMapFolderLevels[] = {"ZELVARIN", "VX-Studio", "CalibrationFiles"};
inline constexpr const char* kUserMapSuffix = "_UDMap.Cal";

// documents + "/ZELVARIN/VX-Studio/CalibrationFiles/".
std::string mapFolder(const std::string& documents);
// The map file of the instrument with that serial number; the number is
// space-padded to seven characters.
std::string userDefectMapPath(const std::string& documents, int32_t serial);

// Creates the documents folder when it is missing, then the three levels of
// the map folder one after the other; an existing folder is accepted.  On
// failure false, and error says which folder and why.
bool createMapFolders(const std::string& documents, std::string* error = nullptr);

// Writes map to path through a temporary file in the same folder that is
// flushed to disk and renamed over path, so that path holds either the
// earlier file or the complete new one.  On failure the temporary file is
// removed, path is untouched, and error says why.
bool writeUserDefectMap(const std::string& path, std::span<const uint8_t> map,
                        std::string* error = nullptr);

enum class MapReadResult { Loaded, Missing, Outdated, Failed };

struct CalendarDate {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
};

// Opens path; when it cannot be opened the map is Missing.  When the calendar
// date of its last write in UTC lies before calibrationDate it is Outdated
// (not read).  Otherwise its out.size() bytes are read into out: Loaded, or
// Failed for a read error or a shorter file.
MapReadResult readUserDefectMap(const std::string& path, const CalendarDate& calibrationDate,
                                std::span<uint8_t> out);

// True when the file date lies before the calibration date (both taken as
// midnight of their day).
bool isOutdated(const CalendarDate& fileDate, const CalendarDate& calibrationDate);

}  // namespace vx::zerocal
