/*
 * Checks an effect in which a pixel that differs enough from a stored background shows the
 * background from some distance away, while a still pixel shows its own background. PredatorRun
 * feeds one picture as the background and then an altered copy of it, and most checks read single
 * pixels back by the position encoded in their colour. plainPredator computes whole frames
 * independently for the random test, with referenceOf supplying the background it displays. Two
 * stored pictures matter: the background copy decides what moves, and the reference supplies the
 * displayed pixels. A frame that installs the background passes unchanged, so an effect can be
 * seen from the following frame at the earliest.
 */
#include "core/effects/predator/predator_effect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

// Every pixel of a picture up to 384 x 256 says where it is, in even bytes so the
// reference (lowest bits cleared) holds the same values: blue and green the column
// and row modulo 128, red which 128-pixel tile.
Bgr position(int32_t x, int32_t y) {
    // The factor 3 gives each tile row its own three tile numbers. At x = 384 the tile number
    // would be 3, the same as at x = 0, y = 128, so a wider picture would have two positions with
    // one colour.
    return {uint8_t(2 * (x % 128)), uint8_t(2 * (y % 128)), uint8_t(2 * (x / 128 + 3 * (y / 128)))};
}
// Writes pixels only, so row padding keeps whatever the frame held before.
void fillPositions(Frame& f) {
    for (int32_t y = 0; y < f.geometry().height; ++y)
        for (int32_t x = 0; x < f.geometry().width; ++x) f.set(x, y, position(x, y));
}
// Differs from `c` by 128 in every channel: moving at any threshold.
Bgr farFrom(Bgr c) { return {uint8_t(c.b + 128), uint8_t(c.g + 128), uint8_t(c.r + 128)}; }

// Pixel distances first, then directions: {10, 239, 0, 1} is 10 columns and 239 rows with
// horizontal direction 0 and vertical direction 1.
struct Displacement {
    int32_t hp, vp, horizontal, vertical;
};

// Bypasses the setters, which refuse directions other than 0 and 1 and distances beyond the
// connection size.
void setDisplacement(PredatorEffect& e, const Displacement& d) {
    // Stored directly: the cases include directions only stored settings can hold.
    store(e.horizontalPixels, d.hp);
    store(e.verticalPixels, d.vp);
    store(e.horizontalDirection, d.horizontal);
    store(e.verticalDirection, d.vertical);
}

// Streams a background (installed as reference and background copy by the first
// frame) and then frames derived from it.
struct PredatorRun {
    // The background must be filled before it is copied. Afterwards both frames agree in every
    // byte, padding included, so a later difference comes from what a test changes. A test that
    // edits the background must edit or copy the frame again as well.
    PredatorRun(int32_t w, int32_t h) : background(w, h), frame(w, h), out(w, h) {
        fillPositions(background);
        frame = background;
    }
    // Call once the background is final and before run(). The connection size sets the limits that
    // later setter calls are checked against, and the frame processed here becomes the background
    // unless a test has turned off firstFrameIsReference or the effect.
    void start() {
        effect.setConnection(background.geometry().width, background.geometry().height);
        effect.startStreaming(background.geometry());
        effect.processFrame(background.data(), out.data());
    }
    // Overwrites the output of the previous frame, so a test must check that output before calling
    // this again.
    void run() { effect.processFrame(frame.data(), out.data()); }
    Frame background, frame, out;
    PredatorEffect effect;
};

// The predator frame as the algorithm states it: the doubled difference over the
// whole frame, then a three-byte read per pixel from the reference image, the
// source wrapped by H - 1 rows as often as it takes. Where no wrap exists (one
// row) the pixel shows its own reference.
std::vector<uint8_t> plainPredator(const Frame& in, const std::vector<uint8_t>& bg, const std::vector<uint8_t>& ref,
                                   const PredatorEffect& e) {
    // The 64-bit types carry through the offset arithmetic below; a stored distance near INT32_MAX
    // times three bytes would not fit in 32 bits.
    const FrameGeometry& g = in.geometry();
    const int64_t w = g.width, h = g.height, stride = g.stride(), n3 = 3 * w * h;
    std::vector<uint8_t> out(g.frameBytes());
    // Covers the padding too, because the loop runs over the frame's bytes and not its pixels.
    // Example: input 30 against background 0 gives 60, and a difference of 128 is capped at 255.
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::min(2 * std::abs(in.bytes()[i] - bg[i]), 255));
    const int64_t hp3 = 3 * int64_t(load(e.horizontalPixels)), vr = 3 * w * load(e.verticalPixels);
    // The two tests are not symmetrical: only 1 means down, while any nonzero value means right. A
    // stored vertical 7 therefore acts as up, and a stored horizontal -1 as right.
    const bool down = load(e.verticalDirection) == 1, right = load(e.horizontalDirection) != 0;
    // The offset is subtracted from the pixel's own place. With width 320, distances 10 and 10 and
    // both directions 0, d = -(9600 + 30) = -9630; pixel (100, 50) starts at byte 48300, so its
    // source is byte 57930, which is pixel 19310, or (110, 60).
    const int64_t d = !down ? (right ? hp3 - vr : -(vr + hp3)) : (right ? vr - hp3 : vr + hp3);
    const int32_t t = load(e.threshold);
    // One row less than the height, so a source 10 rows below row 0 of a 240-row picture lands on
    // row 229, not 230. A single-row picture gives 0.
    const int64_t wrap = (h - 1) * 3 * w;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // Two offsets for one pixel: q counts padded rows in the frame, p counts packed rows
            // in the reference. For width 5, pixel (0, 1) is at q = 16 but p = 15.
            const int64_t q = y * stride + 3 * x, p = 3 * (y * w + x);
            int64_t s = p;
            // Reads the pixel's differences before the loop below overwrites them with the
            // displayed colour. One channel at or under the threshold is enough to make the pixel
            // still.
            if (!(out[q] <= t || out[q + 1] <= t || out[q + 2] <= t)) {
                s = p - d;
                // With a wrap of 0 the loops in the other branch would never end, so a source
                // outside the single row falls back to the pixel itself.
                if (wrap == 0) {
                    // The last valid start is n3 - 3, because three bytes are read from s.
                    if (s < 0 || s > n3 - 3) s = p;
                } else {
                    while (s < 0) s += wrap;
                    while (s > n3 - 3) s -= wrap;
                }
            }
            // Replaces the three pixel bytes only, which leaves the doubled differences standing
            // in the padding.
            for (int c = 0; c < 3; ++c) out[q + c] = ref[s + c];
        }
    return out;
}

// The averaged reference of one installed frame: its bytes with the lowest bit
// cleared, row-packed.
std::vector<uint8_t> referenceOf(const Frame& f) {
    // Appending row by row without padding puts pixel (x, y) at 3 * (y * W + x), the offset
    // plainPredator uses.
    std::vector<uint8_t> ref;
    for (int32_t y = 0; y < f.geometry().height; ++y)
        for (int32_t x = 0; x < f.geometry().width; ++x)
            for (int c = 0; c < 3; ++c) ref.push_back(f.at(x, y)[c] & 0xFE);
    return ref;
}

// Covers two kinds of setter: the threshold is clamped into 1..100, while distances and directions
// out of range are refused and the stored value stays.
TEST(Predator, SetterRulesAndDefaults) {
    PredatorEffect e;
    EXPECT_EQ(load(e.enabled), 1);
    EXPECT_EQ(load(e.firstFrameIsReference), 1);
    EXPECT_EQ(load(e.threshold), 50);
    EXPECT_EQ(load(e.horizontalPixels), 10);
    EXPECT_EQ(load(e.verticalPixels), 10);
    EXPECT_EQ(load(e.horizontalDirection), 0);
    EXPECT_EQ(load(e.verticalDirection), 0);

    e.setThreshold(0);
    EXPECT_EQ(load(e.threshold), 1);
    e.setThreshold(101);
    EXPECT_EQ(load(e.threshold), 100);
    e.setEnabled(-1);
    EXPECT_EQ(load(e.enabled), 1);

    using Setter = SetResult (PredatorEffect::*)(int32_t);
    struct Case {
        int32_t inWidth, inHeight;  // connection; -1 = none
        Setter setter;
        // Pairing each setter with its field by member pointer lets one loop check both the result
        // and what was stored.
        std::atomic<int32_t> PredatorEffect::*field;
        int32_t value;
        bool accepted;
    } cases[] = {
        {-1, -1, &PredatorEffect::setHorizontalPixels, &PredatorEffect::horizontalPixels, -1, false},
        {-1, -1, &PredatorEffect::setHorizontalPixels, &PredatorEffect::horizontalPixels, 640, true},  // no connection
        {-1, -1, &PredatorEffect::setHorizontalPixels, &PredatorEffect::horizontalPixels, 641, false},
        {-1, -1, &PredatorEffect::setHorizontalPixels, &PredatorEffect::horizontalPixels, 0, true},
        {-1, -1, &PredatorEffect::setVerticalPixels, &PredatorEffect::verticalPixels, 480, true},
        {-1, -1, &PredatorEffect::setVerticalPixels, &PredatorEffect::verticalPixels, 481, false},
        {-1, -1, &PredatorEffect::setVerticalPixels, &PredatorEffect::verticalPixels, -1, false},
        {320, 240, &PredatorEffect::setHorizontalPixels, &PredatorEffect::horizontalPixels, 320, true},
        {320, 240, &PredatorEffect::setHorizontalPixels, &PredatorEffect::horizontalPixels, 321, false},
        {320, 240, &PredatorEffect::setVerticalPixels, &PredatorEffect::verticalPixels, 240, true},
        {320, 240, &PredatorEffect::setVerticalPixels, &PredatorEffect::verticalPixels, 241, false},
        {320, -240, &PredatorEffect::setVerticalPixels, &PredatorEffect::verticalPixels, 480, true},  // negative: 480
        {-1, -1, &PredatorEffect::setHorizontalDirection, &PredatorEffect::horizontalDirection, 1, true},
        {-1, -1, &PredatorEffect::setHorizontalDirection, &PredatorEffect::horizontalDirection, 2, false},
        {-1, -1, &PredatorEffect::setHorizontalDirection, &PredatorEffect::horizontalDirection, -1, false},
        {-1, -1, &PredatorEffect::setVerticalDirection, &PredatorEffect::verticalDirection, 1, true},
        {-1, -1, &PredatorEffect::setVerticalDirection, &PredatorEffect::verticalDirection, 2, false},
        {-1, -1, &PredatorEffect::setVerticalDirection, &PredatorEffect::verticalDirection, -1, false},
    };
    for (const Case& c : cases) {
        PredatorEffect f;
        // The connection must come before the setter, since it decides the limit: 321 columns are
        // refused at a width of 320 but would pass under the unconnected limit of 640.
        f.setConnection(c.inWidth, c.inHeight);
        const int32_t before = load(f.*c.field);
        EXPECT_EQ((f.*c.setter)(c.value), c.accepted ? SetResult::Ok : SetResult::InvalidArg) << c.value;
        EXPECT_EQ(load(f.*c.field), c.accepted ? c.value : before) << c.value;
    }
}

// Distances accepted under a larger limit are pulled into range by fitToConnection: 640 becomes
// 320, and later -5 becomes 0 and 1000 becomes 240.
TEST(Predator, ConnectionLimitsTheStoredDisplacement) {
    PredatorEffect e;
    ASSERT_EQ(e.setHorizontalPixels(640), SetResult::Ok);
    ASSERT_EQ(e.setVerticalPixels(12), SetResult::Ok);
    e.setConnection(320, 240);
    e.fitToConnection(320, 240);
    EXPECT_EQ(load(e.horizontalPixels), 320);
    EXPECT_EQ(load(e.verticalPixels), 12);  // within 0..H: kept
    store(e.horizontalPixels, -5);           // only a direct load can hold this
    store(e.verticalPixels, 1000);
    e.fitToConnection(320, 240);
    EXPECT_EQ(load(e.horizontalPixels), 0);
    EXPECT_EQ(load(e.verticalPixels), 240);
    e.setConnection(-1, -1);  // disconnected: the 640 x 480 limits again
    // 600 is more than the earlier width of 320, so acceptance shows that the old connection no
    // longer counts.
    EXPECT_EQ(e.setHorizontalPixels(600), SetResult::Ok);
}

// Higher y is higher in the picture, so UP reads from a larger row number. The offset is linear
// through the packed rows, so columns spill into neighbouring rows. Traced for {10, 239, 0, 1} at
// (5, 0): the source is column -5 of row -239, which is column 315 of row -240; adding 239 rows
// gives row -1, still outside, and adding them again gives row 238.
TEST(Predator, DisplacementTableOn320x240) {
    struct Case {
        Displacement d;
        int32_t x, y, sourceX, sourceY;
        const char* what;
    } cases[] = {
        {{10, 10, 0, 0}, 100, 50, 110, 60, "UP, LEFT: columns to the right, rows above"},
        {{10, 10, 0, 0}, 315, 50, 5, 61, "column 325 continues in the next row"},
        {{10, 10, 1, 1}, 0, 0, 10, 229, "DOWN, RIGHT below row 0: 239 rows added"},
        {{10, 10, 1, 0}, 100, 50, 90, 60, "UP, RIGHT: columns to the left"},
        {{10, 10, 0, 1}, 100, 50, 90, 40, "DOWN, LEFT: columns to the left, rows below"},
        {{10, 10, 1, 1}, 100, 50, 110, 40, "DOWN, RIGHT: columns to the right, rows below"},
        {{10, 10, 0, 0}, 100, 235, 110, 6, "above the top row: 239 rows taken off"},
        {{0, 0, 0, 0}, 7, 7, 7, 7, "no displacement"},
        {{320, 0, 0, 0}, 5, 5, 5, 6, "a whole row to the right is the next row"},
        {{10, 239, 0, 1}, 5, 0, 315, 238, "H - 1 rows down: wrapped twice"},
        {{10, 240, 0, 1}, 100, 0, 90, 238, "H rows down: wrapped twice"},
        {{10, 240, 0, 0}, 315, 239, 5, 2, "H rows up from the top row: wrapped twice"},
        {{10, 239, 1, 0}, 0, 239, 310, 238, "H - 1 rows up: wrapped once"},
        {{10, 10, 5, 7}, 100, 50, 90, 60, "stored directions 5 and 7 act as RIGHT and UP"},
        {{10, 10, -1, 2}, 100, 50, 90, 60, "stored directions -1 and 2 act as RIGHT and UP"},
    };
    for (const Case& c : cases) {
        PredatorRun run(320, 240);
        setDisplacement(run.effect, c.d);
        run.start();
        // Adding 128 to a byte changes it by exactly 128 even when it wraps. Doubled and capped
        // this is 255, above the highest threshold of 100.
        run.frame.set(c.x, c.y, farFrom(run.background.pixel(c.x, c.y)));
        run.run();
        EXPECT_EQ(run.out.pixel(c.x, c.y), position(c.sourceX, c.sourceY)) << c.what;
        // Column 0 has no left neighbour, so its right one is used. The neighbour was not altered
        // and must not be displaced with the moving pixel.
        const int32_t nx = c.x == 0 ? 1 : c.x - 1;  // a still neighbour shows its own background
        EXPECT_EQ(run.out.pixel(nx, c.y), position(nx, c.y)) << c.what;
    }
}

TEST(Predator, MovingNeedsEveryChannelAboveTheThreshold) {
    // Threshold 50: a channel counts when it differs by 26 or more (2 x 25 = 50 is not above 50).
    struct Case {
        // Signed changes added to the background colour, in blue, green, red order.
        int32_t db, dg, dr;
        bool moving;
    } cases[] = {
        {26, 30, 40, true},   {25, 200, 200, false}, {-26, -30, -40, true},
        {26, 26, 25, false},  {-26, 26, 26, true},   {0, 0, 0, false},
    };
    PredatorRun run(8, 4);
    // Blue rises by 2 per column, so a pixel and its right neighbour can be told apart. The values
    // are even, so clearing the lowest bit leaves them unchanged and the output can be compared
    // with the background directly.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 8; ++x) run.background.set(x, y, {uint8_t(2 * x + 30), uint8_t(2 * y + 30), 30});
    // The constructor copied the position picture, so the frame has to be copied again from the
    // new background, and both steps must precede start().
    run.frame = run.background;
    setDisplacement(run.effect, {1, 0, 0, 0});  // a moving pixel shows its right neighbour's background
    run.start();
    // The cases fill columns 0 to 5 of row 1, so the right neighbour is at most column 6 of 8 and
    // no source wraps. Displayed colours come from the reference, so changing adjacent pixels in
    // one frame does not disturb the cases.
    for (int32_t i = 0; i < int32_t(std::size(cases)); ++i) {
        const Bgr b = run.background.pixel(i, 1);
        run.frame.set(i, 1, {uint8_t(b.b + cases[i].db), uint8_t(b.g + cases[i].dg), uint8_t(b.r + cases[i].dr)});
    }
    run.run();
    for (int32_t i = 0; i < int32_t(std::size(cases)); ++i)
        EXPECT_EQ(run.out.pixel(i, 1), run.background.pixel(cases[i].moving ? i + 1 : i, 1)) << i;
}

TEST(Predator, PaddingHoldsTheDoubledDifferences) {
    PredatorRun run(5, 3);  // S = 16: byte 15 of every row is padding
    // One byte per row: 0x30 against 0x10 differs by 0x20 and doubles to 0x40; 0x00 against 0xF0
    // doubles to 480 and is capped at 0xFF; equal bytes give 0.
    const uint8_t bgPad[3] = {0x10, 0xF0, 0x50}, inPad[3] = {0x30, 0x00, 0x50}, expected[3] = {0x40, 0xFF, 0x00};
    // The background padding must be set before start(), whose frame supplies the copy that later
    // differences are taken from.
    for (int32_t y = 0; y < 3; ++y) {
        run.background.bytes()[size_t(y) * 16 + 15] = bgPad[y];
        run.frame.bytes()[size_t(y) * 16 + 15] = inPad[y];
    }
    run.start();
    ASSERT_EQ(run.effect.setHorizontalPixels(1), SetResult::Ok);
    ASSERT_EQ(run.effect.setVerticalPixels(1), SetResult::Ok);
    // The directions are still at their default of 0, so a distance of 1 and 1 leads from (1, 1)
    // to (2, 2).
    run.frame.set(1, 1, farFrom(run.background.pixel(1, 1)));
    run.run();
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(run.out.bytes()[size_t(y) * 16 + 15], expected[y]) << y;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(run.out.pixel(x, y), x == 1 && y == 1 ? position(2, 2) : position(x, y)) << x << "," << y;
}

// The background bytes are odd on purpose of the check: the installing frame shows them unchanged,
// while the next one shows the reference with the lowest bit cleared, 0x81 becoming 0x80.
TEST(Predator, StillSceneShowsTheReference) {
    Frame background(6, 4), out(6, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) background.set(x, y, {uint8_t(2 * x + 1), uint8_t(2 * y + 1), 0x81});
    PredatorEffect e;
    e.startStreaming(background.geometry());
    e.processFrame(background.data(), out.data());
    EXPECT_EQ(out.bytes(), background.bytes());  // the installing frame passes unchanged
    e.processFrame(background.data(), out.data());
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(out.pixel(x, y), (Bgr{uint8_t(2 * x), uint8_t(2 * y), 0x80}));
    // S = 20: bytes 18 and 19 of each row are padding and hold the differences, 0 here.
    for (int32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(out.bytes()[size_t(y) * 20 + 18], 0);
        EXPECT_EQ(out.bytes()[size_t(y) * 20 + 19], 0);
    }
}

TEST(Predator, FramesPassUntilTheFirstNextFrameInstallation) {
    PredatorRun run(6, 4);
    // Must come before start(), or its first frame would install the background and later frames
    // would no longer pass unchanged.
    run.effect.setFirstFrameIsReference(0);
    run.start();
    EXPECT_FALSE(run.effect.backgroundReady());
    run.frame.set(2, 2, {250, 250, 250});
    run.run();
    EXPECT_EQ(run.out.bytes(), run.frame.bytes());
    // A colour reference changes the displayed background but fills no background copy.
    ASSERT_EQ(run.effect.motion().setReferenceFrame(nullptr, 0x102030, kRefUseColor, true), RequestResult::Accepted);
    run.run();
    EXPECT_EQ(run.out.bytes(), run.frame.bytes());
    run.run();
    EXPECT_EQ(run.out.bytes(), run.frame.bytes());
    EXPECT_FALSE(run.effect.backgroundReady());

    run.effect.motion().setReferenceFrame(nullptr, 0, kRefUseNextFrame, true);
    run.effect.processFrame(run.background.data(), run.out.data());  // installs and passes
    EXPECT_EQ(run.out.bytes(), run.background.bytes());
    EXPECT_TRUE(run.effect.backgroundReady());
    run.run();
    // The default distance of 10 by 10 is larger than this 6 x 4 picture; a distance of 1 and 1
    // gives (2, 2) the source (3, 3) without wrapping.
    setDisplacement(run.effect, {1, 1, 0, 0});
    run.run();
    EXPECT_EQ(run.out.pixel(2, 2), position(3, 3));
    EXPECT_EQ(run.out.pixel(1, 2), position(1, 2));
}

// Separates the two stored pictures: motion is measured against the background copy, which is
// black after the restart, while the displayed pixels come from the reference handed over as a
// buffer.
TEST(Predator, ReadyFlagOutlivesTheStreamButTheBackgroundCopyStartsBlack) {
    PredatorRun run(6, 4);
    run.start();
    ASSERT_TRUE(run.effect.backgroundReady());
    run.effect.stopStreaming();

    // A new stream of another size, with no next-frame installation.
    run.effect.setFirstFrameIsReference(0);
    Frame reference(5, 3), frame(5, 3), out(5, 3);
    fillPositions(reference);
    ASSERT_TRUE(run.effect.startStreaming(reference.geometry()));
    EXPECT_TRUE(run.effect.backgroundReady());
    for (size_t i = 0; i < reference.geometry().frameBytes(); ++i) ASSERT_EQ(run.effect.backgroundCopy()[i], 0);
    run.effect.motion().setReferenceFrame(reference.data(), 0, kRefUseBuffer, true);
    run.effect.processFrame(frame.data(), out.data());  // installs the displayed background only
    EXPECT_EQ(out.bytes(), frame.bytes());
    setDisplacement(run.effect, {1, 1, 0, 0});
    frame.set(1, 1, {30, 30, 30});     // 60 above black in every channel: moving
    frame.set(2, 1, {20, 200, 200});   // blue only 40: still
    run.effect.processFrame(frame.data(), out.data());
    EXPECT_EQ(out.pixel(1, 1), position(2, 2));
    EXPECT_EQ(out.pixel(2, 1), position(2, 1));
    EXPECT_EQ(out.pixel(0, 0), position(0, 0));
}

// Both requests are pending when the frame arrives. If the staged colour had won, the second frame
// would not show the bytes of next with their lowest bits cleared, 0x41 to 0x40, 0x63 to 0x62 and
// 0x85 to 0x84.
TEST(Predator, NextFrameInstallationWinsOverAStagedReference) {
    PredatorRun run(4, 3);
    run.start();
    Frame next(4, 3);
    next.fillAll({0x41, 0x63, 0x85});
    run.effect.motion().setReferenceFrame(nullptr, 0x102030, kRefUseColor, true);
    run.effect.motion().setReferenceFrame(nullptr, 0, kRefUseNextFrame, true);
    run.effect.processFrame(next.data(), run.out.data());
    EXPECT_EQ(run.out.bytes(), next.bytes());
    run.effect.processFrame(next.data(), run.out.data());  // still against the new copy
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(run.out.pixel(x, y), (Bgr{0x40, 0x62, 0x84}));
}

// A disabled frame must not use up the pending next-frame request: it stays pending through the
// first frame, and the first enabled frame installs the background.
TEST(Predator, DisabledFramesPassAndRequestsWait) {
    PredatorRun run(4, 4);
    run.effect.setEnabled(0);
    run.start();
    EXPECT_EQ(run.out.bytes(), run.background.bytes());
    EXPECT_FALSE(run.effect.backgroundReady());
    EXPECT_TRUE(run.effect.motion().nextFramePending());
    run.effect.setEnabled(1);
    run.effect.processFrame(run.background.data(), run.out.data());
    EXPECT_TRUE(run.effect.backgroundReady());
}

TEST(Predator, SingleRowPixelsWithNowhereToWrapShowTheirOwnBackground) {
    PredatorRun run(5, 1);
    setDisplacement(run.effect, {2, 0, 0, 0});
    run.start();
    for (int32_t x = 0; x < 5; ++x) run.frame.set(x, 0, farFrom(run.background.pixel(x, 0)));
    run.run();
    // Two columns to the right: 0, 1 and 2 read columns 2, 3 and 4, while 3 and 4 would read past
    // the row and show themselves.
    const int32_t source[5] = {2, 3, 4, 3, 4};  // columns 5 and 6 do not exist
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(run.out.pixel(x, 0), position(source[x], 0)) << x;

    // The frame is unchanged, so every pixel still moves; the source byte is 15 lower and thus
    // negative for each of the five.
    setDisplacement(run.effect, {0, 1, 0, 1});  // one row down: no row to go to
    run.run();
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(run.out.pixel(x, 0), position(x, 0)) << x;
}

TEST(Predator, MatchesThePlainAlgorithmOnRandomFrames) {
    // The fixed seed makes a failing round repeatable with the same standard library; the mapping
    // done by uniform_int_distribution may differ between libraries.
    std::mt19937 rng(4242);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    // Includes a single pixel, a single column and a single row, and widths that leave 0, 1, 2 and
    // 3 padding bytes per row.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {1, 3}, {3, 1}, {2, 2}, {5, 3}, {33, 7}, {17, 2}, {64, 9}};
    for (auto [w, h] : sizes)
        for (int round = 0; round < 12; ++round) {
            Frame background(w, h), frame(w, h), out(w, h);
            for (uint8_t& b : background.bytes()) b = uint8_t(pick(0, 255));
            frame = background;
            // About one byte in three stays equal and the rest move by up to 80, modulo 256.
            // Doubled, that falls on both sides of thresholds from 1 to 100, so frames can mix
            // still and moving pixels. Padding bytes are altered too.
            for (uint8_t& b : frame.bytes())
                if (pick(0, 2)) b = uint8_t(b + pick(-80, 80));
            PredatorEffect e;
            e.setThreshold(pick(1, 100));
            // Up to the connection limits, and (stored settings) well past them.
            const int32_t reach = round < 6 ? 1 : 4;
            // The picks inside braces are evaluated left to right, so the random sequence has a
            // defined order. Directions -1 and 2 are included because the setters would refuse
            // them.
            setDisplacement(e, {pick(0, reach * w), pick(0, reach * h), pick(-1, 2), pick(-1, 2)});
            e.startStreaming(background.geometry());
            e.processFrame(background.data(), out.data());
            e.processFrame(frame.data(), out.data());
            // Compares whole frames, so the differences left in the padding are checked along with
            // the pixels.
            EXPECT_EQ(out.bytes(), plainPredator(frame, background.bytes(), referenceOf(background), e))
                << w << "x" << h << " round " << round;
        }
}

TEST(Predator, ExtremeStoredDisplacementsStayInsideTheReference) {
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 5}};
    // Three bytes times INT32_MAX is 6442450941, beyond 32 bits, and INT32_MIN has no positive
    // counterpart in 32 bits.
    const Displacement extremes[] = {
        {INT32_MAX, INT32_MAX, 0, 0}, {INT32_MIN, INT32_MIN, 1, 1}, {INT32_MAX, INT32_MIN, 1, 0},
        {INT32_MIN, INT32_MAX, 0, 1}, {-1, -1, 0, 0},
    };
    for (auto [w, h] : sizes)
        for (const Displacement& d : extremes) {
            PredatorRun run(w, h);
            setDisplacement(run.effect, d);
            run.start();
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) run.frame.set(x, y, farFrom(run.background.pixel(x, y)));
            run.run();
            // Every pixel shows some pixel of the reference picture.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // The exact source is not predicted here, since plainPredator removes one wrap
                    // at a time and would loop for very long at these distances. A match with any
                    // position is enough, and the small sizes keep the search short.
                    bool found = false;
                    for (int32_t sy = 0; sy < h; ++sy)
                        for (int32_t sx = 0; sx < w; ++sx) found = found || run.out.pixel(x, y) == position(sx, sy);
                    EXPECT_TRUE(found) << w << "x" << h << " at " << x << "," << y;
                }
        }
}

}  // namespace
}  // namespace krx
