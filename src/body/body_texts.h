// Fixed texts and values of the bodies: versions and calibration information.
#pragma once

#include <string>

#include "vxbody/vxbody.h"

namespace vx {

inline constexpr const char* kBaseFirmVersion = "0.00.1016";
inline constexpr const char* kBaseLibraryVersion = "1.00.0000";
inline constexpr const char* kBaseUsbVersion = "1.00.0000";

// lastSyncFrequency while the dark frames belong to the unsynchronised table,
// and before the first dark frames.
inline constexpr float kSyncOffFrequency = 99999.99f;
inline constexpr float kNoDarkFramesFrequency = -99999.99f;

// Positions of the fields in a 1,010-character calibration-information text.
inline constexpr std::size_t kCalibIdPos = 0;
inline constexpr std::size_t kCalibIdLength = 16;
inline constexpr std::size_t kCalibSerialPos = 16;
inline constexpr std::size_t kCalibSerialLength = 16;
inline constexpr std::size_t kCalibDate0Pos = 32;
inline constexpr std::size_t kCalibFlagsPos = 48;
inline constexpr std::size_t kCalibDate1Pos = 50;
inline constexpr std::size_t kCalibDateLength = 16;

// The base body's calibration information: serial number 3640006, first
// date 2005/03/31 12:34, flags "C0", every other character "0".
const std::string& baseCalibInfoText();

// The demo instrument's calibration information: serial number 1001006,
// dates 0, 1 and 3 2005/06/17 12:34, dates 2, 4 and 5 all "0", flags "AC".
const std::string& demoCalibInfoText();

// Reads "yyyy/mm/dd?hh:mm": year, month and day as atoi does, the time as
// text.  A text shorter than 16 characters is read up to its terminator.
void parseCalibDate(_CalibDate* date, const char* text);

// The record of a 1,010-character calibration-information text.
_CalibInfo parseCalibInfo(const std::string& text);

}  // namespace vx
