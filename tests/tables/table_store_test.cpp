/*
 * Tests CTableStore, which at construction fills its tables (exposure steps, lens types,
 * resolutions, averaging choices, lens positions) from the table folder that the fixture sets up,
 * and whose select methods move an index only within the matching table. Each test builds its own
 * store after writing any files it needs, because construction reads the folder. With no files
 * written, the built-in values checked in the first test apply. The remaining tests cover measure
 * mode, the zero-calibration map pointers, lens-type reloads, a broken exposure table file and
 * reloads that must keep container objects in place.
 */
#include "body/table_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tables/table_test_support.h"

namespace vx {
namespace {

// Gives every test its own empty temporary table folder, so a store never reads files left by
// another test.
class TableStore : public test::TableFolderTest {};

TEST_F(TableStore, NewStoreHasTheDefaults) {
    CTableStore store;
    // An empty table folder yields twenty exposure steps with the first one selected.
    EXPECT_EQ(store.getExposureCount(), 20);
    EXPECT_EQ(store.exposureIndex, 0);
    ASSERT_TRUE(store.lensTypes);
    ASSERT_EQ(store.lensTypes->count(), 1);
    EXPECT_EQ(store.lensTypes->getLabels()[0], "16mm");
    EXPECT_EQ(store.lensTypes->getValue(0), 0);
    EXPECT_EQ(store.lensTypes->getReal(0), 1.0f);
    ASSERT_TRUE(store.resolutions);
    EXPECT_EQ(store.resolutions->count(), 3);
    EXPECT_EQ(store.resolutions->getValue(1), 979);
    ASSERT_TRUE(store.list4Values);
    EXPECT_EQ(store.list4Values->getValue(1), 60);
    EXPECT_EQ(store.syncFrequency, 60.0f);
    EXPECT_EQ(store.syncMode, 0);
    EXPECT_EQ(store.averagingChoices->size(), 5u);
    EXPECT_EQ(store.lensPositions->size(), 9u);
    EXPECT_EQ(store.serialNo, 0);
    EXPECT_TRUE(store.calibFolder.empty());
    EXPECT_EQ(store.ccdMismatchMap, nullptr);
    // A new store's user matrix is the 3x3 identity, with exact zeros and ones.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(store.userMatrix[r][c], r == c ? 1.0f : 0.0f);
    }
}

TEST_F(TableStore, SelectionsTakeIndicesOfTheirTableOnly) {
    CTableStore store;
    // select points at one of the store's selection methods, and firstBad is the size of that
    // table, which is the first index that must be refused.
    struct Case {
        const char* name;
        int32_t (CTableStore::*select)(int32_t);
        int32_t firstBad;
    };
    const Case cases[] = {
        {"exposure", &CTableStore::setExposureIndex, 20},
        {"averaging", &CTableStore::setAveragingIndex, 5},
        {"lens position", &CTableStore::setLensPosition, 9},
        {"resolution", &CTableStore::setResolutionIndex, 3},
        {"lens type", &CTableStore::selectLensType, 1},
    };
    // Each bad index must return 0 before the last valid index returns 1. INT32_MIN checks that a
    // very negative index does not wrap into range. The final selection is what the checks after
    // the loop read.
    for (const Case& c : cases) {
        EXPECT_EQ((store.*c.select)(c.firstBad), 0) << c.name;
        EXPECT_EQ((store.*c.select)(-1), 0) << c.name;
        EXPECT_EQ((store.*c.select)(INT32_MIN), 0) << c.name;
        EXPECT_EQ((store.*c.select)(c.firstBad - 1), 1) << c.name;
    }
    // averagingCount is 256 rather than 4, so the averaging selection stores the chosen entry's
    // value and not its index. The lens type table has one entry, so index 0 is both its first and
    // last entry.
    EXPECT_EQ(store.exposureIndex, 19);
    EXPECT_EQ(store.averagingCount, 256);
    EXPECT_EQ(store.lensPositionIndex, 8);
    EXPECT_EQ(store.resolutionIndex, 2);
    EXPECT_EQ(store.lensTypeIndex, 0);
}

TEST_F(TableStore, MeasureModeAndZeroCalibrationMaps) {
    CTableStore store;
    // Both arguments are stored as given, and the call reports success with 1.
    EXPECT_EQ(store.setMeasureMode(1, 2), 1);
    EXPECT_EQ(store.yOnlyMode, 1);
    EXPECT_EQ(store.filterIndex, 2);

    // Only the addresses matter, so the bytes stay zero. The store must keep these exact pointers,
    // and the fourth argument lands in channelMismatchMaps[2]. Passing nulls clears them again.
    const uint8_t maps[4] = {};
    store.setZeroCalibRefs(&maps[0], &maps[1], &maps[2], &maps[3]);
    EXPECT_EQ(store.ccdMismatchMap, &maps[0]);
    EXPECT_EQ(store.channelMismatchMaps[2], &maps[3]);
    store.setZeroCalibRefs(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(store.channelMismatchMaps[0], nullptr);
}

TEST_F(TableStore, SelectingALensTypeReloadsItsPositions) {
    CTableStore store;
    // Swapping in a two-entry lens type list lets the test select index 1. That selection replaces
    // lensPositions with a 12-entry table, and the refused index 2 leaves both the index and that
    // table unchanged.
    store.lensTypes = std::make_unique<CValueList>("16mm,00,1,50mm,20,1");
    ASSERT_EQ(store.selectLensType(1), 1);
    EXPECT_EQ(store.lensTypeIndex, 1);
    EXPECT_EQ(store.lensPositions->size(), 12u);
    EXPECT_EQ(store.selectLensType(2), 0);
    EXPECT_EQ(store.lensTypeIndex, 1);
    EXPECT_EQ(store.lensPositions->size(), 12u);
}

// An exposure table file that does not load completely stops the other
// default tables: nothing there can be selected, and the string lists of
// the missing tables are absent.
TEST_F(TableStore, FailedExposureTableAtConstruction) {
    // steps is how many exposure steps survive the failed load. The single complete 12-field line
    // still counts when the trailing empty line breaks the read.
    struct Case {
        const char* name;
        std::string text;
        int32_t steps;
    };
    const Case cases[] = {
        {"empty file", "", 0},
        {"first line incomplete", "only,three,fields\n", 0},
        {"ends in an empty line", "t,1,1,0,_LG0,2,1,0,_LG0,0,_ND0,_ND100\n\n", 1},
    };
    for (const Case& c : cases) {
        // The file must exist before the store is built, since only construction reads it here.
        writeFile("SS_Table.txt", c.text);
        CTableStore store;
        EXPECT_EQ(store.getExposureCount(), c.steps) << c.name;
        EXPECT_EQ(store.averagingChoices, nullptr) << c.name;
        EXPECT_EQ(store.lensTypes, nullptr) << c.name;
        EXPECT_EQ(store.lensPositions, nullptr) << c.name;
        for (int32_t i : {0, 1, -1}) {
            EXPECT_EQ(store.setAveragingIndex(i), 0) << c.name;
            EXPECT_EQ(store.setLensPosition(i), 0) << c.name;
            EXPECT_EQ(store.setResolutionIndex(i), 0) << c.name;
            EXPECT_EQ(store.selectLensType(i), 0) << c.name;
        }
        // c.steps is one past the last kept step, so this index must be refused.
        EXPECT_EQ(store.setExposureIndex(c.steps), 0) << c.name;
        // Reading exposure data from a store in this state must throw std::invalid_argument.
        // getGainXZ is only checked when no step was kept at all.
        EXPECT_THROW(store.getShutterY(&c.steps), std::invalid_argument) << c.name;
        if (c.steps == 0) {
            EXPECT_THROW(store.getGainXZ(), std::invalid_argument) << c.name;
        }
        // Each of these ids must give no string list once the dependent tables are absent.
        for (int32_t id : {0, 1, 4, 5, 6})
            EXPECT_EQ(store.getStringList(id), nullptr) << c.name << id;
        EXPECT_EQ(store.exposureIndex, 0) << c.name;
    }
}

// Pointers to the step vector and to the lens labels, taken before the three reloads, must still
// point at the live objects afterwards. Reloads therefore have to refill these containers rather
// than replace them.
TEST_F(TableStore, ReloadingKeepsTheArrayObjects) {
    CTableStore store;
    const std::vector<ExposureStep>* steps = store.exposureSteps.get();
    const std::vector<std::string>* lenses = &store.lensTypes->getLabels();
    store.buildSyncExposureTable(60.0f);
    store.loadExposureTable();
    store.loadDefaults();
    EXPECT_EQ(store.exposureSteps.get(), steps);
    EXPECT_EQ(&store.lensTypes->getLabels(), lenses);
}

}  // namespace
}  // namespace vx
