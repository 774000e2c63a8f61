// The temperature coefficients between two whole degrees.
#include <gtest/gtest.h>

#include <vector>

#include "body/table_store.h"
#include "support/calib_fixture.h"

namespace {

using vx::CTableStore;

// Entry i of block b is b * 100000 + i * i: curved, so that only the
// fraction itself gives the right value between two entries.
TEST(TemperatureCoefficients, InterpolateAtEveryFraction) {
    vxtest::TempDir dir;
    CTableStore store;
    store.serialNo = 5;
    store.calibFolder = dir.root();
    vxtest::makeFolder(dir.file("5"));
    const std::string base = store.makeLensFileBase(5, store.calibFolder, 0);
    ASSERT_TRUE(vxtest::insideTempDir(base)) << base;
    std::vector<float> table(3 * CTableStore::kTempBlock);
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t i = 0; i < CTableStore::kTempBlock; ++i)
            table[b * CTableStore::kTempBlock + i] = static_cast<float>(b * 100000 + i * i);
    vxtest::writeFloats(base + store.stepAt().ndPositionKey + "_Temp.CAL", table);

    struct Case {
        float temperature;
        float block0;  // 10 + f lies between 100 and 121
    };
    const Case cases[] = {{10.0f, 100.0f},   {10.25f, 105.25f},   {10.5f, 110.5f},
                          {10.75f, 115.75f}, {10.125f, 102.625f}, {11.0f, 121.0f}};
    for (const Case& c : cases) {
        ASSERT_EQ(store.loadTemperatureCoefficients(c.temperature), 0) << c.temperature;
        EXPECT_FLOAT_EQ(store.tempCoefficients[0], c.block0) << c.temperature;
        EXPECT_FLOAT_EQ(store.tempCoefficients[1], 100000.0f + c.block0) << c.temperature;
        EXPECT_FLOAT_EQ(store.tempCoefficients[2], 200000.0f + c.block0) << c.temperature;
    }
}

}  // namespace
