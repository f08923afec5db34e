// The shared per-pixel motion routines on their own: the colour sums of a frame and
// the three mask forms (against reference sums, against black, against the previous
// frame's sums) over the standard moving scene.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_harness.h"
#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"

namespace {

using krx::FrameGeometry;
using krx::bench::MovingScene;

// Shared by the three mask benchmarks, so their times differ by mask form and not by threshold.
constexpr int32_t kThreshold = 10;

// Inverting the iteration-invariant rate gives seconds / (copy seconds x iterations): 100
// iterations in 0.2 s against a 1 ms copy report 2. The first call for a size times the copies
// itself, so it belongs outside the timed loop.
void reportCopyRatio(benchmark::State& state, const FrameGeometry& g) {
    state.counters["x_copy"] = benchmark::Counter(krx::bench::frameCopySeconds(g),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void ColourSums(benchmark::State& state) {
    const MovingScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    const FrameGeometry& g = scene.geometry();
    // A sum of three 8-bit channels is at most 765, so 16 bits per pixel suffice.
    std::vector<int16_t> sums(g.pixelCount());
    size_t i = 0;
    for (auto _ : state) {
        krx::colourSums(scene.frame(i++), g, sums.data());
        // The escaped pointer and the memory clobber together make the compiler keep the stores,
        // since nothing here reads the sums.
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    reportCopyRatio(state, g);
}

void MotionMaskReference(benchmark::State& state) {
    const MovingScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    const FrameGeometry& g = scene.geometry();
    std::vector<int16_t> referenceSums(g.pixelCount());
    // Computed once before the loop, so that only the mask is timed.
    krx::colourSums(scene.background(), g, referenceSums.data());
    std::vector<uint8_t> mask(g.pixelCount());
    size_t i = 0;
    for (auto _ : state) {
        krx::computeMotionMask(scene.frame(i++), g, referenceSums.data(), kThreshold, false, mask.data());
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
    reportCopyRatio(state, g);
}

void MotionMaskNoReference(benchmark::State& state) {
    const MovingScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    const FrameGeometry& g = scene.geometry();
    std::vector<uint8_t> mask(g.pixelCount());
    size_t i = 0;
    for (auto _ : state) {
        // No sums are prepared here: the null pointer goes with a true flag, where the reference
        // benchmark passes its sums and false.
        krx::computeMotionMask(scene.frame(i++), g, nullptr, kThreshold, true, mask.data());
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
    reportCopyRatio(state, g);
}

void MotionMaskPrevious(benchmark::State& state) {
    const MovingScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    const FrameGeometry& g = scene.geometry();
    std::vector<int16_t> previousSums(g.pixelCount());
    // Starts the comparison from the still background instead of the vector's zeros.
    krx::colourSums(scene.background(), g, previousSums.data());
    std::vector<uint8_t> mask(g.pixelCount());
    size_t i = 0;
    for (auto _ : state) {
        // At 1920 wide the object advances 64 pixels a frame ((1920 - 960) / 15), then jumps back
        // 960 when the 16 frames wrap.
        krx::computeMotionMaskAgainstPrevious(scene.frame(i++), g, previousSums.data(), kThreshold, mask.data());
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
    reportCopyRatio(state, g);
}

}  // namespace

BENCHMARK(ColourSums)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(MotionMaskReference)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(MotionMaskNoReference)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(MotionMaskPrevious)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
