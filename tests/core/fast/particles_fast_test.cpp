// The fast Particles kernel (a per-pixel summary of the history answers most
// choices) against the plain kernel: same bytes for every frame of random streams
// in which parts of the picture stay still for a while, change, return, swap
// between two colours, or change everywhere at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/effects/particles/particles_effect.h"
#include "fast/vector_path_choice.h"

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

// Per pixel eight colours that differ from each other in one byte or more, and
// frames painted from them by a rule per pixel.
struct PaletteScene {
    enum Kind { Cycle4, Random4, Random3, Random6, ComingBack, StillThenChange, NewEveryFrame };
    Kind kind;
    FrameGeometry g;
    std::mt19937 rng;
    std::vector<uint8_t> colours, frame;

    PaletteScene(Kind k, const FrameGeometry& geometry, uint32_t seed)
        : kind(k), g(geometry), rng(seed), colours(g.frameBytes() * 8), frame(g.frameBytes(), 0) {
        for (size_t p = 0; p < g.frameBytes(); ++p) {
            const uint8_t base = uint8_t(rng());
            for (size_t c = 0; c < 8; ++c) colours[c * g.frameBytes() + p] = base;
        }
        // Colour c differs from the base in byte c % 3 (and colours 3.. in one
        // more), so a pixel equal in two bytes but not the third shows.
        for (int32_t y = 0; y < g.height; ++y)
            for (int32_t x = 0; x < g.width; ++x)
                for (size_t c = 1; c < 8; ++c) {
                    uint8_t* px = &colours[c * g.frameBytes() + size_t(y) * g.stride() + 3 * size_t(x)];
                    px[c % 3] = uint8_t(px[c % 3] ^ c);
                    if (c >= 3) px[(c + 1) % 3] = uint8_t(px[(c + 1) % 3] ^ (c << 4));
                }
    }

    const uint8_t* next(int f) {
        for (int32_t y = 0; y < g.height; ++y)
            for (int32_t x = 0; x < g.width; ++x) {
                const size_t p = size_t(y) * g.stride() + 3 * size_t(x);
                size_t c = 0;
                switch (kind) {
                    case Cycle4: c = size_t(f + x) % 4; break;
                    case Random4: c = rng() % 4; break;
                    case Random3: c = rng() % 3; break;
                    case Random6: c = rng() % 6; break;
                    // Four colours, then four others for long enough to leave the
                    // window, then the first four again.
                    case ComingBack: c = (f / 90) % 2 * 4 + rng() % 4; break;
                    // Every third column still for 100 frames and more (its age N),
                    // then changing among the four now and then, among columns that
                    // keep the row on the palette.
                    case StillThenChange: c = x % 3 == 1 ? (f < 100 || f % 97 > 80 ? 7 : rng() % 4) : rng() % 4; break;
                    case NewEveryFrame:
                        for (int b = 0; b < 3; ++b) frame[p + size_t(b)] = uint8_t(rng());
                        continue;
                }
                for (int b = 0; b < 3; ++b) frame[p + size_t(b)] = colours[c * g.frameBytes() + p + size_t(b)];
            }
        return frame.data();
    }
};

// At the deepest history, rows whose pixels hold more colours than two draw with
// a palette of four per pixel: it holds up to four, gives way to more, forgets
// colours that come back after leaving the window, starts anew where a pixel
// still for N frames changes, and hands the row back to the two colours when it
// spares little. Widths that end in part of a chunk of sixteen and of a pair of
// chunks; long enough for the rows' renewals and returns.
TEST(ParticlesFast, PaletteEqualsPlainKernel) {
    using S = PaletteScene;
    struct Case {
        S::Kind kind;
        int32_t w, h, frames;
        bool servedWell;  // rows keep the palette for most frames
        const char* shows;
    } const cases[] = {
        {S::Cycle4, 37, 3, 300, true, "four colours in turn: every choice from the palette once the window is full"},
        {S::Random4, 53, 4, 320, true, "four colours in any order"},
        {S::Random3, 32, 2, 200, true, "three colours, one pair of chunks"},
        {S::Random6, 48, 3, 600, false, "six colours: slots taken over all the time, the palette given up and tried again"},
        {S::ComingBack, 70, 3, 400, false, "four colours, four others, then the first ones again"},
        {S::StillThenChange, 41, 4, 420, false, "long-still pixels that change among rows with the palette"},
        {S::NewEveryFrame, 35, 2, 300, false, "a new colour everywhere in every frame: nothing for the palette"},
    };
    onEveryVectorPath([&](bool sse2Only) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.shows << (sse2Only ? ", SSE2 only" : ""));
            const FrameGeometry g{c.w, c.h};
            KernelPair pair(g, 6, 0xBADC0DEu + uint32_t(c.w));
            PaletteScene scene(c.kind, g, uint32_t(c.w * 13 + c.frames));
            int framesWithPalette = 0;
            for (int f = 0; f < c.frames; ++f) {
                ASSERT_TRUE(pair.draw(scene.next(f))) << "frame " << f;
                framesWithPalette += pair.fast.paletteRows() > 0;
            }
            // The comparison above is of the palette, not only of the two colours
            // (a row the palette serves little gives it up after eight frames).
            EXPECT_GE(framesWithPalette, c.servedWell ? c.frames / 2 : 8);
        }
    });
}

// Frames drawn by the plain kernel leave the palette unknown (even the slot of the
// frame before), and a depth change
// mid-stream rebuilds it from black; depths other than the deepest keep none.
TEST(ParticlesFast, PaletteEqualsPlainKernelAcrossKernelSwitchesAndDepthChanges) {
    const FrameGeometry g{45, 3};
    KernelPair pair(g, 6, 4242);
    PaletteScene scene(PaletteScene::Random4, g, 7);
    int framesWithPalette = 0;
    for (int f = 0; f < 500; ++f) {
        if (f % 120 == 60) pair.fast.useReferenceKernel(true);
        if (f % 120 == 63) pair.fast.useReferenceKernel(false);
        if (f == 300 || f == 340)
            for (ParticlesEffect* e : {&pair.fast, &pair.plain}) e->setDistortion(f == 300 ? 5 : 6);
        // Every third frame the same again (the first after the plain kernel
        // among them): every colour as before, the palette's shortcut, which
        // needs the slot of the frame before to be known.
        ASSERT_TRUE(pair.draw(f % 3 == 0 ? scene.frame.data() : scene.next(f))) << "frame " << f;
        if (f >= 300 && f < 340) {
            EXPECT_EQ(pair.fast.paletteRows(), 0) << "frame " << f;
        }
        framesWithPalette += pair.fast.paletteRows() > 0;
    }
    EXPECT_GT(framesWithPalette, 100);
}

// Row bands on four threads with the palette on some rows and the two colours on
// others draw what the plain kernel draws on one.
TEST(ParticlesFast, PaletteOnRowBandsEqualsPlainKernel) {
    const FrameGeometry g{643, 482};
    ParticlesEffect fast, plain;
    plain.useReferenceKernel(true);
    fast.setSliceThreads(4);
    plain.setSliceThreads(1);
    for (ParticlesEffect* e : {&fast, &plain}) {
        e->setDistortion(6);
        e->random().setState(777u);
        ASSERT_TRUE(e->startStreaming(g));
    }
    ASSERT_EQ(fast.activeSliceThreads(), 4);
    PaletteScene many(PaletteScene::Random6, g, 1), four(PaletteScene::Cycle4, g, 2);
    std::vector<uint8_t> in(g.frameBytes());
    for (int f = 0; f < 90; ++f) {
        // Rows in stripes of the two scenes, and still ones.
        const uint8_t* a = many.next(f);
        const uint8_t* b = four.next(f);
        for (int32_t y = 0; y < g.height; ++y) {
            const size_t row = size_t(y) * g.stride();
            const int stripe = (y / 37) % 3;
            if (stripe == 2) std::memset(in.data() + row, 40, g.stride());
            else std::memcpy(in.data() + row, (stripe == 0 ? a : b) + row, g.stride());
        }
        std::vector<uint8_t> x(g.frameBytes(), 0xA5), y(g.frameBytes(), 0xA5);
        fast.processFrame(in.data(), x.data());
        plain.processFrame(in.data(), y.data());
        ASSERT_TRUE(x == y) << "frame " << f;
        ASSERT_EQ(fast.random().state(), plain.random().state());
        if (f >= 20) {
            ASSERT_GT(fast.paletteRows(), 0) << "frame " << f;
        }
    }
}

}  // namespace
}  // namespace krx
