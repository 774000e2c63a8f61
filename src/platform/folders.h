#pragma once

#include <cstdint>
#include <string>

namespace vx {

// Folder of the text tables: VX_TABLE_DIR when set and not empty, else the
// folder of the running executable ("./" when even that is unknown).
// Always ends with '/'.
std::string tableFolder();

// The user's documents folder: VX_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR, else
// <home>/Documents.  No trailing '/' (except for "/" itself); empty when
// nothing is known.
std::string documentsFolder();

// $HOME when set and not empty, else the home folder of the user database,
// else empty.
std::string homeFolder();

// Appends '/' when path is not empty and does not end with one.
std::string withTrailingSeparator(std::string path);

// path itself when it exists.  Otherwise, when exactly one entry of the same
// folder matches the last component ignoring ASCII letter case, that entry
// (with path's folder part as written).  Otherwise path unchanged, so that
// opening it fails in the normal way.  Only the last component is matched
// loosely.
std::string resolveFileName(const std::string& path);

// Last-write date of path in UTC.  false (outputs untouched) when path cannot
// be examined.
bool fileDateUtc(const std::string& path, int32_t& year, int32_t& month, int32_t& day);

// Seconds since the epoch of 00:00 local time on the given day (month 1-12),
// daylight saving time as the local zone rules say; -1 when not representable.
int64_t localMidnight(int32_t year, int32_t month, int32_t day);

}  // namespace vx
