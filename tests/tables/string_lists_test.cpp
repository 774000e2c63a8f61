/*
 * Tests getStringList: ids 0, 1, 4, 5, 6 and 8 give text lists of a store, and every other id
 * gives null. For each id a stable array pointer is returned and is refilled from its table only
 * when requested again. An empty table gives null while the array itself stays valid and empty.
 * Changes to the lens type list show up in that list's array without a reload.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body/table_store.h"
#include "tables/table_test_support.h"

namespace vx {
namespace {

using Texts = std::vector<std::string>;

class StringLists : public test::TableFolderTest {};

TEST_F(StringLists, ListsOfANewStore) {
    CTableStore store;
    const Texts* exposure = store.getStringList(8);
    ASSERT_NE(exposure, nullptr);
    ASSERT_EQ(exposure->size(), 20u);
    EXPECT_EQ(exposure->front(), "   1/2048        ND1.5%  normal");

    ASSERT_NE(store.getStringList(0), nullptr);
    EXPECT_EQ(*store.getStringList(0), Texts{"16mm"});
    EXPECT_EQ(store.getStringList(1)->size(), 9u);
    EXPECT_EQ(*store.getStringList(4), (Texts{"55", "60"}));
    EXPECT_EQ(*store.getStringList(5), (Texts{"One shot   (1)", "Ultra Fast (4)", "Fast      (16)",
                                              "Normal    (64)", "High acc.(256)"}));
    EXPECT_EQ(*store.getStringList(6), (Texts{"490 * 490", "980 * 980", "196 * 196"}));
    for (int32_t id : {2, 3, 7, 9, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(store.getStringList(id), nullptr) << id;
}

TEST_F(StringLists, RefilledListsKeepTheirArrayButFollowTheTables) {
    CTableStore store;
    const Texts* exposure = store.getStringList(8);
    const Texts* positions = store.getStringList(1);
    const Texts* fixed = store.getStringList(6);

    store.buildSyncExposureTable(60.0f);
    // The earlier pointer still shows the old 20 texts; the request below refills the same array
    // with 13.
    EXPECT_EQ(exposure->size(), 20u);  // a copy until requested again
    EXPECT_EQ(store.getStringList(8), exposure);
    EXPECT_EQ(exposure->size(), 13u);

    store.lensTypes = std::make_unique<CValueList>("tele,20,1");
    store.loadLensPositions(0);
    // After the lens positions are reloaded for code 20, the same array is returned, now with 12
    // entries.
    EXPECT_EQ(store.getStringList(1), positions);
    EXPECT_EQ(positions->size(), 12u);

    store.setSyncMode(1);
    // Sync mode leaves list 6 and its three entries unchanged.
    EXPECT_EQ(store.getStringList(6), fixed);
    EXPECT_EQ(fixed->size(), 3u);
}

TEST_F(StringLists, EmptyTableGivesNoListButKeepsTheArray) {
    CTableStore store;
    const Texts* exposure = store.getStringList(8);
    store.buildSyncExposureTable(0.0f);
    // A 0 Hz build empties the table, so the request returns null, yet the earlier array remains
    // and is emptied; a later 2 Hz build refills that same array.
    EXPECT_EQ(store.getStringList(8), nullptr);
    EXPECT_TRUE(exposure->empty());
    store.buildSyncExposureTable(2.0f);
    EXPECT_EQ(store.getStringList(8), exposure);
    EXPECT_EQ(exposure->size(), 10u);
}

TEST_F(StringLists, LensListChangesInPlace) {
    CTableStore store;
    store.lensTypes->loadFromText("a,0,1\nb,20,1\nc,10,1\n");
    const Texts* lenses = store.getStringList(0);
    ASSERT_EQ(lenses->size(), 3u);
    // Removing an entry changes the lens list in place; the same array then holds "a" and "c".
    store.lensTypes->removeAt(1);
    EXPECT_EQ(store.getStringList(0), lenses);
    EXPECT_EQ(*lenses, (Texts{"a", "c"}));
}

}  // namespace
}  // namespace vx
