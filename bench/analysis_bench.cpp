// The display measurement analysis: CCT of one point, and the whole
// analysis (pattern, maps, regions) of a result of each resolution.
#include <benchmark/benchmark.h>

#include <cmath>

#include "analysis.h"
#include "colour.h"

namespace {

// A display-like result: luminance falling off to the edges, chromaticity
// drifting from 6500 K towards 5000 K across the width.
vxhost::ResultPlanes displayResult(int32_t side) {
    vxhost::ResultPlanes r;
    r.sizeX = r.sizeY = side;
    r.X.resize(r.points());
    r.Y.resize(r.points());
    r.Z.resize(r.points());
    for (int32_t row = 0; row < side; ++row)
        for (int32_t col = 0; col < side; ++col) {
            const double fx = col / (side - 1.0) - 0.5, fy = row / (side - 1.0) - 0.5;
            const double Y = 200.0 * (1.0 - 0.6 * (fx * fx + fy * fy));
            const double x = 0.3135 + 0.03 * (fx + 0.5), y = 0.3236 + 0.027 * (fx + 0.5);
            const std::size_t i = static_cast<std::size_t>(row) * side + col;
            r.X[i] = static_cast<float>(x / y * Y);
            r.Y[i] = static_cast<float>(Y);
            r.Z[i] = static_cast<float>((1 - x - y) / y * Y);
        }
    return r;
}

void BM_CctOfOnePoint(benchmark::State& state) {
    const auto uv = *vxhost::uvPrimeFromXy(0.3127, 0.3290);
    vxhost::cctDuvOf(uv);  // the table is built on first use
    for (auto _ : state) benchmark::DoNotOptimize(vxhost::cctDuvOf(uv));
}
BENCHMARK(BM_CctOfOnePoint);

void BM_AnalyseResult(benchmark::State& state) {
    const auto r = displayResult(static_cast<int32_t>(state.range(0)));
    vxhost::AnalysisOptions o;
    o.pattern = 25;
    o.rois = {{0, 0, r.sizeX / 2, r.sizeY / 2}};
    std::string error;
    for (auto _ : state) benchmark::DoNotOptimize(vxhost::analyse(r, o, error));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(r.points()));
}
BENCHMARK(BM_AnalyseResult)->Arg(196)->Arg(490)->Arg(980)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
