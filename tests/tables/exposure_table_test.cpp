/*
 * Tests CTableStore's exposure table in three forms: the 20 built-in steps used when no table file
 * is present, steps read from SS_Table.txt or from text, and the synchronised table built from a
 * frequency. The fixture's writeFile and makeFolder set up the folder the store reads when it is
 * constructed. The tests also cover index selection and range checks, clamping when a sync table
 * replaces the built-in one, and the failures seen when frequencies or files are unusable.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "body/table_store.h"
#include "tables/table_test_support.h"

namespace vx {
namespace {

class ExposureTable : public test::TableFolderTest {};

// Exact bit comparison, since EXPECT_FLOAT_EQ would accept a factor a few ULPs off.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

TEST_F(ExposureTable, BuiltInStepsWithoutTableFile) {
    CTableStore store;
    // With no SS_Table.txt in the folder, construction yields the built-in table.
    ASSERT_EQ(store.getExposureCount(), 20);
    const auto& steps = *store.exposureSteps;

    EXPECT_EQ(steps[0].text, "   1/2048        ND1.5%  normal");
    EXPECT_EQ(steps[10].text, "     1/64        ND50%   normal");
    EXPECT_EQ(steps[10].ndFilter, 1);
    EXPECT_EQ(steps[10].ndPositionKey, "_ND1");
    EXPECT_EQ(steps[10].ndPercentKey, "_ND050");
    EXPECT_EQ(steps[18].text, "      1/1        ND100%  mid    ");
    EXPECT_EQ(steps[19].gainY, 2);
    EXPECT_EQ(steps[19].gainXZ, 2);
    EXPECT_EQ(steps[19].linearityKeyY, "_LG2");
    EXPECT_EQ(steps[17].gainXZ, 1);
    EXPECT_EQ(steps[17].linearityKeyXZ, "_LG1");
    EXPECT_FLOAT_EQ(steps[18].gainFactorY, 0.5f);
    EXPECT_FLOAT_EQ(steps[18].gainFactorXZ, 0.25f);

    // Every step but the last collects twice the light in its XZ setting.
    for (int i = 0; i < 19; ++i) {
        const auto& s = steps[static_cast<size_t>(i)];
        const bool longer = s.shutterXZ > s.shutterY;
        const bool moreGain = s.gainXZ == s.gainY + 1 && s.shutterXZ == s.shutterY;
        // != acts as exclusive or: a step with both a longer XZ shutter and a higher gain, or with
        // neither, fails.
        EXPECT_TRUE(longer != moreGain) << i;
    }
}

TEST_F(ExposureTable, BuiltInFactorsHaveTheirExactBitPatterns) {
    CTableStore store;
    const auto& steps = *store.exposureSteps;
    EXPECT_EQ(bits(steps[0].factorY), 0x420012E3u);
    EXPECT_EQ(bits(steps[0].factorXZ), 0x417FE2A7u);
    EXPECT_EQ(bits(steps[1].factorY), 0x417FE2A7u);
    EXPECT_EQ(bits(steps[2].factorY), 0x41000219u);
    EXPECT_EQ(bits(steps[3].factorY), 0x40800219u);
    EXPECT_EQ(bits(steps[4].factorY), 0x3FFFFBCEu);
    EXPECT_EQ(steps[4].factorXZ, 1.0f);
    EXPECT_EQ(steps[5].factorY, 1.0f);
    EXPECT_EQ(steps[5].factorXZ, 0.5f);
    EXPECT_EQ(steps[19].factorY, 0.015625f);
}

TEST_F(ExposureTable, AccessorsUseGivenOrCurrentIndex) {
    CTableStore store;
    ASSERT_EQ(store.setExposureIndex(5), 1);
    EXPECT_EQ(store.getShutterY(), 15625);
    EXPECT_EQ(store.getShutterXZ(), 31250);
    EXPECT_EQ(store.getNDFilter(), 6);
    const int32_t last = 19;
    // A pointer argument picks a step without moving the current one; with no argument the current
    // step is used.
    EXPECT_EQ(store.getGainY(&last), 2);
    EXPECT_EQ(store.getGainXZ(&last), 2);
    EXPECT_EQ(store.getShutterY(), 15625);  // the current step is unchanged

    // The int32 limits check that the range test does not wrap; accessors and stepAt both throw
    // for every index outside 0..19.
    for (int32_t bad : {-1, 20, INT32_MIN, INT32_MAX}) {
        EXPECT_THROW(store.getGainY(&bad), std::invalid_argument) << bad;
        EXPECT_THROW(store.stepAt(&bad), std::invalid_argument) << bad;
    }
}

TEST_F(ExposureTable, SelectionKeepsToTheTable) {
    CTableStore store;
    // An index equal to the count is refused and leaves the current index at 0.
    EXPECT_EQ(store.setExposureIndex(20), 0);
    EXPECT_EQ(store.exposureIndex, 0);
    EXPECT_EQ(store.setExposureIndex(-1), 0);
    EXPECT_EQ(store.setExposureIndex(19), 1);
    EXPECT_EQ(store.exposureIndex, 19);
}

// Twelve fields in order: text, Y shutter, Y factor, Y gain, Y linearity key, XZ shutter, XZ
// factor, XZ gain, XZ linearity key, ND filter, ND position key, ND percent key; kLineB's two
// extra fields are ignored.
const char* const kLineA = "  1/64  ND100% custom,15625,1.0,0,_LG0,31250,0.5,0,_LGX,0,_ND0,_ND100";
const char* const kLineB =
    "slow,1000000,0.015625,1,_LGA,1000000,0.015625,2,_LGB,3,_ND3,_ND012,extra,fields";
const char* const kShortLine = "short,1,1,0,_LG0,2,1,0,_LG0,0,_ND0";  // 11 fields

TEST_F(ExposureTable, ReadsTheTableFileLineByLine) {
    struct Case {
        const char* name;
        std::string text;
        int32_t result;
        int32_t steps;
    };
    const std::string a = kLineA, b = kLineB, shortLine = kShortLine;
    // Result 1 only when every line parses; an empty line or an 11-field line ends reading with 0
    // and keeps the steps before it, so the line after the short one is never read.
    const Case cases[] = {
        {"two complete lines", a + "\n" + b + "\n", 1, 2},
        {"no final line end", a + "\n" + b, 1, 2},
        {"crlf", a + "\r\n" + b + "\r\n", 1, 2},
        {"ends in an empty line", a + "\n" + b + "\n\n", 0, 2},
        {"11 fields first", shortLine + "\n" + a + "\n", 0, 0},
        {"11 fields second", a + "\n" + shortLine + "\n" + b + "\n", 0, 1},
        {"empty file", "", 0, 0},
        {"a million empty lines", std::string(1000000, '\n'), 0, 0},
        {"nul bytes", a + "\n" + std::string("\0,\0\n", 4), 0, 1},
    };
    for (const Case& c : cases) {
        writeFile("SS_Table.txt", c.text);
        CTableStore store;
        // Each case goes through both loadExposureTable and readExposureText, which must give the
        // same result and count.
        EXPECT_EQ(store.loadExposureTable(), c.result) << c.name;
        EXPECT_EQ(store.getExposureCount(), c.steps) << c.name;
        EXPECT_EQ(store.readExposureText(c.text), c.result) << c.name;
        EXPECT_EQ(store.getExposureCount(), c.steps) << c.name;
    }
}

TEST_F(ExposureTable, FileFieldsGoToTheirMembers) {
    CTableStore store;
    ASSERT_EQ(store.readExposureText(std::string(kLineA) + "\n" + kLineB), 1);
    const ExposureStep& a = (*store.exposureSteps)[0];
    EXPECT_EQ(a.text, "  1/64  ND100% custom");
    EXPECT_EQ(a.shutterY, 15625);
    EXPECT_EQ(a.factorXZ, 0.5f);
    EXPECT_EQ(a.linearityKeyXZ, "_LGX");  // ninth field
    const ExposureStep& b = (*store.exposureSteps)[1];
    EXPECT_EQ(b.linearityKeyY, "_LGA");  // fifth field
    EXPECT_EQ(b.gainY, 1);
    EXPECT_EQ(b.gainXZ, 2);
    EXPECT_EQ(b.ndFilter, 3);
    EXPECT_EQ(b.ndPositionKey, "_ND3");
    EXPECT_EQ(b.ndPercentKey, "_ND012");
    // The file has no gain factors: the steps start with those of their levels.
    EXPECT_EQ(b.gainFactorY, 0.5f);
    EXPECT_EQ(b.gainFactorXZ, 0.25f);
}

TEST_F(ExposureTable, BlankAfterCommaBelongsToTheNextToken) {
    CTableStore store;
    // Numeric fields accept a leading blank (" 488" gives 488, " 6" gives 6), but text fields keep
    // it, so the fifth field is " _LG0".
    ASSERT_EQ(store.readExposureText("t, 488, 32.0, 0, _LG0,977,16,0,_LG0, 6,_ND6,_ND001"), 1);
    const ExposureStep& s = (*store.exposureSteps)[0];
    EXPECT_EQ(s.shutterY, 488);
    EXPECT_EQ(s.ndFilter, 6);
    EXPECT_EQ(s.linearityKeyY, " _LG0");
}

TEST_F(ExposureTable, FolderInPlaceOfTheFileGivesTheBuiltInSteps) {
    // A folder cannot be read as the table file, so the store falls back to the built-in steps and
    // reports success.
    makeFolder("SS_Table.txt");
    CTableStore store;
    EXPECT_EQ(store.loadExposureTable(), 1);
    EXPECT_EQ(store.getExposureCount(), 20);
}

struct SyncShutters {
    int32_t y;
    int32_t xz;
};

TEST_F(ExposureTable, SyncTableAt60Hz) {
    CTableStore store;
    ASSERT_EQ(store.buildSyncExposureTable(60.0f), 1);
    ASSERT_EQ(store.getExposureCount(), 13);
    // At 60 Hz the unit is 1/30 s, 33333 us after rounding: seven steps at one unit with ND 6 down
    // to 0, then Y doubles per step up to 16 units (533333 us), XZ one step ahead up to that same
    // time, then gain steps.
    const SyncShutters expected[13] = {
        {33333, 66667},   {33333, 66667},   {33333, 66667},   {33333, 66667},   {33333, 66667},
        {33333, 66667},   {33333, 66667},   {66667, 133333},  {133333, 266667}, {266667, 533333},
        {533333, 533333}, {533333, 533333}, {533333, 533333},
    };
    const int32_t nd[13] = {6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 13; ++i) {
        const ExposureStep& s = (*store.exposureSteps)[static_cast<size_t>(i)];
        EXPECT_EQ(s.shutterY, expected[i].y) << i;
        EXPECT_EQ(s.shutterXZ, expected[i].xz) << i;
        EXPECT_EQ(s.ndFilter, nd[i]) << i;
    }
    const auto& steps = *store.exposureSteps;
    EXPECT_EQ(steps[0].text, "   1/30.0000   ND1.5%  normal");
    EXPECT_EQ(steps[7].text, "   2/30.0000   ND100%  normal");
    EXPECT_EQ(steps[10].text, "  16/30.0000   ND100%  normal");
    EXPECT_EQ(steps[11].text, "  16/30.0000   ND100%  mid   ");
    EXPECT_EQ(steps[12].text, "  16/30.0000   ND100%  high  ");
    EXPECT_EQ(steps[10].gainXZ, 1);
    EXPECT_EQ(steps[11].gainY, 1);
    EXPECT_EQ(steps[12].gainXZ, 2);
    // Factors are relative to 15625 us (1/64 s): step 0 gives 15625 / 33333.33.
    EXPECT_FLOAT_EQ(steps[0].factorY, 15625.0f / (1000000.0f / 30.0f));
    // At the last step both settings have the same shutter and the same factor.
    EXPECT_FLOAT_EQ(steps[12].factorY, steps[12].factorXZ);
    EXPECT_EQ(steps[12].gainFactorY, 0.25f);
}

TEST_F(ExposureTable, SyncTableAt200And2Hz) {
    CTableStore store;
    ASSERT_EQ(store.buildSyncExposureTable(200.0f), 1);
    ASSERT_EQ(store.getExposureCount(), 15);
    const auto& fast = *store.exposureSteps;
    // At 200 Hz the unit is 1/100 s; step 0 uses one unit, the ND 6 step two units, and the
    // longest Y time is 64 units.
    EXPECT_EQ(fast[0].text, "   1/100.0000   ND1.5%  normal");
    EXPECT_EQ(fast[0].shutterY, 10000);
    EXPECT_EQ(fast[0].shutterXZ, 20000);
    EXPECT_EQ(fast[1].shutterY, 20000);
    EXPECT_EQ(fast[1].ndFilter, 6);
    EXPECT_EQ(fast[14].shutterY, 640000);

    ASSERT_EQ(store.buildSyncExposureTable(2.0f), 1);
    ASSERT_EQ(store.getExposureCount(), 10);
    const auto& slow = *store.exposureSteps;
    // At 2 Hz the unit is 1 s; from step 7 both settings stay at 2 s.
    EXPECT_EQ(slow[6].shutterY, 1000000);
    EXPECT_EQ(slow[6].shutterXZ, 2000000);
    for (int i = 7; i < 10; ++i) {
        EXPECT_EQ(slow[static_cast<size_t>(i)].shutterY, 2000000) << i;
        EXPECT_EQ(slow[static_cast<size_t>(i)].shutterXZ, 2000000) << i;
    }
}

TEST_F(ExposureTable, SyncTableRefusesUnusableFrequencies) {
    CTableStore store;
    // Too low: the XZ time passes the 32-bit range; too high: a time rounds
    // to 0 microseconds.
    for (float f : {0.0f, -60.0f, NAN, INFINITY, 1e-3f, 1e7f, 1e30f, 3.4e38f}) {
        EXPECT_EQ(store.buildSyncExposureTable(f), 0) << f;
        // A refused build must leave no step with a zero or negative time; at 0 Hz the table is
        // left empty.
        for (const ExposureStep& s : *store.exposureSteps) {
            EXPECT_GT(s.shutterY, 0) << f;
            EXPECT_GT(s.shutterXZ, 0) << f;
        }
    }
    // A high frequency still builds, with many short steps: 2 us doubled 13
    // times reaches 1/64 s.
    ASSERT_EQ(store.buildSyncExposureTable(1e6f), 1);
    EXPECT_EQ(store.getExposureCount(), 13 + 6 + 5 + 3);
    EXPECT_EQ(store.exposureSteps->front().shutterY, 2);
    // The text gives time as a count of 2 us units over 500000; the last step's 262144 units are
    // 524288 us.
    EXPECT_EQ(store.exposureSteps->front().text, "   1/500000.0000   ND1.5%  normal");
    EXPECT_EQ(store.exposureSteps->back().text, "262144/500000.0000   ND100%  high  ");
}

TEST_F(ExposureTable, SyncFrequencyRange) {
    CTableStore store;
    // 1.5 Hz is refused and the frequency stays 60; 2 Hz is accepted below.
    EXPECT_EQ(store.setSyncFrequency(1.5f), 0);
    EXPECT_EQ(store.syncFrequency, 60.0f);
    EXPECT_EQ(store.setSyncFrequency(NAN), 0);
    // Outside sync mode only the frequency is stored.
    EXPECT_EQ(store.setSyncFrequency(20000.0f), 1);
    EXPECT_EQ(store.syncFrequency, 20000.0f);
    EXPECT_EQ(store.getExposureCount(), 20);  // not in sync mode: table untouched
    EXPECT_EQ(store.setSyncFrequency(2.0f), 1);
}

TEST_F(ExposureTable, SyncModeClampsTheIndexAndSwitchesBack) {
    CTableStore store;
    ASSERT_EQ(store.setExposureIndex(19), 1);
    // Entering sync mode rebuilds 13 steps and clamps index 19 to the last step, 12.
    EXPECT_EQ(store.setSyncMode(1), 1);
    EXPECT_EQ(store.getExposureCount(), 13);
    EXPECT_EQ(store.exposureIndex, 12);

    EXPECT_EQ(store.setSyncFrequency(200.0f), 1);  // rebuilds in sync mode
    EXPECT_EQ(store.getExposureCount(), 15);

    EXPECT_EQ(store.setSyncMode(0), 1);
    EXPECT_EQ(store.getExposureCount(), 20);
    // Leaving sync mode restores the 20 built-in steps but keeps the clamped index 12, not 19.
    EXPECT_EQ(store.exposureIndex, 12);
}

TEST_F(ExposureTable, SyncModeOnAnEmptyTableReportsFailure) {
    writeFile("SS_Table.txt", "");
    CTableStore store;
    // With an empty SS_Table.txt, the reload yields no steps and returns 0; the index then
    // addresses no step, so accessors throw.
    EXPECT_EQ(store.setSyncMode(0), 0);
    EXPECT_EQ(store.getExposureCount(), 0);
    EXPECT_THROW(store.getShutterY(), std::invalid_argument);
}

}  // namespace
}  // namespace vx
