// The whole computation on a body, and that it does not allocate.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string>

#include "calib/mapped_file.h"
#include "vxbody/vxbody.hpp"
#include "xyz/xyz_parallel.h"
#include "xyz_fixture.h"

// Every C++ allocation of this test binary is counted, so that a test can
// check that a stretch of code allocates nothing.
namespace {
// Counts every allocation made through the replaced operator new forms below; a test reads it
// before and after a stretch of code and expects the difference to be zero. Relaxed ordering is
// enough because only the total is read.
std::atomic<long> g_allocations{0};
}

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // A request of 0 bytes asks malloc for 1 byte, so that a zero-size new still gets a distinct
    // non-null pointer; a failed malloc throws std::bad_alloc, as plain new must.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The array form forwards to the scalar form, so each array allocation is counted exactly once.
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow form counts as well, but it returns null on failure instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
    return operator new(size, t);
}
// Every delete form, sized or not, ends in std::free, which matches the std::malloc behind every
// counted new form.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vx::xyztest {
namespace {

// Copies the fixture's calibration tables into the body's own table store, so that doCalcXYZ runs
// on the data the fixture wrote. Each test starts with the whole grid as rectangle, no level
// limit, the optical-black mean offset and user calibration on.
class BodyCalc : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store_ = body.tableStore.get();
        // ASSERT_NE leaves SetUp at once on a null store, so the lines below never dereference it.
        ASSERT_NE(store_, nullptr);
        store_->calibFolder = store.calibFolder;
        store_->serialNo = kSerial;
        store_->lensTypeIndex = 0;
        store_->averagingCount = 1;
        store_->resolutionIndex = 1;
        // Each table is copied element for element into a buffer the body's store already owns, so
        // that buffer must be at least as long as the fixture's table.
        std::copy(store.linearityTables.get(),
                  store.linearityTables.get() + store.linearityTables.size(),
                  store_->linearityTables.get());
        std::copy(store.samplingMaps.get(), store.samplingMaps.get() + store.samplingMaps.size(),
                  store_->samplingMaps.get());
        std::copy(store.luminanceMap.get(), store.luminanceMap.get() + store.luminanceMap.size(),
                  store_->luminanceMap.get());
        std::copy(store.matrixElements.get(),
                  store.matrixElements.get() + store.matrixElements.size(),
                  store_->matrixElements.get());
        std::copy(std::begin(store.matrixScale), std::end(store.matrixScale),
                  std::begin(store_->matrixScale));
        // The last row and column are kGridSize - 1, the same corners as the compose tests'
        // whole-grid rectangle.
        body.settings.calcRect = {0, 0, kGridSize - 1, kGridSize - 1};
        // With a level limit of 0 no point is flagged dark (see the count-image level cases).
        body.settings.levelLimit = 0.0f;
        body.settings.calcMode = kCalcModeMean;
        body.settings.userCalibration = 1;
        body.settings.yOnlyMode = 0;
    }
    CVXBody body;
    CTableStore* store_ = nullptr;
};

// The checks imply that grid point (r, c) samples sensor pixel (r + 10, c + 10) in the fixture's
// maps: grid (500, 510) reads the repaired sensor pixel (510, 520), and grid (10, 20) reads the
// saturated (20, 30).
TEST_F(BodyCalc, CountsBecomeCalibratedValues) {
    writeDefectMap({{510, 520}});
    writeFlatMap(2.0f);
    writeFile("_SDMap.cal", std::vector<int32_t>(kBlackPositions, 0));
    for (int32_t p : {kPlaneY, kPlaneX, kPlaneZ}) {
        int32_t* plane = body.rawPlane(p);
        for (std::size_t i = 0; i < kSensorPixels; ++i) plane[i] = 1000 + 10 * p;
        for (std::size_t i = 0; i < kBlackPositions; ++i) plane[kSensorPixels + i] = 10;
    }
    // The count 0 is replaced from its neighbours by the defect repair, so grid (500, 510) comes
    // out as 2 x (1000 - 10) = 1980 like every other Y point.
    body.rawPlane(kPlaneY)[sensorIndex(510, 520)] = 0;    // a defective pixel, repaired
    // A saturated X count marks the point with OVER_LEVEL_MARK in Y as well as in X.
    body.rawPlane(kPlaneX)[sensorIndex(20, 30)] = 16383;  // saturated
    ASSERT_EQ(body.doCalcXYZ(), 0);
    const sMesDataSet* d = body.getXYZData();
    ASSERT_EQ(d->sizeX, kGridSize);
    ASSERT_EQ(d->sizeY, kGridSize);
    // (counts - optical black) x flat
    EXPECT_FLOAT_EQ(d->Y[gridIndex(0, 0)], 2.0f * (1000 - 10));
    // The expectations take the plane values Y 1000, X 1020 and Z 1030, each less the
    // optical-black 10 and times the flat 2.0; for example X is 2 x 1010 = 2020.
    EXPECT_FLOAT_EQ(d->X[gridIndex(0, 0)], 2.0f * (1020 - 10));
    EXPECT_FLOAT_EQ(d->Z[gridIndex(0, 0)], 2.0f * (1030 - 10));
    EXPECT_FLOAT_EQ(d->Y[gridIndex(500, 510)], 2.0f * (1000 - 10));
    EXPECT_EQ(d->X[gridIndex(10, 20)], OVER_LEVEL_MARK);
    EXPECT_EQ(d->Y[gridIndex(10, 20)], OVER_LEVEL_MARK);
}

// Each case either deletes the file or cuts it to 4000 bytes. The computation must then return
// VX_ERR_CALIB_FILE and leave a message that names the bare file name, its folder and the fault.
TEST_F(BodyCalc, AMissingOrShortPerPixelMapFailsTheComputationAndIsNamed) {
    struct Case {
        const char* name;
        const char* suffix;
        bool remove;  // else cut to 4000 bytes
        const char* fault;
    };
    const Case cases[] = {
        {"no defect map", "_DMAP.CAL", true, ": missing"},
        {"short defect map", "_DMAP.CAL", false, ": too short: 4000 bytes found, 4000000 expected"},
        {"no flat map", "_CCD.CAL", true, ": missing"},
        {"short flat map", "_CCD.CAL", false, ": too short: 4000 bytes found, 4000000 expected"},
    };
    for (const Case& c : cases) {
        // All three maps are written again on each pass, so the file that the previous case
        // deleted or cut is whole again.
        writeDefectMap({});
        writeFlatMap(1.0f);
        writeFile("_SDMap.cal", std::vector<int32_t>(kBlackPositions, 0));
        if (c.remove)
            std::filesystem::remove(fileName(c.suffix));
        else
            std::filesystem::resize_file(fileName(c.suffix), 4000);
        // Clearing first ensures that the message read below comes from this computation only.
        vx::clearFileProblem();
        EXPECT_EQ(body.doCalcXYZ(), VX_ERR_CALIB_FILE) << c.name;
        const std::string& problem = vx::lastFileProblem();
        const std::string file = fileName(c.suffix);
        // Splitting at the last '/' gives the folder, and the rest gives the bare name used in the
        // expected message.
        const std::string folder = file.substr(0, file.rfind('/'));
        EXPECT_EQ(problem, "calibration file \"" + file.substr(folder.size() + 1) + "\" in \"" +
                               folder + "\"" + c.fault)
            << c.name;
    }
}

TEST_F(BodyCalc, PointsThatAreNotFiniteAreCounted) {
    writeDefectMap({});
    writeFile("_SDMap.cal", std::vector<int32_t>(kBlackPositions, 0));
    for (int32_t p : {kPlaneY, kPlaneX, kPlaneZ}) {
        int32_t* plane = body.rawPlane(p);
        for (std::size_t i = 0; i < kSensorPixels; ++i) plane[i] = 1000;
    }
    writeFlatMap(1.0f);
    ASSERT_EQ(body.doCalcXYZ(), 0);
    // With a clean flat map the body must report no non-finite point, so the count after the
    // damaged map comes from that map alone.
    EXPECT_EQ(body.getNonFiniteCount(), 0);
    // A damaged flat map: one value not a number, one infinite.
    std::vector<float> flat(kSensorPixels, 1.0f);
    flat[sensorIndex(100, 100)] = std::numeric_limits<float>::quiet_NaN();
    flat[sensorIndex(200, 300)] = std::numeric_limits<float>::infinity();
    // The raw float vector replaces the flat map that writeFlatMap wrote, keeping 1.0 everywhere
    // except at the two damaged pixels.
    writeFile("_CCD.CAL", flat);
    ASSERT_EQ(body.doCalcXYZ(), 0);
    const sMesDataSet* d = body.getXYZData();
    // The independent count covers every grid point at which any of X, Y or Z is not finite; the
    // body's own count must equal it exactly, and at least the two damaged pixels must show up.
    int32_t expected = 0;
    for (int32_t p = 0; p < d->sizeX * d->sizeY; ++p)
        if (!std::isfinite(d->X[p]) || !std::isfinite(d->Y[p]) || !std::isfinite(d->Z[p]))
            ++expected;
    EXPECT_GE(expected, 2);
    EXPECT_EQ(body.getNonFiniteCount(), expected);
}

// The computation must make no heap allocation in any calculation mode or resolution, both stage
// by stage and by the band sweep.
TEST_F(BodyCalc, ComputationDoesNotAllocate) {
    writeDefectMap({{100, 100}, {0, 0}});
    writeFlatMap(1.0f);
    writeFile("_SDMap.cal", std::vector<int32_t>(kBlackPositions, 0));
    // The user-defect maps are allocated here, before any measurement, and only grid point (7, 7)
    // of the first map is set. They must stay alive across every doCalcXYZ call below.
    std::vector<uint8_t> maps(3 * kGridPoints, 0);
    maps[gridIndex(7, 7)] = 1;
    store_->setZeroCalibRefs(nullptr, maps.data(), maps.data() + kGridPoints,
                             maps.data() + 2 * kGridPoints);
    // Stage by stage (no defect list loaded), then by the band sweep (the
    // list of the calibration load at hand).
    for (const bool sweep : {false, true}) {
        if (sweep) {
            // The defect list is loaded outside the measured stretch, so its own allocations are
            // not counted.
            ASSERT_EQ(store_->loadDefectList(*store_), 0);
        }
        for (const auto& [calcMode, resolution] :
             {std::pair{0, 1}, std::pair{2, 0}, std::pair{1, 2}}) {
            body.settings.calcMode = calcMode;
            store_->resolutionIndex = resolution;
            body.settings.calcRect = {1, 2, 100, 150};
            // The band-sweep counter must not move in the stage-by-stage pass and must rise by
            // exactly one per computation once the list is loaded.
            const uint64_t sweeps = store_->bandSweeps;
            // Only doCalcXYZ lies between the two reads. The streamed failure message is built
            // only after the second read, and only on failure.
            const long before = g_allocations.load();
            ASSERT_EQ(body.doCalcXYZ(), 0);
            EXPECT_EQ(g_allocations.load() - before, 0) << "calcMode " << calcMode;
            EXPECT_EQ(store_->bandSweeps - sweeps, sweep ? 1u : 0u);
        }
    }
}

TEST_F(BodyCalc, TwoThreadsGiveTheSameBitsAsOne) {
    writeDefectMap({{100, 100}, {0, 0}, {999, 999}, {500, 3}});
    writeFlatMap(1.25f);
    // Varied counts, fractional sampling coordinates and a mixing matrix.
    uint32_t state = 12345;
    // A 32-bit linear congruential generator with fixed seed 12345, so every run gets the same
    // data; the shift drops the low bits, whose period is short.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int32_t p = 0; p < kPlaneCount; ++p) {
        int32_t* plane = body.rawPlane(p);
        // Counts run from 0 to 16999, past the one-exposure full scale of 16383, so some points
        // saturate. The black positions are filled too, because the loop runs over kPlaneValues.
        for (std::size_t i = 0; i < kPlaneValues; ++i)
            plane[i] = static_cast<int32_t>(next() % 17000);
    }
    float* maps = store_->samplingMaps.get();
    for (std::size_t i = 0; i < 6 * kGridPoints; ++i)
        maps[i] += static_cast<float>(next() % 1000) / 999.0f;
    float* m = store_->matrixElements.get();
    for (std::size_t i = 0; i < 9 * kGridPoints; ++i)
        m[i] = static_cast<float>(next() % 2000) / 1000.0f - 0.3f;
    std::vector<float> first;
    std::vector<uint8_t> firstFlags;
    // The one-thread runs come first and the two-thread runs second, with the same three mode and
    // resolution pairs in the same order, so the two halves can be compared element by element.
    for (int32_t threads : {1, 2}) {
        vx::xyz::setComputationThreads(threads);
        for (const auto& [calcMode, resolution] :
             {std::pair{0, 1}, std::pair{2, 0}, std::pair{1, 2}}) {
            body.settings.calcMode = calcMode;
            store_->resolutionIndex = resolution;
            body.settings.calcRect =
                resolution == 1 ? VXRect{3, 5, 900, 970} : VXRect{0, 0, 100, 150};
            ASSERT_EQ(body.doCalcXYZ(), 0);
            const sMesDataSet* d = body.getXYZData();
            const std::size_t n = static_cast<std::size_t>(d->sizeX) * d->sizeY;
            std::vector<float> result(d->X, d->X + n);
            result.insert(result.end(), d->Y, d->Y + n);
            result.insert(result.end(), d->Z, d->Z + n);
            // The flag buffer is compared as well, so a thread split that changed a flag but no
            // value would still fail.
            std::vector<uint8_t> resultFlags(store_->pixelFlags.get(),
                                             store_->pixelFlags.get() + store_->pixelFlags.size());
            // The single-threaded runs fill the first half, the two-thread
            // runs the second, in the same order.
            first.insert(first.end(), result.begin(), result.end());
            firstFlags.insert(firstFlags.end(), resultFlags.begin(), resultFlags.end());
        }
    }
    vx::xyz::setComputationThreads(2);
    // Both halves of first and firstFlags must match bit for bit.
    ASSERT_EQ(first.size() % 2, 0u);
    const std::size_t half = first.size() / 2;
    // memcmp compares bytes, which is stricter than float equality: -0 against +0, or two NaNs,
    // only match if their bits match.
    EXPECT_EQ(std::memcmp(first.data(), first.data() + half, half * sizeof(float)), 0);
    const std::size_t flagHalf = firstFlags.size() / 2;
    EXPECT_EQ(std::memcmp(firstFlags.data(), firstFlags.data() + flagHalf, flagHalf), 0);
}

}  // namespace
}  // namespace vx::xyztest
