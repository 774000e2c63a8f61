// The user defect map file: its name, its folders, the atomic write and the
// reading back with the date check.
#include "calib/user_defect_map_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "calib/zero_calibration_map.h"

namespace vx::zerocal {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system temporary directory, removed with its contents when the test
// ends. Its path stays empty if mkdtemp fails.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the XXXXXX inside the buffer, which is why the string is passed as
        // mutable data.
        std::string pattern = (fs::temp_directory_path() / "vxudmap.XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        // Errors are swallowed so the destructor never throws.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The whole file as bytes, or empty when it cannot be opened.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes cycle through 0, 1 and 2, with salt shifting the start. The pairs written over each other
// here (1 and 2, 3 and 4) differ modulo 3, so their maps differ at every byte.
std::vector<uint8_t> patternMap(uint8_t salt) {
    std::vector<uint8_t> map(kMapBytes);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>((i * 7 + salt) % 3);
    return map;
}

// Sets a file's modification time to a moment in UTC.
void setUtcTime(const std::string& path, int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // timegm reads the fields as UTC, so the stored moment does not depend on TZ.
    const timespec when{timegm(&t), 0};
    // Access and modification times are both set to the same moment.
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The serial number is right-aligned in seven characters (42 becomes five spaces and 42), and a
// longer one such as 12345678 is kept whole. A trailing slash on the documents folder is not
// doubled.
TEST(UserDefectMapFile, NameAndFolders) {
    EXPECT_EQ(userDefectMapPath("/docs", 1001006),
              "/docs/ZELVARIN/VX-Studio/CalibrationFiles/1001006_UDMap.Cal");
    EXPECT_EQ(userDefectMapPath("/docs/", 42),
              "/docs/ZELVARIN/VX-Studio/CalibrationFiles/     42_UDMap.Cal");
    EXPECT_EQ(userDefectMapPath("/d", 12345678),
              "/d/ZELVARIN/VX-Studio/CalibrationFiles/12345678_UDMap.Cal");

    TempFolder temp;
    const std::string documents = temp.path() + "/Documents";  // made when missing
    // The whole chain is created, including the Documents folder itself.
    ASSERT_TRUE(createMapFolders(documents));
    EXPECT_TRUE(fs::is_directory(documents + "/ZELVARIN/VX-Studio/CalibrationFiles"));
    EXPECT_TRUE(createMapFolders(documents)) << "existing folders are accepted";

    // A file where a folder belongs: refused, and the message names it.
    const std::string blocked = temp.path() + "/blocked";
    // A plain file named VX-Studio stands where the second folder should go.
    fs::create_directories(blocked + "/ZELVARIN");
    std::ofstream(blocked + "/ZELVARIN/VX-Studio") << "x";
    std::string error;
    EXPECT_FALSE(createMapFolders(blocked, &error));
    EXPECT_NE(error.find("ZELVARIN/VX-Studio"), std::string::npos) << error;
    // An empty documents path is refused as well.
    EXPECT_FALSE(createMapFolders("", &error));
}

TEST(UserDefectMapFile, WrittenByteForByteAndReadBack) {
    TempFolder temp;
    ASSERT_TRUE(createMapFolders(temp.path()));
    const std::string path = userDefectMapPath(temp.path(), 1001006);
    const std::vector<uint8_t> map = patternMap(1);
    ASSERT_TRUE(writeUserDefectMap(path, map));
    // The file holds exactly the map bytes, with nothing before or after them.
    EXPECT_EQ(fileBytes(path), map);
    // Nothing but the map is left in the folder.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(mapFolder(temp.path())), fs::directory_iterator()), 1);

    // Filled with 0xEE so that bytes a read left unwritten would show.
    std::vector<uint8_t> back(kMapBytes, 0xEE);
    // The file was just written, so its date is after 2005-06-17 and it reads as Loaded.
    EXPECT_EQ(readUserDefectMap(path, CalendarDate{2005, 6, 17}, back), MapReadResult::Loaded);
    EXPECT_EQ(back, map);

    // A second write replaces the first.
    const std::vector<uint8_t> second = patternMap(2);
    ASSERT_TRUE(writeUserDefectMap(path, second));
    EXPECT_EQ(fileBytes(path), second);
}

TEST(UserDefectMapFile, FailedWriteLeavesTheEarlierMapAndNoTemporaryFile) {
    TempFolder temp;
    ASSERT_TRUE(createMapFolders(temp.path()));
    const std::string path = userDefectMapPath(temp.path(), 7);
    const std::vector<uint8_t> earlier = patternMap(3);
    ASSERT_TRUE(writeUserDefectMap(path, earlier));

    // A disk that fills up half-way through the write.
    rlimit old{};
    // A file-size limit of half the map makes the write fail part-way. With SIGXFSZ ignored, the
    // write returns an error instead of the process being killed.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = kMapBytes / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = writeUserDefectMap(path, patternMap(4), &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    // The error message names the target path.
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // The earlier map is still whole, and the single folder entry shows no temporary file was left
    // behind.
    EXPECT_EQ(fileBytes(path), earlier);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(mapFolder(temp.path())), fs::directory_iterator()), 1);

    // A folder that does not exist: nothing is created.
    EXPECT_FALSE(writeUserDefectMap(temp.path() + "/none/map", earlier, &error));
    // The missing folder is not created by the failed write.
    EXPECT_FALSE(fs::exists(temp.path() + "/none"));
}

TEST(UserDefectMapFile, MissingShortAndOutdatedFiles) {
    TempFolder temp;
    const std::string path = temp.path() + "/map";
    std::vector<uint8_t> out(kMapBytes, 0);
    const CalendarDate calibrated{2005, 6, 17};
    EXPECT_EQ(readUserDefectMap(path, calibrated, out), MapReadResult::Missing);

    std::ofstream(path, std::ios::binary) << std::string(1000, '\1');
    // A 1000-byte file is shorter than a map, so it reads as Failed rather than Missing.
    EXPECT_EQ(readUserDefectMap(path, calibrated, out), MapReadResult::Failed) << "short file";

    ASSERT_TRUE(writeUserDefectMap(path, patternMap(5)));
    // The date of the last write in UTC decides, whatever the local zone.
    const char* oldZone = std::getenv("TZ");
    const std::string savedZone = oldZone != nullptr ? oldZone : "";
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    struct Case {
        int day, hour;
        MapReadResult result;
    };
    const Case cases[] = {
        {16, 23, MapReadResult::Outdated},  // 17 June 08:59 in Tokyo, still the 16th in UTC
        {17, 0, MapReadResult::Loaded},     // the calibration day itself
        {18, 12, MapReadResult::Loaded},
    };
    // At 23:59 UTC on the 16th it is already the 17th in Tokyo, yet the file is Outdated, so the
    // UTC date decides.
    for (const Case& c : cases) {
        setUtcTime(path, 2005, 6, c.day, c.hour, 59);
        EXPECT_EQ(readUserDefectMap(path, calibrated, out), c.result) << c.day;
    }
    if (oldZone != nullptr)
        ::setenv("TZ", savedZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    // True only when the first date is earlier, including across a year end. A zero calibration
    // date never makes a file outdated.
    EXPECT_TRUE(isOutdated({2004, 12, 31}, {2005, 1, 1}));
    EXPECT_FALSE(isOutdated({2005, 1, 1}, {2005, 1, 1}));
    EXPECT_FALSE(isOutdated({2006, 1, 1}, {2005, 12, 31}));
    EXPECT_FALSE(isOutdated({2005, 6, 17}, {0, 0, 0})) << "no calibration date";
}

}  // namespace
}  // namespace vx::zerocal
