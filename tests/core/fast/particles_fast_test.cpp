// The fast Particles kernel (a per-pixel summary of the history answers most
// choices) against the plain kernel: same bytes for every frame of random streams
// in which parts of the picture stay still for a while, change, return, swap
// between two colours, or change everywhere at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/effects/particles/particles_effect.h"

namespace krx {
namespace {

struct Stream {
    FrameGeometry g;
    std::vector<uint8_t> frame;
    std::mt19937 rng;

    Stream(int32_t w, int32_t h, uint32_t seed) : g{w, h}, frame(g.frameBytes(), 0), rng(seed) {}

    // Repaints a random rectangle (sometimes black, like the empty history) and
    // sometimes a single pixel or a single byte of one.
    const uint8_t* next() {
        std::uniform_int_distribution<int32_t> xs(0, g.width - 1), ys(0, g.height - 1), kind(0, 5);
        const int32_t x0 = xs(rng), y0 = ys(rng);
        const int32_t x1 = std::uniform_int_distribution<int32_t>(x0, g.width - 1)(rng);
        const int32_t y1 = std::uniform_int_distribution<int32_t>(y0, g.height - 1)(rng);
        const int k = kind(rng);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                uint8_t* p = &frame[size_t(y) * g.stride() + 3 * size_t(x)];
                if (k == 0) {
                    p[0] = p[1] = p[2] = 0;
                } else if (k == 1) {
                    p[rng() % 3] ^= 1;  // one byte differs
                    break;
                } else {
                    p[0] = uint8_t(rng()), p[1] = uint8_t(rng()), p[2] = uint8_t(rng());
                }
            }
        return frame.data();
    }
};

TEST(ParticlesFast, EqualsPlainKernelFrameByFrame) {
    struct Case {
        int32_t w, h, distortion;
    } cases[] = {{1, 1, 1}, {3, 2, 2}, {15, 4, 6}, {16, 3, 3}, {17, 5, 4}, {33, 7, 1}, {50, 6, 5}, {64, 9, 6}};
    for (const Case& c : cases) {
        ParticlesEffect fast, plain;
        plain.useReferenceKernel(true);
        for (ParticlesEffect* e : {&fast, &plain}) {
            e->setDistortion(c.distortion);
            e->random().setState(0x1234567u + uint32_t(c.w));
            ASSERT_TRUE(e->startStreaming(FrameGeometry{c.w, c.h}));
        }
        Stream stream(c.w, c.h, uint32_t(c.w * 31 + c.h));
        const size_t bytes = stream.g.frameBytes();
        std::vector<uint8_t> earlier = stream.frame;
        for (int frame = 0; frame < 160; ++frame) {
            // Now and then the stream is paused, switched off, or the depth changes.
            if (frame == 60)
                for (ParticlesEffect* e : {&fast, &plain}) e->setDistortion(c.distortion % 6 + 1);
            const bool off = frame % 37 == 36;
            for (ParticlesEffect* e : {&fast, &plain}) e->setEnabled(off ? 0 : 1);
            // Mostly a changing stream; now and then the same frame again, or a frame
            // from a while ago, so that pixels return to colours they had before.
            const uint8_t* in = frame % 5 == 0 ? stream.frame.data() : frame % 7 == 3 ? earlier.data() : stream.next();
            if (frame % 11 == 0) earlier = stream.frame;
            std::vector<uint8_t> a(bytes, 0xA5), b(bytes, 0xA5);
            fast.processFrame(in, a.data());
            plain.processFrame(in, b.data());
            ASSERT_EQ(a, b) << c.w << "x" << c.h << " distortion " << c.distortion << " frame " << frame;
            ASSERT_EQ(fast.random().state(), plain.random().state());
            ASSERT_EQ(fast.writeIndex(), plain.writeIndex());
        }
        // A new stream starts from a black history again.
        for (ParticlesEffect* e : {&fast, &plain}) {
            e->stopStreaming();
            ASSERT_TRUE(e->startStreaming(FrameGeometry{c.w, c.h}));
        }
        for (int frame = 0; frame < 20; ++frame) {
            const uint8_t* in = stream.next();
            std::vector<uint8_t> a(bytes, 0xA5), b(bytes, 0xA5);
            fast.processFrame(in, a.data());
            plain.processFrame(in, b.data());
            ASSERT_EQ(a, b) << c.w << "x" << c.h << " after restart, frame " << frame;
        }
    }
}

// Both kernels over the same frames: same bytes, generator state and write index.
struct KernelPair {
    ParticlesEffect fast, plain;
    FrameGeometry g;
    KernelPair(const FrameGeometry& geometry, int32_t distortion, uint32_t state) : g(geometry) {
        plain.useReferenceKernel(true);
        for (ParticlesEffect* e : {&fast, &plain}) {
            e->setDistortion(distortion);
            e->setSliceThreads(1);
            e->random().setState(state);
            EXPECT_TRUE(e->startStreaming(g));
        }
    }
    ::testing::AssertionResult draw(const uint8_t* in) {
        std::vector<uint8_t> a(g.frameBytes(), 0xA5), b(g.frameBytes(), 0xA5);
        fast.processFrame(in, a.data());
        plain.processFrame(in, b.data());
        if (a != b) {
            size_t i = 0;
            while (a[i] == b[i]) ++i;
            return ::testing::AssertionFailure() << "first difference at byte " << i;
        }
        if (fast.random().state() != plain.random().state()) return ::testing::AssertionFailure() << "generator";
        if (fast.writeIndex() != plain.writeIndex()) return ::testing::AssertionFailure() << "write index";
        return ::testing::AssertionSuccess();
    }
};

// Streams whose pixels hold few colours each (the summary's two-colour window,
// its inversions when a pixel returns to the other colour and its restarts at a
// third), or a new colour everywhere in every frame (rows give the window up, and
// take it again once the picture calms down).
TEST(ParticlesFast, EqualsPlainKernelWhenPixelsSwapColoursOrAllChange) {
    enum class Scene { TwoColours, ThreeColours, WholeThenTwo, Bands, WholeButStillColumns };
    struct Case {
        Scene scene;
        int32_t w, h, distortion, frames;
        const char* shows;
    } const cases[] = {
        {Scene::TwoColours, 37, 5, 1, 90, "two frames of history, one bit plane"},
        {Scene::TwoColours, 48, 4, 3, 120, "eight frames: all bits in one plane"},
        {Scene::TwoColours, 33, 6, 4, 150, "sixteen frames: two planes"},
        {Scene::TwoColours, 50, 3, 5, 180, "thirty-two frames: four planes"},
        {Scene::TwoColours, 65, 4, 6, 220, "sixty-four frames: eight planes"},
        {Scene::ThreeColours, 47, 5, 6, 220, "a third colour, as often as a return, restarts the window"},
        {Scene::ThreeColours, 31, 3, 2, 100, "the same with four frames"},
        {Scene::ThreeColours, 96, 4, 4, 160, "the same over several chunks of pixels"},
        {Scene::WholeThenTwo, 40, 4, 4, 640, "whole-frame change, then two colours again"},
        {Scene::WholeThenTwo, 35, 3, 6, 640, "the same with sixty-four frames"},
        {Scene::Bands, 64, 8, 6, 200, "some rows change everywhere, others swap"},
        // Every row without the window for long, with pixels that keep their colour
        // (ages above 1) beside ones that never do, past the rows' return to the window.
        {Scene::WholeButStillColumns, 53, 4, 4, 300, "no row with the window, still columns, black ones"},
        {Scene::WholeButStillColumns, 37, 3, 2, 300, "the same with four frames"},
        {Scene::WholeButStillColumns, 37, 3, 6, 300, "the same with sixty-four frames, black ones included"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        const FrameGeometry g{c.w, c.h};
        KernelPair pair(g, c.distortion, 0xC0FFEEu + uint32_t(c.w));
        std::mt19937 rng(uint32_t(c.w * 7 + c.distortion));
        // Per pixel two (or three) colours; which one a frame shows is drawn anew.
        std::vector<uint8_t> colours(g.frameBytes() * 3);
        for (uint8_t& b : colours) b = uint8_t(rng());
        std::vector<uint8_t> frame(g.frameBytes(), 0);
        for (int f = 0; f < c.frames; ++f) {
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < c.w; ++x) {
                    const size_t p = size_t(y) * g.stride() + 3 * size_t(x);
                    const bool whole = (c.scene == Scene::WholeThenTwo && f < c.frames / 2) ||
                                       (c.scene == Scene::Bands && y % 3 == 0);
                    int pick;
                    if (c.scene == Scene::WholeButStillColumns) {
                        if (x % 5 != 2 || f == 0)
                            for (int b = 0; b < 3; ++b) frame[p + b] = uint8_t(rng());
                        continue;
                    }
                    if (whole) {
                        for (int b = 0; b < 3; ++b) frame[p + b] = uint8_t(rng());
                        continue;
                    }
                    // Changes are rare enough for long runs, and often a return.
                    const uint32_t r = rng() % 16;
                    if (r >= 3) continue;
                    pick = int(rng() % (c.scene == Scene::ThreeColours ? 3 : 2));
                    for (int b = 0; b < 3; ++b) frame[p + b] = colours[size_t(pick) * g.frameBytes() + p + b];
                }
            ASSERT_TRUE(pair.draw(frame.data())) << "frame " << f;
        }
    }
}

// The plain kernel keeps no summary: after frames drawn with it the fast kernel
// starts from knowing nothing, and a depth change mid-stream starts from black.
TEST(ParticlesFast, EqualsPlainKernelAcrossKernelSwitchesAndDepthChanges) {
    const FrameGeometry g{45, 4};
    KernelPair pair(g, 6, 99);
    Stream stream(g.width, g.height, 5);
    for (int f = 0; f < 200; ++f) {
        if (f % 50 == 20) pair.fast.useReferenceKernel(true);
        if (f % 50 == 25) pair.fast.useReferenceKernel(false);
        if (f == 120)
            for (ParticlesEffect* e : {&pair.fast, &pair.plain}) e->setDistortion(3);
        // Every other frame the same picture, so that the summary's counts grow.
        const uint8_t* in = f % 2 ? stream.frame.data() : stream.next();
        ASSERT_TRUE(pair.draw(in)) << "frame " << f;
    }
}

// Row bands on four threads draw what the plain kernel draws on one, for every
// depth and across a depth change; the frame is large enough to be sliced, with
// padded rows.
TEST(ParticlesFast, SlicedFastKernelEqualsPlainKernel) {
    const FrameGeometry g{643, 482};
    for (int32_t distortion = 1; distortion <= 6; ++distortion) {
        SCOPED_TRACE(distortion);
        ParticlesEffect fast, plain;
        plain.useReferenceKernel(true);
        fast.setSliceThreads(4);
        plain.setSliceThreads(1);
        for (ParticlesEffect* e : {&fast, &plain}) {
            e->setDistortion(distortion);
            e->random().setState(uint32_t(distortion) * 12345u);
            ASSERT_TRUE(e->startStreaming(g));
        }
        ASSERT_EQ(fast.activeSliceThreads(), 4);
        Stream stream(g.width, g.height, uint32_t(distortion));
        // Six frames of the stream, then frames that change everywhere, long enough
        // for every row to draw without the window.
        std::vector<uint8_t> changing(g.frameBytes());
        std::mt19937 rng{uint32_t(distortion)};
        for (int f = 0; f < 20; ++f) {
            // A depth change rebuilds the history mid-stream, with the pool running.
            if (f == 3)
                for (ParticlesEffect* e : {&fast, &plain}) e->setDistortion(distortion % 6 + 1);
            const uint8_t* in = stream.next();
            if (f >= 6) {
                for (uint8_t& b : changing) b = uint8_t(rng());
                in = changing.data();
            }
            std::vector<uint8_t> a(g.frameBytes(), 0xA5), b(g.frameBytes(), 0xA5);
            fast.processFrame(in, a.data());
            plain.processFrame(in, b.data());
            ASSERT_TRUE(a == b) << "frame " << f;
            ASSERT_EQ(fast.random().state(), plain.random().state());
        }
    }
}

}  // namespace
}  // namespace krx
