// The whole computation on a body, and that it does not allocate.
#include <atomic>
#include <cstdlib>
#include <new>

#include "vxbody/vxbody.hpp"
#include "xyz_fixture.h"

// Every C++ allocation of this test binary is counted, so that a test can
// check that a stretch of code allocates nothing.
namespace {
std::atomic<long> g_allocations{0};
}

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vx::xyztest {
namespace {

class BodyCalc : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store_ = body.tableStore.get();
        ASSERT_NE(store_, nullptr);
        store_->calibFolder = store.calibFolder;
        store_->serialNo = kSerial;
        store_->lensTypeIndex = 0;
        store_->averagingCount = 1;
        store_->resolutionIndex = 1;
        std::copy(store.linearityTables.get(), store.linearityTables.get() + store.linearityTables.size(),
                  store_->linearityTables.get());
        std::copy(store.samplingMaps.get(), store.samplingMaps.get() + store.samplingMaps.size(),
                  store_->samplingMaps.get());
        std::copy(store.pixelMatrices.get(), store.pixelMatrices.get() + store.pixelMatrices.size(),
                  store_->pixelMatrices.get());
        body.settings.calcRect = {0, 0, kGridSize - 1, kGridSize - 1};
        body.settings.levelLimit = 0.0f;
        body.settings.calcMode = kCalcModeMean;
        body.settings.userCalibration = 1;
        body.settings.yOnlyMode = 0;
    }
    CVXBody body;
    CTableStore* store_ = nullptr;
};

TEST_F(BodyCalc, CountsBecomeCalibratedValues) {
    writeDefectMap({{510, 520}});
    writeFlatMap(2.0f);
    writeFile("_SDMap.cal", std::vector<int32_t>(kBlackPositions, 0));
    for (int32_t p : {kPlaneY, kPlaneX, kPlaneZ}) {
        int32_t* plane = body.rawPlane(p);
        for (std::size_t i = 0; i < kSensorPixels; ++i) plane[i] = 1000 + 10 * p;
        for (std::size_t i = 0; i < kBlackPositions; ++i) plane[kSensorPixels + i] = 10;
    }
    body.rawPlane(kPlaneY)[sensorIndex(510, 520)] = 0;   // a defective pixel, repaired
    body.rawPlane(kPlaneX)[sensorIndex(20, 30)] = 16383;  // saturated
    ASSERT_EQ(body.doCalcXYZ(), 0);
    const sMesDataSet* d = body.getXYZData();
    ASSERT_EQ(d->sizeX, kGridSize);
    ASSERT_EQ(d->sizeY, kGridSize);
    // (counts - optical black) x flat
    EXPECT_FLOAT_EQ(d->Y[gridIndex(0, 0)], 2.0f * (1000 - 10));
    EXPECT_FLOAT_EQ(d->X[gridIndex(0, 0)], 2.0f * (1020 - 10));
    EXPECT_FLOAT_EQ(d->Z[gridIndex(0, 0)], 2.0f * (1030 - 10));
    EXPECT_FLOAT_EQ(d->Y[gridIndex(500, 510)], 2.0f * (1000 - 10));
    EXPECT_EQ(d->X[gridIndex(10, 20)], OVER_LEVEL_MARK);
    EXPECT_EQ(d->Y[gridIndex(10, 20)], OVER_LEVEL_MARK);
}

TEST_F(BodyCalc, ComputationDoesNotAllocate) {
    writeDefectMap({{100, 100}, {0, 0}});
    writeFlatMap(1.0f);
    writeFile("_SDMap.cal", std::vector<int32_t>(kBlackPositions, 0));
    std::vector<uint8_t> maps(3 * kGridPoints, 0);
    maps[gridIndex(7, 7)] = 1;
    store_->setZeroCalibRefs(nullptr, maps.data(), maps.data() + kGridPoints, maps.data() + 2 * kGridPoints);
    for (const auto& [calcMode, resolution] : {std::pair{0, 1}, std::pair{2, 0}, std::pair{1, 2}}) {
        body.settings.calcMode = calcMode;
        store_->resolutionIndex = resolution;
        body.settings.calcRect = {1, 2, 100, 150};
        const long before = g_allocations.load();
        ASSERT_EQ(body.doCalcXYZ(), 0);
        EXPECT_EQ(g_allocations.load() - before, 0) << "calcMode " << calcMode;
    }
}

}  // namespace
}  // namespace vx::xyztest
