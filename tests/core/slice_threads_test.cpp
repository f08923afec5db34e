// Slice threads: the split of a frame into row bands, the pool that draws them,
// and every effect drawing the same bytes with one thread and with several.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common/filter_random.h"
#include "core/common/slice_pool.h"
#include "core/effects/effect_catalog.h"
#include "core/frame/frame_geometry.h"

namespace krx {
namespace {

TEST(RowBands, SplitEvenlyOnAlignedBoundaries) {
    struct Case {
        int32_t rows, bands, align;
        std::vector<int32_t> boundaries;  // bands + 1 of them
        const char* shows;
    } const cases[] = {
        {480, 4, 1, {0, 120, 240, 360, 480}, "even split"},
        {10, 3, 1, {0, 3, 6, 10}, "the remainder goes to the later bands"},
        {100, 3, 16, {0, 32, 64, 100}, "aligned to 16 rows, the last band takes the rest"},
        {20, 4, 16, {0, 0, 16, 16, 20}, "fewer units than bands: some bands are empty"},
        {1080, 8, 2, {0, 134, 270, 404, 540, 674, 810, 944, 1080}, "pairs of rows"},
        {1, 1, 1, {0, 1}, "one row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        for (int32_t b = 0; b < c.bands; ++b) {
            const RowBand band = rowBand(c.rows, c.bands, b, c.align);
            EXPECT_EQ(band.begin, c.boundaries[b]) << "band " << b;
            EXPECT_EQ(band.end, c.boundaries[b + 1]) << "band " << b;
        }
    }
}

// Spread chunks: every row exactly once, and each band's chunks from every part
// of the frame (its first chunk in the first quarter, others past the middle).
TEST(RowBands, SpreadChunksCoverEveryRowOnceAndReachAcrossTheFrame) {
    struct Case {
        int32_t rows, chunkRows, bands;
        const char* shows;
    } const cases[] = {
        {1080, 8, 4, "even chunks"},
        {481, 8, 4, "a short last chunk"},
        {1080, 8, 15, "more bands than divide the chunks"},
        {64, 8, 8, "one chunk per band"},
        {1080, 8, 1, "one band: the rows' own order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        const ChunkSpread spread(c.rows, c.chunkRows, c.bands);
        ASSERT_EQ(spread.chunks(), (c.rows + c.chunkRows - 1) / c.chunkRows);
        std::vector<int32_t> seen(size_t(c.rows), 0);
        for (int32_t k = 0; k < spread.chunks(); ++k) {
            const RowBand r = spread.chunk(k);
            if (c.bands == 1) {
                EXPECT_EQ(r.begin, k * c.chunkRows);
            }
            for (int32_t y = r.begin; y < r.end; ++y) ++seen[size_t(y)];
        }
        for (int32_t y = 0; y < c.rows; ++y) ASSERT_EQ(seen[size_t(y)], 1) << "row " << y;
        if (c.bands == 1 || spread.chunks() <= c.bands) continue;
        for (int32_t b = 0; b < c.bands; ++b) {
            const RowBand band = rowBand(spread.chunks(), c.bands, b);
            int32_t lowest = c.rows, highest = 0;
            for (int32_t k = band.begin; k < band.end; ++k) {
                lowest = std::min(lowest, spread.chunk(k).begin);
                highest = std::max(highest, spread.chunk(k).begin);
            }
            EXPECT_LT(lowest, c.rows / 4) << "band " << b;
            EXPECT_GE(highest, c.rows / 2) << "band " << b;
        }
    }
}

TEST(SlicePool, EveryBandRunsExactlyOnceEveryRun) {
    SlicePool pool(4);
    ASSERT_EQ(pool.threads(), 4);
    std::vector<int32_t> sums(4, 0);
    for (int run = 0; run < 2000; ++run) {
        std::vector<std::atomic<int32_t>> calls(4);
        const int32_t bands = 1 + run % 4;
        pool.run(bands, [&](int32_t band) {
            sums[size_t(band)] += run;  // plain writes: visible to the caller once run returns
            calls[size_t(band)].fetch_add(1, std::memory_order_relaxed);
        });
        for (int32_t b = 0; b < 4; ++b) ASSERT_EQ(calls[size_t(b)].load(), b < bands ? 1 : 0) << "run " << run;
    }
    int32_t expected[4] = {0, 0, 0, 0};
    for (int run = 0; run < 2000; ++run)
        for (int32_t b = 0; b <= run % 4; ++b) expected[b] += run;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(sums[size_t(b)], expected[b]);
}

// Bands go to their own threads when those are ready: with workers given time to
// poll, the runs are spread over several threads, not all drawn by the caller.
// The caller's first band waits for a worker to draw one: a pool that left the
// bands to the caller would make it wait in vain.
TEST(SlicePool, WorkersDrawBandsWhileTheCallerIsBusy) {
    SlicePool pool(4);
    const std::thread::id caller = std::this_thread::get_id();
    for (int run = 0; run < 20; ++run) {
        std::atomic<bool> workerDrew{false};
        bool waitedInVain = false;
        pool.run(4, [&](int32_t) {
            if (std::this_thread::get_id() != caller) {
                workerDrew.store(true);
                return;
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!workerDrew.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            if (!workerDrew.load()) waitedInVain = true;
        });
        ASSERT_FALSE(waitedInVain) << "run " << run;
    }
}

TEST(SlicePool, OneThreadRunsEverythingOnTheCaller) {
    SlicePool pool(1);
    EXPECT_EQ(pool.threads(), 1);
    std::vector<std::thread::id> ids;
    pool.run(3, [&](int32_t) { ids.push_back(std::this_thread::get_id()); });
    ASSERT_EQ(ids.size(), 3u);
    for (const auto& id : ids) EXPECT_EQ(id, std::this_thread::get_id());
}

// A scene that keeps every effect busy: a noisy still background, then frames
// where a noisy block moves across it, a second one flickers, and every fourth
// frame the whole picture changes.
class BusyScene {
public:
    explicit BusyScene(const FrameGeometry& g) : g_(g), background_(g.frameBytes()) {
        FilterRandom r;
        for (uint8_t& b : background_) b = uint8_t(r.next() >> 24);
    }
    std::vector<uint8_t> frame(int index) const {
        std::vector<uint8_t> f = background_;
        FilterRandom r;
        r.setState(uint32_t(index) * 7919u + 1u);
        const int32_t stride = g_.stride();
        const bool whole = index % 4 == 3;
        const int32_t x0 = (index * 37) % (g_.width / 2), y0 = (index * 23) % (g_.height / 2);
        for (int32_t y = 0; y < g_.height; ++y)
            for (int32_t x = 0; x < g_.width; ++x) {
                const bool block = x >= x0 && x < x0 + g_.width / 3 && y >= y0 && y < y0 + g_.height / 3;
                const bool flicker = index % 2 == 0 && x > g_.width * 3 / 4 && y < g_.height / 5;
                if (!(whole || block || flicker)) continue;
                uint8_t* p = &f[size_t(y) * stride + 3 * size_t(x)];
                for (int c = 0; c < 3; ++c) p[c] = uint8_t(r.next() >> 24);
            }
        return f;
    }

private:
    FrameGeometry g_;
    std::vector<uint8_t> background_;
};

// The output of a stream of `frames` frames drawn with `threads` slice threads.
std::vector<std::vector<uint8_t>> drawStream(const EffectType& type, const std::vector<std::pair<std::string, int32_t>>& settings,
                                             const FrameGeometry& g, int32_t threads, int frames,
                                             int32_t* activeThreads) {
    auto kernel = type.create();
    for (const auto& [name, value] : settings) {
        const int i = type.find(name);
        EXPECT_GE(i, 0) << name;
        if (i >= 0) {
            EXPECT_EQ(kernel->settings().set(size_t(i), value), SetResult::Ok) << name;
        }
    }
    kernel->connect(g.width, g.height, true);
    VideoEffect& e = kernel->effect();
    e.setSliceThreads(threads);
    EXPECT_TRUE(e.startStreaming(g));
    *activeThreads = e.activeSliceThreads();
    BusyScene scene(g);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t> in = scene.frame(i);
        std::vector<uint8_t> o(g.frameBytes(), 0x5A);
        e.processFrame(in.data(), o.data());
        out.push_back(std::move(o));
    }
    e.stopStreaming();
    return out;
}

// Each effect at its defaults and at the settings that cost most, with four
// slice threads against one: every frame byte for byte.
TEST(SliceThreads, EveryEffectDrawsTheSameBytesOnFourThreadsAsOnOne) {
    struct Case {
        const char* effect;
        std::vector<std::pair<std::string, int32_t>> settings;
    } const cases[] = {
        {"bright", {}},
        {"bright", {{"Brightness", -700}, {"Threshold", 1}}},
        // Brightest: whole moving steps and the still ones after them across bands.
        {"bright", {{"Brightness", 1000}, {"Threshold", 20}}},
        {"fire", {}},
        {"fire", {{"DIRECTION", 511}, {"Decay", 1}, {"ShowBackground", 1}}},
        {"fire", {{"Fire", 0}, {"DIRECTION", 4 + 8 + 256}}},  // burn-like: each band needs the mask below it
        {"fire", {{"NoReferenceFrame", 1}, {"FirstFrameIsReference", 0}}},
        {"hologram", {{"LineNoise", 0}, {"NoReferenceFrame", 1}, {"Hue", 360}}},
        {"ghost", {}},
        {"ghost", {{"Threshold", 1}}},  // nearly every pixel moves: the ghost on every vector step
        {"predator", {}},
        // Far right and down: sources wrap across band boundaries.
        {"predator", {{"HorizontalPixels", 300}, {"VerticalPixels", 400}, {"HorizontalDirection", 1}, {"VerticalDirection", 1}}},
        {"hologram", {}},
        {"hologram", {{"Hue", 60}, {"Noise", 100}}},
        {"motionblur", {}},
        {"motionblur", {{"Interval", 1}}},
        {"motionemboss", {}},
        {"motionemboss", {{"Embossp", 1}}},
        {"motionemboss", {{"NoReferenceFrame", 1}, {"Threshold", 1}}},  // against black: nearly every row moves
        {"motionmosaic", {}},
        {"motionmosaic", {{"SquareSize", 7}}},
        // Bands of whole block rows: 481 rows are seven block rows of 64 and a
        // short one, two per band at most; one-pixel squares pass the frame;
        // against black most of the busy scene moves.
        {"motionmosaic", {{"SquareSize", 64}}},
        {"motionmosaic", {{"SquareSize", 1}}},
        {"motionmosaic", {{"SquareSize", 3}, {"NoReferenceFrame", 1}}},
        {"motionscan", {}},
        {"particles", {}},
        {"particles", {{"Distortion", 6}}},
        {"particles", {{"Distortion", 1}}},  // one plane of history bits
        {"particles", {{"Distortion", 5}}},  // four planes
        {"streak", {}},
        {"streak", {{"HeavyMode", 1}}},
        {"lightning", {}},
        {"wave", {}},
        {"wave", {{"WaveSpeed", 10}}},
        {"wave", {{"WaveSpeed", 10}, {"Threshold", 1}}},  // the most disturbed cells
    };
    const FrameGeometry g{642, 481};  // past the slicing minimum, rows padded, odd band sizes
    constexpr int kFrames = 10;
    for (const Case& c : cases) {
        const EffectType* type = findEffect(c.effect);
        ASSERT_NE(type, nullptr) << c.effect;
        std::string label = c.effect;
        for (const auto& [name, value] : c.settings) label += " " + name + "=" + std::to_string(value);
        SCOPED_TRACE(label);
        int32_t oneActive = 0, fourActive = 0;
        const auto one = drawStream(*type, c.settings, g, 1, kFrames, &oneActive);
        const auto four = drawStream(*type, c.settings, g, 4, kFrames, &fourActive);
        // Motion Scan and Lightning cost about a frame copy: they start no threads.
        const bool sliced = std::string(c.effect) != "motionscan" && std::string(c.effect) != "lightning";
        EXPECT_EQ(oneActive, 1);
        EXPECT_EQ(fourActive, sliced ? 4 : 1);
        for (int i = 0; i < kFrames; ++i)
            ASSERT_TRUE(one[size_t(i)] == four[size_t(i)]) << "frame " << i;
    }
}

TEST(SliceThreads, SmallFramesAndACountOfOneDrawOnTheStreamingThread) {
    const EffectType& type = *findEffect("ghost");
    struct Case {
        FrameGeometry g;
        int32_t threads, active;
        const char* shows;
    } const cases[] = {
        {{640, 480}, 3, 3, "at the minimum: sliced"},
        {{639, 480}, 3, 1, "one column short of it: one thread"},
        {{1920, 1080}, 1, 1, "a count of 1 turns slicing off"},
        {{1920, 1080}, 0, SlicePool::processorCount(), "0 means one per processor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        auto kernel = type.create();
        kernel->connect(c.g.width, c.g.height, true);
        kernel->effect().setSliceThreads(c.threads);
        ASSERT_TRUE(kernel->effect().startStreaming(c.g));
        EXPECT_EQ(kernel->effect().activeSliceThreads(), c.active);
        kernel->effect().stopStreaming();
        EXPECT_EQ(kernel->effect().activeSliceThreads(), 1);
    }
}

}  // namespace
}  // namespace krx
