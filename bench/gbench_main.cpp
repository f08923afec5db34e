// The native driver: every effect case as a Google Benchmark, with frames per second
// and the ratio to one frame copy (`x_copy`) as counters.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.h"

namespace {

using namespace krx::bench;

void reportCopyRatio(benchmark::State& state, const krx::FrameGeometry& g) {
    // seconds / (copy seconds x iterations): time per frame as a multiple of one copy.
    state.counters["x_copy"] = benchmark::Counter(frameCopySeconds(g), benchmark::Counter::kIsIterationInvariantRate |
                                                                           benchmark::Counter::kInvert);
}

void FrameCopy(benchmark::State& state) {
    const MovingScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    const krx::FrameGeometry g = scene.geometry();
    std::vector<uint8_t> b(g.frameBytes());
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(b.data(), scene.frame(i++), b.size());
        keep(b.data());
    }
    reportCopyRatio(state, g);
}

// The slice pool's own cost per run, with nothing to draw.
void SlicePoolRun(benchmark::State& state) {
    PoolRun pool(int32_t(state.range(0)));
    for (auto _ : state) pool.run();
}

void registerCases() {
    benchmark::RegisterBenchmark("SlicePoolRun", SlicePoolRun)
        ->Arg(2)
        ->Arg(benchSliceThreads())
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FrameCopy", FrameCopy)
        ->Args({640, 480})
        ->Args({1920, 1080})
        ->Args({3840, 2160})
        ->Unit(benchmark::kMillisecond);
    for (const EffectCase& c : effectCases())
        for (const Shape& s : c.shapes) {
            const std::string name = shapeName(c.name, s);
            benchmark::RegisterBenchmark(name.c_str(), [&c, s](benchmark::State& state) {
                const MovingScene scene(s.width, s.height, s.motion);
                auto effect = c.make();
                {
                    EffectRun run(*effect, scene, s.threads);
                    state.counters["threads"] = effect->activeSliceThreads();
                    for (auto _ : state) run.frame();
                }
                state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
                reportCopyRatio(state, scene.geometry());
            })
                ->Args({s.width, s.height})
                ->Unit(benchmark::kMillisecond);
        }
}

}  // namespace

int main(int argc, char** argv) {
    registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
