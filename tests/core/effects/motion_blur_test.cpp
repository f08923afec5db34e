#include "core/effects/motion_blur/motion_blur_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "frame_fixture.h"

namespace krx {

// Found by argument-dependent lookup from the entry's enclosing namespace.
std::ostream& operator<<(std::ostream& os, const MotionBlurEffect::PaletteEntry& e) {
    return os << "(" << int(e.e0) << ", " << int(e.e1) << ", " << int(e.e2) << ")";
}

namespace {

using test::Bgr;
using test::Frame;
using Entry = MotionBlurEffect::PaletteEntry;

// floor(c + 0.95 x (i - c) + 0.5) in exact integers: (20c + 19(i - c) + 10) / 20,
// whose numerator c + 19i + 10 is never negative.
int32_t exactSource(int32_t i, int32_t centre) { return (centre + 19 * i + 10) / 20; }

// ---------------------------------------------------------------------------
// Parameters and settings

TEST(MotionBlur, SetterRules) {
    MotionBlurEffect e;
    EXPECT_EQ(load(e.enabled), 1);
    EXPECT_EQ(load(e.hue), 0);
    EXPECT_EQ(load(e.threshold), 50);
    EXPECT_EQ(load(e.interval), 2);
    struct Case {
        SetResult (MotionBlurEffect::*setter)(int32_t);
        std::atomic<int32_t> MotionBlurEffect::*field;
        int32_t value, stored;
    } cases[] = {
        {&MotionBlurEffect::setEnabled, &MotionBlurEffect::enabled, -1, 1},  // VARIANT_TRUE
        {&MotionBlurEffect::setEnabled, &MotionBlurEffect::enabled, 0, 0},
        {&MotionBlurEffect::setHue, &MotionBlurEffect::hue, 400, 360},
        {&MotionBlurEffect::setHue, &MotionBlurEffect::hue, -5, 0},
        {&MotionBlurEffect::setHue, &MotionBlurEffect::hue, 240, 240},
        {&MotionBlurEffect::setThreshold, &MotionBlurEffect::threshold, 0, 1},
        {&MotionBlurEffect::setThreshold, &MotionBlurEffect::threshold, 101, 100},
        {&MotionBlurEffect::setInterval, &MotionBlurEffect::interval, 0, 1},
        {&MotionBlurEffect::setInterval, &MotionBlurEffect::interval, -7, 1},
        {&MotionBlurEffect::setInterval, &MotionBlurEffect::interval, 1000000, 1000000},  // no upper bound
    };
    for (const Case& c : cases) {
        EXPECT_EQ((e.*c.setter)(c.value), SetResult::Ok) << c.value;  // no setter refuses
        EXPECT_EQ(load(e.*c.field), c.stored) << c.value;
    }
}

// ---------------------------------------------------------------------------
// Palette

TEST(MotionBlur, PaletteEntries) {
    struct Case {
        int32_t hue, index;
        Entry entry;
    } cases[] = {
        {0, 0, {0, 0, 0}},        {0, 1, {16, 16, 17}},     {0, 15, {254, 254, 255}},
        {0, 16, {254, 0, 0}},     {0, 17, {254, 16, 17}},   {0, 24, {254, 136, 136}},
        {0, 30, {254, 238, 238}}, {0, 31, {254, 254, 255}}, {120, 16, {0, 254, 0}},
        {120, 24, {136, 254, 136}}, {240, 16, {0, 0, 255}},
        {120, 7, {118, 118, 119}},  // grey stays grey whatever the hue
    };
    for (const Case& c : cases)
        EXPECT_EQ(MotionBlurEffect::buildPalette(c.hue)[size_t(c.index)], c.entry)
            << "hue " << c.hue << " entry " << c.index;
}

TEST(MotionBlur, PaletteKeepsRoomForCarriesAtEveryHue) {
    for (int32_t hue = 0; hue <= 360; ++hue)
        for (const Entry& e : MotionBlurEffect::buildPalette(hue)) {
            EXPECT_EQ(e.e0 & 1, 0) << hue;
            EXPECT_EQ(e.e1 & 1, 0) << hue;
        }
}

TEST(MotionBlur, OutOfRangeStoredHueRotatesLikeTheNearestEnd) {
    // 360 rotates like 0; a loaded Hue outside 0..360 acts as the setter would store it.
    EXPECT_EQ(MotionBlurEffect::buildPalette(360), MotionBlurEffect::buildPalette(0));
    EXPECT_EQ(MotionBlurEffect::buildPalette(1000), MotionBlurEffect::buildPalette(360));
    EXPECT_EQ(MotionBlurEffect::buildPalette(INT32_MAX), MotionBlurEffect::buildPalette(360));
    EXPECT_EQ(MotionBlurEffect::buildPalette(-90), MotionBlurEffect::buildPalette(0));
    EXPECT_EQ(MotionBlurEffect::buildPalette(INT32_MIN), MotionBlurEffect::buildPalette(0));
}

// ---------------------------------------------------------------------------
// Region layout and zoom tables

TEST(MotionBlur, RegionLayout) {
    struct Case {
        int32_t width, groups, regionWidth, left, right;
    } cases[] = {
        {1, 0, 0, 0, 1},       {5, 0, 0, 2, 3},       {31, 0, 0, 15, 16},  // below 32: no region
        {32, 1, 32, 0, 0},     {33, 1, 32, 0, 1},     {100, 3, 96, 2, 2},
        {640, 20, 640, 0, 0},  {8191, 255, 8160, 15, 16},
    };
    for (const Case& c : cases) {
        const auto l = MotionBlurEffect::layoutFor(c.width);
        EXPECT_EQ(l.groups, c.groups) << c.width;
        EXPECT_EQ(l.width, c.regionWidth) << c.width;
        EXPECT_EQ(l.leftMargin, c.left) << c.width;
        EXPECT_EQ(l.rightMargin, c.right) << c.width;
    }
}

TEST(MotionBlur, ZoomSourceIsTheExactFormula) {
    // Double evaluation equals exact arithmetic, also where the value is an integer
    // (i - centre = 10, 30, ...).
    for (int32_t centre : {0, 1, 2, 16, 540, 4080})
        for (int32_t i = 0; i <= 2 * centre + 1; ++i)
            ASSERT_EQ(MotionBlurEffect::zoomSource(i, centre), exactSource(i, centre)) << i << " " << centre;
    EXPECT_EQ(MotionBlurEffect::zoomSource(26, 16), 26);  // 16 + 9.5 + 0.5
}

TEST(MotionBlur, ZoomTablesWalkToTheSourceFormula) {
    for (int32_t groups : {1, 2, 3, 20, 60, 255})
        for (int32_t h : {1, 2, 3, 21, 480, 1080}) {
            const int32_t rw = 32 * groups, cx = rw / 2, cy = h / 2;
            std::vector<uint32_t> masks(static_cast<size_t>(groups));
            std::vector<int32_t> offsets(static_cast<size_t>(h));
            MotionBlurEffect::buildZoomTables(rw, h, masks.data(), offsets.data());
            for (int32_t g = 0; g < groups; ++g)
                for (int32_t i = 0; i < 32; ++i) {
                    const int32_t x = 32 * g + i;
                    const bool step = x > 0 && exactSource(x, cx) != exactSource(x - 1, cx);
                    ASSERT_EQ((masks[size_t(g)] >> i) & 1u, step ? 1u : 0u) << rw << " column " << x;
                }
            ASSERT_EQ(offsets[0], rw * exactSource(0, cy) + exactSource(0, cx)) << rw << "x" << h;
            for (int32_t y = 1; y < h; ++y)
                ASSERT_EQ(offsets[size_t(y)], rw * (exactSource(y, cy) - exactSource(y - 1, cy)) +
                                                  exactSource(0, cx) - exactSource(rw - 1, cx))
                    << rw << "x" << h << " row " << y;
            // The pointer walk the zoom does lands on every source sample, inside the plane.
            int64_t pos = 0;
            for (int32_t y = 0; y < h; ++y) {
                pos += offsets[size_t(y)];
                for (int32_t x = 0; x < rw; ++x) {
                    pos += (masks[size_t(x / 32)] >> (x % 32)) & 1u;
                    const int64_t expected = int64_t(rw) * exactSource(y, cy) + exactSource(x, cx);
                    ASSERT_EQ(pos, expected) << rw << "x" << h << " at " << x << "," << y;
                    ASSERT_LT(pos, int64_t(rw) * h);
                }
            }
        }
}

// ---------------------------------------------------------------------------
// Composite

TEST(MotionBlur, CompositeExamples) {
    const auto palette = MotionBlurEffect::buildPalette(0);
    uint32_t words[32];
    for (size_t i = 0; i < 32; ++i) words[i] = MotionBlurEffect::packedEntry(palette[i]);
    struct Case {
        Bgr in;
        uint8_t trail;
        Bgr out;
    } cases[] = {
        {{100, 100, 100}, 30, {255, 255, 255}},
        {{10, 20, 30}, 17, {255, 36, 47}},
        {{10, 21, 250}, 17, {255, 37, 255}},  // red saturates, its carry lands in green's cleared bit
        {{0, 0, 0}, 16, {254, 0, 0}},
        {{101, 77, 33}, 0, {100, 76, 33}},  // history 0: red kept, blue and green lose their lowest bit
        {{255, 255, 255}, 31, {255, 255, 255}},
        {{1, 200, 1}, 24, {255, 255, 137}},  // 200 + 136 saturates green; blue saturates from 0 + 254 + carry
    };
    for (const Case& c : cases) {
        const uint8_t in[3] = {c.in.b, c.in.g, c.in.r};
        uint8_t out[3];
        MotionBlurEffect::compositeRegionRow(in, out, &c.trail, 1, words);
        EXPECT_EQ((Bgr{out[0], out[1], out[2]}), c.out) << c.in << " trail " << int(c.trail);
    }
}

// ---------------------------------------------------------------------------
// Whole frames

// Streams frames through the effect; the first frame only seeds the sums.
struct BlurRun {
    BlurRun(int32_t w, int32_t h) : out(w, h) {}
    bool start(const Frame& seed) {
        const bool ok = effect.startStreaming(seed.geometry());
        effect.processFrame(seed.data(), out.data());
        return ok;
    }
    void frame(const Frame& in) { effect.processFrame(in.data(), out.data()); }
    uint8_t trail(int32_t hx, int32_t hy) const { return effect.trails()[size_t(hy) * effect.layout().width + hx]; }
    uint8_t blurred(int32_t hx, int32_t hy) const {
        return effect.blurredTrails()[size_t(hy) * effect.layout().width + hx];
    }
    MotionBlurEffect effect;
    Frame out;
};

TEST(MotionBlur, FirstFramePassesAndSeedsTheSums) {
    Frame seed(40, 3);
    seed.fillPositions(7);
    BlurRun run(40, 3);
    ASSERT_TRUE(run.start(seed));
    EXPECT_EQ(run.out.bytes(), seed.bytes());
    EXPECT_FALSE(run.effect.firstFramePending());
    EXPECT_EQ(run.effect.previousSums()[2 * 40 + 5], 5 + 2 + 7);
}

TEST(MotionBlur, IsolatedMovingPixelLeavesARing) {
    // W = 40: RW = 32, LM = 4. Frame pixel (20, 5) is history pixel (16, 5), the
    // centre of the zoom (cx = 16, cy = 5), where the zoom is the identity.
    Frame still(40, 11, 50), moved(40, 11, 50);
    moved.set(20, 5, {200, 200, 200});  // +450 > 350
    BlurRun run(40, 11);
    ASSERT_TRUE(run.start(still));
    run.frame(moved);
    // After the decay-blur: 0 at the pixel itself, 31 / 4 - 1 = 6 at its four neighbours.
    for (int32_t hy = 0; hy < 11; ++hy)
        for (int32_t hx = 0; hx < 32; ++hx) {
            const int dist = std::abs(hx - 16) + std::abs(hy - 5);
            EXPECT_EQ(run.blurred(hx, hy), dist == 1 ? 6 : 0) << hx << "," << hy;
        }
    EXPECT_EQ(run.trail(16, 5), 0);
    EXPECT_EQ(run.trail(16, 4), 6);
    EXPECT_EQ(run.trail(15, 5), 6);
    // Entry 6 is grey 102: 50 + 102 in every channel; the moving pixel itself gets entry 0.
    EXPECT_EQ(run.out.pixel(20, 6), (Bgr{152, 152, 152}));
    EXPECT_EQ(run.out.pixel(21, 5), (Bgr{152, 152, 152}));
    EXPECT_EQ(run.out.pixel(20, 5), (Bgr{200, 200, 200}));
    EXPECT_EQ(run.out.pixel(20, 8), (Bgr{50, 50, 50}));
}

TEST(MotionBlur, UniformMovingAreaShowsEntry30AndMarginsStay) {
    // W = 100: RW = 96, LM = 2, RM = 2.
    Frame still(100, 40), moved(100, 40);
    still.fillAll({101, 101, 101});
    moved = still;
    moved.fillRect(10, 5, 90, 35, {110, 110, 110});
    BlurRun run(100, 40);
    run.effect.setThreshold(1);
    ASSERT_TRUE(run.start(still));
    run.frame(moved);
    EXPECT_EQ(run.trail(48, 20), 30);
    EXPECT_EQ(run.out.pixel(50, 20), (Bgr{255, 255, 255}));  // under (254, 238, 238)
    EXPECT_EQ(run.out.pixel(50, 38), (Bgr{100, 100, 101}));  // history 0
    EXPECT_EQ(run.out.pixel(2, 20), (Bgr{100, 100, 101}));   // first region column
    EXPECT_EQ(run.out.pixel(97, 20), (Bgr{100, 100, 101}));  // last region column
    for (int32_t x : {0, 1, 98, 99}) EXPECT_EQ(run.out.pixel(x, 20), (Bgr{101, 101, 101})) << x;
}

TEST(MotionBlur, NarrowFramesPassButKeepTheirSums) {
    // W below 32: no region, the margins cover the frame.
    for (int32_t w : {1, 2, 5, 31})
        for (int32_t h : {1, 2, 7}) {
            Frame a(w, h), b(w, h);
            a.fillPositions(1);
            b.fillPositions(200);
            BlurRun run(w, h);
            run.effect.setThreshold(1);
            ASSERT_TRUE(run.start(a));
            run.frame(b);
            EXPECT_EQ(run.out.bytes(), b.bytes()) << w << "x" << h;
            EXPECT_EQ(run.effect.mask()[size_t(w) * h - 1], 255) << w << "x" << h;
            EXPECT_EQ(run.effect.previousSums()[size_t(w) * h - 1], (w - 1) + (h - 1) + 200);
        }
}

TEST(MotionBlur, ShortFramesLoseTheirTrailsAtOnce) {
    // H of 1 or 2: no blur interior, so every region pixel is composited with entry 0.
    // W = 33 has its region in columns 0..31 and a right margin of one column.
    for (int32_t w : {33, 64})
        for (int32_t h : {1, 2}) {
            Frame a(w, h, 21), b(w, h);
            b.fillPositions(99);
            BlurRun run(w, h);
            ASSERT_TRUE(run.start(a));
            for (int i = 0; i < 3; ++i) run.frame(i % 2 ? a : b);
            const Frame& last = b;  // frames 1 and 3 are b
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const Bgr p = last.pixel(x, y);
                    const Bgr expected = x < 32 * (w / 32) ? Bgr{uint8_t(p.b & 0xFE), uint8_t(p.g & 0xFE), p.r} : p;
                    EXPECT_EQ(run.out.pixel(x, y), expected) << w << "x" << h << " at " << x << "," << y;
                }
            for (size_t k = 0; k < size_t(32 * (w / 32)) * h; ++k) EXPECT_EQ(run.effect.blurredTrails()[k], 0);
        }
}

TEST(MotionBlur, IntervalCadence) {
    // Every pixel moves on every frame; the trail at the zoom centre is 30 right
    // after a motion addition and one less on each frame without one.
    struct Case {
        int32_t interval;
        int32_t newIntervalAfterFrame1;  // 0: unchanged
        std::vector<int> additions;      // effect frames with a motion addition
        const char* what;
    } cases[] = {
        {2, 0, {1, 4, 7, 10}, "Interval 2: every third frame"},
        {1, 0, {1, 3, 5, 7, 9}, "Interval 1: every second frame"},
        {2, 1, {1, 4, 6, 8, 10}, "a new Interval waits for the next reload"},
        {20, 0, {1}, "long interval"},
    };
    for (const Case& c : cases) {
        Frame dark(64, 64, 10), light(64, 64, 200);
        BlurRun run(64, 64);
        run.effect.setInterval(c.interval);
        ASSERT_TRUE(run.start(dark));
        int expected = 0;
        for (int f = 1; f <= 10; ++f) {
            run.frame(f % 2 ? light : dark);
            if (f == 1 && c.newIntervalAfterFrame1) run.effect.setInterval(c.newIntervalAfterFrame1);
            const bool added = std::find(c.additions.begin(), c.additions.end(), f) != c.additions.end();
            expected = added ? 30 : std::max(expected - 1, 0);
            EXPECT_EQ(run.trail(32, 32), expected) << c.what << ", frame " << f;
        }
    }
}

TEST(MotionBlur, CountdownCarriesAcrossStreams) {
    Frame dark(64, 64, 10), light(64, 64, 200);
    BlurRun run(64, 64);  // Interval 2
    ASSERT_TRUE(run.start(dark));
    run.frame(light);  // effect frame 1: addition, countdown 2
    run.frame(dark);   // countdown 1
    EXPECT_EQ(run.effect.countdown(), 1);
    run.effect.stopStreaming();
    ASSERT_TRUE(run.start(light));  // fresh trails, the seed frame leaves the countdown alone
    EXPECT_EQ(run.effect.countdown(), 1);
    run.frame(dark);  // countdown 1: no addition
    EXPECT_EQ(run.trail(32, 32), 0);
    run.frame(light);  // countdown 0: addition
    EXPECT_EQ(run.trail(32, 32), 30);
}

TEST(MotionBlur, ThresholdRule) {
    struct Case {
        int32_t threshold;  // set through the setter unless `stored`
        bool stored;
        uint8_t before, after;  // grey levels: sums 3 x before and 3 x after
        uint8_t mask;
    } cases[] = {
        {100, false, 0, 233, 0},     // 699
        {100, false, 0, 234, 255},   // 702 > 700
        {100, false, 250, 16, 255},  // -702
        {1, false, 100, 102, 0},     // 6
        {1, false, 100, 103, 255},   // 9 > 7
        {1, false, 103, 100, 255},
        // Loaded without the setter: the rule still holds and stays clear of overflow.
        {INT32_MAX, true, 0, 255, 0},
        {1000, true, 0, 255, 0},
        {0, true, 100, 100, 0},  // T = 0: no change, no motion
        {0, true, 100, 101, 255},
        {-1, true, 100, 100, 255},  // a negative T marks every pixel
        {INT32_MIN, true, 100, 100, 255},
    };
    for (const Case& c : cases) {
        Frame a(4, 3, c.before), b(4, 3, c.before);
        b.set(1, 1, {c.after, c.after, c.after});
        BlurRun run(4, 3);
        if (c.stored)
            store(run.effect.threshold, c.threshold);
        else
            run.effect.setThreshold(c.threshold);
        ASSERT_TRUE(run.start(a));
        run.frame(b);
        EXPECT_EQ(run.effect.mask()[1 * 4 + 1], c.mask) << c.threshold << ": " << int(c.before) << " -> "
                                                         << int(c.after);
    }
}

TEST(MotionBlur, StoredIntervalExtremesStaySane) {
    // A loaded Interval is not clamped; 0 or less adds motion on every frame.
    for (int32_t stored : {INT32_MIN, -3, 0, INT32_MAX}) {
        Frame dark(64, 64, 10), light(64, 64, 200);
        BlurRun run(64, 64);
        store(run.effect.interval, stored);
        ASSERT_TRUE(run.start(dark));
        for (int f = 1; f <= 3; ++f) {
            run.frame(f % 2 ? light : dark);
            EXPECT_EQ(run.trail(32, 32), stored <= 0 ? 30 : 31 - f) << stored << ", frame " << f;
        }
    }
}

TEST(MotionBlur, HueReachesThePictureAtTheNextEnabledFrame) {
    Frame a(40, 5, 60);
    BlurRun run(40, 5);
    ASSERT_TRUE(run.start(a));
    EXPECT_EQ(run.effect.palette(), MotionBlurEffect::buildPalette(0));
    run.effect.setHue(240);
    run.effect.setEnabled(0);
    run.frame(a);  // disabled: passes, the palette waits
    EXPECT_EQ(run.out.bytes(), a.bytes());
    EXPECT_TRUE(run.effect.paletteDirty());
    EXPECT_EQ(run.effect.palette(), MotionBlurEffect::buildPalette(0));
    run.effect.setEnabled(1);
    run.frame(a);
    EXPECT_FALSE(run.effect.paletteDirty());
    EXPECT_EQ(run.effect.palette(), MotionBlurEffect::buildPalette(240));
    run.effect.setHue(240);  // the same value marks it again
    EXPECT_TRUE(run.effect.paletteDirty());
    run.frame(a);
    EXPECT_FALSE(run.effect.paletteDirty());
    // A load that bypasses the setter reaches the palette at the next streaming start.
    store(run.effect.hue, 120);
    run.frame(a);
    EXPECT_EQ(run.effect.palette(), MotionBlurEffect::buildPalette(240));
    run.effect.stopStreaming();
    ASSERT_TRUE(run.start(a));
    EXPECT_EQ(run.effect.palette(), MotionBlurEffect::buildPalette(120));
}

TEST(MotionBlur, DisabledFramesChangeNothing) {
    Frame a(40, 5, 60), b(40, 5, 200);
    BlurRun run(40, 5);
    run.effect.setEnabled(0);
    run.effect.startStreaming(a.geometry());
    run.frame(b);
    EXPECT_EQ(run.out.bytes(), b.bytes());
    EXPECT_TRUE(run.effect.firstFramePending());  // waits for the first enabled frame
    run.effect.setEnabled(1);
    run.frame(a);  // seeds
    EXPECT_EQ(run.out.bytes(), a.bytes());
    run.frame(a);  // no motion, countdown 0 -> 2
    const int32_t countdown = run.effect.countdown();
    run.effect.setEnabled(0);
    run.frame(b);
    EXPECT_EQ(run.out.bytes(), b.bytes());
    EXPECT_EQ(run.effect.countdown(), countdown);
    // Re-enabled, the next frame is compared with the last frame processed while enabled.
    run.effect.setEnabled(1);
    run.frame(b);
    for (size_t k = 0; k < 40 * 5; ++k) ASSERT_EQ(run.effect.mask()[k], 255) << k;
}

TEST(MotionBlur, TooWideFramesPassThrough) {
    // G > 255 (W >= 8192): no buffers, frames pass unchanged; W = 8191 still has a region.
    // That is the effect's rule, not a failed allocation, so the start succeeds.
    for (int32_t h : {1, 2}) {
        Frame a(8192, h, 3), b(8192, h);
        b.fillPositions(9);
        BlurRun run(8192, h);
        EXPECT_TRUE(run.start(a));
        EXPECT_FALSE(run.effect.ready());
        EXPECT_EQ(run.out.bytes(), a.bytes());
        run.frame(b);
        EXPECT_EQ(run.out.bytes(), b.bytes());
    }
    Frame c(8191, 2, 3), d(8191, 2, 251);
    BlurRun run(8191, 2);
    EXPECT_TRUE(run.start(c));
    run.frame(d);
    // LM = 15: the region covers columns 15..8174.
    EXPECT_EQ(run.out.pixel(14, 0), (Bgr{251, 251, 251}));    // left margin
    EXPECT_EQ(run.out.pixel(15, 0), (Bgr{250, 250, 251}));    // first region column, entry 0
    EXPECT_EQ(run.out.pixel(8174, 0), (Bgr{250, 250, 251}));  // last region column
    EXPECT_EQ(run.out.pixel(8175, 0), (Bgr{251, 251, 251}));  // right margin
    EXPECT_TRUE(run.out.paddingUntouched());
}

TEST(MotionBlur, EffectFramesLeaveRowPaddingAlone) {
    for (int32_t w : {5, 33, 101}) {
        Frame a(w, 6, 40), b(w, 6, 160);
        const int32_t stride = a.geometry().stride();
        for (Frame* f : {&a, &b})  // input padding that would show if it were copied
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t i = 3 * w; i < stride; ++i) f->bytes()[size_t(y) * stride + i] = 0x11;
        BlurRun run(w, 6);
        ASSERT_TRUE(run.start(a));
        Frame out(w, 6);
        for (int i = 0; i < 4; ++i) run.effect.processFrame((i % 2 ? a : b).data(), out.data());
        EXPECT_TRUE(out.paddingUntouched()) << w;
    }
}

// ---------------------------------------------------------------------------
// The kernel against a plain version of the whole frame routine: source positions
// from the exact formula instead of the walking pointer, carries byte by byte
// instead of the packed word, and a plain countdown.

class PlainMotionBlur {
public:
    void start(int32_t w, int32_t h) {
        w_ = w;
        h_ = h;
        rw_ = 32 * (w / 32);
        lm_ = (w - rw_) / 2;
        prev_.assign(size_t(w) * h, 0);
        current_.assign(size_t(rw_) * h, 0);
        scratch_.assign(size_t(rw_) * h, 0);
        first_ = true;
    }
    void frame(const Frame& in, Frame& out, int32_t threshold, int32_t interval,
               const MotionBlurEffect::Palette& palette) {
        if (first_) {
            for (int32_t y = 0; y < h_; ++y)
                for (int32_t x = 0; x < w_; ++x) prev_[size_t(y) * w_ + x] = sum(in, x, y);
            out.bytes() = in.bytes();
            first_ = false;
            return;
        }
        const int32_t t = 7 * threshold;
        std::vector<bool> moving(size_t(w_) * h_);
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < w_; ++x) {
                const size_t k = size_t(y) * w_ + x;
                const int32_t d = sum(in, x, y) - prev_[k];
                prev_[k] = sum(in, x, y);
                moving[k] = d > t || d < -t;
            }
        if (countdown_ <= 0)
            for (int32_t y = 0; y < h_; ++y)
                for (int32_t x = 0; x < rw_; ++x)
                    if (moving[size_t(y) * w_ + lm_ + x]) cur(x, y) = 31;
        for (int32_t y = 1; y < h_ - 1; ++y)
            for (int32_t x = 1; x < rw_ - 1; ++x) {
                const int n = cur(x, y - 1) + cur(x, y + 1) + cur(x - 1, y) + cur(x + 1, y);
                scratch_[size_t(y) * rw_ + x] = uint8_t(n / 4 == 0 ? 0 : n / 4 - 1);
            }
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < rw_; ++x)
                cur(x, y) = scratch_[size_t(exactSource(y, h_ / 2)) * rw_ + exactSource(x, rw_ / 2)];
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < w_; ++x) {
                const Bgr p = in.pixel(x, y);
                if (x < lm_ || x >= lm_ + rw_) {
                    out.set(x, y, p);
                    continue;
                }
                const Entry e = palette[cur(x - lm_, y)];
                const int r = p.r + e.e2, cr = r > 255;
                const int g = (p.g & 0xFE) + e.e1 + cr, cg = g > 255;
                const int b = (p.b & 0xFE) + e.e0 + cg;
                out.set(x, y, {uint8_t(std::min(b, 255)), uint8_t(std::min(g, 255)), uint8_t(std::min(r, 255))});
            }
        const int64_t next = int64_t(countdown_) - 1;
        countdown_ = next < 0 ? interval : int32_t(next);
    }

private:
    static int32_t sum(const Frame& f, int32_t x, int32_t y) {
        const Bgr p = f.pixel(x, y);
        return p.b + p.g + p.r;
    }
    uint8_t& cur(int32_t x, int32_t y) { return current_[size_t(y) * rw_ + x]; }

    int32_t w_ = 0, h_ = 0, rw_ = 0, lm_ = 0, countdown_ = 0;
    bool first_ = true;
    std::vector<int32_t> prev_;
    std::vector<uint8_t> current_, scratch_;
};

TEST(MotionBlur, MatchesPlainVersionOnRandomFramesAcrossStreams) {
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    MotionBlurEffect effect;  // one object: the countdown carries from stream to stream
    PlainMotionBlur plain;
    const int32_t sizes[][2] = {{33, 7}, {100, 9}, {64, 48}, {65, 3}, {5, 4}, {97, 1}, {161, 40}, {32, 2}};
    for (const auto& size : sizes) {
        const int32_t w = size[0], h = size[1];
        Frame in(w, h), out(w, h), expected(w, h);
        in.fillPositions(0);
        ASSERT_TRUE(effect.startStreaming(in.geometry()));
        plain.start(w, h);
        for (int f = 0; f < 24; ++f) {
            // Every pixel may change; a block moves on top so some motion survives every threshold.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (rnd(4) == 0) in.set(x, y, {uint8_t(rnd(256)), uint8_t(rnd(256)), uint8_t(rnd(256))});
            const int32_t bx = int32_t(rnd(uint32_t(w))), by = int32_t(rnd(uint32_t(h)));
            in.fillRect(bx, by, std::min(w, bx + 6), std::min(h, by + 4), {uint8_t(f * 37), 255, uint8_t(f)});
            if (rnd(3) == 0) effect.setThreshold(int32_t(1 + rnd(100)));
            if (rnd(5) == 0) effect.setInterval(int32_t(1 + rnd(4)));
            if (rnd(6) == 0) effect.setHue(int32_t(rnd(361)));
            effect.processFrame(in.data(), out.data());
            plain.frame(in, expected, load(effect.threshold), load(effect.interval),
                        MotionBlurEffect::buildPalette(load(effect.hue)));
            ASSERT_EQ(out.bytes(), expected.bytes()) << w << "x" << h << " frame " << f;
        }
        effect.stopStreaming();
    }
}

}  // namespace
}  // namespace krx
