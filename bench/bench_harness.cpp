#include "bench_harness.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace krx::bench {

MovingScene::MovingScene(int32_t width, int32_t height, int count) : geometry_{width, height} {
    const int32_t stride = geometry_.stride();
    background_.assign(geometry_.frameBytes(), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &background_[size_t(y) * stride + 3 * size_t(x)];
            p[0] = uint8_t(40 + ((x / 16 + y / 16) & 1) * 60 + (x & 7));
            p[1] = uint8_t(60 + (y * 3 & 63));
            p[2] = uint8_t(50 + (x * 5 & 63));
        }
    const int32_t ow = width / 2, oh = height / 2;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> f = background_;
        const int32_t x0 = (width - ow) * i / std::max(1, count - 1), y0 = height / 4;
        for (int32_t y = y0; y < y0 + oh; ++y)
            for (int32_t x = x0; x < x0 + ow; ++x) {
                uint8_t* p = &f[size_t(y) * stride + 3 * size_t(x)];
                p[0] = uint8_t(200 + ((x + y) & 31));
                p[1] = uint8_t(180 - (y & 15));
                p[2] = uint8_t(220 + (x & 15));
            }
        frames_.push_back(std::move(f));
    }
}

double frameCopySeconds(const FrameGeometry& g) {
    // The copy reads the scene's frames in the same rotation as the effects do, so
    // both meet the same caches: a copy of one hot buffer would flatter the copy.
    static std::map<std::pair<int32_t, int32_t>, double> cache;
    auto key = std::make_pair(g.width, g.height);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    const MovingScene scene(g.width, g.height);
    std::vector<uint8_t> out(g.frameBytes());
    double best = 1e9;
    size_t frame = 0;
    for (int run = 0; run < 7; ++run) {
        const int reps = 48;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) {
            std::memcpy(out.data(), scene.frame(frame++), out.size());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / reps);
    }
    cache[key] = best;
    return best;
}

void runEffect(benchmark::State& state, VideoEffect& effect) {
    const MovingScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    const FrameGeometry& g = scene.geometry();
    std::vector<uint8_t> out(g.frameBytes());
    effect.startStreaming(g);
    effect.processFrame(scene.background(), out.data());
    size_t i = 0;
    for (auto _ : state) {
        effect.processFrame(scene.frame(i++), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    effect.stopStreaming();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // seconds / (copy seconds x iterations): time per frame as a multiple of one copy.
    state.counters["x_copy"] = benchmark::Counter(frameCopySeconds(g),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void registerEffect(const char* name, std::function<std::unique_ptr<VideoEffect>()> make) {
    benchmark::RegisterBenchmark(name, [make](benchmark::State& state) {
        auto effect = make();
        runEffect(state, *effect);
    })
        ->Args({640, 480})
        ->Args({1920, 1080})
        ->Unit(benchmark::kMillisecond);
}

}  // namespace krx::bench

static void FrameCopy(benchmark::State& state) {
    const krx::bench::MovingScene scene(int32_t(state.range(0)), int32_t(state.range(1)));
    const krx::FrameGeometry g = scene.geometry();
    std::vector<uint8_t> b(g.frameBytes());
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(b.data(), scene.frame(i++), b.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_copy"] = benchmark::Counter(krx::bench::frameCopySeconds(g),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(FrameCopy)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
