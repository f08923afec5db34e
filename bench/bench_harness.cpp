#include "bench_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace krx::bench {

const char* motionName(Motion m) {
    switch (m) {
        case Motion::Quarter: return "quarter";
        case Motion::None: return "still";
        case Motion::Whole: return "whole";
        case Motion::Noise: return "noise";
    }
    return "?";
}

MovingScene::MovingScene(int32_t width, int32_t height, Motion motion, int count) : geometry_{width, height} {
    const int32_t stride = geometry_.stride();
    background_.assign(geometry_.frameBytes(), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &background_[size_t(y) * stride + 3 * size_t(x)];
            if (motion == Motion::Whole) {
                // Mid grey (colour sums 381..390), so that white and black frames
                // both lie beyond 7 x 50 from it.
                p[0] = p[1] = p[2] = uint8_t(127 + ((x + y) & 3));
                continue;
            }
            p[0] = uint8_t(40 + ((x / 16 + y / 16) & 1) * 60 + (x & 7));
            p[1] = uint8_t(60 + (y * 3 & 63));
            p[2] = uint8_t(50 + (x * 5 & 63));
        }
    auto paintObject = [&](std::vector<uint8_t>& f, int32_t x0, int32_t y0, int32_t ow, int32_t oh) {
        for (int32_t y = y0; y < y0 + oh; ++y)
            for (int32_t x = x0; x < x0 + ow; ++x) {
                uint8_t* p = &f[size_t(y) * stride + 3 * size_t(x)];
                p[0] = uint8_t(200 + ((x + y) & 31));
                p[1] = uint8_t(180 - (y & 15));
                p[2] = uint8_t(220 + (x & 15));
            }
    };
    const int32_t ow = width / 2, oh = height / 2;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> f = background_;
        if (motion == Motion::Quarter) {
            const int32_t x0 = (width - ow) * i / std::max(1, count - 1), y0 = height / 4;
            paintObject(f, x0, y0, ow, oh);
        } else if (motion == Motion::Noise) {
            // Frame i adds i + 1 to each channel of a random picture: the sixteen
            // colours of a pixel all differ.
            uint32_t r = 0x9E3779B9u;
            for (uint8_t& b : f) {
                r = r * 1103515245u + 12345u;
                b = uint8_t((r >> 24) + uint32_t(i) + 1);
            }
        } else if (motion == Motion::Whole) {
            // White and black frames in turn, lightly textured: every pixel differs
            // from the background and from the frame before by more than 7 x 50.
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    uint8_t* p = &f[size_t(y) * stride + 3 * size_t(x)];
                    const uint8_t texture = uint8_t((x + y + i) & 3);
                    p[0] = p[1] = p[2] = i % 2 ? texture : uint8_t(250 + texture);
                }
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
            keep(out.data());
        }
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / reps);
    }
    cache[key] = best;
    return best;
}

EffectRun::EffectRun(VideoEffect& effect, const MovingScene& scene, int32_t threads)
    : effect_(effect), scene_(scene), out_(scene.geometry().frameBytes()) {
    // A case whose factory chose a thread count keeps it on the one-thread shapes;
    // left at the default (one per processor), it draws on one thread.
    if (threads != 1 || effect_.sliceThreads() <= 0) effect_.setSliceThreads(threads);
    effect_.startStreaming(scene_.geometry());
    effect_.processFrame(scene_.background(), out_.data());
}

EffectRun::~EffectRun() { effect_.stopStreaming(); }

void EffectRun::frame() {
    effect_.processFrame(scene_.frame(next_++), out_.data());
    keep(out_.data());
}

std::vector<EffectCase>& effectCases() {
    static std::vector<EffectCase> cases;
    return cases;
}

std::string shapeName(const std::string& caseName, const Shape& s) {
    std::string name = caseName + "/" + motionName(s.motion);
    if (s.threads != 1) name += "/threads:" + std::to_string(s.threads);
    return name;
}

int32_t benchSliceThreads() {
    if (const char* n = std::getenv("KRX_BENCH_THREADS")) {
        const int v = std::atoi(n);
        if (v >= 1 && v <= SlicePool::kMaxThreads) return v;
    }
    return SlicePool::processorCount();
}

void registerEffect(const char* name, EffectFactory make) {
    effectCases().push_back({name,
                             std::move(make),
                             {{640, 480, Motion::Quarter},
                              {1920, 1080, Motion::Quarter},
                              {1920, 1080, Motion::None},
                              {1920, 1080, Motion::Whole},
                              {3840, 2160, Motion::Quarter},
                              {1920, 1080, Motion::Quarter, benchSliceThreads()}}});
}

void registerSetting(const char* name, EffectFactory make) {
    effectCases().push_back({name, std::move(make), {{1920, 1080, Motion::Quarter}, {1920, 1080, Motion::Whole}}});
}

std::vector<Shape> smokeShapes() {
    return {{640, 480, Motion::Quarter}, {640, 480, Motion::Quarter, benchSliceThreads()}};
}

struct PoolRun::Pool {
    explicit Pool(int32_t threads) : pool(threads), counts(size_t(threads) * kSpacing) {}
    // A write per band, so a run is not an empty call; a cache line apart, so the
    // bands do not share one.
    static constexpr size_t kSpacing = 16;
    SlicePool pool;
    std::vector<int32_t> counts;
};

PoolRun::PoolRun(int32_t threads) : pool_(new Pool(threads)) {}
PoolRun::~PoolRun() = default;

void PoolRun::run() {
    int32_t* counts = pool_->counts.data();
    pool_->pool.run(pool_->pool.threads(), [counts](int32_t band) { ++counts[size_t(band) * Pool::kSpacing]; });
    keep(counts);
}

}  // namespace krx::bench
