/*
 * Tests tokenizeCommas and CValueList, a list of label, integer and real triples read from
 * comma-separated text. Tokens are grouped in threes and a trailing incomplete group is dropped.
 * loadFromText does this for each line separately and replaces the old entries. Lookups outside
 * the list give neutral values, and interpolateAt treats the integers as x and the reals as y.
 * loadFromFile changes the list only when the file opens, and it matches the file name regardless
 * of letter case.
 */
#include "tables/value_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tables/table_test_support.h"

namespace vx {
namespace {

using Tokens = std::vector<std::string>;

// Empty tokens are dropped, so runs of commas act as one, and leading or trailing commas add
// nothing. Spaces, semicolons, tabs and NUL bytes stay inside the tokens.
TEST(TokenizeCommas, SplitsOnSingleCommasWithoutTrimming) {
    struct Case {
        std::string text;
        Tokens tokens;
    };
    const Case cases[] = {
        {"", {}},
        {",,,", {}},
        {"a", {"a"}},
        {",a,b", {"a", "b"}},
        {"a,,b", {"a", "b"}},
        {"a,b,", {"a", "b"}},
        {" a , b ", {" a ", " b "}},
        {"490 * 490,489", {"490 * 490", "489"}},
        {std::string("x\0y,z", 5), {std::string("x\0y", 3), "z"}},
        {"a;b\tc,d", {"a;b\tc", "d"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenizeCommas(c.text), c.tokens) << c.text;
}

TEST(ValueList, TakesCompleteTriplesAndDropsTheRest) {
    // "b,7" is an incomplete triple, so only the "a" entry is kept.
    const CValueList list("a,1,2.5,b,7");
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.getEntries()[0].label, "a");
    EXPECT_EQ(list.getValue(0), 1);
    EXPECT_FLOAT_EQ(list.getReal(0), 2.5f);
    EXPECT_EQ(list.getLabels(), Tokens{"a"});
}

TEST(ValueList, DoubleCommaAfterLabelStillGivesAnEntry) {
    // The empty token between the two commas is dropped, so "lens", "20" and "3" still form one
    // triple.
    const CValueList list("lens,,20,3");
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.getEntries()[0].label, "lens");
    EXPECT_EQ(list.getValue(0), 20);
    EXPECT_FLOAT_EQ(list.getReal(0), 3.0f);
}

TEST(ValueList, ConvertsNumbersLeniently) {
    // Numbers use the lenient prefix rules: " 42x" gives 42 and "  -2.5e1y" gives -25. "nope"
    // gives 0, 99999999999 saturates to INT32_MAX, and 1e60 overflows the float to infinity.
    const CValueList list("a,00,1,b, 42x,  -2.5e1y,c,nope,nope,d,99999999999,1e60");
    ASSERT_EQ(list.count(), 4);
    EXPECT_EQ(list.getValue(0), 0);
    EXPECT_EQ(list.getValue(1), 42);
    EXPECT_FLOAT_EQ(list.getReal(1), -25.0f);
    EXPECT_EQ(list.getValue(2), 0);
    EXPECT_EQ(list.getReal(2), 0.0f);
    EXPECT_EQ(list.getValue(3), 2147483647);
    EXPECT_TRUE(std::isinf(list.getReal(3)));
}

TEST(ValueList, DefaultResolutionText) {
    // Labels may contain spaces, and each entry's integer is its second token.
    const CValueList list("490 * 490,489,489,980 * 980,979,979,196 * 196,195,195");
    EXPECT_EQ(list.getLabels(), (Tokens{"490 * 490", "980 * 980", "196 * 196"}));
    EXPECT_EQ(list.findIndex("980 * 980"), 1);
    EXPECT_EQ(list.findValue("196 * 196"), 195);
}

// Lookups are case-sensitive, so "a" finds index 1, not the "A" at 0. A missing or null label
// gives -1, and any index outside 0..count-1 reads as 0.
TEST(ValueList, LookupsOutsideTheListGiveTheirNeutralValue) {
    const CValueList list("A,5,1.5,a,6,2.5");
    EXPECT_EQ(list.findIndex("a"), 1);  // case-sensitive
    EXPECT_EQ(list.findIndex("b"), -1);
    EXPECT_EQ(list.findValue("b"), -1);
    EXPECT_EQ(list.findIndex(nullptr), -1);
    for (int32_t i : {-1, 2, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(list.getValue(i), 0) << i;
        EXPECT_EQ(list.getReal(i), 0.0f) << i;
    }
}

TEST(ValueList, InterpolatesBetweenEntriesAndGivesZeroOutside) {
    // The points are (0, 10), (10, 20) and (20, 0). x = 5 gives 15, and interpolateAtInt(12) gives
    // 20 + 2/10·(0 − 20) = 16. The range ends belong to the list, and anything outside [0, 20]
    // gives 0. An empty list gives 0, and a single entry gives its real at its own x.
    const CValueList list("p,0,10,q,10,20,r,20,0");
    struct Case {
        float x;
        float expected;
    };
    const Case cases[] = {{-0.5f, 0.0f},  {0.0f, 10.0f}, {5.0f, 15.0f}, {10.0f, 20.0f},
                          {15.0f, 10.0f}, {20.0f, 0.0f}, {20.5f, 0.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(list.interpolateAt(c.x), c.expected) << c.x;
    EXPECT_FLOAT_EQ(list.interpolateAtInt(12), 16.0f);
    EXPECT_EQ(list.interpolateAtInt(-1), 0.0f);
    EXPECT_EQ(CValueList("").interpolateAt(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(CValueList("one,3,7").interpolateAtInt(3), 7.0f);
}

TEST(ValueList, InterpolationSurvivesExtremeValues) {
    // The x span from INT32_MIN to INT32_MAX does not fit in int32_t. The test still requires
    // about 0 at the midpoint and exactly 3e38 at the top.
    const CValueList list("lo,-2147483648,-3e38,hi,2147483647,3e38");
    EXPECT_NEAR(list.interpolateAtInt(0), 0.0f, 1e32f);
    EXPECT_FLOAT_EQ(list.interpolateAtInt(2147483647), 3e38f);
}

TEST(ValueList, RemoveAtKeepsLabelsInStep) {
    CValueList list("a,1,1,b,2,2,c,3,3");
    // Removing entry 1 must drop its label too, and the removals outside the list that follow are
    // ignored.
    list.removeAt(1);
    EXPECT_EQ(list.getLabels(), (Tokens{"a", "c"}));
    EXPECT_EQ(list.getValue(1), 3);
    for (int32_t i : {-1, 2, 100}) list.removeAt(i);
    EXPECT_EQ(list.count(), 2);
}

TEST(ValueList, LoadFromTextParsesEveryLineOnItsOwn) {
    // The "old" entry must be gone afterwards; "b,2" and "e" are incomplete groups and give no
    // entries.
    CValueList list("old,1,1");
    // A triple does not run on into the next line; CR LF ends are removed.
    list.loadFromText("a,1,1.5,b,2\r\nc,3,3.5\r\n\r\nd,4,4.5,e");
    EXPECT_EQ(list.getLabels(), (Tokens{"a", "c", "d"}));
    EXPECT_FLOAT_EQ(list.getReal(2), 4.5f);
}

class ValueListFile : public test::TableFolderTest {};

TEST_F(ValueListFile, LoadsAFileAndReportsUnopenableOnes) {
    writeFile("lenses.ini", "16mm,00,1\r\n25mm,20,2\r\n");
    writeFile("empty.ini", "");
    makeFolder("folder.ini");

    // A missing file and a folder both return 0 and leave the list as it was. A readable file
    // returns 1 and replaces the list, even when the file is empty.
    CValueList list("keep,9,9");
    EXPECT_EQ(list.loadFromFile(path("missing.ini")), 0);
    EXPECT_EQ(list.loadFromFile(path("folder.ini")), 0);
    EXPECT_EQ(list.getLabels(), Tokens{"keep"});

    EXPECT_EQ(list.loadFromFile(path("lenses.ini")), 1);
    EXPECT_EQ(list.getLabels(), (Tokens{"16mm", "25mm"}));
    EXPECT_EQ(list.getValue(1), 20);

    EXPECT_EQ(list.loadFromFile(path("empty.ini")), 1);
    EXPECT_EQ(list.count(), 0);
    EXPECT_TRUE(list.getLabels().empty());
}

TEST_F(ValueListFile, FindsAFileWrittenInOtherLetterCase) {
    // The file is written in upper case and requested in mixed case, so the lookup must tolerate a
    // different letter case.
    writeFile("LENZTYPE_TABLE.INI", "16mm,00,1");
    CValueList list;
    EXPECT_EQ(list.loadFromFile(path("LenzType_Table.ini")), 1);
    EXPECT_EQ(list.count(), 1);
}

}  // namespace
}  // namespace vx
