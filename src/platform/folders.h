#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// Where a text table ("SS_Table.txt", "ADDTIME.txt", "LenzType_Table.ini")
// is read from.  VX_TABLE_DIR, when set and not empty, is the only folder
// looked in.  Otherwise the table is looked for in tableSearchFolders(), in
// their order, and read from the first that holds it; when none does, the
// path in the first folder (where a missing table is then reported).
std::string tableFilePath(std::string_view name);

// The folders a table is looked for in when VX_TABLE_DIR is not set: the
// running executable's folder, the folder of the library that holds this
// code (a Python host's executable is the interpreter), and the installed
// data folder (<prefix>/share/vxbody).  Each ends with '/'; unknown ones are
// left out.
std::vector<std::string> tableSearchFolders();

// The rule of tableFilePath on given inputs: variable is the value of
// VX_TABLE_DIR (empty: not set).
std::string findTableFile(std::string_view name, const std::string& variable,
                          std::span<const std::string> folders);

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
