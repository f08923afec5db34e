#include "core/effects/hologram/hologram_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/colour_math.h"
#include "core/effects/hologram/byte_hue_rotation.h"
#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;
using Px = HologramEffect::Bgr;

constexpr uint32_t kMultiplier = 1103515245u, kIncrement = 12345u;

uint32_t lcgNext(uint32_t s) { return s * kMultiplier + kIncrement; }

// The generator state whose next draw is `wanted`, so a test can choose the byte
// that the first moving pixel draws.
uint32_t stateBefore(uint32_t wanted) {
    uint32_t inverse = kMultiplier;  // Newton's iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i) inverse *= 2u - kMultiplier * inverse;
    return (wanted - kIncrement) * inverse;
}

Bgr asBgr(Px p) { return {p.b, p.g, p.r}; }

int32_t noiseEntry(int32_t noise, int32_t index) {
    int32_t table[256];
    HologramEffect::buildNoiseTable(noise, table);
    return table[index];
}

TEST(Hologram, NoiseTable) {
    struct Case {
        int32_t noise, index, value;
    } cases[] = {
        {10, 128, 2}, {10, 255, 44},  // K = 364000
        {1, 255, 40}, {50, 255, 80},  // the largest flicker for Noise 1 to 50 lies in 40..80
        {100, 255, 4128},             // K = 4000
        {10, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(noiseEntry(c.noise, c.index), c.value) << c.noise << " @" << c.index;
    // A Noise loaded past the setter (no guard on loads) builds the table of the
    // nearest allowed value instead of dividing by zero at 101.
    EXPECT_EQ(noiseEntry(0, 255), 40);
    EXPECT_EQ(noiseEntry(101, 255), 4128);
    EXPECT_EQ(noiseEntry(INT32_MIN, 255), 40);
}

TEST(Hologram, ColourExamples) {
    const Px grey100{100, 100, 100}, grey50{50, 50, 50}, black{0, 0, 0};
    struct Case {
        Px live, background;
        int32_t flicker;
        bool noiseRow;
        int32_t hue;
        Bgr expected;
        const char* what;
    } cases[] = {
        {grey100, grey50, 0, false, 0, {190, 176, 150}, "plain row: (190, 175, 150) back up to rounding"},
        {grey100, grey50, 0, false, 120, {176, 150, 190}, "plain row, hue 120"},
        {grey100, grey50, 0, false, 360, {190, 176, 150}, "hue 360 rotates like 0"},
        {grey100, grey50, 0, true, 0, {240, 255, 255}, "noise row"},
        {black, black, 0, false, 0, {40, 20, 20}, "black over black stays dimly lit, blue tint"},
        {black, black, 4128, false, 0, {255, 255, 255}, "Noise 100 flicker saturates to white"},
        {black, black, 4128, true, 0, {255, 255, 255}, "... in a noise row as well"},
        {grey100, grey50, 0, false, -5, {190, 176, 150}, "a loaded Hue below 0 rotates like 0"},
        {grey100, grey50, 0, false, 400, {190, 176, 150}, "a loaded Hue above 360 rotates like 360"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asBgr(HologramEffect::hologramColour(c.live, c.background, c.flicker, c.noiseRow, c.hue)),
                  c.expected)
            << c.what;
}

TEST(Hologram, ByteHueRotationMatchesRotateHue) {
    // Every colour of a 6-bit cube including both ends, at every rotation 0..360
    // in turn, plus random bytes.
    int32_t degrees = 0;
    auto check = [&](int32_t r, int32_t g, int32_t b) {
        const Rgb fast = rotateHueOfBytes(r, g, b, degrees), plain = rotateHue({r, g, b}, degrees);
        ASSERT_TRUE(fast.r == plain.r && fast.g == plain.g && fast.b == plain.b)
            << r << "," << g << "," << b << " by " << degrees;
        degrees = (degrees + 1) % 361;
    };
    const int32_t levels[] = {0, 1, 2, 3, 4, 5, 8, 13, 21, 34, 40, 55, 64, 89, 100, 127, 128, 144, 150, 175, 190,
                              200, 233, 250, 253, 254, 255};
    for (int32_t r : levels)
        for (int32_t g : levels)
            for (int32_t b : levels)
                for (int i = 0; i < 3; ++i) check(r, g, b);
    uint32_t s = 7;
    for (int i = 0; i < 300000; ++i) {
        s = lcgNext(s);
        check(int32_t(s >> 24), int32_t((s >> 16) & 255), int32_t((s >> 8) & 255));
    }
}

TEST(Hologram, SetterRules) {
    HologramEffect e;
    EXPECT_EQ(load(e.enabled), 1);
    EXPECT_EQ(load(e.hue), 0);
    EXPECT_EQ(load(e.lineNoise), 1);
    EXPECT_EQ(load(e.noise), 10);
    EXPECT_EQ(load(e.threshold), 50);
    EXPECT_EQ(load(e.noReferenceFrame), 0);
    struct Case {
        SetResult (HologramEffect::*setter)(int32_t);
        std::atomic<int32_t> HologramEffect::*field;
        int32_t value, stored;
    } cases[] = {
        {&HologramEffect::setHue, &HologramEffect::hue, -5, 0},
        {&HologramEffect::setHue, &HologramEffect::hue, 400, 360},
        {&HologramEffect::setHue, &HologramEffect::hue, 360, 360},
        {&HologramEffect::setNoise, &HologramEffect::noise, 0, 1},
        {&HologramEffect::setNoise, &HologramEffect::noise, 101, 100},
        {&HologramEffect::setThreshold, &HologramEffect::threshold, 0, 1},
        {&HologramEffect::setThreshold, &HologramEffect::threshold, 1000, 100},
        {&HologramEffect::setLineNoise, &HologramEffect::lineNoise, 0, 0},
        {&HologramEffect::setNoReferenceFrame, &HologramEffect::noReferenceFrame, -1, 1},  // VARIANT_TRUE
        {&HologramEffect::setEnabled, &HologramEffect::enabled, 0, 0},
        {&HologramEffect::setFirstFrameIsReference, &HologramEffect::firstFrameIsReference, 7, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((e.*c.setter)(c.value), SetResult::Ok) << c.value;
        EXPECT_EQ(load(e.*c.field), c.stored) << c.value;
    }
}

// A background of one colour, installed by the first frame; tests then move pixels.
struct HoloRun {
    HoloRun(int32_t w, int32_t h, Bgr colour = {50, 50, 50}) : background(w, h), moving(w, h), out(w, h) {
        background.fillAll(colour);
        moving = background;
        effect.setThreshold(10);  // T = 70: grey 100 over grey 50 moves
    }
    void start() {
        ASSERT_TRUE(effect.startStreaming(background.geometry()));
        effect.processFrame(background.data(), out.data());
    }
    void run() { effect.processFrame(moving.data(), out.data()); }
    Frame background, moving, out;
    HologramEffect effect;
};

TEST(Hologram, MovingBlockIsDrawnWithOneDrawPerPixelInOrder) {
    HoloRun run(6, 6);
    run.start();
    EXPECT_EQ(run.out.bytes(), run.background.bytes());  // the reference frame passes
    run.moving.fillRect(2, 2, 4, 4, {100, 100, 100});
    // First draw: top byte 0 (flicker 0), low byte 255 (flicker 44) shows which byte is used.
    const uint32_t start = stateBefore(0x00FFFFFFu);
    run.effect.random().setState(start);
    run.run();
    EXPECT_EQ(run.out.pixel(2, 2), (Bgr{190, 176, 150}));
    // The other three, drawn in order: (3, 2), then row 3 left to right.
    uint32_t s = lcgNext(start);
    const int32_t order[][2] = {{3, 2}, {2, 3}, {3, 3}};
    for (const auto& p : order) {
        s = lcgNext(s);
        const Px c = HologramEffect::hologramColour({100, 100, 100}, {50, 50, 50}, noiseEntry(10, int32_t(s >> 24)),
                                                    false, 0);
        EXPECT_EQ(run.out.pixel(p[0], p[1]), asBgr(c)) << p[0] << "," << p[1];
    }
    EXPECT_EQ(run.effect.random().state(), s);  // exactly four draws
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            if (x < 2 || x > 3 || y < 2 || y > 3) {
                EXPECT_EQ(run.out.pixel(x, y), (Bgr{50, 50, 50})) << x << "," << y;
            }
    EXPECT_TRUE(run.out.paddingUntouched());
    EXPECT_EQ(run.effect.lineCounter(), -37);
}

TEST(Hologram, CleanUpWorksBothWays) {
    // Four moving pixels on the corners of a 3 x 3 block: none of them has four
    // moving neighbours (itself included), the still centre has exactly four.
    HoloRun four(7, 7);
    four.start();
    for (int32_t y : {2, 4})
        for (int32_t x : {2, 4}) four.moving.set(x, y, {100, 100, 100});
    const uint32_t start = four.effect.random().state();
    four.run();
    const uint8_t* filtered = four.effect.filteredMask();
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            const bool centre = x == 3 && y == 3;
            EXPECT_EQ(filtered[7 * y + x], centre ? 255 : 0) << x << "," << y;
            if (!centre) {
                EXPECT_EQ(four.out.pixel(x, y), (Bgr{50, 50, 50})) << x << "," << y;
            }
        }
    const uint32_t drawn = lcgNext(start);
    EXPECT_EQ(four.effect.random().state(), drawn);
    // The still centre is drawn as hologram from its own (still) live pixel.
    EXPECT_EQ(four.out.pixel(3, 3),
              asBgr(HologramEffect::hologramColour({50, 50, 50}, {50, 50, 50}, noiseEntry(10, int32_t(drawn >> 24)),
                                                   false, 0)));

    // Three moving pixels (sum 765, not above it): nothing is drawn, nothing drawn.
    HoloRun three(7, 7);
    three.start();
    three.moving.set(2, 2, {100, 100, 100});
    three.moving.set(4, 2, {100, 100, 100});
    three.moving.set(2, 4, {100, 100, 100});
    three.run();
    EXPECT_EQ(three.out.bytes(), three.background.bytes());
    EXPECT_EQ(three.effect.random().state(), 0u);
}

// Noise rows of a tall frame, read from the red channel: a noise row saturates it
// (grey 100 over grey 50 gives red 255), a plain row stays below 205.
std::vector<int32_t> noiseRowsOf(const Frame& out) {
    std::vector<int32_t> rows;
    for (int32_t y = 1; y < out.geometry().height - 1; ++y)
        if (out.pixel(1, y).r == 255) rows.push_back(y);
    return rows;
}

std::vector<int32_t> rowsIn(std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    std::vector<int32_t> rows;
    for (const auto& r : ranges)
        for (int32_t y = r.first; y <= r.second; ++y) rows.push_back(y);
    return rows;
}

TEST(Hologram, NoiseBandMovesThirtySevenRowsPerFrame) {
    HoloRun run(3, 300);
    run.start();
    run.moving.fillAll({100, 100, 100});
    run.run();  // counter 0
    EXPECT_EQ(noiseRowsOf(run.out), rowsIn({{88, 127}, {216, 255}}));
    run.run();  // counter -37: two's complement modulo 128
    EXPECT_EQ(noiseRowsOf(run.out), rowsIn({{1, 36}, {125, 164}, {253, 292}}));
    EXPECT_EQ(run.effect.lineCounter(), -74);
    // Near the bottom of the range the counter wraps instead of overflowing; its
    // row pattern stays that of the value modulo 128 (INT32_MIN is 0 there).
    run.effect.setLineCounter(INT32_MIN + 10);
    run.run();
    EXPECT_EQ(noiseRowsOf(run.out), rowsIn({{78, 117}, {206, 245}}));
    EXPECT_EQ(run.effect.lineCounter(), INT32_MAX - 26);
    run.effect.setLineNoise(0);
    run.run();
    EXPECT_TRUE(noiseRowsOf(run.out).empty());
    EXPECT_EQ(run.effect.lineCounter(), INT32_MAX - 63);  // the band moves on while hidden
}

TEST(Hologram, ShortFramesShowTheReferenceAndStillMoveTheBand) {
    for (int32_t h : {1, 2})
        for (int32_t w : {1, 2, 5}) {
            HoloRun run(w, h);
            run.background.fillPositions(9);
            run.start();
            run.moving.fillAll({250, 250, 250});
            run.run();
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    EXPECT_EQ(run.out.pixel(x, y), (Bgr{uint8_t(x & ~1), uint8_t(y & ~1), 8})) << w << "x" << h;
            EXPECT_TRUE(run.out.paddingUntouched());
            EXPECT_EQ(run.effect.lineCounter(), -37);
            EXPECT_EQ(run.effect.random().state(), 0u);
        }
}

TEST(Hologram, StillSceneShowsTheReferenceImage) {
    // W = 33: the packed reference rows (99 bytes) against output rows of stride 100.
    HoloRun run(33, 5);
    run.background.fillPositions(77);
    run.start();
    Frame out(33, 5);
    run.effect.processFrame(run.background.data(), out.data());
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 33; ++x)
            EXPECT_EQ(out.pixel(x, y), (Bgr{uint8_t(x & ~1), uint8_t(y & ~1), 76})) << x << "," << y;
    EXPECT_TRUE(out.paddingUntouched());
}

TEST(Hologram, OddWidthKeepsRowPadding) {
    HoloRun run(5, 4);  // S = 16: one padding byte per row
    run.start();
    run.moving.fillAll({100, 100, 100});
    run.run();
    EXPECT_TRUE(run.out.paddingUntouched());
    // Columns 1..3 of rows 1..2 are interior positions with nine moving neighbours:
    // six draws, the last one for (3, 2).
    uint32_t s = 0;
    for (int i = 0; i < 6; ++i) s = lcgNext(s);
    EXPECT_EQ(run.effect.random().state(), s);
    EXPECT_EQ(run.out.pixel(3, 2),
              asBgr(HologramEffect::hologramColour({100, 100, 100}, {50, 50, 50}, noiseEntry(10, int32_t(s >> 24)),
                                                   false, 0)));
    EXPECT_EQ(run.out.pixel(0, 1), (Bgr{50, 50, 50}));
    EXPECT_EQ(run.out.pixel(4, 2), (Bgr{50, 50, 50}));
}

TEST(Hologram, NoReferenceFrameComparesAgainstBlack) {
    HoloRun run(4, 4, {30, 30, 30});  // sum 90 > 7 x 10
    run.start();
    run.effect.setNoReferenceFrame(1);
    run.run();  // identical to the reference, yet every pixel counts as moving
    const uint32_t drawn = lcgNext(0);
    EXPECT_EQ(run.out.pixel(1, 1),
              asBgr(HologramEffect::hologramColour({30, 30, 30}, {30, 30, 30}, noiseEntry(10, int32_t(drawn >> 24)),
                                                   false, 0)));
}

TEST(Hologram, NoiseTableFollowsSettersLoadsAndStreams) {
    HoloRun run(4, 4);
    run.start();
    run.effect.setNoise(100);
    EXPECT_EQ(run.effect.noiseTable()[255], 44);  // marked, rebuilt by the next enabled frame
    run.run();
    EXPECT_EQ(run.effect.noiseTable()[255], 4128);
    store(run.effect.noise, 50);  // a load that bypasses the setter...
    run.run();
    EXPECT_EQ(run.effect.noiseTable()[255], 4128);
    run.effect.refreshDerived();  // ...and its refresh
    run.run();
    EXPECT_EQ(run.effect.noiseTable()[255], 80);
    run.effect.setEnabled(0);
    run.effect.setNoise(1);
    run.run();
    EXPECT_EQ(run.effect.noiseTable()[255], 80);  // disabled frames leave the mark
    run.effect.setEnabled(1);
    run.run();
    EXPECT_EQ(run.effect.noiseTable()[255], 40);
    store(run.effect.noise, 100);
    run.effect.stopStreaming();
    ASSERT_TRUE(run.effect.startStreaming(run.background.geometry()));  // a stream start rebuilds
    EXPECT_EQ(run.effect.noiseTable()[255], 4128);
}

TEST(Hologram, DisabledFramesPassAndStateWaits) {
    HoloRun run(5, 5);
    run.effect.setEnabled(0);
    run.start();
    run.moving.fillAll({100, 100, 100});
    run.run();
    EXPECT_EQ(run.out.bytes(), run.moving.bytes());
    EXPECT_EQ(run.effect.lineCounter(), 0);
    EXPECT_EQ(run.effect.random().state(), 0u);
    EXPECT_TRUE(run.effect.motion().nextFramePending());
    run.effect.setEnabled(1);
    run.effect.processFrame(run.background.data(), run.out.data());  // installs and passes
    EXPECT_EQ(run.out.bytes(), run.background.bytes());
    EXPECT_EQ(run.effect.lineCounter(), 0);
    run.run();
    EXPECT_EQ(run.effect.lineCounter(), -37);
}

// ---------------------------------------------------------------------------
// The whole effect written out plainly (naive 3 x 3 sums, the shared rotateHue),
// against which the kernel is compared on random frames and parameters.
struct PlainHologram {
    void install(const Frame& f) {
        const int32_t w = f.geometry().width, h = f.geometry().height;
        reference.assign(size_t(3) * w * h, 0);
        sums.assign(size_t(w) * h, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const uint8_t v = f.at(x, y)[c] & 0xFE;
                    reference[3 * (size_t(y) * w + x) + c] = v;
                    sums[size_t(y) * w + x] = int16_t(sums[size_t(y) * w + x] + v);
                }
    }
    void run(const Frame& in, Frame& out, int32_t threshold, bool noRef, bool band, int32_t noise, int32_t hue) {
        const int32_t w = in.geometry().width, h = in.geometry().height, t = 7 * threshold;
        std::vector<int32_t> mask(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = in.at(x, y);
                const int32_t d = p[0] + p[1] + p[2] - (noRef ? 0 : sums[size_t(y) * w + x]);
                mask[size_t(y) * w + x] = (d > t || d < -t) ? 255 : 0;
            }
        const int32_t k = (101 - noise) * 4000;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* bg = &reference[3 * (size_t(y) * w + x)];
                out.set(x, y, {bg[0], bg[1], bg[2]});
                if (y == 0 || y == h - 1 || x == 0 || x == w - 1) continue;
                int32_t n = 0;
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) n += mask[size_t(y + dy) * w + (x + dx)];
                if (n <= 765) continue;
                state = lcgNext(state);
                ++drawn;
                const int32_t i = int32_t(state >> 24), flicker = ((i * i * i) / k * i) / 256;
                const bool noiseRow = band && ((int64_t(counter) + y) % 128 + 128) % 128 >= 88;
                const uint8_t* p = in.at(x, y);
                const int32_t B = p[0], G = p[1], R = p[2];
                int32_t vr, vg, vb;
                if (noiseRow) {
                    const int32_t a = B + 4 * G + R + flicker;
                    vr = std::min(std::max(((R + a) >> 1) - 100, 0) + (bg[2] >> 1) + 10, 255);
                    vg = std::min(std::max(((G + a) >> 1) - 100, 0) + (bg[1] >> 1) + 10, 255);
                    vb = std::min(((B + a) >> 2) + (bg[0] >> 1) + 40, 255);
                } else {
                    const int32_t a = B + 2 * G + R + flicker;
                    vr = std::min(std::max((((R >> 1) + a) >> 1) - 100, 20) + (bg[2] >> 1), 255);
                    vg = std::min(std::max(((G + a) >> 1) - 100, 20) + (bg[1] >> 1), 255);
                    vb = std::min(((B + a) >> 2) + (bg[0] >> 1) + 40, 255);
                }
                const Rgb c = rotateHue({vr, vg, vb}, hue);
                out.set(x, y, {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r)});
            }
        counter -= 37;
    }
    std::vector<uint8_t> reference;
    std::vector<int16_t> sums;
    uint32_t state = 0;
    int64_t counter = 0;
    int64_t drawn = 0;
};

TEST(Hologram, MatchesPlainVersionOnRandomFrames) {
    const FrameGeometry sizes[] = {{1, 1}, {2, 2}, {3, 3}, {5, 4}, {33, 7}, {17, 130}, {64, 9}};
    uint32_t seed = 12345;
    auto next = [&] { return (seed = lcgNext(seed)) >> 8; };
    int64_t drawn = 0;
    for (const FrameGeometry& g : sizes) {
        HologramEffect effect;
        PlainHologram plain;
        Frame background(g);
        for (auto& b : background.bytes()) b = uint8_t(next());
        effect.setThreshold(int32_t(next() % 30) + 1);
        ASSERT_TRUE(effect.startStreaming(g));
        Frame out(g), expected(g);
        effect.processFrame(background.data(), out.data());  // installs and passes, padding included
        expected = out;
        plain.install(background);
        for (int frame = 0; frame < 6; ++frame) {
            effect.setHue(int32_t(next() % 361));
            effect.setNoise(int32_t(next() % 100) + 1);
            effect.setLineNoise(int32_t(next() % 4 != 0));
            effect.setNoReferenceFrame(int32_t(next() % 5 == 0));
            // A copy of the background with random blobs of new colour.
            Frame in = background;
            for (int blob = 0; blob < 3; ++blob) {
                const int32_t x0 = int32_t(next() % uint32_t(g.width)), y0 = int32_t(next() % uint32_t(g.height));
                const int32_t x1 = std::min(g.width, x0 + 1 + int32_t(next() % 12));
                const int32_t y1 = std::min(g.height, y0 + 1 + int32_t(next() % 12));
                for (int32_t y = y0; y < y1; ++y)
                    for (int32_t x = x0; x < x1; ++x)
                        in.set(x, y, {uint8_t(next()), uint8_t(next()), uint8_t(next())});
            }
            effect.processFrame(in.data(), out.data());
            plain.run(in, expected, load(effect.threshold), load(effect.noReferenceFrame) != 0,
                      load(effect.lineNoise) != 0, load(effect.noise), load(effect.hue));
            ASSERT_EQ(out.bytes(), expected.bytes()) << g.width << "x" << g.height << " frame " << frame;
            ASSERT_EQ(effect.random().state(), plain.state);
        }
        drawn += plain.drawn;
    }
    EXPECT_GT(drawn, 1000);  // the comparison covered many hologram pixels, not only backgrounds
}

}  // namespace
}  // namespace krx
