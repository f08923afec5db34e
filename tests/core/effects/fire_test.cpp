#include "core/effects/fire/fire_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"
#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

uint32_t nextDraw(uint32_t s) { return s * 1103515245u + 12345u; }

// (R, G, B) as the palette tables list them.
struct Rgb8 {
    int32_t r, g, b;
};
uint32_t packed(Rgb8 c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

std::string rgbOf(uint32_t e) {
    return "(" + std::to_string(e >> 16 & 255) + ", " + std::to_string(e >> 8 & 255) + ", " +
           std::to_string(e & 255) + ")";
}

// ---------------------------------------------------------------------------
// Settings and setters

TEST(Fire, SetterRules) {
    struct Case {
        const char* what;
        SetResult (FireEffect::*setter)(int32_t);
        std::atomic<int32_t> FireEffect::*field;
        int32_t value, stored;
    } cases[] = {
        {"decay below range", &FireEffect::setDecay, &FireEffect::decay, 0, 1},
        {"decay above range", &FireEffect::setDecay, &FireEffect::decay, 101, 100},
        {"colors offset above range", &FireEffect::setColorsOffset, &FireEffect::colorsOffset, 5000, 1000},
        {"colors offset below range", &FireEffect::setColorsOffset, &FireEffect::colorsOffset, -1, 0},
        {"gradient level 0", &FireEffect::setGradientLevel, &FireEffect::gradientLevel, 0, 1},
        {"gradient level above range", &FireEffect::setGradientLevel, &FireEffect::gradientLevel, 250, 100},
        {"threshold below range", &FireEffect::setThreshold, &FireEffect::threshold, -3, 1},
        {"threshold above range", &FireEffect::setThreshold, &FireEffect::threshold, 101, 100},
        {"direction 0 becomes glow", &FireEffect::setDirection, &FireEffect::direction, 0, 256},
        {"direction 512 has no direction bit", &FireEffect::setDirection, &FireEffect::direction, 512, 256},
        {"north and south", &FireEffect::setDirection, &FireEffect::direction, 3, 3},
        {"other bits kept with a direction bit", &FireEffect::setDirection, &FireEffect::direction, 512 | 64, 576},
        {"all nine", &FireEffect::setDirection, &FireEffect::direction, 511, 511},
        {"enabled any non-zero", &FireEffect::setEnabled, &FireEffect::enabled, 7, 1},
        {"show background VARIANT_TRUE", &FireEffect::setShowBackground, &FireEffect::showBackground, -1, 1},
        {"no reference frame", &FireEffect::setNoReferenceFrame, &FireEffect::noReferenceFrame, -1, 1},
        {"first frame is reference off", &FireEffect::setFirstFrameIsReference, &FireEffect::firstFrameIsReference, 0,
         0},
    };
    for (const Case& c : cases) {
        FireEffect e;
        EXPECT_EQ((e.*c.setter)(c.value), SetResult::Ok) << c.what;
        EXPECT_EQ(load(e.*c.field), c.stored) << c.what;
    }
}

TEST(Fire, FireAndBurnTakeOnlyVariantBooleans) {
    FireEffect e;
    EXPECT_FALSE(e.burn());
    e.setFire(1);  // not VARIANT_TRUE: nothing changes
    EXPECT_EQ(load(e.fire), 1);
    e.setFire(0);
    EXPECT_EQ(load(e.fire), 0);
    EXPECT_TRUE(e.burn());
    e.setFire(1);
    EXPECT_EQ(load(e.fire), 0);
    e.setFire(2);
    EXPECT_EQ(load(e.fire), 0);
    e.setFire(-1);
    EXPECT_EQ(load(e.fire), 1);

    e.setBurn(1);  // not VARIANT_TRUE: nothing changes
    EXPECT_EQ(load(e.fire), 1);
    e.setBurn(-1);
    EXPECT_EQ(load(e.fire), 0);
    EXPECT_TRUE(e.burn());
    e.setBurn(5);
    EXPECT_EQ(load(e.fire), 0);
    e.setBurn(0);
    EXPECT_EQ(load(e.fire), 1);
    EXPECT_FALSE(e.burn());
    // A stored Fire of any non-zero value is fire-like: Burn reports false.
    store(e.fire, 5);
    EXPECT_FALSE(e.burn());
}

TEST(Fire, DerivedValues) {
    struct Case {
        int32_t level, count;
    } counts[] = {{50, 127}, {100, 255}, {1, 2}, {0, 0}, {-50, -127}, {200, 510}, {99, 252}};
    for (const Case& c : counts) EXPECT_EQ(FireEffect::gradientCountFor(c.level), c.count) << c.level;
    EXPECT_NEAR(FireEffect::hueBaseFor(660), 4.602, 1e-12);
    EXPECT_NEAR(FireEffect::hueBaseFor(1000), 6.2, 1e-12);
    EXPECT_DOUBLE_EQ(FireEffect::hueBaseFor(0), 1.5);

    FireEffect e;
    EXPECT_EQ(e.gradientCount(), 127);  // from the defaults
    EXPECT_NEAR(e.hueBase(), 4.602, 1e-12);
    e.setGradientLevel(0);
    EXPECT_EQ(e.gradientCount(), 2);
    e.setColorsOffset(5000);
    EXPECT_NEAR(e.hueBase(), 6.2, 1e-12);
    // A direct store bypasses the setters until the derived values are refreshed.
    store(e.gradientLevel, 100);
    store(e.colorsOffset, 0);
    EXPECT_EQ(e.gradientCount(), 2);
    e.refreshDerived();
    EXPECT_EQ(e.gradientCount(), 255);
    EXPECT_DOUBLE_EQ(e.hueBase(), 1.5);
}

// ---------------------------------------------------------------------------
// Flame palette

struct PaletteEntry {
    int32_t index;
    Rgb8 colour;
};

void expectEntries(const uint32_t* palette, const std::vector<PaletteEntry>& entries, const char* what) {
    for (const PaletteEntry& p : entries)
        EXPECT_EQ(rgbOf(palette[p.index]), rgbOf(packed(p.colour))) << what << " entry " << p.index;
}

TEST(FirePalette, DefaultEntries) {
    uint32_t palette[256];
    fire::buildFlamePalette(127, FireEffect::hueBaseFor(660), palette);
    expectEntries(palette,
                  {{0, {0, 0, 0}},
                   {1, {0, 0, 1}},
                   {32, {38, 24, 32}},
                   {64, {96, 42, 53}},
                   {96, {168, 72, 48}},
                   {126, {234, 130, 16}},
                   {127, {236, 132, 18}},  // first entry of the bright ramp: +3, +2, +2 on the unmasked 126
                   {150, {254, 178, 64}},
                   {200, {254, 254, 164}},
                   {255, {254, 254, 255}}},
                  "defaults");
    for (int i = 0; i < 256; ++i) EXPECT_EQ(palette[i] & 0xFF010100u, 0u) << "green and red even, byte 3 clear " << i;
}

TEST(FirePalette, FullGradientEntries) {
    uint32_t palette[256];
    fire::buildFlamePalette(255, FireEffect::hueBaseFor(0), palette);
    expectEntries(palette, {{0, {0, 0, 0}}, {64, {24, 38, 31}}, {128, {32, 86, 73}}, {255, {20, 130, 239}}},
                  "offset 0, level 100");
}

// The palette formula written out plainly, for the counts whose entries are not
// listed: a count at or above 256 has no bright ramp at all.
uint32_t gradientEntry(int32_t i, int32_t n, double h0) {
    const double t = double(i) / n, h = h0 - 1.5 * i / n, k = 127.9995 * t;
    auto ch = [&](double phase) { return int32_t((1.0 + t * std::sin(h + phase)) * k); };
    return fire::packFlame(ch(-2.0943951023931953), ch(0.0), ch(2.0943951023931953));
}

TEST(FirePalette, CountsOutsideTheSetterRange) {
    uint32_t palette[256];
    // No gradient (a level of 0 or less loaded from storage): entry 0 is black and
    // the ramp climbs from black, 3 for red and 2 for green and blue per entry.
    for (int32_t n : {0, -127}) {
        fire::buildFlamePalette(n, 4.602, palette);
        EXPECT_EQ(palette[0], 0u) << n;
        for (int32_t i = 1; i < 256; ++i)
            EXPECT_EQ(palette[i], fire::packFlame(std::min(3 * i, 255), std::min(2 * i, 255), std::min(2 * i, 255)))
                << n << " entry " << i;
    }
    // More gradient entries than the palette holds: every entry is a gradient entry.
    fire::buildFlamePalette(510, 4.602, palette);
    for (int32_t i = 0; i < 256; ++i) EXPECT_EQ(palette[i], gradientEntry(i, 510, 4.602)) << i;
}

// The palette follows its settings at streaming start and at the start of the next
// enabled frame after a change, never in between.
TEST(FirePalette, RebuiltAtStreamingStartAndOnTheNextEnabledFrameAfterAChange) {
    FireEffect e;
    Frame in(4, 3), out(4, 3);
    EXPECT_EQ(e.palette()[126], 0u);  // nothing built before streaming
    ASSERT_TRUE(e.startStreaming(in.geometry()));
    EXPECT_EQ(rgbOf(e.palette()[126]), "(234, 130, 16)");

    e.setColorsOffset(0);
    e.setGradientLevel(100);
    EXPECT_EQ(rgbOf(e.palette()[255]), "(254, 254, 255)");  // not yet
    e.setEnabled(0);
    e.processFrame(in.data(), out.data());
    EXPECT_EQ(rgbOf(e.palette()[255]), "(254, 254, 255)");  // a disabled frame leaves it
    e.setEnabled(1);
    e.processFrame(in.data(), out.data());  // installs the reference, and rebuilds first
    EXPECT_EQ(rgbOf(e.palette()[255]), "(20, 130, 239)");

    // A direct load followed by refreshDerived() marks the palette as well.
    store(e.colorsOffset, 660);
    store(e.gradientLevel, 50);
    e.processFrame(in.data(), out.data());
    EXPECT_EQ(rgbOf(e.palette()[255]), "(20, 130, 239)");  // the stores alone change nothing
    e.refreshDerived();
    e.processFrame(in.data(), out.data());
    EXPECT_EQ(rgbOf(e.palette()[255]), "(254, 254, 255)");

    // A gradient level of 0 loaded from storage: the palette climbs from black.
    store(e.gradientLevel, 0);
    e.refreshDerived();
    e.processFrame(in.data(), out.data());
    EXPECT_EQ(e.palette()[0], 0u);
    EXPECT_EQ(rgbOf(e.palette()[1]), "(2, 2, 2)");
    EXPECT_EQ(rgbOf(e.palette()[255]), "(254, 254, 255)");
}

// ---------------------------------------------------------------------------
// Render

TEST(FireRender, SaturatingAddOntoThePicture) {
    uint32_t palette[256];
    fire::buildFlamePalette(127, FireEffect::hueBaseFor(660), palette);  // entry 126 = (234, 130, 16)
    struct Case {
        uint8_t heat;
        Bgr in, withBackground, overBlack;
    } cases[] = {
        {126, {10, 20, 30}, {26, 150, 255}, {16, 130, 234}},
        {126, {250, 21, 31}, {255, 151, 255}, {16, 130, 234}},  // blue's carry also sets green's low bit
        {126, {0, 0, 0}, {16, 130, 234}, {16, 130, 234}},
        {0, {255, 255, 255}, {255, 254, 254}, {0, 0, 0}},  // heat 0: blue kept, low bits of green and red lost
        {0, {11, 13, 15}, {11, 12, 14}, {0, 0, 0}},
    };
    // One case per inner pixel of a row of width 7 (row padding: 3 bytes).
    const int32_t w = int32_t(std::size(cases)) + 2;
    Frame in(w, 1), out(w, 1);
    std::vector<uint8_t> heat(size_t(w), 255);
    for (size_t i = 0; i < std::size(cases); ++i) {
        in.set(int32_t(i) + 1, 0, cases[i].in);
        heat[i + 1] = cases[i].heat;
    }
    in.set(0, 0, {1, 2, 3});
    in.set(w - 1, 0, {4, 5, 6});
    for (bool background : {true, false}) {
        Frame o(w, 1, 99);
        fire::renderFlames(heat.data(), palette, in.data(), o.data(), in.geometry(), background);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            EXPECT_EQ(o.pixel(int32_t(i) + 1, 0), background ? c.withBackground : c.overBlack)
                << "case " << i << (background ? " on the picture" : " over black");
        }
        // The outer columns (heat 255 there) show the picture or black.
        EXPECT_EQ(o.pixel(0, 0), (background ? Bgr{1, 2, 3} : Bgr{0, 0, 0}));
        EXPECT_EQ(o.pixel(w - 1, 0), (background ? Bgr{4, 5, 6} : Bgr{0, 0, 0}));
        EXPECT_TRUE(o.paddingUntouched());
    }
}

// ---------------------------------------------------------------------------
// Feeding

struct HeatGrid {
    HeatGrid(int32_t width, int32_t height, uint8_t fill = 0) : w(width), h(height), cells(size_t(w) * h, fill) {}
    uint8_t& at(int32_t x, int32_t y) { return cells[size_t(y) * w + x]; }
    int32_t w, h;
    std::vector<uint8_t> cells;
};

TEST(FireFeed, FireLikeFeedsEveryRowButTheTop) {
    HeatGrid mask(5, 4, 255), heat(5, 4);
    heat.at(2, 3) = 3;
    heat.at(4, 1) = 200;
    fire::feedHeat(heat.cells.data(), mask.cells.data(), 5, 4, true);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const int expected = y < 3 ? 255 : (x == 2 ? 3 : 0);  // outer columns included
            EXPECT_EQ(heat.at(x, y), expected) << x << "," << y;
        }
    // Feeding never lowers heat.
    HeatGrid still(5, 4), kept(5, 4, 40);
    fire::feedHeat(kept.cells.data(), still.cells.data(), 5, 4, true);
    EXPECT_EQ(kept.cells, std::vector<uint8_t>(20, 40));
}

TEST(FireFeed, BurnLikeFeedsOnlyTheOutline) {
    // A filled moving rectangle over rows 2..4 and a moving pixel in row 0; the
    // picture's top row is 6.
    HeatGrid mask(6, 7), heat(6, 7);
    for (int32_t y = 2; y <= 4; ++y)
        for (int32_t x = 0; x < 6; ++x) mask.at(x, y) = 255;
    mask.at(2, 0) = 255;
    mask.at(3, 6) = 255;  // top row: never fed
    fire::feedHeat(heat.cells.data(), mask.cells.data(), 6, 7, false);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool inner = x >= 1 && x <= 4;
            // The rectangle's lowest row (2), the row just above its top edge (5) and the
            // row-0 pixel, which counts as a change when it moves; row 1 above it too.
            const bool fed = inner && (y == 2 || y == 5 || (x == 2 && (y == 0 || y == 1)));
            EXPECT_EQ(heat.at(x, y), fed ? 255 : 0) << x << "," << y;
        }
}

TEST(FireFeed, EffectFollowsFireAndBurn) {
    // With no direction able to move heat out of rows 0..1 (W of 3, H of 3: only
    // column 1 is visited, DIR_NORTH writes row 2 only), the fed cells show directly.
    for (bool burn : {false, true}) {
        FireEffect e;
        e.setFirstFrameIsReference(0);
        e.setNoReferenceFrame(-1);
        e.setDecay(100);
        if (burn) e.setBurn(-1);
        Frame in(3, 3, 200), out(3, 3);  // every pixel moves
        ASSERT_TRUE(e.startStreaming(in.geometry()));
        e.processFrame(in.data(), out.data());
        // Fire-like feeds rows 0 and 1 everywhere; burn-like only (1, 0).
        const uint8_t* heat = e.heatMap();
        EXPECT_EQ(heat[0], burn ? 0 : 255) << burn;
        EXPECT_EQ(heat[1], 255) << burn;
        EXPECT_EQ(heat[3 + 1], burn ? 0 : 255) << burn;
        EXPECT_EQ(out.pixel(1, 0), (Bgr{255, 254, 254}));  // palette 255 over black
        EXPECT_EQ(out.pixel(1, 1), (burn ? Bgr{0, 0, 0} : Bgr{255, 254, 254})) << burn;
    }
}

// ---------------------------------------------------------------------------
// Heat flow

// A start state whose next draws give the wanted side (if the pass draws one) and r.
uint32_t stateGiving(int side, uint32_t r) {
    for (uint32_t s = 1;; ++s) {
        uint32_t d = nextDraw(s);
        if (side >= 0) {
            if (((d >> 28) & 1u) != uint32_t(side)) continue;
            d = nextDraw(d);
        }
        if (d % 3 == r) return s;
    }
}

// One hot cell of heat 200 at (3, 2) of a 7 x 6 map, every other cell cold (Decay
// 15). The comments follow the scan: which visits write where after the hot cell
// has moved.
TEST(FireFlow, SingleHotCellTargets) {
    struct Case {
        int32_t direction;
        const char* what;
        int side;  // -1: the pass draws no side
        uint32_t r;
        int32_t toX, toY;  // toX < 0: the moved heat is cleared again later in the pass
    } cases[] = {
        {fire::kDirSouth, "south r0: k - W - 1", -1, 0, 2, 1},
        {fire::kDirSouth, "south r1: straight down, (3, 1) already visited", -1, 1, 3, 1},
        {fire::kDirEast, "east side 1 r0: one row up", 1, 0, 3, 3},
        {fire::kDirWest, "west side 0 r1: down and left", 0, 1, 2, 1},
        {fire::kDirWest, "west side 1 r2: up and two left", 1, 2, 1, 3},
        {fire::kDirNorthEast, "north-east r0: straight up, already visited", -1, 0, 3, 3},
        {fire::kDirNorthWest, "north-west r0: two left", -1, 0, 1, 3},
        {fire::kDirNorthWest, "north-west r1: one left", -1, 1, 2, 3},
        {fire::kDirNorthWest, "north-west r2: (3, 3) cleared by the cold (4, 2)", -1, 2, -1, -1},
        {fire::kDirSouthEast, "south-east r0: straight down", -1, 0, 3, 1},
        {fire::kDirSouthWest, "south-west r0: two left", -1, 0, 1, 1},
        {fire::kDirSouthWest, "south-west r1: one left", -1, 1, 2, 1},
        {fire::kDirSouthWest, "south-west r2: (3, 1) cleared by the cold (4, 2)", -1, 2, -1, -1},
        {fire::kDirNorth, "north r0: up and left", -1, 0, 2, 3},
        {fire::kDirNorth, "north r1: straight up", -1, 1, 3, 3},
        {fire::kDirGlow, "glow side 1 r2: up and left", 1, 2, 2, 3},
        {fire::kDirGlow, "glow side 0 r1: straight down", 0, 1, 3, 1},
    };
    for (const Case& c : cases) {
        HeatGrid heat(7, 6);
        heat.at(3, 2) = 200;
        const uint32_t s = stateGiving(c.side, c.r);
        uint32_t lossDraw = nextDraw(s);
        if (c.side >= 0) lossDraw = nextDraw(lossDraw);
        lossDraw = nextDraw(lossDraw);
        FilterRandom random;
        random.setState(s);
        fire::propagateHeat(heat.cells.data(), 7, 6, c.direction, 15, random);

        HeatGrid expected(7, 6);
        if (c.toX >= 0) expected.at(c.toX, c.toY) = uint8_t(200 - (lossDraw & 0xFF & 15));
        EXPECT_EQ(heat.cells, expected.cells) << c.what;
        EXPECT_EQ(random.state(), lossDraw) << c.what << ": side, r and loss are the only draws";
    }
}

TEST(FireFlow, HeatMovedIntoALaterColumnMovesAgain) {
    // South, r = 2 sends the heat to (4, 1), which column 4 visits later: from there
    // r = 1 sends it straight down into row 0, which no pass visits.
    uint32_t s = 1;
    for (;; ++s) {
        const uint32_t r1 = nextDraw(s), loss1 = nextDraw(r1), r2 = nextDraw(loss1);
        if (r1 % 3 == 2 && r2 % 3 == 1) break;
    }
    const uint32_t loss1 = nextDraw(nextDraw(s)), loss2 = nextDraw(nextDraw(loss1));
    HeatGrid heat(7, 6);
    heat.at(3, 2) = 200;
    FilterRandom random;
    random.setState(s);
    fire::propagateHeat(heat.cells.data(), 7, 6, fire::kDirSouth, 15, random);
    HeatGrid expected(7, 6);
    expected.at(4, 0) = uint8_t(200 - (loss1 & 15) - (loss2 & 15));
    EXPECT_EQ(heat.cells, expected.cells);
    EXPECT_EQ(random.state(), loss2);
}

TEST(FireFlow, TargetsOutsideTheMapDrawNoLoss) {
    struct Case {
        int32_t direction;
        const char* what;
        int32_t x, y;
        uint32_t r;
    } cases[] = {
        {fire::kDirNorth, "north from the top row: past the end of the map", 3, 5, 1},
        {fire::kDirSouth, "south r0 from (1, 1): position 0 is never written", 1, 1, 0},
    };
    for (const Case& c : cases) {
        HeatGrid heat(7, 6);
        heat.at(c.x, c.y) = 200;
        const uint32_t s = stateGiving(-1, c.r);
        FilterRandom random;
        random.setState(s);
        fire::propagateHeat(heat.cells.data(), 7, 6, c.direction, 15, random);
        // The hot cell itself is cleared by the cold cell next to it in scan order.
        EXPECT_EQ(heat.cells, std::vector<uint8_t>(42, 0)) << c.what;
        EXPECT_EQ(random.state(), nextDraw(s)) << c.what << ": only r was drawn";
    }
}

TEST(FireFlow, ColdTargetsSpareRowZeroPositionZero) {
    // South-west clears k - W - 1: from (1, 1) that is position 0, which is never
    // written; (x, 1) for x = 2..5 clears (x - 1, 0).
    HeatGrid heat(7, 6);
    for (int32_t x = 0; x < 7; ++x) heat.at(x, 0) = 9;  // cold (below Decay 15)
    FilterRandom random;
    random.setState(77);
    fire::propagateHeat(heat.cells.data(), 7, 6, fire::kDirSouthWest, 15, random);
    const uint8_t row0[] = {9, 0, 0, 0, 0, 9, 9};
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(heat.at(x, 0), row0[x]) << x;
    EXPECT_EQ(random.state(), 77u);  // cold cells draw nothing
}

TEST(FireFlow, DecayLimits) {
    // North, r = 1: the heat of (3, 2) moves straight up to (3, 3).
    const uint32_t s = stateGiving(-1, 1), lossDraw = nextDraw(nextDraw(s));
    struct Case {
        const char* what;
        int32_t decay;
        uint8_t heat;
        int expected;  // at (3, 3); -1: cold, nothing drawn
    } cases[] = {
        {"decay 1: heat 1 still flows, losing the lowest bit", 1, 1, int(1 - (lossDraw & 1))},
        {"decay 1: heat 0 is cold", 1, 0, -1},
        {"decay 100: heat 99 is cold", 100, 99, -1},
        {"decay 100: heat 100 flows", 100, 100, int(100 - (lossDraw & 100))},
        {"stored decay 300: everything is cold", 300, 255, -1},
    };
    for (const Case& c : cases) {
        HeatGrid heat(7, 6);
        heat.at(3, 2) = c.heat;
        FilterRandom random;
        random.setState(s);
        fire::propagateHeat(heat.cells.data(), 7, 6, fire::kDirNorth, c.decay, random);
        HeatGrid expected(7, 6);
        if (c.expected >= 0) expected.at(3, 3) = uint8_t(c.expected);
        EXPECT_EQ(heat.cells, expected.cells) << c.what;
        EXPECT_EQ(random.state(), c.expected >= 0 ? lossDraw : s) << c.what;
    }

    // A stored Decay of 0 or less makes every cell hot; the loss must not wrap the
    // heat of a cold map around.
    {
        HeatGrid heat(7, 6);
        FilterRandom random;
        random.setState(s);
        fire::propagateHeat(heat.cells.data(), 7, 6, fire::kDirNorth, -1, random);
        EXPECT_EQ(heat.cells, std::vector<uint8_t>(42, 0));
        EXPECT_NE(random.state(), s);  // every visited cell drew
    }

    // Decay 100: the loss is the draw AND 100, one of eight values.
    std::set<int> losses;
    for (uint32_t start = 1; losses.size() < 8 && start < 5000; ++start) {
        if (nextDraw(start) % 3 != 1) continue;
        HeatGrid heat(7, 6);
        heat.at(3, 2) = 255;
        FilterRandom random;
        random.setState(start);
        fire::propagateHeat(heat.cells.data(), 7, 6, fire::kDirNorth, 100, random);
        losses.insert(255 - heat.at(3, 3));
    }
    EXPECT_EQ(losses, (std::set<int>{0, 4, 32, 36, 64, 68, 96, 100}));
}

// A map with a mix of hot and cold cells, for the pass-order checks.
HeatGrid mixedHeat(int32_t w, int32_t h) {
    HeatGrid g(w, h);
    uint32_t s = 99;
    for (auto& c : g.cells) {
        s = nextDraw(s);
        c = (s >> 24) < 100 ? uint8_t(s >> 16) : 0;
    }
    return g;
}

TEST(FireFlow, PassesRunInTheFixedOrder) {
    const int32_t w = 9, h = 8;
    auto run = [&](std::vector<int32_t> passes) {
        HeatGrid g = mixedHeat(w, h);
        FilterRandom random;
        random.setState(4242);
        for (int32_t d : passes) fire::propagateHeat(g.cells.data(), w, h, d, 15, random);
        return std::make_pair(g.cells, random.state());
    };
    // DIRECTION 3: the south pass runs before the north pass.
    EXPECT_EQ(run({3}), run({fire::kDirSouth, fire::kDirNorth}));
    EXPECT_NE(run({3}), run({fire::kDirNorth, fire::kDirSouth}));  // the order is visible
    // All nine, one after the other in the fixed order.
    EXPECT_EQ(run({511}), run({2, 4, 8, 16, 32, 64, 128, 1, 256}));
    EXPECT_NE(run({511}), run({1, 2, 4, 8, 16, 32, 64, 128, 256}));
    // Bits above the nine directions select nothing.
    EXPECT_EQ(run({512 | 3}), run({3}));
}

TEST(FireFlow, NarrowOrShortMapsAreNotVisited) {
    for (auto [w, h] : {std::pair{1, 5}, std::pair{2, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
        HeatGrid g(w, h, 200);
        FilterRandom random;
        random.setState(5);
        fire::propagateHeat(g.cells.data(), w, h, 511, 15, random);
        EXPECT_EQ(g.cells, std::vector<uint8_t>(size_t(w) * h, 200)) << w << "x" << h;
        EXPECT_EQ(random.state(), 5u);
    }
}

// ---------------------------------------------------------------------------
// The whole effect

struct FireRun {
    FireRun(int32_t w, int32_t h) : in(w, h), out(w, h) {}
    void start() { ASSERT_TRUE(effect.startStreaming(in.geometry())); }
    void frame() { effect.processFrame(in.data(), out.data()); }
    Frame in, out;
    FireEffect effect;
};

TEST(FireEffectFrames, ThresholdEdgeOnABlackReference) {
    // W 3 x H 2: only (1, 1) is visited and north sends it off the map, so the fed
    // heat of row 0 shows directly through the palette.
    struct Case {
        Bgr pixel;
        Bgr expected;
    } cases[] = {
        {{117, 117, 117}, {255, 254, 254}},  // sum 351: moving, heat 255
        {{116, 117, 117}, {0, 0, 0}},        // sum 350 = 7 x 50: still
    };
    for (const Case& c : cases) {
        FireRun run(3, 2);
        run.start();
        run.frame();  // black first frame: the reference, passed unchanged
        EXPECT_EQ(run.out.bytes(), run.in.bytes());
        run.in.set(1, 0, c.pixel);
        run.frame();
        EXPECT_EQ(run.out.pixel(1, 0), c.expected);
        EXPECT_EQ(run.out.pixel(1, 1), (Bgr{0, 0, 0}));
        EXPECT_EQ(run.out.pixel(0, 0), (Bgr{0, 0, 0}));  // outer columns over black
        EXPECT_EQ(run.out.pixel(2, 0), (Bgr{0, 0, 0}));
        EXPECT_TRUE(run.out.paddingUntouched());
    }
}

TEST(FireEffectFrames, ReferenceColourAndHeatPersistence) {
    FireRun run(3, 2);
    run.effect.setFirstFrameIsReference(0);
    run.start();
    // REF_USECOLOR: bytes 0x30, 0x20, 0x10 give reference sums 96 everywhere.
    ASSERT_EQ(run.effect.motion().setReferenceFrame(nullptr, 0x102030, kRefUseColor, true), RequestResult::Accepted);
    run.in.fillAll({40, 30, 20});  // sum 90: still against 96
    run.in.set(1, 0, {150, 150, 147});  // sum 447 = 96 + 351: moving
    run.frame();
    EXPECT_EQ(run.out.bytes(), run.in.bytes());  // the installing frame passes unchanged
    EXPECT_EQ(run.effect.heatMap()[1], 0);
    run.frame();
    EXPECT_EQ(run.out.pixel(1, 0), (Bgr{255, 254, 254}));
    // Heat in rows 0 and 1 is never lowered by the north pass: it stays when the
    // pixel is still again.
    run.in.set(1, 0, {40, 30, 20});
    run.frame();
    EXPECT_EQ(run.out.pixel(1, 0), (Bgr{255, 254, 254}));
    // Disabled: frames pass, the heat map is frozen.
    run.effect.setEnabled(0);
    run.frame();
    EXPECT_EQ(run.out.bytes(), run.in.bytes());
    EXPECT_EQ(run.effect.heatMap()[1], 255);
    // Only streaming start clears the heat map; the random state carries on.
    run.effect.setEnabled(1);
    run.effect.random().setState(1234);
    run.effect.stopStreaming();
    run.start();
    EXPECT_EQ(run.effect.random().state(), 1234u);
    EXPECT_EQ(run.effect.heatMap()[1], 0);
    run.frame();  // no reference request: the cleared sums (0) make sum 90 still
    EXPECT_EQ(run.out.pixel(1, 0), (Bgr{0, 0, 0}));
}

TEST(FireEffectFrames, ShowBackgroundWithoutHeat) {
    FireRun run(5, 3);  // odd width: row padding
    run.effect.setShowBackground(-1);
    run.start();
    run.in.fillPositions(0xFF);
    run.frame();  // reference
    run.frame();  // still: heat 0 everywhere
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const Bgr p = run.in.pixel(x, y);
            const bool outer = x == 0 || x == 4;
            // Heat 0 keeps blue and clears the lowest bit of green and red; the outer
            // columns show the picture unchanged.
            const Bgr expected = outer ? p : Bgr{p.b, uint8_t(p.g & 0xFE), uint8_t(p.r & 0xFE)};
            EXPECT_EQ(run.out.pixel(x, y), expected) << x << "," << y;
        }
    EXPECT_TRUE(run.out.paddingUntouched());
}

TEST(FireEffectFrames, NarrowAndFlatFrames) {
    struct Case {
        int32_t w, h;
        bool feedsHeat;  // fire-like feeding reaches the map (all but the top row)
    } cases[] = {{1, 4, true}, {2, 4, true}, {5, 1, false}, {1, 1, false}, {2, 2, true}};
    for (const Case& c : cases)
        for (bool background : {false, true}) {
            FireRun run(c.w, c.h);
            run.effect.setFirstFrameIsReference(0);
            run.effect.setNoReferenceFrame(-1);
            run.effect.setThreshold(1);
            run.effect.setShowBackground(background ? -1 : 0);
            run.effect.setDirection(511);
            run.start();
            run.effect.random().setState(31);
            run.in.fillPositions(250);  // every pixel moves (sum above 350)
            for (int i = 0; i < 3; ++i) run.frame();
            const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
            EXPECT_EQ(run.effect.random().state(), 31u) << what << ": no position is visited";
            const uint8_t* heat = run.effect.heatMap();
            for (int32_t k = 0; k < c.w * c.h; ++k)
                EXPECT_EQ(heat[k], c.feedsHeat && k < (c.h - 1) * c.w ? 255 : 0) << what << " k " << k;
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < c.w; ++x) {
                    const Bgr p = run.in.pixel(x, y);
                    Bgr expected = background ? p : Bgr{0, 0, 0};
                    if (x > 0 && x < c.w - 1 && background) expected = {p.b, uint8_t(p.g & 0xFE), uint8_t(p.r & 0xFE)};
                    EXPECT_EQ(run.out.pixel(x, y), expected) << what << " (" << x << "," << y << ")";
                }
            EXPECT_TRUE(run.out.paddingUntouched()) << what;
        }
}

TEST(FireEffectFrames, RowsThatTheSinglePassesNeverLower) {
    // One frame in which everything moves, then still frames.
    struct Case {
        int32_t direction;
        const char* what;
    } cases[] = {
        {fire::kDirNorth, "north writes rows 2 and up: rows 0 and 1 keep their heat"},
        {fire::kDirSouth, "south: the top row is never fed nor written"},
    };
    for (const Case& c : cases) {
        FireRun run(6, 5);
        run.effect.setFirstFrameIsReference(0);
        run.effect.setNoReferenceFrame(-1);
        run.effect.setDirection(c.direction);
        run.start();
        run.in.fillAll({200, 200, 200});
        run.frame();
        run.in.fillAll({0, 0, 0});  // black never moves against black
        for (int i = 0; i < 5; ++i) run.frame();
        const uint8_t* heat = run.effect.heatMap();
        for (int32_t x = 0; x < 6; ++x) {
            if (c.direction == fire::kDirNorth) {
                EXPECT_EQ(heat[x], 255) << c.what << " x " << x;
                EXPECT_EQ(heat[6 + x], 255) << c.what << " x " << x;
            } else {
                EXPECT_EQ(heat[4 * 6 + x], 0) << c.what << " x " << x;
            }
        }
    }
}

// The effect's frame is the composition of the pieces tested above: motion mask,
// feeding, flow with the filter's random state, render. Random frames, several sizes
// and settings, sizes changing between streams.
TEST(FireEffectFrames, FramesComposeMaskFeedFlowAndRender) {
    struct Case {
        int32_t w, h, direction, decay, fire, background;
    } cases[] = {
        {33, 7, 1, 15, 1, 0},     // defaults, padded rows
        {33, 7, 511, 1, 0, 1},    // every pass, burn-like, onto the picture
        {5, 9, 3, 100, 1, 1},     // north and south, largest decay
        {16, 5, 0x1C0, 30, 0, 0}, // south-east, south-west and glow
    };
    FireEffect e;  // one object: its random state carries over between the streams
    e.setFirstFrameIsReference(0);
    e.setThreshold(20);
    for (const Case& c : cases) {
        e.setDirection(c.direction);
        e.setDecay(c.decay);
        e.setFire(c.fire ? -1 : 0);
        e.setShowBackground(c.background);
        const FrameGeometry g{c.w, c.h};
        ASSERT_TRUE(e.startStreaming(g));
        Frame reference(g);
        uint32_t s = uint32_t(c.w * 31 + c.h);
        for (auto& b : reference.bytes()) b = uint8_t((s = nextDraw(s)) >> 24);
        ASSERT_EQ(e.motion().setReferenceFrame(reference.data(), 0, kRefUseBuffer, true), RequestResult::Accepted);
        Frame out(g), expectedOut(g);
        e.processFrame(reference.data(), out.data());  // installs the reference
        EXPECT_EQ(out.bytes(), reference.bytes());

        std::vector<int16_t> sums(g.pixelCount());
        colourSums(reference.data(), g, sums.data());
        std::vector<uint8_t> heat(g.pixelCount(), 0), mask(g.pixelCount());
        uint32_t palette[256];
        fire::buildFlamePalette(127, FireEffect::hueBaseFor(660), palette);
        FilterRandom random = e.random();
        for (int frame = 0; frame < 6; ++frame) {
            Frame in(g);
            for (auto& b : in.bytes()) b = uint8_t((s = nextDraw(s)) >> 24);
            Frame o(g);
            e.processFrame(in.data(), o.data());

            computeMotionMask(in.data(), g, sums.data(), 20, false, mask.data());
            fire::feedHeat(heat.data(), mask.data(), c.w, c.h, c.fire != 0);
            fire::propagateHeat(heat.data(), c.w, c.h, c.direction, c.decay, random);
            Frame expected(g);
            fire::renderFlames(heat.data(), palette, in.data(), expected.data(), g, c.background != 0);
            EXPECT_EQ(o.bytes(), expected.bytes()) << c.w << "x" << c.h << " frame " << frame;
            EXPECT_TRUE(o.paddingUntouched());
        }
        EXPECT_EQ(std::vector<uint8_t>(e.heatMap(), e.heatMap() + g.pixelCount()), heat);
        EXPECT_EQ(e.random().state(), random.state());
        e.stopStreaming();
    }
}

TEST(FireEffectFrames, StoredValuesOutsideTheSetterRanges) {
    // Direct loads store values without the setters; frames stay inside their
    // buffers and the rules still hold.
    FireRun run(9, 6);
    store(run.effect.threshold, INT32_MAX);  // no difference exceeds 7 x Threshold
    store(run.effect.decay, -7);
    store(run.effect.direction, -1);
    store(run.effect.gradientLevel, INT32_MAX);
    store(run.effect.colorsOffset, INT32_MIN);
    run.effect.refreshDerived();
    run.effect.setFirstFrameIsReference(0);
    run.start();
    run.in.fillPositions(255);
    for (int i = 0; i < 4; ++i) run.frame();
    EXPECT_EQ(run.effect.heatMap()[9 + 4], 0);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(run.out.pixel(x, y), (Bgr{0, 0, 0})) << x << "," << y;

    // The lowest Threshold a load can store: every pixel moves.
    store(run.effect.threshold, INT32_MIN);
    store(run.effect.gradientLevel, -40);
    run.effect.refreshDerived();
    run.in.fillAll({0, 0, 0});
    run.frame();
    EXPECT_EQ(run.effect.heatMap()[0], 255);  // (0, 0) is fed and never visited
}

}  // namespace
}  // namespace krx
