// Speed of the XYZ computation on full frames from a generated calibration
// kit, next to a memcpy of as many bytes as the computation must read and
// write at least once.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>

#include "body/table_store.h"
#include "calibration_kit.h"
#include "instrument_model.h"
#include "vxbody/vxbody.hpp"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_parallel.h"

namespace {

using namespace vx::xyz;

// Bytes the computation reads at least once: the five count planes, the
// linearity tables, sampling maps and pixel matrices, the defect, flat and
// optical-black defect maps; and writes at least once: the three result
// images and the three flag images.
constexpr std::size_t kCountBytes = kPlaneCount * kPlaneValues * sizeof(int32_t);
constexpr std::size_t kCalibrationBytes =
    (2 * vx::CTableStore::kLinearityEntries + 6 * kGridPoints + 9 * kGridPoints) * sizeof(float) +
    kSensorPixels * (sizeof(int32_t) + sizeof(float)) + kBlackPositions * sizeof(int32_t);
constexpr std::size_t kResultBytes = 3 * kSensorPixels * sizeof(float) + 3 * kSensorPixels;
constexpr std::size_t kReferenceBytes = kCountBytes + kCalibrationBytes + kResultBytes;

// CPU time of the whole process (every thread), in seconds.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1.0e6;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A body connected to a kit written once for the whole run.
struct KitBody {
    KitBody() {
        char pattern[] = "/tmp/vxbody_xyz_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        root = pattern;
        vx::sim::KitOptions options;
        options.calibrationRoot = root.string() + "/";
        const vx::sim::KitReport report = vx::sim::writeCalibrationKit(options);
        if (!report.ok) {
            std::fprintf(stderr, "kit: %s\n", report.error.c_str());
            std::abort();
        }
        vx::CTableStore& store = *body.tableStore;
        store.serialNo = options.serial;
        store.calibFolder = options.calibrationRoot;
        store.lensTypeIndex = 0;
        store.lensPositionIndex = 0;
        store.averagingCount = 1;
        // The first step without an ND filter.
        for (int32_t i = 0; i < store.getExposureCount(); ++i) {
            if (store.getNDFilter(&i) == 0) {
                store.setExposureIndex(i);
                break;
            }
        }
        if (store.loadTemperatureCoefficients(vx::sim::kReferenceTemperature) != 0 ||
            store.loadLinearityTables() != 0 || store.loadPixelMatrices(0) != 0) {
            std::fprintf(stderr, "kit: calibration did not load\n");
            std::abort();
        }
        const vx::sim::InstrumentModel model(options.model);
        vx::sim::ExposureSetting exposure;
        exposure.shutterY = store.getShutterY();
        exposure.shutterXZ = store.getShutterXZ();
        model.measure(vx::sim::uniformScene({40.0, 42.0, 45.0}), exposure,
                      std::span<int32_t>(body.rawCounts.get(), body.rawCounts.size()));
        body.settings.levelLimit = 1.0f;
        body.settings.userCalibration = 1;
    }
    ~KitBody() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
    CVXBody body;
};

KitBody& kit() {
    static KitBody k;
    return k;
}

// Arguments: resolution index (0: 490, 1: 980, 2: 196), calcMode and the
// number of threads.  process_cpu_ms counts the CPU time of every thread per
// computation: on a busy machine it tells more than the wall time.
void BM_doCalcXYZ(benchmark::State& state) {
    KitBody& k = kit();
    vx::xyz::setComputationThreads(static_cast<int32_t>(state.range(2)));
    const auto resolution = static_cast<int32_t>(state.range(0));
    constexpr int32_t kLastResultIndex[] = {489, 979, 195};
    k.body.tableStore->resolutionIndex = resolution;
    k.body.settings.calcMode = static_cast<int32_t>(state.range(1));
    k.body.settings.calcRect = {0, 0, kLastResultIndex[resolution], kLastResultIndex[resolution]};
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(k.body.doCalcXYZ());
        benchmark::ClobberMemory();
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    vx::xyz::setComputationThreads(2);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReferenceBytes));
    state.counters["process_cpu_ms"] = 1000.0 * cpu / static_cast<double>(state.iterations());
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["MB"] = kReferenceBytes / 1.0e6;
}
BENCHMARK(BM_doCalcXYZ)
    ->ArgsProduct({{0, 1, 2}, {0, 2}, {1, 2}})
    ->ArgNames({"resolution", "calcMode", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_memcpyReference(benchmark::State& state) {
    auto from = std::make_unique<char[]>(kReferenceBytes);
    auto to = std::make_unique<char[]>(kReferenceBytes);
    std::memset(from.get(), 1, kReferenceBytes);
    std::memset(to.get(), 2, kReferenceBytes);
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), kReferenceBytes);
        benchmark::ClobberMemory();
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    state.counters["process_cpu_ms"] = 1000.0 * cpu / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReferenceBytes));
    // Every row carries the same counters, so that the CSV output keeps one
    // column per counter.
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["MB"] = kReferenceBytes / 1.0e6;
}
BENCHMARK(BM_memcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
