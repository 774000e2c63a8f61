// Speed of the calibration load before a measurement (linearity tables with
// the sampling maps, then the pixel matrices) on a full-size calibration
// folder, next to reading the same files' bytes sequentially into memory in
// the same run: warm (files in the page cache), cold (the page cache of the
// files dropped before each iteration, as just after they were written and
// flushed) and the skipped reload when nothing changed.  The load also
// counts its heap allocations.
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
        // No defective pixel (zero bits read as float are zero too).
        add([&](PathBuffer& p) { defectMapFileName(p, base.view()); }, CTableStore::kSensorPixels,
            0.0f);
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

// A store that loads the benchmark's calibration folder.
void pointAtFolder(CTableStore& store, const Folder& f) {
    store.serialNo = kSerial;
    store.calibFolder = f.root;
    store.exposureIndex = kExposureIndex;
}

void BM_CalibrationLoad(benchmark::State& state) {
    Folder& f = folder();
    CTableStore store;
    pointAtFolder(store, f);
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
        benchmark::DoNotOptimize(store.matrixElements[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.bytes()));
    // A label, not counters: every row of the CSV output has the same
    // columns only when every benchmark reports the same counters.
    state.SetLabel(
        std::to_string(f.files.size()) + " files, " +
        std::to_string(static_cast<double>(allocations) / static_cast<double>(state.iterations())) +
        " allocations per load");
}

// Drops the page cache of the folder's files (written back first), so that
// the next read comes from the disk, as the first load after the files were
// written.
void dropCache(const Folder& f) {
    for (const std::string& path : f.files) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The load when the files come from the disk (argument 1) or the page cache
// (argument 0).
void BM_CalibrationLoadCold(benchmark::State& state) {
    Folder& f = folder();
    CTableStore store;
    pointAtFolder(store, f);
    store.tempCoefficients[0] = store.tempCoefficients[1] = store.tempCoefficients[2] = 1.0f;
    for (auto _ : state) {
        state.PauseTiming();
        dropCache(f);
        state.ResumeTiming();
        int32_t r = store.loadLinearityTables();
        if (r == 0) r = store.loadPixelMatrices(0);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f.bytes()));
}

// The load before a measurement when nothing changed since the last: every
// file examined, none read.
void BM_SkippedReload(benchmark::State& state) {
    Folder& f = folder();
    CTableStore store;
    pointAtFolder(store, f);
    store.tempCoefficients[0] = store.tempCoefficients[1] = store.tempCoefficients[2] = 1.0f;
    if (store.loadMeasurementCalibration(0) != 0) {
        state.SkipWithError("the calibration folder does not load");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(store.loadMeasurementCalibration(0));
    if (store.calibrationLoads != 1) state.SkipWithError("the skipped reload read the files");
}

// The two halves of the load on their own.
void BM_LinearityAndSamplingMaps(benchmark::State& state) {
    Folder& f = folder();
    CTableStore store;
    pointAtFolder(store, f);
    for (auto _ : state) benchmark::DoNotOptimize(store.loadLinearityTables());
}

void BM_PixelMatrices(benchmark::State& state) {
    Folder& f = folder();
    CTableStore store;
    pointAtFolder(store, f);
    for (auto _ : state) benchmark::DoNotOptimize(store.loadPixelMatrices(0));
}

// The reference: the same files read whole, one after another, into memory
// that is already there; from the page cache, or (argument 1) from the disk.
void BM_SequentialReadReference(benchmark::State& state) {
    Folder& f = folder();
    std::vector<char> buffer(f.bytes());
    for (auto _ : state) {
        if (state.range(0) != 0) {
            state.PauseTiming();
            dropCache(f);
            state.ResumeTiming();
        }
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

// Repetitions interleaved in a shuffled order (--benchmark_enable_random_interleaving)
// let the load and its reference see the same load on the machine.
BENCHMARK(BM_CalibrationLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalibrationLoadCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkippedReload)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LinearityAndSamplingMaps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PixelMatrices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialReadReference)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
