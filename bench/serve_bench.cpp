// What vxbody serve does for each finder frame a browser asks for: copy the
// 490 x 490 image and encode it as PNG.  Bounds the frame rate a page sees.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"

namespace {

constexpr int32_t kSide = 490;

void BM_FinderFramePng(benchmark::State& state) {
    std::vector<int16_t> image(static_cast<std::size_t>(kSide) * kSide);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<int16_t>(1000 + i / kSide + (i * 7) % 13);
    std::string png, error;
    for (auto _ : state) {
        const std::vector<int16_t> copy(image);
        if (!vxhost::encodeGreyPng(kSide, kSide, copy, png, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(png.size());
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FinderFramePng)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
