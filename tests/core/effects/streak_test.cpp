#include "core/effects/streak/streak_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

constexpr uint8_t kUnwritten = 0x5A;

// The streak frames written plainly on whole colour words, one word per history
// entry: the reference for the byte-wise loops of the kernel, carries included.
struct StreakModel {
    explicit StreakModel(const FrameGeometry& g)
        : geometry(g), history(32, std::vector<uint32_t>(g.pixelCount(), 0)) {}

    void clear() {
        for (auto& f : history) std::fill(f.begin(), f.end(), 0u);
        c = 0;
    }

    Frame run(const Frame& in, bool heavy) {
        Frame out(geometry);
        for (int32_t y = 0; y < geometry.height; ++y)
            for (int32_t x = 0; x < geometry.width; ++x) {
                const size_t p = size_t(y) * geometry.width + x;
                const Bgr i = in.pixel(x, y);
                const uint32_t word = i.b | uint32_t(i.g) << 8 | uint32_t(i.r) << 16;
                uint32_t sum = 0;
                if (heavy) {
                    history[size_t(c)][p] = (word >> 2) & 0x3F3F3Fu;
                    for (int32_t f = c & 7; f < 32; f += 8) sum += history[size_t(f)][p];
                    history[size_t(c)][p] = (sum >> 2) & 0x3F3F3Fu;
                } else {
                    history[size_t(c)][p] = (word >> 3) & 0x1F1F1Fu;
                    for (int32_t f = c & 3; f < 32; f += 4) sum += history[size_t(f)][p];
                }
                out.set(x, y, {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16)});
            }
        c = (c + 1) & 31;
        return out;
    }

    FrameGeometry geometry;
    std::vector<std::vector<uint32_t>> history;
    int32_t c = 0;
};

Frame runEffect(StreakEffect& e, const Frame& in) {
    Frame out(in.geometry(), kUnwritten);
    e.processFrame(in.data(), out.data());
    return out;
}

// Every picture byte of `f` equals v.
bool uniform(const Frame& f, uint8_t v) {
    for (int32_t y = 0; y < f.geometry().height; ++y)
        for (int32_t x = 0; x < f.geometry().width; ++x)
            if (!(f.pixel(x, y) == Bgr{v, v, v})) return false;
    return true;
}

Frame shifted(const Frame& f, int n) {
    Frame out(f.geometry());
    for (int32_t y = 0; y < f.geometry().height; ++y)
        for (int32_t x = 0; x < f.geometry().width; ++x) {
            const Bgr p = f.pixel(x, y);
            out.set(x, y, {uint8_t(p.b >> n), uint8_t(p.g >> n), uint8_t(p.r >> n)});
        }
    return out;
}

// A picture whose bytes say where they are, bright enough that shifts keep them apart.
Frame positions(const FrameGeometry& g) {
    Frame f(g);
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) f.set(x, y, {uint8_t(40 * x + 15), uint8_t(100 + 50 * y), 255});
    return f;
}

TEST(Streak, Setters) {
    StreakEffect e;
    EXPECT_EQ(load(e.enabled), 1);
    EXPECT_EQ(load(e.heavyMode), 0);
    EXPECT_FALSE(e.clearPending());
    struct Case {
        int32_t value, stored;
    } cases[] = {{-1, 1}, {0, 0}, {1, 1}, {7, 1}};
    for (const Case& c : cases) {
        StreakEffect s;
        s.setEnabled(c.value);
        EXPECT_EQ(load(s.enabled), c.stored);
        EXPECT_EQ(s.setHeavyMode(c.value), SetResult::Ok);
        EXPECT_EQ(load(s.heavyMode), c.stored);
        EXPECT_TRUE(s.clearPending());  // raised whatever the value
    }
}

TEST(Streak, StillWhiteNormalMode) {
    const FrameGeometry g{5, 3};
    StreakEffect e;
    ASSERT_TRUE(e.startStreaming(g));
    const Frame white(g, 255);
    for (int k = 1; k <= 40; ++k) {
        // 31 per history frame of the group that has been written: one more every
        // fourth frame, all eight from frame 29 on.
        const int written = std::min(8, (k - 1) / 4 + 1);
        const Frame out = runEffect(e, white);
        EXPECT_TRUE(uniform(out, uint8_t(31 * written))) << "frame " << k;
        EXPECT_TRUE(out.paddingUntouched());
        EXPECT_EQ(e.writeIndex(), k & 31);
    }
}

TEST(Streak, StillWhiteHeavyMode) {
    const FrameGeometry g{5, 2};
    StreakEffect e;
    e.setHeavyMode(1);
    ASSERT_TRUE(e.startStreaming(g));
    const Frame white(g, 255);
    // Each group of four frames 8 apart: 63 alone; then 63 + 15 (63 >> 2); then
    // 63 + 15 + 19 (78 >> 2); then 63 + 15 + 19 + 24. From a black history the
    // entries rise to 60 at most: 63 + 3 x 60 = 243.
    struct Step {
        int frame;
        uint8_t value;
    } steps[] = {{1, 63}, {8, 63}, {9, 78}, {17, 97}, {25, 121}, {33, 136}};
    int k = 0;
    for (const Step& s : steps) {
        Frame out(g);
        while (k < s.frame) {
            out = runEffect(e, white);
            ++k;
        }
        EXPECT_TRUE(uniform(out, s.value)) << "frame " << s.frame << " pixel " << out.pixel(0, 0);
        EXPECT_TRUE(out.paddingUntouched());
    }
    for (; k < 400; ++k) runEffect(e, white);
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(uniform(runEffect(e, white), 243));
}

TEST(Streak, BlackStaysBlack) {
    for (int32_t heavy : {0, 1}) {
        StreakEffect e;
        e.setHeavyMode(heavy);
        ASSERT_TRUE(e.startStreaming({3, 2}));
        const Frame black(3, 2, 0);
        for (int k = 0; k < 40; ++k) EXPECT_TRUE(uniform(runEffect(e, black), 0)) << heavy;
    }
}

TEST(Streak, SingleBrightFrameShowsEveryFourthFrameForTwentyEight) {
    const FrameGeometry g{5, 2};
    StreakEffect e;
    ASSERT_TRUE(e.startStreaming(g));
    const Frame black(g, 0), bright = positions(g), eighth = shifted(bright, 3);
    for (int k = 0; k < 10; ++k) runEffect(e, black);
    EXPECT_EQ(runEffect(e, bright).bytes(), eighth.bytes());
    for (int after = 1; after <= 60; ++after) {
        const Frame out = runEffect(e, black);
        if (after % 4 == 0 && after <= 28)
            EXPECT_EQ(out.bytes(), eighth.bytes()) << after << " frames later";
        else
            EXPECT_TRUE(uniform(out, 0)) << after << " frames later";
    }
}

TEST(Streak, SwitchingHeavyModeStartsFromBlack) {
    const FrameGeometry g{5, 3};
    StreakEffect e;
    ASSERT_TRUE(e.startStreaming(g));
    const Frame white(g, 255), picture = positions(g);
    for (int k = 0; k < 10; ++k) runEffect(e, white);
    e.setHeavyMode(-1);
    EXPECT_EQ(e.writeIndex(), 10);  // the setter leaves the history to the streaming thread
    EXPECT_EQ(runEffect(e, picture).bytes(), shifted(picture, 2).bytes());  // a quarter, nothing else
    EXPECT_FALSE(e.clearPending());
    EXPECT_EQ(e.writeIndex(), 1);
    for (int k = 1; k < 8; ++k) EXPECT_EQ(runEffect(e, picture).bytes(), shifted(picture, 2).bytes()) << k;
    // Frame 8 meets frame 0, which holds a quarter of its own output.
    Frame expected(g);
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) {
            const Bgr q = shifted(picture, 2).pixel(x, y);
            expected.set(x, y, {uint8_t(q.b + (q.b >> 2)), uint8_t(q.g + (q.g >> 2)), uint8_t(q.r + (q.r >> 2))});
        }
    EXPECT_EQ(runEffect(e, picture).bytes(), expected.bytes());

    e.setHeavyMode(0);
    EXPECT_EQ(runEffect(e, picture).bytes(), shifted(picture, 3).bytes());
    EXPECT_EQ(e.writeIndex(), 1);
}

TEST(Streak, DisabledFramesKeepTheHistory) {
    const FrameGeometry g{2, 2};
    StreakEffect e;
    ASSERT_TRUE(e.startStreaming(g));
    const Frame white(g, 255), picture = positions(g);
    for (int k = 1; k <= 6; ++k) runEffect(e, white);
    e.setEnabled(0);
    for (int k = 0; k < 3; ++k) {
        Frame out(g);
        out.bytes().assign(out.bytes().size(), 0x33);
        e.processFrame(picture.data(), out.data());
        EXPECT_EQ(out.bytes(), picture.bytes());  // the whole frame, padding included
        EXPECT_EQ(e.writeIndex(), 6);
    }
    e.setEnabled(1);
    // Frames 7 to 9 of the white stream, as if nothing had come between.
    EXPECT_TRUE(uniform(runEffect(e, white), 62));
    EXPECT_TRUE(uniform(runEffect(e, white), 62));
    EXPECT_TRUE(uniform(runEffect(e, white), 93));

    // A clear request made while disabled waits for the next enabled frame.
    e.setEnabled(0);
    e.setHeavyMode(0);
    EXPECT_EQ(runEffect(e, picture).bytes(), picture.bytes());
    EXPECT_TRUE(e.clearPending());
    EXPECT_EQ(e.writeIndex(), 9);
    e.setEnabled(1);
    EXPECT_TRUE(uniform(runEffect(e, white), 31));  // from black
    EXPECT_FALSE(e.clearPending());
    EXPECT_EQ(e.writeIndex(), 1);
}

TEST(Streak, HeavyEntriesInNormalSumsCarryIntoTheNextByte) {
    const FrameGeometry g{3, 2};
    StreakEffect e;
    e.setHeavyMode(1);
    ASSERT_TRUE(e.startStreaming(g));
    const Frame white(g, 255);
    for (int k = 0; k < 400; ++k) runEffect(e, white);  // every entry settles at 60 (243 >> 2)
    store(e.heavyMode, 0);  // a load that bypasses the setter: no clear
    // 31 + 7 x 60 = 451 in every byte: blue keeps 195 and carries one into green
    // (452: 196), which carries one into red (196) and red into the fourth byte.
    const Frame out = runEffect(e, white);
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) EXPECT_EQ(out.pixel(x, y), (Bgr{195, 196, 196}));
    EXPECT_TRUE(out.paddingUntouched());
}

// Random pictures through every path (normal, heavy, clears from the setter, mode
// switches that bypass it, so heavy-mode entries meet normal sums, disabled
// frames, size changes between streams) against the word model.
TEST(Streak, MatchesTheWordArithmeticOnRandomFrames) {
    const FrameGeometry sizes[] = {{5, 3}, {1, 1}, {2, 2}, {33, 2}, {1, 2}, {321, 1}, {7, 5}};
    std::mt19937 rng(1234);
    StreakEffect e;
    for (const FrameGeometry& g : sizes) {
        ASSERT_TRUE(e.startStreaming(g));
        StreakModel model(g);
        bool heavy = load(e.heavyMode) != 0;
        // Runs of 10 to 69 frames in one mode, so the heavy entries build up before
        // the mode switches.
        int runLeft = 0;
        for (int k = 0; k < 300; ++k) {
            Frame in(g);
            for (int32_t y = 0; y < g.height; ++y)
                for (int32_t x = 0; x < g.width; ++x) {
                    const uint32_t r = rng();
                    // Mostly bright pictures, so sums run near their limits.
                    in.set(x, y, {uint8_t(r | 0xC0), uint8_t((r >> 8) | 0x80), uint8_t(r >> 16)});
                }
            if (--runLeft <= 0) {
                runLeft = 10 + int(rng() % 60);
                heavy = !heavy;
                if (rng() % 3 == 0) {
                    e.setHeavyMode(heavy);
                    model.clear();
                } else {
                    store(e.heavyMode, heavy ? 1 : 0);  // as a settings load would
                }
            }
            if (rng() % 16 == 0) {
                e.setEnabled(0);
                Frame out(g);
                e.processFrame(in.data(), out.data());
                EXPECT_EQ(out.bytes(), in.bytes());
                e.setEnabled(1);
                continue;
            }
            const Frame out = runEffect(e, in);
            ASSERT_EQ(out.bytes(), model.run(in, heavy).bytes())
                << g.width << "x" << g.height << " frame " << k << (heavy ? " heavy" : " normal");
            EXPECT_EQ(e.writeIndex(), model.c);
        }
        e.stopStreaming();
        EXPECT_FALSE(e.hasHistory());
    }
}

TEST(Streak, HistoryTooLargeToAddressIsRefused) {
    const FrameGeometry cases[] = {
        {INT32_MAX, INT32_MAX},  // 24 x W wraps in the stride: a row would not fit it
        {100000000, INT32_MAX},  // 32 x stride x height does not fit in a size_t
        {0, 0},                  // no picture
    };
    for (const FrameGeometry& g : cases) {
        StreakEffect e;
        EXPECT_FALSE(e.startStreaming(g)) << g.width;
        EXPECT_FALSE(e.hasHistory());
    }
}

}  // namespace
}  // namespace krx
