// The instrument link: an image read of one count plane through
// CUSBLib::command from the simulated instrument, against what it cannot do
// without: the simulator's own generation of the plane, and a memcpy of the
// same 4,008,000 bytes.  The read costs about their sum when the body reads
// straight into its plane and nothing is copied afterwards.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "device/usb_lib.h"
#include "usb_simulator.h"
#include "vxbody/geometry.hpp"

namespace {

namespace simusb = vx::sim::usb;
namespace code = vx::protocol::code;
constexpr std::size_t kPlaneValues = static_cast<std::size_t>(VX_PLANE_SIZE);
constexpr int32_t kShutterUs = 16667;
constexpr int32_t kNd = 0, kGain = 0, kAveraging = 1, kYWheel = 0;
constexpr uint64_t kSeed = 1;

void configureSimulator(bool noise) {
    simusb::Settings s;
    s.timeScale = 0.0;
    s.noise = noise;
    simusb::configure(s);
}

void BM_ImageReadThroughCommand(benchmark::State& state) {
    configureSimulator(state.range(0) != 0);
    vx::CUSBLib lib;
    lib.bindEntryPoints(simusb::simulatedEntryPoints());
    const int64_t h = lib.GetUSBHandle(simusb::kDefaultSerial);
    int32_t zero = 0;
    lib.command(h, code::MES, &zero);
    std::vector<int32_t> plane(kPlaneValues);
    for (auto _ : state) {
        if (lib.command(h, code::ReadLong0, plane.data()) != 0) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(plane.data());
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * kPlaneValues * sizeof(int32_t)));
}
BENCHMARK(BM_ImageReadThroughCommand)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("noise")
    ->Unit(benchmark::kMillisecond);

void BM_SimulatorGeneratesPlane(benchmark::State& state) {
    configureSimulator(state.range(0) != 0);
    std::vector<int32_t> plane(kPlaneValues);
    for (auto _ : state) {
        simusb::generateCountPlane(kYWheel, kNd, kShutterUs, kGain, kAveraging, kSeed,
                                   plane.data());
        benchmark::DoNotOptimize(plane.data());
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * kPlaneValues * sizeof(int32_t)));
}
BENCHMARK(BM_SimulatorGeneratesPlane)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("noise")
    ->Unit(benchmark::kMillisecond);

void BM_MemcpyPlane(benchmark::State& state) {
    std::vector<int32_t> from(kPlaneValues, 7), to(kPlaneValues);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kPlaneValues * sizeof(int32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * kPlaneValues * sizeof(int32_t)));
}
BENCHMARK(BM_MemcpyPlane)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
