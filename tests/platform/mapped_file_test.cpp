/*
 * Tests ReadOnlyMapping, which maps a whole file read-only. It checks byte-exact contents even
 * past a NUL, move construction that empties the source, and move assignment that replaces the
 * target's mapping. It also checks that an empty file maps with no data pointer, and that folders,
 * missing files and devices are refused, which also drops any mapping held before.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace vx {
namespace {

using test::TempFolder;
using test::writeFile;

TEST(ReadOnlyMapping, MapsWholeFile) {
    TempFolder folder;
    const std::string path = folder.file("data.bin");
    // The embedded NUL checks that the size comes from the file and not from a string terminator.
    const std::string content("table\0data", 10);
    writeFile(path, content);

    ReadOnlyMapping mapping;
    ASSERT_TRUE(mapping.map(path));
    ASSERT_TRUE(mapping.isMapped());
    ASSERT_EQ(mapping.size(), content.size());
    EXPECT_EQ(std::memcmp(mapping.data(), content.data(), content.size()), 0);

    ReadOnlyMapping moved(std::move(mapping));
    EXPECT_FALSE(
        mapping.isMapped());  // NOLINT(bugprone-use-after-move): a moved-from mapping is empty
    EXPECT_EQ(mapping.data(), nullptr);
    ASSERT_EQ(moved.size(), content.size());
    EXPECT_EQ(std::memcmp(moved.data(), content.data(), content.size()), 0);

    moved.unmap();
    EXPECT_FALSE(moved.isMapped());
    EXPECT_EQ(moved.size(), 0u);
}

TEST(ReadOnlyMapping, EmptyFileMapsWithoutData) {
    TempFolder folder;
    const std::string path = folder.file("empty.bin");
    writeFile(path, "");
    ReadOnlyMapping mapping;
    ASSERT_TRUE(mapping.map(path));
    // A zero-length file still counts as mapped, with size 0 and null data, so callers must check
    // the size before reading.
    EXPECT_TRUE(mapping.isMapped());
    EXPECT_EQ(mapping.size(), 0u);
    EXPECT_EQ(mapping.data(), nullptr);
}

TEST(ReadOnlyMapping, RefusesWhatIsNotARegularFile) {
    TempFolder folder;
    const std::string good = folder.file("good.bin");
    writeFile(good, "abc");
    // /dev/null exists but is a device, so its refusal rests on the file type, not on whether the
    // path opens.
    for (const std::string& path :
         {folder.path(), folder.file("missing.bin"), std::string("/dev/null")}) {
        ReadOnlyMapping mapping;
        // A good mapping is made first in each round, so the failing call can be seen to release
        // it.
        ASSERT_TRUE(mapping.map(good));
        EXPECT_FALSE(mapping.map(path)) << path;
        EXPECT_FALSE(mapping.isMapped()) << path;  // the old mapping is gone too
        EXPECT_EQ(mapping.size(), 0u);
    }
}

TEST(ReadOnlyMapping, MoveAssignmentReplacesMapping) {
    TempFolder folder;
    writeFile(folder.file("a"), "aaaa");
    writeFile(folder.file("b"), "bb");
    ReadOnlyMapping a;
    ReadOnlyMapping b;
    ASSERT_TRUE(a.map(folder.file("a")));
    ASSERT_TRUE(b.map(folder.file("b")));
    // Assigning over the mapped a must give up its four-byte mapping and take b's two bytes.
    a = std::move(b);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(static_cast<char>(a.data()[0]), 'b');
}

}  // namespace
}  // namespace vx
