// Edges the tables meet after a reload and in the order of their entries.
#include <gtest/gtest.h>

#include "body/table_store.h"
#include "tables/value_list.h"

namespace {

using vx::CTableStore;
using vx::CValueList;

struct ReloadCase {
    int32_t indexBefore;
    int32_t indexAfter;
};

// The 20 steps of the table give way to the 13 of the synchronised table at
// 60 Hz: an index at or past the new end moves to its last step.
TEST(ExposureReload, IndexAtOrPastTheNewEndMovesToTheLastStep) {
    const ReloadCase cases[] = {{11, 11}, {12, 12}, {13, 12}, {14, 12}, {19, 12}};
    for (const ReloadCase& c : cases) {
        CTableStore store;
        ASSERT_EQ(store.getExposureCount(), 20);
        ASSERT_EQ(store.setExposureIndex(c.indexBefore), 1);
        ASSERT_EQ(store.setSyncMode(1), 1) << c.indexBefore;
        ASSERT_EQ(store.getExposureCount(), 13);
        EXPECT_EQ(store.exposureIndex, c.indexAfter) << c.indexBefore;
        EXPECT_NO_THROW(store.stepAt()) << c.indexBefore;
        // The new size itself is no step of the table.
        EXPECT_EQ(store.setExposureIndex(13), 0);
        const int32_t atSize = 13;
        EXPECT_THROW(store.stepAt(&atSize), std::invalid_argument);
    }
}

// Entries are taken in stored order: a list whose values descend has no x
// at or above its first value and at or below its last, so every x gives 0.
TEST(ValueListOrder, DescendingValuesGiveZeroEverywhere) {
    const CValueList descending("a,20,5,b,10,7,c,0,9");
    for (float x : {-1.0f, 0.0f, 2.5f, 5.0f, 10.0f, 15.0f, 20.0f, 21.0f})
        EXPECT_EQ(descending.interpolateAt(x), 0.0f) << x;
    for (int32_t x : {0, 5, 10, 20}) EXPECT_EQ(descending.interpolateAtInt(x), 0.0f) << x;
    // The same entries ascending interpolate between neighbours.
    const CValueList ascending("c,0,9,b,10,7,a,20,5");
    EXPECT_FLOAT_EQ(ascending.interpolateAt(2.5f), 8.5f);
    EXPECT_FLOAT_EQ(ascending.interpolateAt(15.0f), 6.0f);
    // A dip inside an ascending list is followed in stored order.
    const CValueList dip("p,0,0,q,30,30,r,10,50,s,40,60");
    EXPECT_FLOAT_EQ(dip.interpolateAt(15.0f), 15.0f);  // the first interval that holds it
    EXPECT_NEAR(dip.interpolateAt(35.0f), 50.0f + 10.0f * 25.0f / 30.0f, 1e-4f);  // past the dip
}

}  // namespace
