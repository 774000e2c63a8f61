/*
 * Tests the path helpers: trailing separators, the folder order used to find table files and its
 * VX_TABLE_DIR override, documents and home folders taken from environment variables,
 * case-insensitive file name resolution, a file's date in UTC, and local midnight under TZ rules.
 * Environment variables are set per case through ScopedEnv.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "test_support.h"

namespace vx {
namespace {

using Env = std::optional<std::string>;
using test::ScopedEnv;
using test::TempFolder;
using test::writeFile;

TEST(Folders, WithTrailingSeparator) {
    // Empty input stays empty rather than becoming a bare separator, and an existing separator,
    // the root included, is not doubled.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"a", "a/"}, {"a/", "a/"}, {"/", "/"}, {"/x/y", "/x/y/"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(withTrailingSeparator(input), expected) << input;
}

// A table is read from the first folder of the order that holds it;
// VX_TABLE_DIR, when set, is the only folder looked in.
TEST(Folders, TableFileLookupOrder) {
    // The executable folder holds no table. SS_Table.txt, held by both later folders, is therefore
    // taken from the library folder, and ADDTIME.txt is found only in the installed folder.
    TempFolder exe, library, installed;
    writeFile(library.file("SS_Table.txt"), "1\n");
    writeFile(installed.file("SS_Table.txt"), "1\n");
    writeFile(installed.file("ADDTIME.txt"), "1\n");
    const std::vector<std::string> folders{exe.path(), library.path(), installed.path()};
    struct Case {
        const char* name;
        std::string variable;
        std::string expected;
    };
    const Case cases[] = {
        {"SS_Table.txt", "", library.file("SS_Table.txt")},
        {"ADDTIME.txt", "", installed.file("ADDTIME.txt")},
        // Nowhere: reported missing in the first folder.
        {"LenzType_Table.ini", "", exe.file("LenzType_Table.ini")},
        {"SS_Table.txt", "/opt/tables", "/opt/tables/SS_Table.txt"},
        {"ADDTIME.txt", "/opt/tables/", "/opt/tables/ADDTIME.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findTableFile(c.name, c.variable, folders), c.expected)
            << c.name << " with VX_TABLE_DIR=" << c.variable;
    // With no folders at all, the file is reported relative to the current directory.
    EXPECT_EQ(findTableFile("SS_Table.txt", "", {}), "./SS_Table.txt");
}

TEST(Folders, TableSearchFoldersStartAtTheExecutable) {
    // The executable's real folder is read through the /proc link and given the trailing separator
    // the helpers use.
    const std::string exeFolder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    const std::vector<std::string> folders = tableSearchFolders();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), exeFolder);
    // This code is linked into the test program: its folder is the
    // executable's and appears once; the installed data folder comes last.
    EXPECT_EQ(std::count(folders.begin(), folders.end(), exeFolder), 1);
    EXPECT_TRUE(folders.back().ends_with("/share/vxbody/")) << folders.back();

    // With the variable set, tableFilePath joins the name straight onto it, as findTableFile does
    // in the cases above.
    ScopedEnv table("VX_TABLE_DIR", "/opt/tables");
    EXPECT_EQ(tableFilePath("SS_Table.txt"), "/opt/tables/SS_Table.txt");
}

TEST(Folders, DocumentsFolder) {
    struct Case {
        Env own;
        Env xdg;
        Env home;
        std::string expected;
    };
    // Each row falls back one source. A non-empty VX_DOCUMENTS_DIR wins, with its trailing
    // separator dropped. An empty value falls through to XDG_DOCUMENTS_DIR. With neither set, the
    // result is Documents under HOME, with no doubled separator.
    const Case cases[] = {
        {"/docs/", "/xdg", "/home/u", "/docs"},
        {"", "/xdg", "/home/u", "/xdg"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/Documents"},
        {std::nullopt, std::nullopt, "/home/u/", "/home/u/Documents"},
    };
    for (const Case& c : cases) {
        ScopedEnv own("VX_DOCUMENTS_DIR", c.own);
        ScopedEnv xdg("XDG_DOCUMENTS_DIR", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(documentsFolder(), c.expected);
        // homeFolder gives HOME exactly as set, trailing separator included, unlike
        // documentsFolder.
        EXPECT_EQ(homeFolder(), *c.home);
    }
}

TEST(Folders, ResolveFileNameIgnoresCaseOnlyWhenUnambiguous) {
    TempFolder folder;
    writeFile(folder.file("SS_Table.txt"), "");
    writeFile(folder.file("twin.TXT"), "");
    writeFile(folder.file("TWIN.txt"), "");
    const std::string dir = folder.path() + "/";
    // A case-only match is used only when exactly one entry fits, and an exact match comes first.
    // Ambiguous, absent or folderless names come back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {dir + "SS_Table.txt", dir + "SS_Table.txt"},  // exact
        {dir + "ss_table.TXT", dir + "SS_Table.txt"},  // single loose match
        {dir + "Twin.txt", dir + "Twin.txt"},          // two loose matches: unchanged
        {dir + "TWIN.txt", dir + "TWIN.txt"},          // exact wins over the other
        {dir + "absent.txt", dir + "absent.txt"},
        {dir + "nofolder/ss_table.txt", dir + "nofolder/ss_table.txt"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(resolveFileName(input), expected) << input;
}

TEST(Folders, FileDateUtc) {
    TempFolder folder;
    const std::string path = folder.file("dated");
    writeFile(path, "x");
    // At 23:30 UTC it is already the next day in any zone at least half an hour ahead of UTC, so
    // day 4 holds only if the date is taken in UTC.
    constexpr std::time_t kLateEvening = 1614900600;  // 2021-03-04 23:30:00 UTC
    const timespec times[2] = {{kLateEvening, 0}, {kLateEvening, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    int32_t year = 0, month = 0, day = 0;
    ASSERT_TRUE(fileDateUtc(path, year, month, day));
    EXPECT_EQ(year, 2021);
    EXPECT_EQ(month, 3);
    EXPECT_EQ(day, 4);

    year = month = day = -1;
    // On failure the outputs are left untouched, so callers must check the result before using
    // them.
    EXPECT_FALSE(fileDateUtc(folder.file("missing"), year, month, day));
    EXPECT_EQ(year, -1);
    EXPECT_EQ(month, -1);
    EXPECT_EQ(day, -1);
}

TEST(Folders, LocalMidnightFollowsZoneRules) {
    struct Case {
        const char* zone;
        int32_t year, month, day;
        int64_t expected;
    };
    // POSIX zone strings, so no zone database is needed.
    constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
    // Each expected value is the epoch second of midnight at the start of that date in the given
    // zone.
    const Case cases[] = {
        {"UTC0", 2021, 3, 4, 1614816000},
        {kCentralEurope, 2021, 3, 28, 1616886000},  // standard time until 02:00 that day
        {kCentralEurope, 2021, 7, 1, 1625090400},   // summer time
    };
    for (const Case& c : cases) {
        ScopedEnv zone("TZ", c.zone);
        // tzset makes the C library reread TZ after each change. The call after the loop rereads
        // it once the scoped value is gone.
        tzset();
        EXPECT_EQ(localMidnight(c.year, c.month, c.day), c.expected)
            << c.zone << " " << c.month << "/" << c.day;
    }
    tzset();
}

}  // namespace
}  // namespace vx
