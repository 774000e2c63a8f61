/*
 * Tests two tables of CTableStore: lens positions and averaging choices. Lens positions are chosen
 * by the code of the selected lens type and come from LS91LensPOS.txt, LS92LensPOS.txt,
 * LS00LensPOS.txt or a built-in list. Averaging choices come from ADDTIME.txt or five built-in
 * entries. Each test writes files through the fixture before building a store, because loading
 * happens in the constructor. The tests check which lines end reading, which entries are kept
 * without being selectable, and which are dropped and reported through the notify handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body/table_store.h"
#include "platform/notify.h"
#include "tables/table_test_support.h"

namespace vx {
namespace {

class LensPositions : public test::TableFolderTest {
protected:
    // A store whose lens type 0 has the given code.
    void useLensCode(CTableStore& store, int32_t code) {
        // A one-entry list whose second value is the code; loadLensPositions(0) then reads it.
        store.lensTypes = std::make_unique<CValueList>("lens," + std::to_string(code) + ",1");
    }
};

TEST_F(LensPositions, BuiltInListsByLensCode) {
    struct Case {
        int32_t code;
        size_t count;
        const char* first;
        const char* last;
    };
    // Codes 10, 20, 21 and 22 have their own lists; 91, 92 and the other codes shown (0, 7, -20)
    // give nine entries from 0.25m to inf.
    const Case cases[] = {
        {10, 6, "0.2m", "inf"},  {20, 12, "0.9m", "inf"}, {21, 1, "0.5m", "0.5m"},
        {22, 1, "0.3m", "0.3m"}, {91, 9, "0.25m", "inf"}, {92, 9, "0.25m", "inf"},
        {0, 9, "0.25m", "inf"},  {7, 9, "0.25m", "inf"},  {-20, 9, "0.25m", "inf"},
    };
    CTableStore store;
    for (const Case& c : cases) {
        useLensCode(store, c.code);
        EXPECT_EQ(store.loadLensPositions(0), 1) << c.code;
        const auto& p = *store.lensPositions;
        ASSERT_EQ(p.size(), c.count) << c.code;
        EXPECT_EQ(p.front().label, c.first) << c.code;
        EXPECT_EQ(p.back().label, c.last) << c.code;
        // The last entry's index equals its position in the list.
        EXPECT_EQ(p.back().index, static_cast<int32_t>(c.count) - 1) << c.code;
    }
    useLensCode(store, 20);
    store.loadLensPositions(0);
    EXPECT_EQ(store.lensPositions->back().key, "_D11");
    EXPECT_EQ((*store.lensPositions)[3].label, "1m+1/3");
}

TEST_F(LensPositions, FileNamesByLensCode) {
    // Only 91 and 92 get files of their own; 0 and 5 both read LS00LensPOS.txt.
    EXPECT_EQ(CTableStore::lensPositionFileName(91), "LS91LensPOS.txt");
    EXPECT_EQ(CTableStore::lensPositionFileName(92), "LS92LensPOS.txt");
    EXPECT_EQ(CTableStore::lensPositionFileName(0), "LS00LensPOS.txt");
    EXPECT_EQ(CTableStore::lensPositionFileName(5), "LS00LensPOS.txt");
}

TEST_F(LensPositions, LensIndexBeyondTheListUsesCodeZero) {
    CTableStore store;
    store.lensTypes = std::make_unique<CValueList>("wide,10,1,tele,20,1");
    writeFile("LS00LensPOS.txt", "zero,0,_D00\n");
    // Indexes 2 and 3, past the two-entry list, and -1 fall back to code 0 and read
    // LS00LensPOS.txt; index 1 gives code 20's built-in 12 entries.
    for (int32_t i : {2, 3, -1}) {
        EXPECT_EQ(store.loadLensPositions(i), 1) << i;
        ASSERT_EQ(store.lensPositions->size(), 1u) << i;
        EXPECT_EQ((*store.lensPositions)[0].label, "zero") << i;
    }
    EXPECT_EQ(store.loadLensPositions(1), 1);
    EXPECT_EQ(store.lensPositions->size(), 12u);
}

TEST_F(LensPositions, ReadsTheFileOfTheCurrentFolder) {
    struct Case {
        const char* name;
        std::string text;
        int32_t result;
        size_t count;
    };
    // Each line holds label, index and key; an empty or two-field line ends reading with 0 and
    // keeps the entries before it.
    const Case cases[] = {
        {"two lines", "near,5,_DX\r\nfar,0,_D01\r\n", 1, 2},
        {"no final line end", "near,5,_DX\nfar,0,_D01", 1, 2},
        {"extra empty line", "near,5,_DX\n\n", 0, 1},
        {"first line incomplete", "near,5\nfar,0,_D01\n", 0, 0},
        {"empty", "", 0, 0},
    };
    for (const Case& c : cases) {
        writeFile("LS91LensPOS.txt", c.text);
        CTableStore store;
        store.lensTypes = std::make_unique<CValueList>("lens,91,1");
        EXPECT_EQ(store.loadLensPositions(0), c.result) << c.name;
        ASSERT_EQ(store.lensPositions->size(), c.count) << c.name;
        if (c.count > 0) {
            const LensPosition& p = (*store.lensPositions)[0];
            EXPECT_EQ(p.label, "near");
            EXPECT_EQ(p.index, 5);
            EXPECT_EQ(p.key, "_DX");
        }
        // Selecting position 0 works only on a non-empty list, and string list 1 is null when the
        // list is empty.
        EXPECT_EQ(store.setLensPosition(0), c.count > 0 ? 1 : 0) << c.name;
        EXPECT_EQ(store.getStringList(1) == nullptr, c.count == 0) << c.name;
    }
}

TEST_F(LensPositions, FolderInPlaceOfTheFileGivesTheBuiltInList) {
    // A folder in place of the file gives the built-in nine entries.
    makeFolder("LS00LensPOS.txt");
    CTableStore store;
    EXPECT_EQ(store.lensPositions->size(), 9u);
}

class AveragingTable : public test::TableFolderTest {};

TEST_F(AveragingTable, BuiltInChoices) {
    CTableStore store;
    EXPECT_EQ(store.setAveragingIndex(3), 1);
    EXPECT_EQ(store.averagingCount, 64);
    // Index 5 is past the five choices; it is refused and the count stays 64.
    EXPECT_EQ(store.setAveragingIndex(5), 0);
    EXPECT_EQ(store.averagingCount, 64);
    EXPECT_EQ((*store.averagingChoices)[4].label, "High acc.(256)");
}

TEST_F(AveragingTable, ReadsTheFile) {
    struct Case {
        const char* name;
        std::string text;
        int32_t result;
        size_t count;
    };
    // Each line holds label and count; extra fields are ignored, and a label-only line ends
    // reading with 0 after one entry.
    const Case cases[] = {
        {"two lines", "two,2\neight,8\n", 1, 2},
        {"extra fields", "two,2,x,y\r\neight,8,z\r\n", 1, 2},
        {"label only ends it", "two,2\neight\nsixteen,16\n", 0, 1},
        {"empty", "", 0, 0},
    };
    for (const Case& c : cases) {
        writeFile("ADDTIME.txt", c.text);
        CTableStore store;
        EXPECT_EQ(store.loadAveragingTable(), c.result) << c.name;
        ASSERT_EQ(store.averagingChoices->size(), c.count) << c.name;
        // Reading the same text again must give the same result and list.
        EXPECT_EQ(store.readAveragingText(c.text), c.result) << c.name;
        ASSERT_EQ(store.averagingChoices->size(), c.count) << c.name;
        if (c.count == 2) {
            EXPECT_EQ((*store.averagingChoices)[1].count, 8) << c.name;
        }
    }
}

TEST_F(AveragingTable, CountsBelowOneAreListedButNotSelectable) {
    writeFile("ADDTIME.txt", "zero,0\nminus,-4\nnot a number,x\nfour,4\n");
    CTableStore store;
    ASSERT_EQ(store.averagingChoices->size(), 4u);
    EXPECT_EQ(store.getStringList(5)->size(), 4u);
    // Counts 0, -4 and "x" stay in the list and its strings, but selecting them fails and sets
    // averagingCount to 0, unlike an index past the list, which leaves the count.
    for (int32_t i : {0, 1, 2}) {
        EXPECT_EQ(store.setAveragingIndex(i), 0) << i;
        EXPECT_EQ(store.averagingCount, 0) << i;
    }
    EXPECT_EQ(store.setAveragingIndex(3), 1);
    EXPECT_EQ(store.averagingCount, 4);
}

TEST_F(AveragingTable, CountsThatCannotBeRightAreDroppedAndNamed) {
    std::vector<std::string> told;
    // The captureless lambda converts to a plain function pointer; told is passed as its context,
    // and the handler is reset right after the constructor has loaded the file.
    setNotifyHandler(
        [](void* context, const char* text) {
            static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &told);
    // 1e20, a value beyond int range, 2.5 and 1000 are dropped and reported with their line
    // numbers; 999 is the highest count kept, and " 4 " with blanks is read as 4.
    writeFile(
        "ADDTIME.txt",
        "one,1\nhuge,1e20\nbig,100000000000000000000\nhalf,2.5\nlimit,999\nover,1000\nfour, 4 \n");
    CTableStore store;
    setNotifyHandler(nullptr, nullptr);
    ASSERT_EQ(store.averagingChoices->size(), 3u);
    EXPECT_EQ((*store.averagingChoices)[0].count, 1);
    EXPECT_EQ((*store.averagingChoices)[1].count, 999);
    EXPECT_EQ((*store.averagingChoices)[2].count, 4);
    const std::vector<std::string> expected = {
        "ADDTIME.txt line 2 dropped: the averaging count \"1e20\" is not a whole number up to 999",
        "ADDTIME.txt line 3 dropped: the averaging count \"100000000000000000000\" is not a whole "
        "number up to 999",
        "ADDTIME.txt line 4 dropped: the averaging count \"2.5\" is not a whole number up to 999",
        "ADDTIME.txt line 6 dropped: the averaging count \"1000\" is not a whole number up to 999",
    };
    EXPECT_EQ(told, expected);
}

}  // namespace
}  // namespace vx
