/*
 * Locates and inspects an instrument's user defect map and the zero-calibration counts in the
 * profile. Both locations come from environment variables, with home-folder fallbacks. The map
 * file counts only when it is exactly kMapBytes long, and its non-zero bytes are the marked
 * pixels. loadUserDefectMap asks the library about the stored map and pairs that answer with the
 * file check. toJson and printUserDefectMapReport present the results.
 */
#include "user_defect_map.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "vxbody/vxbody.h"

namespace vxhost {
namespace fs = std::filesystem;

namespace {

// The fixed map size, one byte per pixel; a file of any other size is treated as absent.
constexpr std::size_t kMapBytes = 1000 * 1000;
constexpr const char* kMapFolder = "ZELVARIN/VX-Studio/CalibrationFiles";
constexpr const char* kMapSuffix = "_UDMap.Cal";
constexpr const char* kProfileSection = "SETTINGS";
constexpr const char* kFactoryCountKey = "CALIBRATION_FILE_ERROR_COUNT";
constexpr const char* kUserCountKey = "ZERO_CALIBRATION_ERROR_COUNT";
// getline already strips the newline, so only spaces, tabs and a trailing carriage return are
// trimmed.
constexpr std::string_view kBlanks = " \t\r";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

// An all-blank line gives an empty view; otherwise the span from the first to the last non-blank
// character.
std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

fs::path documentsFolder() {
    // An empty variable counts as unset, the same as a missing one.
    std::string folder = env("VX_DOCUMENTS_DIR");
    if (folder.empty()) folder = env("XDG_DOCUMENTS_DIR");
    if (folder.empty()) {
        const std::string home = env("HOME");
        if (home.empty()) return {};
        return fs::path(home) / "Documents";
    }
    return fs::path(folder);
}

fs::path userDefectMapPath(int32_t serial) {
    const fs::path documents = documentsFolder();
    if (documents.empty()) return {};
    char name[32];
    // %7d pads to seven places: serial 1234 gives "   1234_UDMap.Cal". A longer serial is not cut,
    // and 32 bytes hold any int32 plus the suffix.
    std::snprintf(name, sizeof name, "%7d%s", serial, kMapSuffix);
    return documents / kMapFolder / name;
}

UserDefectMapFile readUserDefectMapFile(int32_t serial) {
    UserDefectMapFile f;
    f.path = userDefectMapPath(serial);
    if (f.path.empty()) return f;
    std::ifstream in(f.path, std::ios::binary);
    if (!in) return f;
    // One byte more than the map is asked for, so a longer file reads kMapBytes+1 bytes and fails
    // the size check, just like a shorter one.
    std::vector<char> bytes(kMapBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(in.gcount()) != kMapBytes) return f;
    f.present = true;
    for (std::size_t i = 0; i < kMapBytes; ++i)
        if (bytes[i] != 0) ++f.pixels;
    return f;
}

fs::path profilePath() {
    const std::string profile = env("VX_PROFILE");
    // An explicit profile path is used as given, whether or not the file exists.
    if (!profile.empty()) return profile;
    const std::string config = env("XDG_CONFIG_HOME");
    if (!config.empty()) return fs::path(config) / "vxbody" / "profile.ini";
    const std::string home = env("HOME");
    if (home.empty()) return {};
    return fs::path(home) / ".config" / "vxbody" / "profile.ini";
}

ZeroCalCounts readZeroCalCounts(const fs::path& profile) {
    ZeroCalCounts counts;
    // A missing or unreadable profile yields no lines, so both counts stay empty.
    std::ifstream in(profile);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string_view l = trim(line);
        if (l.empty() || l.front() == ';' || l.front() == '#') continue;
        if (l.front() == '[') {
            // Every section header resets the state. Only keys under [SETTINGS] are read, with
            // blanks allowed inside the brackets, and a later section ends it.
            inSection = l.size() >= 2 && l.back() == ']' &&
                        trim(l.substr(1, l.size() - 2)) == kProfileSection;
            continue;
        }
        const std::size_t eq = l.find('=');
        if (!inSection || eq == std::string_view::npos) continue;
        const std::string_view key = trim(l.substr(0, eq)), value = trim(l.substr(eq + 1));
        int64_t v = 0;
        // The whole value must be an integer: "12" is taken, while "12 px", "+12" and an empty
        // value are skipped. A repeated key keeps its last value.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        if (ec != std::errc() || end != value.data() + value.size()) continue;
        if (key == kFactoryCountKey) counts.factory = v;
        if (key == kUserCountKey) counts.user = v;
    }
    return counts;
}

UserDefectMapUse loadUserDefectMap(int32_t serial) {
    UserDefectMapUse use;
    use.asked = true;
    // The library's answer is stored unchanged; the map counts as in use only when it is 0 and a
    // file of the right size exists, and only then are its pixels reported.
    use.reload = judgeZeroCalibration(0);
    const UserDefectMapFile file = readUserDefectMapFile(serial);
    use.path = file.path;
    use.inUse = use.reload == 0 && file.present;
    if (use.inUse) use.pixels = file.pixels;
    return use;
}

nlohmann::json toJson(const UserDefectMapUse& use) {
    // Before a load was asked for, the JSON is null rather than an object.
    if (!use.asked) return nullptr;
    // Any answer other than 0, 1 or 2, including every negative code, is shown as failed; the raw
    // code still goes out as status.
    const char* reload = use.reload == 0   ? "loaded"
                         : use.reload == 1 ? "missing"
                         : use.reload == 2 ? "outdated, removed"
                                           : "failed";
    return {{"inUse", use.inUse},
            {"pixels", use.pixels},
            {"file", use.path.string()},
            {"reload", reload},
            {"status", use.reload}};
}

void printUserDefectMapReport(std::FILE* out, int32_t serial) {
    const fs::path profile = profilePath();
    const ZeroCalCounts counts = readZeroCalCounts(profile);
    // A count the profile lacks prints as a dash with a note, not as 0.
    auto number = [](const std::optional<int64_t>& v) {
        return v ? std::to_string(*v) : std::string("- (not in the profile)");
    };
    std::fprintf(out, "factory defects:  %s\n", number(counts.factory).c_str());
    std::fprintf(out, "found defects:    %s (marked by the user defect map only)\n",
                 number(counts.user).c_str());
    const UserDefectMapFile map = readUserDefectMapFile(serial);
    if (map.present) {
        std::fprintf(out, "map pixels:       %lld\n", static_cast<long long>(map.pixels));
        std::fprintf(out, "map file:         %s\n", map.path.c_str());
    } else {
        // Without a usable file, the expected path is still printed; it is empty when no documents
        // folder is known.
        std::fprintf(out, "map file:         none at %s\n", map.path.c_str());
    }
    std::fprintf(out, "profile:          %s\n", profile.c_str());
}

}  // namespace vxhost
