#pragma once
// Shared pieces of the kernel benchmarks: the standard moving scene and the frame
// copy that every kernel's time is compared with.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/effects/video_effect.h"
#include "core/frame/frame_geometry.h"

namespace krx::bench {

// A textured still background with an object covering a quarter of the frame
// (W/2 x H/2) that moves across it, as `count` frames of 24-bit video.
class MovingScene {
public:
    MovingScene(int32_t width, int32_t height, int count = 16);
    const FrameGeometry& geometry() const { return geometry_; }
    const uint8_t* background() const { return background_.data(); }
    const uint8_t* frame(size_t i) const { return frames_[i % frames_.size()].data(); }
    size_t frameCount() const { return frames_.size(); }

private:
    FrameGeometry geometry_;
    std::vector<uint8_t> background_;
    std::vector<std::vector<uint8_t>> frames_;
};

// Seconds for one plain copy of a frame of this size, measured once per run.
double frameCopySeconds(const FrameGeometry& g);

// Streams the moving scene through an effect: the still background goes first (so
// motion filters install it as their reference), then the moving frames, one per
// iteration. Reports frames per second and the ratio to one frame copy.
void runEffect(benchmark::State& state, VideoEffect& effect);

// Registers `name` at 640x480 and 1920x1080 with an effect made by `make`.
void registerEffect(const char* name, std::function<std::unique_ptr<VideoEffect>()> make);

}  // namespace krx::bench

// Use at namespace scope in a benchmark file:
//   KRX_EFFECT_BENCHMARK(Bright, [] { return std::make_unique<krx::BrightEffect>(); });
#define KRX_EFFECT_BENCHMARK(name, factory)                                         \
    static const bool krx_bench_registered_##name = [] {                          \
        ::krx::bench::registerEffect(#name, factory);                               \
        return true;                                                                \
    }()
