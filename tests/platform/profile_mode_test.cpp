// A rewritten profile keeps the permission bits of the file it replaces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ini_profile.h"
#include "test_support.h"

namespace vx {
namespace {

using test::TempFolder;
using test::writeFile;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so the
    // result compares directly with the chmod modes.
    return st.st_mode & 07777;
}

TEST(IniProfile, RewriteKeepsThePermissionBits) {
    // The group and other bits differ per case, so a rewrite that reset the mode to one fixed
    // value would fail.
    for (const mode_t mode : {0600, 0640, 0604, 0660, 0620}) {
        TempFolder folder;
        const std::string path = folder.file("profile.ini");
        writeFile(path, "[S]\na=1\n");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        IniProfile profile(path);
        ASSERT_TRUE(profile.writeString("S", "a", "2")) << std::oct << mode;
        // Adding a new section rewrites the file as well, and it must keep the mode too.
        ASSERT_TRUE(profile.writeInt("T", "b", 3)) << std::oct << mode;
        EXPECT_EQ(modeOf(path), mode) << std::oct << mode;
        EXPECT_EQ(IniProfile(path).getInt("S", "a", 0), 2);
    }
}

}  // namespace
}  // namespace vx
