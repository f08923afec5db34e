#pragma once
// Shared pieces of the kernel benchmarks: the standard moving scene, the frame copy
// that every kernel's time is compared with, and the list of effect cases. Two
// drivers time the same cases: Google Benchmark natively (gbench_main.cpp) and a
// small timer of our own in the i686 build (plain_main.cpp), where the benchmark
// library is not available.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/effects/video_effect.h"
#include "core/frame/frame_geometry.h"

namespace krx::bench {

// How much of the scene moves against the still background.
enum class Motion {
    Quarter,  // an object of W/2 x H/2 crossing the frame (the standard scene)
    None,     // every frame is the background
    Whole,    // every pixel differs from the background and from the frame before
    Noise,    // every pixel a colour of its own in each frame, none repeated within the 16
};
const char* motionName(Motion m);

// A textured still background and `count` frames of 24-bit video moving over it.
class MovingScene {
public:
    MovingScene(int32_t width, int32_t height, Motion motion = Motion::Quarter, int count = 16);
    const FrameGeometry& geometry() const { return geometry_; }
    const uint8_t* background() const { return background_.data(); }
    const uint8_t* frame(size_t i) const { return frames_[i % frames_.size()].data(); }
    size_t frameCount() const { return frames_.size(); }

private:
    FrameGeometry geometry_;
    std::vector<uint8_t> background_;
    std::vector<std::vector<uint8_t>> frames_;
};

// Keeps the compiler from dropping stores whose results nobody reads.
inline void keep(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

// Seconds for one plain copy of a frame of this size, measured once per run.
double frameCopySeconds(const FrameGeometry& g);

// One streaming session of an effect over a scene: the still background goes first
// (so motion filters install it as their reference), then one moving frame per call.
// The effect draws with `threads` slice threads (1: on the calling thread alone,
// unless the case's factory set a count of its own, which then stands).
class EffectRun {
public:
    EffectRun(VideoEffect& effect, const MovingScene& scene, int32_t threads);
    ~EffectRun();
    EffectRun(const EffectRun&) = delete;
    EffectRun& operator=(const EffectRun&) = delete;
    void frame();

private:
    VideoEffect& effect_;
    const MovingScene& scene_;
    std::vector<uint8_t> out_;
    size_t next_ = 0;
};

// A frame size, a scene and a number of slice threads for one measurement of a case.
struct Shape {
    int32_t width, height;
    Motion motion;
    int32_t threads = 1;
};
// The name of a measurement: the case, the scene, and the threads when there are several.
std::string shapeName(const std::string& caseName, const Shape& s);

using EffectFactory = std::function<std::unique_ptr<VideoEffect>()>;

struct EffectCase {
    std::string name;
    EffectFactory make;
    std::vector<Shape> shapes;
};

std::vector<EffectCase>& effectCases();

// An effect drawn by its plain reference kernel, timed beside the fast one.
template <class Effect>
EffectFactory plainKernel() {
    return [] {
        auto e = std::make_unique<Effect>();
        e->useReferenceKernel(true);
        return std::unique_ptr<VideoEffect>(std::move(e));
    };
}

// The slice threads of the many-thread cases: KRX_BENCH_THREADS when it is set
// (for runs pinned to a set of cores with taskset), else one per processor.
int32_t benchSliceThreads();

// An effect with its default settings: 640x480, 1920x1080 and 3840x2160 with the
// standard scene, and 1920x1080 with no motion and with the whole frame moving,
// all on one thread; and 1920x1080 with the standard scene on one slice thread
// per processor.
void registerEffect(const char* name, EffectFactory make);
// An effect at a costly setting: 1920x1080, standard scene and whole frame moving.
void registerSetting(const char* name, EffectFactory make);

// The small frames of the short pass that keeps the drivers alive in the tests:
// every case once on one thread and once on one per processor, at 640x480.
std::vector<Shape> smokeShapes();

// The cost of one run of the slice pool with nothing to draw: what every banded
// pass of an effect pays on top of its work.
class PoolRun {
public:
    explicit PoolRun(int32_t threads);
    ~PoolRun();
    void run();

private:
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

}  // namespace krx::bench

// Use at namespace scope in a benchmark file:
//   KRX_EFFECT_BENCHMARK(Bright, [] { return std::make_unique<krx::BrightEffect>(); });
#define KRX_EFFECT_BENCHMARK(name, factory)                                         \
    static const bool krx_bench_registered_##name = [] {                          \
        ::krx::bench::registerEffect(#name, factory);                               \
        return true;                                                                \
    }()

// The same for an effect at one of its most expensive settings.
#define KRX_SETTING_BENCHMARK(name, factory)                                        \
    static const bool krx_bench_registered_##name = [] {                          \
        ::krx::bench::registerSetting(#name, factory);                              \
        return true;                                                                \
    }()
