// Speed of the XYZ computation on full frames from a generated calibration
// kit, next to a memcpy of as many bytes as that configuration must read and
// write at least once, measured in the same run.
//
// Every configuration (resolution 0/1/2 x calcMode 0/2 x one/two threads)
// runs as repetitions interleaved in a shuffled order.  Each iteration times
// the computation and, right after it, the memcpy of the configuration's
// minimum bytes, so both see the same load on the machine; the rows report
// medians.  Counters: calc_ms and reference_ms (medians of the wall time per
// iteration), ratio (calc_ms / reference_ms), process_cpu_ms (CPU time of
// every thread of the process per computation), cpu_ratio (that CPU time
// over the memcpy's) and reference_MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "body/table_store.h"
#include "calibration_kit.h"
#include "instrument_model.h"
#include "vxbody/vxbody.hpp"
#include "xyz/xyz_internal.h"
#include "xyz/xyz_parallel.h"

namespace {

using namespace vx::xyz;

constexpr int32_t kResultEdges[] = {490, 980, 196};

// Bytes a configuration must read at least once: the five count planes, the
// flat map, the defect list, the optical-black defect map, the linearity
// tables, the sampling maps of X and Z (Y is sampled on the grid itself), the
// luminance map and the nine colour-matrix elements; and write at least
// once: the three result images of its resolution.
std::size_t referenceBytes(int32_t resolution, std::size_t defectEntries) {
    constexpr std::size_t kCountBytes = kPlaneCount * kPlaneValues * sizeof(int32_t);
    constexpr std::size_t kFixedBytes =
        kSensorPixels * sizeof(float) + kBlackPositions * sizeof(int32_t) +
        (2 * vx::CTableStore::kLinearityEntries + 4 * kGridPoints + 10 * kGridPoints) *
            sizeof(float);
    const auto edge = static_cast<std::size_t>(kResultEdges[resolution]);
    return kCountBytes + kFixedBytes + defectEntries * sizeof(uint32_t) +
           3 * edge * edge * sizeof(float);
}

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// A body connected to a kit written once for the whole run, and the memcpy
// buffers of the reference, large enough for every configuration.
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
        vx::calib::PathBuffer base;
        store.currentLensFileBase(base);
        bool found = false;
        defectEntries = store.defectList.entriesFor(base.view(), found).size();
        const vx::sim::InstrumentModel model(options.model);
        vx::sim::ExposureSetting exposure;
        exposure.shutterY = store.getShutterY();
        exposure.shutterXZ = store.getShutterXZ();
        model.measure(vx::sim::uniformScene({40.0, 42.0, 45.0}), exposure,
                      std::span<int32_t>(body.rawCounts.get(), body.rawCounts.size()));
        body.settings.levelLimit = 1.0f;
        body.settings.userCalibration = 1;

        copyBytes = referenceBytes(1, defectEntries);
        from = std::make_unique<char[]>(copyBytes);
        to = std::make_unique<char[]>(copyBytes);
        std::memset(from.get(), 1, copyBytes);
        std::memset(to.get(), 2, copyBytes);
    }
    ~KitBody() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
    CVXBody body;
    std::size_t defectEntries = 0;
    std::size_t copyBytes = 0;
    std::unique_ptr<char[]> from;
    std::unique_ptr<char[]> to;
};

KitBody& kit() {
    static KitBody k;
    return k;
}

// Arguments: resolution index (0: 490, 1: 980, 2: 196), calcMode and the
// number of threads.  The benchmark's own time is that of the computation.
void BM_doCalcXYZ(benchmark::State& state) {
    KitBody& k = kit();
    const auto resolution = static_cast<int32_t>(state.range(0));
    const auto threads = static_cast<int32_t>(state.range(2));
    k.body.tableStore->resolutionIndex = resolution;
    k.body.settings.calcMode = static_cast<int32_t>(state.range(1));
    const int32_t last = kResultEdges[resolution] - 1;
    k.body.settings.calcRect = {0, 0, last, last};
    const std::size_t bytes = referenceBytes(resolution, k.defectEntries);

    std::vector<double> calc, reference;
    double cpu = 0.0;
    double referenceCpu = 0.0;
    for (auto _ : state) {
        vx::xyz::setComputationThreads(threads);
        const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wallBefore = cpuSeconds(CLOCK_MONOTONIC);
        benchmark::DoNotOptimize(k.body.doCalcXYZ());
        benchmark::ClobberMemory();
        const double wall = cpuSeconds(CLOCK_MONOTONIC) - wallBefore;
        cpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
        state.SetIterationTime(wall);
        calc.push_back(wall);

        const double copyCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double copyBefore = cpuSeconds(CLOCK_MONOTONIC);
        std::memcpy(k.to.get(), k.from.get(), bytes);
        benchmark::ClobberMemory();
        reference.push_back(cpuSeconds(CLOCK_MONOTONIC) - copyBefore);
        referenceCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - copyCpuBefore;
    }
    vx::xyz::setComputationThreads(2);
    const double calcMs = 1000.0 * median(calc);
    const double referenceMs = 1000.0 * median(reference);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["calc_ms"] = calcMs;
    state.counters["reference_ms"] = referenceMs;
    state.counters["ratio"] = referenceMs > 0.0 ? calcMs / referenceMs : 0.0;
    const auto n = static_cast<double>(state.iterations());
    state.counters["process_cpu_ms"] = 1000.0 * cpu / n;
    // On a busy machine the CPU times tell more than the wall times.
    state.counters["cpu_ratio"] = referenceCpu > 0.0 ? cpu / referenceCpu : 0.0;
    state.counters["reference_MB"] = static_cast<double>(bytes) / 1.0e6;
    state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_doCalcXYZ)
    ->ArgsProduct({{0, 1, 2}, {0, 2}, {1, 2}})
    ->ArgNames({"resolution", "calcMode", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(5);

}  // namespace

// Shuffled interleaving and medians unless the command line says otherwise.
int main(int argc, char** argv) {
    std::vector<std::string> defaults = {"--benchmark_enable_random_interleaving=true",
                                         "--benchmark_display_aggregates_only=true"};
    std::vector<char*> args(argv, argv + argc);
    for (std::string& d : defaults) {
        const std::string flag = d.substr(0, d.find('='));
        const bool given = std::any_of(args.begin() + 1, args.end(), [&](const char* a) {
            return std::string(a).rfind(flag, 0) == 0;
        });
        if (!given) args.insert(args.begin() + 1, d.data());
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
