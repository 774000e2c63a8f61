/*
 * Tests IniProfile, whose writes go straight to its file. It covers reads where names ignore
 * letter case, integer parsing with clamping, edits that keep every untouched line, refused
 * values, damaged files, a folder given as the path, and the default profile path taken from
 * environment variables.
 */
#include "platform/ini_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>

#include "test_support.h"

namespace vx {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

// The sample mixes both comment marks, CRLF and LF endings, padding around names and values, an
// entry before any section, and a header repeated in other letter case, so each lookup rule below
// has a line to act on.
constexpr const char* kSample =
    "; kept comment\n"
    "orphan=before any section\n"
    "[Paths]\r\n"
    "  Calib Root = /data/calib  \r\n"
    "# another comment\n"
    "Count=12\n"
    "\n"
    "[other]\n"
    "count=99\n"
    "[PATHS]\n"
    "count=second\n"
    "late=only here\n";

TEST(IniProfile, ReadsEntries) {
    TempFolder folder;
    const std::string path = folder.file("profile.ini");
    writeFile(path, kSample);
    const IniProfile profile(path);

    struct Case {
        const char* section;
        const char* entry;
        const char* expected;
    };
    // Any entry not found gives the default, including a comment line looked up as if it were a
    // name.
    const Case cases[] = {
        {"Paths", "Calib Root", "/data/calib"},  // blanks and CR trimmed
        {"paths", "CALIB ROOT", "/data/calib"},  // names ignore letter case
        {"Paths", "count", "12"},                // first match wins
        {"PATHS", "late", "only here"},          // a repeated section is still searched
        {"other", "Count", "99"},
        {"Paths", "missing", "def"},
        {"nosection", "count", "def"},
        {"", "orphan", "def"},  // lines before the first section belong to none
        {"Paths", "# another comment", "def"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profile.getString(c.section, c.entry, "def"), c.expected)
            << c.section << "/" << c.entry;
}

TEST(IniProfile, ParsesIntegers) {
    TempFolder folder;
    const std::string path = folder.file("numbers.ini");
    writeFile(path, "[n]\na=42\nb=-7\nc=+3\nd=12abc\ne=abc\nf=\ng=99999999999\nh=-99999999999\n");
    const IniProfile profile(path);
    // A leading sign and digits are read up to the first other character, so 12abc gives 12. No
    // digits or an empty value give the default, and values beyond the int32 range clamp to its
    // limits rather than wrapping. The section is looked up as N although the file has n.
    const std::pair<const char*, int32_t> cases[] = {
        {"a", 42}, {"b", -7},        {"c", 3},         {"d", 12},       {"e", -1},
        {"f", -1}, {"g", INT32_MAX}, {"h", INT32_MIN}, {"missing", -1},
    };
    for (const auto& [entry, expected] : cases)
        EXPECT_EQ(profile.getInt("N", entry, -1), expected) << entry;
}

TEST(IniProfile, RewriteKeepsEverythingItDoesNotChange) {
    TempFolder folder;
    const std::string path = folder.file("profile.ini");
    writeFile(path, "; top\n[Paths]\nRoot=/old\n; inside\nKeep=1\n\n[Other]\nx=y\n");
    IniProfile profile(path);

    ASSERT_TRUE(
        profile.writeString("PATHS", "root", "/new"));    // replaced in place, old spelling kept
    ASSERT_TRUE(profile.writeInt("paths", "Added", -5));  // after the section's last line
    ASSERT_TRUE(profile.writeString("Counters", "Runs", "1"));  // new section at the end
    // The blank line before [Other] stays after the inserted entry, and the new section is
    // preceded by one blank line.
    EXPECT_EQ(readFile(path),
              "; top\n[Paths]\nRoot=/new\n; "
              "inside\nKeep=1\nAdded=-5\n\n[Other]\nx=y\n\n[Counters]\nRuns=1\n");
    // The same profile object sees its own write without being reopened.
    EXPECT_EQ(profile.getInt("counters", "runs", 0), 1);
}

TEST(IniProfile, CreatesFoldersAndLeavesNoTemporaryFile) {
    TempFolder folder;
    // Both missing folder levels are created on write. The single entry left afterwards shows that
    // no temporary file remains.
    const std::string path = folder.path() + "/a/b/profile.ini";
    IniProfile profile(path);
    EXPECT_EQ(profile.path(), path);
    ASSERT_TRUE(profile.writeString("S", "e", "v"));
    EXPECT_EQ(readFile(path), "[S]\ne=v\n");
    int32_t entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(folder.path() + "/a/b"))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(IniProfile, RefusesWhatCannotBeStored) {
    TempFolder folder;
    IniProfile profile(folder.file("profile.ini"));
    struct Case {
        const char* section;
        const char* entry;
        const char* value;
    };
    // Refused are empty section or entry names, a ] in a section, = in an entry, a line break
    // anywhere, and an entry starting with the ; comment mark. None of these writes creates the
    // file.
    const Case cases[] = {
        {"", "e", "v"},     {"a]b", "e", "v"}, {"s", "", "v"},    {"s", "a=b", "v"},
        {"s", "e", "1\n2"}, {"s\n", "e", "v"}, {"s", "e\r", "v"}, {"s", ";e", "v"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(profile.writeString(c.section, c.entry, c.value))
            << c.section << "/" << c.entry;
    EXPECT_FALSE(std::filesystem::exists(profile.path()));
}

TEST(IniProfile, SurvivesGarbageFiles) {
    TempFolder folder;
    const std::string path = folder.file("garbage.ini");
    // The file has an unclosed header, an empty one, a line with no name, non-text bytes, a NUL
    // byte and a long last line with no line break.
    std::string garbage = "[unclosed\n=no key\n[]\n\xff\xfe[\x01]=\n";
    garbage += std::string(1, '\0') + "x=1\n";
    garbage += std::string(100000, 'z');  // long last line without a line break
    writeFile(path, garbage);
    IniProfile profile(path);
    EXPECT_EQ(profile.getString("unclosed", "x", "def"), "def");
    EXPECT_EQ(profile.getInt("", "", 7), 7);
    ASSERT_TRUE(profile.writeString("s", "e", "v"));
    EXPECT_EQ(profile.getString("S", "E"), "v");
    // The write leaves the damaged file's leading bytes in place instead of starting a fresh file.
    EXPECT_EQ(readFile(path).substr(0, 20), garbage.substr(0, 20));
}

TEST(IniProfile, FolderInsteadOfFile) {
    TempFolder folder;
    // The path names a folder, so reads fall back to the default, the write fails, and nothing is
    // created inside the folder.
    IniProfile profile(folder.path());
    EXPECT_EQ(profile.getString("s", "e", "def"), "def");
    EXPECT_FALSE(profile.writeString("s", "e", "v"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
}

TEST(IniProfile, DefaultPath) {
    using Env = std::optional<std::string>;
    struct Case {
        Env profile;
        Env configHome;
        Env home;
        std::string expected;
    };
    // A non-empty VX_PROFILE is used as given. Otherwise vxbody/profile.ini is placed under
    // XDG_CONFIG_HOME, or under HOME/.config when that is unset or empty, without doubled
    // separators.
    const Case cases[] = {
        {"/etc/vx.ini", "/cfg", "/home/u", "/etc/vx.ini"},
        {"", "/cfg", "/home/u", "/cfg/vxbody/profile.ini"},
        {std::nullopt, "/cfg/", "/home/u", "/cfg/vxbody/profile.ini"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/vxbody/profile.ini"},
        {std::nullopt, "", "/home/u/", "/home/u/.config/vxbody/profile.ini"},
    };
    for (const Case& c : cases) {
        test::ScopedEnv profile("VX_PROFILE", c.profile);
        test::ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(defaultProfilePath(), c.expected);
    }
}

}  // namespace
}  // namespace vx
