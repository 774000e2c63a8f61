// The simulated instrument: writing a default calibration kit against
// writing the same number of bytes, and the forward direction of the model
// (five count planes of a full frame).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "calibration_kit.h"
#include "instrument_model.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the trailing XXXXXX of the string's own buffer, so the returned string names
// the folder it created; an empty string means none was made.
std::string makeTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vxkitbench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

void BM_WriteDefaultKit(benchmark::State& state) {
    const std::string folder = makeTempFolder();
    vx::sim::KitOptions o;
    o.calibrationRoot = folder + "/cal";
    o.tableFolder = folder + "/tables";
    uint64_t bytes = 0;
    // Each iteration rewrites the whole kit into the same folder, and bytes keeps the last
    // report's total for the throughput.
    for (auto _ : state) {
        const vx::sim::KitReport report = vx::sim::writeCalibrationKit(o);
        if (!report.ok) state.SkipWithError(report.error.c_str());
        bytes = report.totalBytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_WriteDefaultKit)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same bytes as the default kit, written as 54 files of zeros.
void BM_WriteSameBytes(benchmark::State& state) {
    const std::string folder = makeTempFolder();
    vx::sim::KitOptions o;
    o.calibrationRoot = folder + "/probe";
    // A probe kit, written once, supplies the file count and sizes; each iteration then writes
    // files of those sizes, named f0, f1 and so on, over the previous iteration's.
    const vx::sim::KitReport probe = vx::sim::writeCalibrationKit(o);
    std::vector<char> zeros(4000000);
    for (auto _ : state) {
        int i = 0;
        for (const vx::sim::KitFile& f : probe.files) {
            const std::string path = folder + "/f" + std::to_string(i++);
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (out == nullptr) {
                state.SkipWithError("cannot write");
                // The break ends only this iteration's files; the timing loop goes on with the
                // next iteration.
                break;
            }
            // Each file's size must not exceed the 4,000,000 bytes of zeros.
            std::fwrite(zeros.data(), 1, f.size, out);
            std::fclose(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(probe.totalBytes) * state.iterations());
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ForwardFivePlanes(benchmark::State& state) {
    const vx::sim::InstrumentModel model;
    // A uniform scene at the D65 white point; argument 1 turns the model's noise on and 0 leaves
    // it off.
    const vx::sim::Scene scene = vx::sim::uniformScene({95.05, 100.0, 108.9});
    vx::sim::ExposureSetting e;
    e.noise = state.range(0) != 0;
    // The planes buffer holds kPlaneCount planes of kPlaneSize values each, one after another, and
    // is reused by every measure call.
    std::vector<int32_t> planes(vx::sim::kPlaneCount * vx::sim::kPlaneSize);
    for (auto _ : state) {
        model.measure(scene, e, planes);
        benchmark::DoNotOptimize(planes.data());
    }
}
BENCHMARK(BM_ForwardFivePlanes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
