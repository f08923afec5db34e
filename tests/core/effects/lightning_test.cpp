/*
 * Checks the lightning effect from its smallest part up to whole frames: single glowing segments
 * drawn into a frame, bolts split into chains of segments, and streams where a scanned line finds
 * moving pixels and raises a bolt. A local copy of the generator's formula predicts the draws, so
 * a test can set the generator's state and know the outcome beforehand. The frame tests share a
 * helper that streams a still grey scene first, because the first frame becomes the reference that
 * later frames are compared with. At the end an independent model runs beside the effect on random
 * scenes; both start from the same generator state and must agree on pixels, slots and life
 * counters after each frame.
 */
#include "core/effects/lightning/lightning_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

// The filter generator's formula, so expected draws are computed here.
uint32_t nextDraw(uint32_t state) { return state * 1103515245u + 12345u; }

// The draws that follow a generator state, in order.
std::vector<uint32_t> drawsAfter(uint32_t state, int n) {
    // The parameter is a copy, so assigning to it steps the sequence without touching the caller's
    // value. Element 0 is the first draw after the given state, not the state itself, which is why
    // the tests read the side from d[0] and the acceptance draw from d[3].
    std::vector<uint32_t> d;
    for (int i = 0; i < n; ++i) d.push_back(state = nextDraw(state));
    return d;
}

// The first state (counting up from 1) whose next draws satisfy `wanted`.
uint32_t findState(int draws, const std::function<bool(const std::vector<uint32_t>&)>& wanted) {
    // A plain search, because a condition on several successive draws is hard to invert. If it
    // runs out, the test is already marked as failed, and the returned 0 merely lets it finish.
    for (uint32_t s = 1; s < 10000000u; ++s)
        if (wanted(drawsAfter(s, draws))) return s;
    ADD_FAILURE() << "no generator state has the wanted draws";
    return 0;
}

// A draw is the whole new state, so comparing the generator's state with this result proves how
// many draws were made as well as their values.
uint32_t advance(uint32_t state, int n) {
    for (int i = 0; i < n; ++i) state = nextDraw(state);
    return state;
}

// Compares pixels only, over the size of the first frame, so both frames must have the same
// geometry. Row padding is not seen here and is checked separately through paddingUntouched.
std::set<std::pair<int32_t, int32_t>> changedPixels(const Frame& before, const Frame& after) {
    std::set<std::pair<int32_t, int32_t>> s;
    for (int32_t y = 0; y < before.geometry().height; ++y)
        for (int32_t x = 0; x < before.geometry().width; ++x)
            if (!(before.pixel(x, y) == after.pixel(x, y))) s.insert({x, y});
    return s;
}

// The pixels a glow covers: five across the row (steep) or the column (flat).
std::set<std::pair<int32_t, int32_t>> glowPixels(const std::vector<std::pair<int32_t, int32_t>>& centres, bool steep) {
    // A steep segment has one centre per row and a flat one has one per column, so the glows of a
    // single segment do not overlap and the set loses nothing by merging duplicates.
    std::set<std::pair<int32_t, int32_t>> s;
    for (auto [x, y] : centres)
        for (int32_t k = -2; k <= 2; ++k) s.insert(steep ? std::make_pair(x + k, y) : std::make_pair(x, y + k));
    return s;
}

constexpr Bgr kGrey{40, 40, 40};     // colour sum 120
// Against grey the difference is 600 - 120 = 480, above the default limit of 7 x 50 = 350. Grey
// against black is only 120 and stays still.
constexpr Bgr kBright{200, 200, 200};  // colour sum 600: moves against grey at the default threshold

TEST(Lightning, SetterRulesAndDefaults) {
    LightningEffect e;
    EXPECT_EQ(load(e.enabled), 1);
    EXPECT_EQ(load(e.firstFrameIsReference), 1);
    EXPECT_EQ(load(e.threshold), 50);
    EXPECT_EQ(load(e.noReferenceFrame), 0);
    EXPECT_EQ(e.random().state(), 0u);
    // Each case pairs a setter with the field it must write. All run on one object in order, so
    // storing 37 also shows that the 100 left by the clamped case before it is replaced.
    struct Case {
        SetResult (LightningEffect::*setter)(int32_t);
        std::atomic<int32_t> LightningEffect::*field;
        int32_t value, stored;
    } cases[] = {
        {&LightningEffect::setThreshold, &LightningEffect::threshold, 0, 1},      // clamped up
        {&LightningEffect::setThreshold, &LightningEffect::threshold, 101, 100},  // clamped down
        {&LightningEffect::setThreshold, &LightningEffect::threshold, 37, 37},
        {&LightningEffect::setEnabled, &LightningEffect::enabled, -1, 1},  // VARIANT_TRUE
        {&LightningEffect::setEnabled, &LightningEffect::enabled, 0, 0},
        {&LightningEffect::setFirstFrameIsReference, &LightningEffect::firstFrameIsReference, 7, 1},
        {&LightningEffect::setNoReferenceFrame, &LightningEffect::noReferenceFrame, -1, 1},
        {&LightningEffect::setNoReferenceFrame, &LightningEffect::noReferenceFrame, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((e.*c.setter)(c.value), SetResult::Ok);  // the setters never refuse
        EXPECT_EQ(load(e.*c.field), c.stored) << c.value;
    }
}

// ---------------------------------------------------------------------------
// Segments and glow, drawn straight into a frame.

TEST(LightningGlow, PixelValuesAtEachDistance) {
    // A flat one-step segment at (10, 20): the glow covers rows 18..22 of column 10.
    struct Case {
        // Distance from the centre row. Both rows at that distance get the input colour and are
        // checked, so a case also proves that the glow is symmetric; distance 0 is the single core
        // row.
        int32_t distance;
        Bgr in, out;
        const char* what;
    } cases[] = {
        {2, {200, 10, 0}, {255, 11, 0}, "blue saturates, its carry sets green's lowest bit"},
        {2, {100, 11, 0}, {228, 10, 0}, "no carry: green's lowest bit cleared"},
        {2, {127, 0, 9}, {255, 0, 9}, "exactly 255 is no carry"},
        {1, {10, 21, 30}, {138, 116, 30}, "green + 96 after its lowest bit is cleared"},
        {1, {200, 200, 31}, {255, 255, 31}, "both saturate; red's lowest bit holds green's carry"},
        {1, {200, 100, 31}, {255, 197, 30}, "blue's carry lands in green's lowest bit"},
        {0, {10, 20, 30}, {138, 148, 158}, "core: every byte + 128"},
        {0, {200, 200, 200}, {255, 255, 255}, "core saturates to white"},
        {0, {0, 127, 1}, {128, 254, 128}, "lowest bits of green and red cleared first"},
    };
    const FrameGeometry g{30, 40};
    for (const Case& c : cases) {
        Frame f(g);
        f.fillAll(kGrey);
        for (int32_t y = 18; y <= 22; ++y)
            if (std::abs(y - 20) == c.distance) f.set(10, y, c.in);
        // One step long with the far end left out, so exactly one glow falls on column 10 and each
        // byte is brightened once. First case: blue 200 + 128 = 328 overflows, blue becomes 255
        // and the carry turns green 10 into 11.
        drawBoltSegment(f.data(), g, 10, 20, 11, 20);
        for (int32_t y = 18; y <= 22; ++y)
            if (std::abs(y - 20) == c.distance) {
                EXPECT_EQ(f.pixel(10, y), c.out) << c.what << ", row " << y;
            }
        EXPECT_TRUE(f.paddingUntouched());
    }
}

TEST(LightningGlow, SegmentShapes) {
    // Trace of (10, 10) to (12, 14): dx = 2, dy = 4, err starts at 4. Rows 10 and 11 leave err at
    // 2 and then 0, which does not step; row 12 makes it -2, so x moves to 11 and err returns to
    // 2. The centres are therefore x = 10, 10, 10, 11.
    struct Case {
        int32_t x0, y0, x1, y1;
        // True when |dx| <= |dy|. The tie goes to steep, so the diagonal glows across its rows,
        // and the zero-length case counts as steep too.
        bool steep;
        std::vector<std::pair<int32_t, int32_t>> centres;
        const char* what;
    } cases[] = {
        {10, 20, 16, 20, false, {{10, 20}, {11, 20}, {12, 20}, {13, 20}, {14, 20}, {15, 20}},
         "horizontal: glows on rows 18..22, the far end left out"},
        {16, 20, 10, 20, false, {{10, 20}, {11, 20}, {12, 20}, {13, 20}, {14, 20}, {15, 20}},
         "horizontal backwards: drawn from its left end, (16, 20) left out"},
        {20, 10, 20, 16, true, {{20, 10}, {20, 11}, {20, 12}, {20, 13}, {20, 14}, {20, 15}},
         "vertical: glows on columns 18..22"},
        {10, 10, 12, 14, true, {{10, 10}, {10, 11}, {10, 12}, {11, 13}}, "steep: err starts at dy"},
        {12, 10, 10, 14, true, {{12, 10}, {12, 11}, {12, 12}, {11, 13}}, "steep leaning left"},
        {10, 14, 12, 10, true, {{12, 10}, {12, 11}, {12, 12}, {11, 13}},
         "steep downwards: swapped, so (12, 10) is drawn and (10, 14) is not"},
        {10, 10, 14, 12, false, {{10, 10}, {11, 10}, {12, 10}, {13, 11}}, "flat"},
        {10, 10, 13, 13, true, {{10, 10}, {10, 11}, {11, 12}}, "diagonal: steep, and err reaching 0 does not step"},
        {10, 10, 10, 10, true, {}, "length 0 draws nothing"},
    };
    // A width of 33 makes 99 bytes of pixels per row, which needs padding, so the padding check
    // below has something to look at.
    const FrameGeometry g{33, 30};
    for (const Case& c : cases) {
        Frame before(g), after(g);
        before.fillAll(kGrey);
        after = before;
        drawBoltSegment(after.data(), g, c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(changedPixels(before, after), glowPixels(c.centres, c.steep)) << c.what;
        EXPECT_TRUE(after.paddingUntouched()) << c.what;
    }
}

TEST(LightningGlow, GlowNeverReachesTheOutermostTwoLines) {
    const int32_t w = 50, h = 45;
    struct Case {
        int32_t x0, y0, x1, y1;
        // Empty means that no pixel of the frame may change.
        std::vector<int32_t> rowsOrColumns;  // the glowing rows (flat) or columns (steep)
        const char* what;
    } cases[] = {
        {10, 2, 20, 2, {}, "flat on row 2: not drawn"},
        {10, 3, 20, 3, {1, 2, 3, 4, 5}, "flat on row 3: rows 1..5"},
        {10, h - 2, 20, h - 2, {}, "flat on row H - 2: not drawn"},
        {10, h - 3, 20, h - 3, {h - 5, h - 4, h - 3, h - 2, h - 1}, "flat on row H - 3: up to the top row"},
        {10, 0, 20, 0, {}, "flat on the bottom row"},
        {10, h - 1, 20, h - 1, {}, "flat on the top row"},
        {2, 10, 2, 20, {}, "steep on column 2: not drawn"},
        {3, 10, 3, 20, {1, 2, 3, 4, 5}, "steep on column 3: columns 1..5"},
        {w - 2, 10, w - 2, 20, {}, "steep on column W - 2: not drawn"},
        {w - 3, 10, w - 3, 20, {w - 5, w - 4, w - 3, w - 2, w - 1}, "steep on column W - 3"},
        {0, 10, 0, 20, {}, "steep on the first column"},
        {w - 1, 10, w - 1, 20, {}, "steep on the last column"},
    };
    for (const Case& c : cases) {
        Frame before(w, h), after(w, h);
        before.fillAll(kGrey);
        after = before;
        drawBoltSegment(after.data(), after.geometry(), c.x0, c.y0, c.x1, c.y1);
        const bool flat = c.y0 == c.y1;
        std::set<std::pair<int32_t, int32_t>> expected;
        // Ten centres, because the segments run from 10 to 20 and leave out the far end. Counting
        // upwards from x0 or y0 works only because each case is given with its smaller coordinate
        // first.
        for (int32_t line : c.rowsOrColumns)
            for (int32_t k = 0; k < 10; ++k) expected.insert(flat ? std::make_pair(c.x0 + k, line) : std::make_pair(line, c.y0 + k));
        EXPECT_EQ(changedPixels(before, after), expected) << c.what;
        EXPECT_TRUE(after.paddingUntouched()) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Bolts.

TEST(LightningBolt, ShortBoltIsOneStraightSegment) {
    // A bolt is split once its squared length reaches 100. 7 x 7 + 7 x 7 = 98 stays whole, 6 x 6 +
    // 8 x 8 = 100 is split.
    struct Case {
        BoltEnds ends;
        bool straight;
        const char* what;
    } cases[] = {
        {{20, 20, 26, 20}, true, "6 pixels apart"},
        {{20, 20, 27, 27}, true, "distance squared 98"},
        {{30, 30, 24, 28}, true, "backwards, distance squared 40"},
        {{20, 20, 26, 28}, false, "distance squared 100: split"},
    };
    for (const Case& c : cases) {
        LightningEffect e;
        const FrameGeometry g{50, 50};
        // drawBolt receives only a buffer and the two ends, so the frame's geometry has to come
        // from the stream started here.
        ASSERT_TRUE(e.startStreaming(g));
        e.random().setState(12345);
        Frame expected(g), drawn(g);
        expected.fillAll(kGrey);
        drawn = expected;
        drawBoltSegment(expected.data(), g, c.ends.x1, c.ends.y1, c.ends.x2, c.ends.y2);
        e.drawBolt(drawn.data(), c.ends);
        if (c.straight) {
            EXPECT_EQ(drawn.bytes(), expected.bytes()) << c.what;
            EXPECT_EQ(e.random().state(), 12345u) << c.what;  // nothing was drawn from the generator
            // Point 0 is the start of the bolt and point 99 its end, so a first link of 99 means
            // that there is no point in between.
            EXPECT_EQ(e.boltLinks()[0], 99) << c.what;
        } else {
            EXPECT_NE(e.random().state(), 12345u) << c.what;
            EXPECT_NE(e.boltLinks()[0], 99) << c.what;
        }
    }
}

TEST(LightningBolt, MidpointDisplacementFollowsItsDraws) {
    // A vertical bolt of 21 pixels from (20, 10): the first split uses the next two
    // draws. L = 5, so mx = ((r1 & 255) x 5) / 256 + 20 + 0 - 2 and
    // my = ((r2 & 255) x 5) / 256 + 10 + 10 - 2, stored as point 49.
    LightningEffect e;
    ASSERT_TRUE(e.startStreaming({50, 50}));
    for (uint32_t start : {1u, 99u, 4242u, 0xDEADBEEFu}) {
        e.random().setState(start);
        const std::vector<uint32_t> d = drawsAfter(start, 2);
        Frame f(50, 50);
        e.drawBolt(f.data(), {20, 10, 20, 31});
        // Later splits store their midpoints at other indices, 24 and 74 being the next level, so
        // point 49 still holds the first midpoint after the whole bolt is drawn.
        const BoltPoint mid = e.boltPoints()[49];
        // The scaled byte is at most 255 x 5 / 256 = 4, so both coordinates lie in 18..22. That is
        // far from the edges of the 50 x 50 frame, and the clamp to the frame cannot change the
        // expected value.
        EXPECT_EQ(mid.x, int32_t((d[0] & 255) * 5 / 256) + 18) << start;
        EXPECT_EQ(mid.y, int32_t((d[1] & 255) * 5 / 256) + 18) << start;
    }
}

TEST(LightningBolt, ChainSegmentsAreShortAndInsideTheFrame) {
    const FrameGeometry g{61, 47};
    LightningEffect e;
    ASSERT_TRUE(e.startStreaming(g));
    // Set once and not per bolt, so the generator runs on and the 400 bolts take their
    // displacements from different parts of the sequence.
    e.random().setState(7);
    uint32_t seed = 3;
    // The test's own sequence for choosing bolt ends, separate from the effect's generator, so
    // picking ends does not shift the draws used for the displacements.
    auto rnd = [&](int32_t n) { return int32_t(((seed = seed * 1664525u + 1013904223u) >> 8) % uint32_t(n)); };
    for (int bolt = 0; bolt < 400; ++bolt) {
        // Corner-to-corner bolts now and then, the longest the frame holds.
        const BoltEnds ends = bolt % 50 == 0 ? BoltEnds{0, 0, g.width - 1, g.height - 1}
                                             : BoltEnds{rnd(g.width), rnd(g.height), rnd(g.width), rnd(g.height)};
        Frame f(g);
        e.drawBolt(f.data(), ends);
        EXPECT_TRUE(f.paddingUntouched());
        const auto& pts = e.boltPoints();
        const auto& links = e.boltLinks();
        EXPECT_EQ(pts[0], (BoltPoint{ends.x1, ends.y1}));
        EXPECT_EQ(pts[99], (BoltPoint{ends.x2, ends.y2}));
        int32_t i = 0, segments = 0;
        // Follows the links from the start of the bolt; a link of 0 ends the walk. The assertion
        // that each link points forward also keeps this loop finite: a link going back could make
        // it circle forever.
        while (links[i] > 0) {
            const int32_t j = links[i];
            ASSERT_GT(j, i);
            const int32_t dx = pts[j].x - pts[i].x, dy = pts[j].y - pts[i].y;
            // A segment may be 10 pixels or longer only where fewer than three indices separate
            // its ends, since splitting stops there for want of room between the indices.
            EXPECT_TRUE(dx * dx + dy * dy < 100 || j - i < 3) << i << " -> " << j;
            EXPECT_TRUE(pts[j].x >= 0 && pts[j].x < g.width && pts[j].y >= 0 && pts[j].y < g.height);
            i = j;
            ++segments;
        }
        EXPECT_EQ(i, 99);
        EXPECT_GE(segments, 1);
    }
}

// ---------------------------------------------------------------------------
// Whole frames.

// A grey still scene streamed through the effect; the first frame is the reference.
struct LightningRun {
    explicit LightningRun(int32_t w = 61, int32_t h = 60) : still(w, h), scene(w, h), out(w, h) {
        still.fillAll(kGrey);
        scene = still;
    }
    // Must run before frames with movement, as it installs the grey scene as reference. It returns
    // void because gtest's ASSERT macros leave the enclosing function with a bare return; the
    // calling test carries on after such a failure.
    void start() {
        ASSERT_TRUE(effect.startStreaming(still.geometry()));
        const uint32_t before = effect.random().state();
        process(still);
        EXPECT_EQ(out.bytes(), still.bytes());          // the reference frame passes unchanged
        EXPECT_EQ(effect.random().state(), before);  // and draws nothing
    }
    // Each call overwrites the one output frame, so a test has to compare it before processing the
    // next.
    void process(const Frame& f) { effect.processFrame(f.data(), out.data()); }
    // A band of moving rows y0 .. y0 + rows - 1 across the whole width.
    void band(int32_t y0, int32_t rows) {
        // Starts again from the still scene, so a second call replaces the earlier band instead of
        // adding to it.
        scene = still;
        scene.fillRect(0, y0, scene.geometry().width, y0 + rows, kBright);
    }
    // A counter of 0 marks a slot without a bolt to draw; the bolt's old ends may still be stored
    // there.
    int32_t livingBolts() const {
        int32_t n = 0;
        for (int32_t l : effect.lifeCounters()) n += l != 0;
        return n;
    }
    Frame still, scene, out;
    LightningEffect effect;
};

// A state whose next draws cast an upright line from the bottom row (side 0) with
// a == b: a straight column. W = 61, so a = draw mod 21; an odd modulus, because
// consecutive draws differ in their low bits (each draw's value mod 4 is the
// previous one's plus 1), so with an even one a and b could never be equal. a is at
// least 8 so the whole glow stays clear of the left edge. The acceptance draw has
// bit 28 as given.
constexpr uint32_t kSpan = 61 - 40;
// Holds only for frames 61 pixels wide, where the modulus is 21. Equal a and b give a slope of
// zero, and a lies in 8..20, so the line stays in one column and the chord length is simply the
// number of rows crossed.
bool isUprightColumn(const std::vector<uint32_t>& d, bool bit28) {
    return (d[0] >> 30) == 0 && d[1] % kSpan == d[2] % kSpan && d[1] % kSpan >= 8 && ((d[3] >> 28) & 1) == uint32_t(bit28);
}

TEST(LightningFrame, StillSceneDrawsNothing) {
    LightningRun run;
    run.start();
    for (int frame = 0; frame < 50; ++frame) {
        // Read again for each frame, since the generator moves on even when nothing is accepted.
        // Fifty frames let different sides and start positions come up.
        const uint32_t before = run.effect.random().state();
        run.process(run.still);
        EXPECT_EQ(run.out.bytes(), run.still.bytes());
        // Side, a, b and the acceptance draw; the empty candidate is never accepted.
        EXPECT_EQ(run.effect.random().state(), advance(before, 4));
    }
    EXPECT_EQ(run.livingBolts(), 0);
    EXPECT_EQ(run.effect.nextSlot(), 0);
}

TEST(LightningFrame, ChordOfTwentyIsRejectedTwentyOneAccepted) {
    const uint32_t accepting = findState(4, [](const auto& d) { return isUprightColumn(d, false); });
    const uint32_t refusing = findState(4, [](const auto& d) { return isUprightColumn(d, true); });
    struct Case {
        // Also the chord's length: the line enters at row 15 and the chord ends on the first still
        // row, 15 + rows. 20 rows give 400, which must be exceeded, and 21 give 441.
        int32_t rows;
        uint32_t state;
        bool accepted;
        const char* what;
    } cases[] = {
        {20, accepting, false, "distance squared 400 is not enough"},
        {21, accepting, true, "distance squared 441 with bit 28 clear"},
        {21, refusing, false, "bit 28 set: refused whatever the length"},
        {40, refusing, false, "bit 28 set: refused whatever the length"},
    };
    for (const Case& c : cases) {
        LightningRun run;
        run.start();
        run.band(15, c.rows);
        run.effect.random().setState(c.state);
        // In order: side, a, b, the acceptance draw and the life draw. The fifth is used by the
        // effect only when the bolt is accepted.
        const std::vector<uint32_t> d = drawsAfter(c.state, 5);
        const int32_t a = int32_t(d[1] % kSpan);
        run.process(run.scene);
        if (c.accepted) {
            // The stretch runs from the band's lowest row to the first still row above.
            EXPECT_EQ(run.effect.bolts()[0], (BoltEnds{a, 15, a, 15 + c.rows})) << c.what;
            EXPECT_EQ(run.effect.lifeCounters()[0], int32_t(d[4] >> 29) + 2 - 1) << c.what;  // drawn once already
            EXPECT_EQ(run.effect.nextSlot(), 1) << c.what;
            // Only a difference is asked for, because the bolt's path depends on the further draws
            // made while it is split.
            EXPECT_NE(run.out.bytes(), run.scene.bytes()) << c.what;
        } else {
            EXPECT_EQ(run.livingBolts(), 0) << c.what;
            EXPECT_EQ(run.effect.nextSlot(), 0) << c.what;
            EXPECT_EQ(run.out.bytes(), run.scene.bytes()) << c.what;
            EXPECT_EQ(run.effect.random().state(), d[3]) << c.what;  // r' is not drawn
        }
    }
}

TEST(LightningFrame, LifeCountsTwoToNineAndTheBoltShowsOnThatManyFrames) {
    // The top three bits of the life draw take the values 0 to 7, which gives lives of 2 to 9
    // frames.
    for (uint32_t topBits = 0; topBits < 8; ++topBits) {
        const uint32_t state = findState(5, [&](const auto& d) { return isUprightColumn(d, false) && (d[4] >> 29) == topBits; });
        const int32_t life = int32_t(topBits) + 2;
        LightningRun run;
        run.start();
        run.band(15, 25);
        run.effect.random().setState(state);
        int32_t shown = 0;
        run.process(run.scene);  // accepts the bolt and draws it a first time
        if (run.out.bytes() != run.scene.bytes()) ++shown;
        EXPECT_EQ(run.effect.lifeCounters()[0], life - 1);
        // After the accepting frame at most eight showings remain, so twelve frames cover the
        // longest life and several empty frames behind it.
        for (int frame = 0; frame < 12; ++frame) {
            // Frames that do not cast or age anything in between: a disabled one and
            // one that installs a new reference (the still scene again).
            if (frame == 1) {
                run.effect.setEnabled(0);
                const uint32_t s = run.effect.random().state();
                run.process(run.scene);
                EXPECT_EQ(run.out.bytes(), run.scene.bytes());
                EXPECT_EQ(run.effect.random().state(), s);
                run.effect.setEnabled(1);
            }
            if (frame == 2) {
                // Asks for the next frame to become the reference. That frame passes through
                // without casting a line, drawing a bolt or ageing one, so it must not use up a
                // frame of the bolt's life.
                run.effect.motion().setReferenceFrame(nullptr, 0, kRefUseNextFrame, true);
                const uint32_t s = run.effect.random().state();
                run.process(run.still);
                EXPECT_EQ(run.out.bytes(), run.still.bytes());
                EXPECT_EQ(run.effect.random().state(), s);
            }
            run.process(run.still);  // nothing moves: no new candidate, only the living bolt
            if (run.out.bytes() != run.still.bytes()) {
                // The accepting frame made shown 1 before the loop, so an unbroken run has shown
                // equal to frame + 1 at this point. A gap would leave shown behind.
                EXPECT_EQ(shown, frame + 1) << "the bolt shows on consecutive lightning frames";
                ++shown;
            }
        }
        EXPECT_EQ(shown, life) << "life " << life;
        EXPECT_EQ(run.livingBolts(), 0);
    }
}

TEST(LightningFrame, AcceptedBoltsFillTheSlotsInTurn) {
    const uint32_t state = findState(5, [](const auto& d) { return isUprightColumn(d, false); });
    const int32_t a = int32_t(drawsAfter(state, 2)[1] % kSpan);
    LightningRun run;
    run.start();
    for (int32_t n = 0; n < 12; ++n) {
        // The growing length gives each bolt its own end row, from 31 for the first to 42 for the
        // twelfth, so the slots can be told apart. The longest still ends inside the 60 rows.
        run.band(10, 21 + n);  // each accepted bolt one pixel longer than the last
        // Set again for each frame, because drawing the living bolts takes a varying number of
        // draws and the next line would otherwise be cast somewhere else.
        run.effect.random().setState(state);
        run.process(run.scene);
        EXPECT_EQ(run.effect.nextSlot(), (n + 1) % 10);
        EXPECT_EQ(run.effect.bolts()[n % 10], (BoltEnds{a, 10, a, 10 + 21 + n}));
    }
    // Slots 0 and 1 were taken over by the eleventh and twelfth bolts.
    EXPECT_EQ(run.effect.bolts()[0].y2, 10 + 21 + 10);
    EXPECT_EQ(run.effect.bolts()[2].y2, 10 + 21 + 2);
}

TEST(LightningFrame, WithoutReferenceBrightPixelsMove) {
    const uint32_t state = findState(5, [](const auto& d) { return isUprightColumn(d, false); });
    struct Case {
        bool firstFrameIsReference, noReferenceFrame, accepted;
        const char* what;
    } cases[] = {
        {true, false, false, "the band is part of the reference: still"},
        {true, true, true, "compared with black, the band's sum 600 exceeds 350"},
        {false, false, true, "no reference installed: the cleared sums act like black"},
    };
    for (const Case& c : cases) {
        // start() is not used here: it would install the plain grey scene, while the first two
        // cases need the band itself in the reference.
        LightningRun run;
        run.band(15, 25);
        run.effect.setFirstFrameIsReference(c.firstFrameIsReference);
        run.effect.setNoReferenceFrame(c.noReferenceFrame);
        ASSERT_TRUE(run.effect.startStreaming(run.scene.geometry()));
        // Without a wanted reference this extra frame would already be searched for movement and
        // could raise a bolt before the chosen state is set.
        if (c.firstFrameIsReference) run.process(run.scene);  // installs the band as still
        run.effect.random().setState(state);
        run.process(run.scene);
        // The grey around the band (sum 120) is below 350 and never moves.
        EXPECT_EQ(run.livingBolts(), c.accepted ? 1 : 0) << c.what;
    }
}

TEST(LightningFrame, NewStreamClearsBoltsButKeepsTheGenerator) {
    // Top bits 7 mean a life of 9. Eight showings are left when the first stream stops, so a bolt
    // carried over by mistake would be visible on the next stream's frames.
    const uint32_t state = findState(5, [](const auto& d) { return isUprightColumn(d, false) && (d[4] >> 29) == 7; });
    LightningRun run;
    run.start();
    run.band(15, 25);
    run.effect.random().setState(state);
    run.process(run.scene);
    ASSERT_EQ(run.livingBolts(), 1);
    run.effect.stopStreaming();
    const uint32_t carried = run.effect.random().state();
    // The next stream is smaller; the living bolt of the last one is gone.
    Frame still(42, 43), out(42, 43);
    still.fillAll(kGrey);
    ASSERT_TRUE(run.effect.startStreaming(still.geometry()));
    EXPECT_EQ(run.livingBolts(), 0);
    EXPECT_EQ(run.effect.nextSlot(), 0);
    EXPECT_EQ(run.effect.random().state(), carried);
    run.effect.processFrame(still.data(), out.data());  // the reference
    run.effect.processFrame(still.data(), out.data());
    EXPECT_EQ(out.bytes(), still.bytes());
    // Four draws for two frames: the reference frame takes none, and the still frame after it
    // takes side, a, b and the acceptance draw.
    EXPECT_EQ(run.effect.random().state(), advance(carried, 4));
}

TEST(LightningFrame, FramesBelowFortyTwoPassThrough) {
    // The input pin refuses these sizes; the kernel still copies them untouched
    // without casting a line (which would take a modulus of W - 40 or H - 40).
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 1}, {1, 2}, {5, 33}, {33, 5}, {40, 40},
                                                 {41, 100}, {100, 41}, {41, 41}};
    for (auto [w, h] : sizes) {
        LightningEffect e;
        // With no reference and a limit of 7 x 1, nearly any colour counts as moving, so these
        // frames pass because of their size and not for lack of movement. The 41 x 100 and 100 x
        // 41 entries show that one short side is enough.
        e.setFirstFrameIsReference(0);
        e.setThreshold(1);
        e.random().setState(99);
        ASSERT_TRUE(e.startStreaming({w, h}));
        for (int frame = 0; frame < 3; ++frame) {
            Frame in(w, h), out(w, h);
            in.fillPositions(uint8_t(frame * 90 + 30));  // almost everything moves against black
            e.processFrame(in.data(), out.data());
            EXPECT_EQ(out.bytes(), in.bytes()) << w << "x" << h;
        }
        EXPECT_EQ(e.random().state(), 99u) << w << "x" << h;
        EXPECT_FALSE(LightningEffect::acceptsFrameSize(w, h));
    }
    EXPECT_TRUE(LightningEffect::acceptsFrameSize(42, 42));
}

TEST(LightningFrame, DisabledFramesPassAndTheRequestWaits) {
    LightningRun run;
    run.effect.setEnabled(0);
    ASSERT_TRUE(run.effect.startStreaming(run.still.geometry()));
    run.effect.random().setState(5);
    run.band(15, 30);
    for (int frame = 0; frame < 3; ++frame) {
        run.process(run.scene);
        EXPECT_EQ(run.out.bytes(), run.scene.bytes());
    }
    EXPECT_TRUE(run.effect.motion().nextFramePending());
    EXPECT_EQ(run.effect.random().state(), 5u);
    run.effect.setEnabled(1);
    // The request for a reference has outlived the three disabled frames and is met by this first
    // enabled one. Lines are cast only from the frame after it, hence the four draws counted at
    // the end.
    run.process(run.still);  // installs the reference and passes
    EXPECT_EQ(run.out.bytes(), run.still.bytes());
    EXPECT_EQ(run.effect.random().state(), 5u);
    run.process(run.still);
    EXPECT_EQ(run.effect.random().state(), advance(5, 4));
}

// ---------------------------------------------------------------------------
// A plain model of the lightning frame, written step by step from the algorithm
// (whole motion mask, literal glow rule, recursive subdivision), against which the
// kernel is run on random scenes.
class LightningModel {
public:
    // The sums start at zero, so a frame run before install is compared with black.
    explicit LightningModel(const FrameGeometry& g) : g_(g), sums_(g.pixelCount(), 0), mask_(g.pixelCount()) {}

    // Keeps one colour sum per pixel, at most 765 and so within 16 bits. The input is walked by
    // stride, padding included, while the sums are packed by width.
    void install(const uint8_t* f) {
        for (int32_t y = 0; y < g_.height; ++y)
            for (int32_t x = 0; x < g_.width; ++x) {
                const uint8_t* p = f + y * g_.stride() + 3 * x;
                sums_[y * g_.width + x] = int16_t(p[0] + p[1] + p[2]);
            }
    }

    // The order of the draws is part of the result: side, a, b, acceptance, life if accepted, then
    // two for each split of each living bolt. Adding, dropping or swapping one shifts all that
    // follow. Width and height must both be above 40, or the modulus below would be zero or wrap
    // around.
    void frame(const uint8_t* in, uint8_t* out, int32_t threshold, bool noReference) {
        const int32_t w = g_.width, h = g_.height, t = 7 * threshold;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = in + y * g_.stride() + 3 * x;
                const int32_t s = p[0] + p[1] + p[2];
                const int32_t d = noReference ? s : s - sums_[y * w + x];
                mask_[y * w + x] = (d > t || d < -t) ? 255 : 0;
            }
        // Copied before anything is drawn, padding included. The glows then read and write the
        // output, so overlapping ones add up, while the motion mask comes from the untouched
        // input.
        std::memcpy(out, in, g_.frameBytes());

        // Two bits choose where the line starts: 0 the bottom row, 1 the top row, 2 the left
        // column, 3 the right column.
        const uint32_t side = draw() >> 30;
        std::vector<BoltPoint> line;
        if (side < 2) {
            const int32_t a = int32_t(draw() % uint32_t(w - 40)), b = int32_t(draw() % uint32_t(w - 40));
            // Positions are kept in 1/256 pixel. For a = 10, b = 70 and h = 80 the step is 60 x
            // 256 / 80 = 192, and the last point is (2560 + 79 x 192) >> 8 = 69. Division rounds
            // toward zero, so the line stays between a and b and thus inside the frame.
            const int32_t step = (b - a) * 256 / h;
            int32_t p = a * 256;
            for (int32_t i = 0; i < h; ++i, p += step) line.push_back({p >> 8, side == 0 ? i : h - 1 - i});
        } else {
            const int32_t a = int32_t(draw() % uint32_t(h - 40)), b = int32_t(draw() % uint32_t(h - 40));
            const int32_t step = (b - a) * 256 / w;
            int32_t p = a * 256;
            for (int32_t i = 0; i < w; ++i, p += step) line.push_back({side == 2 ? i : w - 1 - i, p >> 8});
        }
        BoltPoint P, Q;
        size_t i = 0;
        while (i < line.size() && !moving(line[i])) ++i;
        if (i < line.size()) {
            // Only the first moving stretch on the line counts. It ends on the first still point
            // behind it, or on the line's last point if the movement reaches the edge; a longer
            // stretch further on is ignored.
            P = line[i];
            while (i < line.size() && moving(line[i])) ++i;
            Q = i < line.size() ? line[i] : line.back();
        }
        // Drawn whether or not anything moved, which keeps a frame without a new bolt at four
        // draws before the living bolts are drawn.
        const uint32_t r = draw();
        if (!(r & (1u << 28)) && (Q.x - P.x) * (Q.x - P.x) + (Q.y - P.y) * (Q.y - P.y) > 400) {
            // The slot is taken in turn without looking at its counter, so a bolt still living
            // there would be replaced.
            bolts[next] = {P.x, P.y, Q.x, Q.y};
            life[next] = int32_t(draw() >> 29) + 2;
            next = (next + 1) % 10;
            ++acceptedCount;
        }
        // Slots are drawn in ascending order because each bolt consumes draws. A bolt accepted
        // above is included at once, and a living bolt keeps its ends but gets a new path on each
        // frame.
        for (int32_t s = 0; s < 10; ++s)
            if (life[s] != 0) {
                drawBolt(out, bolts[s]);
                --life[s];
            }
    }

    uint32_t state = 0;
    BoltEnds bolts[10] = {};
    int32_t life[10] = {};
    int32_t next = 0;
    int32_t acceptedCount = 0;

private:
    uint32_t draw() { return state = state * 1103515245u + 12345u; }
    bool moving(BoltPoint p) const { return mask_[p.y * g_.width + p.x] != 0; }

    // Links left from an earlier bolt do no harm: the walk from point 0 visits only points linked
    // by this subdivision. The link of point 99 is never written and stays 0, which ends the walk.
    void drawBolt(uint8_t* out, const BoltEnds& e) {
        pts_[0] = {e.x1, e.y1};
        pts_[99] = {e.x2, e.y2};
        subdivide(0, 99);
        for (int32_t i = 0; links_[i] > 0; i = links_[i]) segment(out, pts_[i], pts_[links_[i]]);
    }

    // Recurses into the first half and loops on the second, so the draws are made from the start
    // of the bolt towards its end. When a piece is short enough, or its ends are less than three
    // indices apart, its start is linked to its end.
    void subdivide(int32_t a, int32_t j) {
        int32_t dx = pts_[j].x - pts_[a].x, dy = pts_[j].y - pts_[a].y;
        while (dx * dx + dy * dy >= 100 && j - a >= 3) {
            const int32_t L = (std::abs(dx) + std::abs(dy)) / 4;
            // The midpoint moves by up to about L / 2 each way; L = 5 gives offsets of -2 to 2.
            // The draw for x must come before the one for y.
            int32_t mx = int32_t((draw() & 255) * L) / 256 + pts_[a].x + dx / 2 - L / 2;
            int32_t my = int32_t((draw() & 255) * L) / 256 + pts_[a].y + dy / 2 - L / 2;
            // Clamping keeps every stored point in the frame. The segment code relies on this, as
            // it checks only the coordinate across which the glow spreads.
            mx = std::min(std::max(mx, 0), g_.width - 1);
            my = std::min(std::max(my, 0), g_.height - 1);
            const int32_t m = (a + j) / 2;
            pts_[m] = {mx, my};
            subdivide(a, m);
            // The midpoint becomes the start of the remaining piece, so the differences have to be
            // taken again before the loop condition is tested.
            a = m;
            dx = pts_[j].x - pts_[a].x;
            dy = pts_[j].y - pts_[a].y;
        }
        links_[a] = j;
    }

    // Adds to three bytes at once with saturation. The mask clears the lowest bit of a byte that
    // may receive a carry. For blue 200 + 128 = 328 the carry is 0x100, and 0x100 - 1 = 0xFF fills
    // blue to 255, while the carry itself stays as green's lowest bit.
    void add(uint8_t* out, int32_t x, int32_t y, uint32_t mask, uint32_t addend, uint32_t carry) {
        uint8_t* p = out + y * g_.stride() + 3 * x;
        const uint32_t word = p[0] + 256u * p[1] + 65536u * p[2];
        const uint32_t v = (word & mask) + addend, c = v & carry, res = v | (c - (c >> 8));
        p[0] = uint8_t(res);
        p[1] = uint8_t(res >> 8);
        p[2] = uint8_t(res >> 16);
    }

    // The flag gives the direction in which the glow spreads, not that of the segment: flat
    // segments pass true and steep ones false.
    void glow(uint8_t* out, int32_t x, int32_t y, bool vertical) {
        const int32_t ox = vertical ? 0 : 1, oy = vertical ? 1 : 0;
        add(out, x - 2 * ox, y - 2 * oy, 0xFFFEFF, 0x000080, 0x000100);
        add(out, x - ox, y - oy, 0xFEFEFF, 0x006080, 0x010100);
        add(out, x, y, 0xFEFEFF, 0x808080, 0x01010100);
        add(out, x + ox, y + oy, 0xFEFEFF, 0x006080, 0x010100);
        add(out, x + 2 * ox, y + 2 * oy, 0xFFFEFF, 0x000080, 0x000100);
    }

    void segment(uint8_t* out, BoltPoint s, BoltPoint e) {
        int32_t dx = e.x - s.x, dy = e.y - s.y;
        // Both branches walk towards the larger coordinate and swap the ends if needed. The end
        // with the larger coordinate is thus the one left out, whichever way the segment was
        // given.
        if (std::abs(dx) <= std::abs(dy)) {
            if (dy < 0) {
                s = e;
                dx = -dx;
                dy = -dy;
            }
            int32_t err = dy, x = s.x, y = s.y;
            for (int32_t n = 0; n < dy; ++n) {
                // The glow covers x - 2 to x + 2, so this range keeps it within columns 1 to width
                // - 1. Skipped centres still advance the walk, and the segment can come back into
                // range.
                if (3 <= x && x <= g_.width - 3) glow(out, x, y, false);
                ++y;
                err -= std::abs(dx);
                if (err < 0) {
                    err += dy;
                    x += dx >= 0 ? 1 : -1;
                }
            }
        } else {
            if (dx < 0) {
                s = e;
                dx = -dx;
                dy = -dy;
            }
            int32_t err = dx, x = s.x, y = s.y;
            for (int32_t n = 0; n < dx; ++n) {
                if (3 <= y && y <= g_.height - 3) glow(out, x, y, true);
                ++x;
                err -= std::abs(dy);
                if (err < 0) {
                    err += dx;
                    y += dy >= 0 ? 1 : -1;
                }
            }
        }
    }

    FrameGeometry g_;
    std::vector<int16_t> sums_;
    std::vector<uint8_t> mask_;
    BoltPoint pts_[100] = {};
    // Index of the next point on the bolt; 0 means no further link.
    int32_t links_[100] = {};
};

TEST(LightningModelCheck, RandomScenesMatchThePlainModelAndStayInside) {
    const std::pair<int32_t, int32_t> sizes[] = {{42, 42}, {43, 45}, {61, 42}, {42, 97}, {121, 80}, {333, 50}};
    struct Config {
        int32_t threshold;
        bool noReference;
    } configs[] = {{1, false}, {20, false}, {50, true}, {100, false}};  // 100: the largest threshold
    uint32_t seed = 17;
    auto rnd = [&](int32_t n) { return int32_t(((seed = seed * 1664525u + 1013904223u) >> 8) % uint32_t(n)); };
    int32_t accepted = 0;
    for (auto [w, h] : sizes)
        for (const Config& c : configs) {
            LightningEffect e;
            e.setThreshold(c.threshold);
            e.setNoReferenceFrame(c.noReference);
            e.random().setState(uint32_t(rnd(1 << 30)));
            ASSERT_TRUE(e.startStreaming({w, h}));
            LightningModel model({w, h});
            // Both sides must start from the same state, since a single differing draw would make
            // all later frames disagree.
            model.state = e.random().state();

            Frame background(w, h);
            // The colour sums reach at most 3 x 119 = 357, so in the configuration that compares
            // with black at a limit of 350 the background itself hardly ever moves.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    background.set(x, y, {uint8_t(rnd(120)), uint8_t(rnd(120)), uint8_t(rnd(120))});
            Frame out(w, h), expected(w, h);
            e.processFrame(background.data(), out.data());  // the reference
            model.install(background.data());
            // One effect and one model run through all frames of a configuration, so living bolts,
            // slot turns and generator state carry over. The first mismatch stops the test, as
            // later frames would only repeat it.
            for (int frame = 0; frame < 150; ++frame) {
                Frame in = background;
                // A few bright objects anywhere, small ones and ones of half the frame or
                // more, white speckles now and then.
                for (int k = 1 + rnd(3); k > 0; --k) {
                    const bool large = rnd(2) == 0;
                    const int32_t ow = large ? w / 2 + rnd(w / 2) : 1 + rnd(w);
                    const int32_t oh = large ? h / 2 + rnd(h / 2) : 1 + rnd(h);
                    const int32_t x0 = rnd(w) - (large ? w / 4 : 0), y0 = rnd(h) - (large ? h / 4 : 0);
                    // Large objects may start left of or below the frame and any object may run
                    // past its far side, so the rectangle is clipped before it is filled.
                    in.fillRect(std::max(0, x0), std::max(0, y0), std::min(w, x0 + ow), std::min(h, y0 + oh),
                                {uint8_t(150 + rnd(106)), uint8_t(rnd(256)), uint8_t(150 + rnd(106))});
                }
                if (rnd(4) == 0)
                    for (int k = 0; k < w; ++k) in.set(rnd(w), rnd(h), {255, 255, 255});
                e.processFrame(in.data(), out.data());
                model.frame(in.data(), expected.data(), c.threshold, c.noReference);
                ASSERT_EQ(out.bytes(), expected.bytes()) << w << "x" << h << " frame " << frame;
                ASSERT_EQ(e.random().state(), model.state);
                ASSERT_EQ(e.nextSlot(), model.next);
                for (int32_t s = 0; s < 10; ++s) {
                    ASSERT_EQ(e.lifeCounters()[s], model.life[s]);
                    ASSERT_EQ(e.bolts()[s], model.bolts[s]);
                    const BoltEnds& b = e.bolts()[s];
                    EXPECT_TRUE(b.x1 >= 0 && b.x1 < w && b.x2 >= 0 && b.x2 < w && b.y1 >= 0 && b.y1 < h &&
                                b.y2 >= 0 && b.y2 < h);
                }
                EXPECT_TRUE(out.paddingUntouched());
            }
            accepted += model.acceptedCount;
        }
    // Without enough accepted bolts the comparison would mostly show that frames are copied
    // correctly.
    EXPECT_GT(accepted, 100) << "the random scenes must raise bolts";
}

}  // namespace
}  // namespace krx
