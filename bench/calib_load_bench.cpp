// Speed of the calibration load before a measurement (linearity tables with
// the sampling maps, then the pixel matrices) on a full-size calibration
// folder with a warm page cache, next to reading the same files' bytes
// sequentially into memory.  The load also counts its heap allocations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "body/table_store.h"
#include "calib/calibration_files.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using vx::CTableStore;
using namespace vx::calib;

constexpr int32_t kSerial = 1234567;
// The default settings' step: 1/64 s behind the 50 % ND filter.
constexpr int32_t kExposureIndex = 10;

void writeFill(const std::string& path, std::size_t count, float value) {
    const std::vector<float> v(count, value);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(v.data()),
              static_cast<std::streamsize>(v.size() * sizeof(float)));
}

// A full-size calibration folder for the default settings, and the list of
// the files the load reads.
struct Folder {
    std::string root;
    std::vector<std::string> files;

    Folder() {
        char pattern[] = "/tmp/vxcalibbench.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        root = std::string(pattern) + "/";
        std::filesystem::create_directories(root + std::to_string(kSerial));
        CTableStore store;
        store.serialNo = kSerial;
        store.calibFolder = root;
        const vx::ExposureStep& step = store.stepAt(&kExposureIndex);
        PathBuffer base;
        store.currentLensFileBase(base);
        auto add = [&](auto build, std::size_t count, float value) {
            PathBuffer p;
            build(p);
            writeFill(p.str(), count, value);
            files.push_back(p.str());
        };
        const std::size_t grid = CTableStore::kGridPoints;
        add([&](PathBuffer& p) { linearityFileName(p, base.view(), step.linearityKeyY); },
            CTableStore::kLinearityEntries, 1.0f);
        if (step.linearityKeyXZ != step.linearityKeyY)
            add([&](PathBuffer& p) { linearityFileName(p, base.view(), step.linearityKeyXZ); },
                CTableStore::kLinearityEntries, 1.0f);
        add([&](PathBuffer& p) { ndShiftFileName(p, base.view(), step.ndPercentKey, 'H'); }, grid,
            0.25f);
        add([&](PathBuffer& p) { ndShiftFileName(p, base.view(), step.ndPercentKey, 'V'); }, grid,
            -0.25f);
        for (char c : {'X', 'Z'}) {
            add([&](PathBuffer& p) { samplingMapFileName(p, base.view(), c, 'H'); }, grid, 514.5f);
            add([&](PathBuffer& p) { samplingMapFileName(p, base.view(), c, 'V'); }, grid, 402.5f);
        }
        add([&](PathBuffer& p) { luminanceFileName(p, base.view(), 0, step.ndPositionKey); }, grid,
            1.0f);
        for (int k = 0; k < 9; ++k)
            add([&](PathBuffer& p) { matrixFileName(p, base.view(), step.ndPositionKey, k); }, grid,
                k % 4 == 0 ? 1.0f : 0.0f);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::size_t bytes() const {
        std::size_t total = 0;
        for (const std::string& f : files) total += std::filesystem::file_size(f);
        return total;
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

void BM_CalibrationLoad(benchmark::State& state) {
    Folder& f = folder();
    CTableStore store;
    store.serialNo = kSerial;
    store.calibFolder = f.root;
    store.exposureIndex = kExposureIndex;
    store.tempCoefficients[0] = store.tempCoefficients[1] = store.tempCoefficients[2] = 1.0f;
    if (store.loadLinearityTables() != 0 || store.loadPixelMatrices(0) != 0) {
        state.SkipWithError("the calibration folder does not load");
        return;
    }
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load();
        int32_t r = store.loadLinearityTables();
        if (r == 0) r = store.loadPixelMatrices(0);
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(store.pixelMatrices[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.bytes()));
    state.counters["allocs_per_load"] = benchmark::Counter(static_cast<double>(allocations) /
                                                           static_cast<double>(state.iterations()));
    state.counters["files"] = static_cast<double>(f.files.size());
}

// The two halves of the load on their own.
void BM_LinearityAndSamplingMaps(benchmark::State& state) {
    Folder& f = folder();
    CTableStore store;
    store.serialNo = kSerial;
    store.calibFolder = f.root;
    store.exposureIndex = kExposureIndex;
    for (auto _ : state) benchmark::DoNotOptimize(store.loadLinearityTables());
}

void BM_PixelMatrices(benchmark::State& state) {
    Folder& f = folder();
    CTableStore store;
    store.serialNo = kSerial;
    store.calibFolder = f.root;
    store.exposureIndex = kExposureIndex;
    for (auto _ : state) benchmark::DoNotOptimize(store.loadPixelMatrices(0));
}

// The reference: the same files read whole, one after another, into memory
// that is already there.
void BM_SequentialReadReference(benchmark::State& state) {
    Folder& f = folder();
    std::vector<char> buffer(f.bytes());
    for (auto _ : state) {
        std::size_t at = 0;
        for (const std::string& path : f.files) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                state.SkipWithError("cannot open");
                return;
            }
            ssize_t n = 0;
            while ((n = ::read(fd, buffer.data() + at, buffer.size() - at)) > 0)
                at += static_cast<std::size_t>(n);
            ::close(fd);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.bytes()));
}

BENCHMARK(BM_CalibrationLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinearityAndSamplingMaps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelMatrices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialReadReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
