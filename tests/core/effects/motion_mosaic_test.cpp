/*
 * Feeds small synthetic pictures through MotionMosaicEffect and checks which grid blocks come out
 * in one flat colour and which are copied. Pixel values carry their own coordinates, so a filled
 * block shows which pixel its colour came from. Tests built on MosaicRun change settings first,
 * then call start() to send the reference picture, edit frame, and call run(). Where expected
 * pictures are too many to write by hand, plainMosaic computes them from the same input and the
 * result is compared byte for byte.
 */
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

// Blue = x, green = y, red = 7: every pixel says where it came from.
Bgr position(int32_t x, int32_t y) { return {uint8_t(x), uint8_t(y), 7}; }
// Coordinates are cut to 8 bits, so a colour names one pixel only up to 256 columns and rows; the
// largest picture filled here is 100 x 70.
void fillPositions(Frame& f) {
    for (int32_t y = 0; y < f.geometry().height; ++y)
        for (int32_t x = 0; x < f.geometry().width; ++x) f.set(x, y, position(x, y));
}
// Colour sum 740 or more: moving against every position sum at Threshold 1.
Bgr mover(uint8_t tag = 0) { return {250, 245, uint8_t(245 + tag)}; }

// Streams a position picture (installed as the reference by the first frame) and
// then frames derived from it, at Threshold 1 (T = 7).
struct MosaicRun {
    // frame begins as a copy of the reference, so while the reference is in use only pixels a test
    // edits can differ from it.
    MosaicRun(int32_t w, int32_t h, int32_t square) : reference(w, h), frame(w, h), out(w, h) {
        fillPositions(reference);
        frame = reference;
        effect.setThreshold(1);
        effect.setSquareSize(square);
    }
    // Settings that affect how the first frame is treated must be made before this call. The
    // output of that first frame lands in out and is replaced by the next run().
    void start() {
        effect.startStreaming(reference.geometry());
        effect.processFrame(reference.data(), out.data());
    }
    void run() { effect.processFrame(frame.data(), out.data()); }
    Frame reference, frame, out;
    MotionMosaicEffect effect;
};

// The mosaic as the algorithm states it: the mask against the reference sums (or
// against black), then every block of the grid in turn, filled from its first
// pixel when its mask sum exceeds 255 and copied otherwise.
Frame plainMosaic(const Frame& in, const Frame& reference, const Frame& outBefore, int32_t square,
                  int32_t threshold, bool noReference) {
    // The limit applies to the sum of three channels, not to a single channel: threshold 50 gives
    // 350 out of a possible 765.
    const int32_t w = in.geometry().width, h = in.geometry().height, t = 7 * threshold;
    auto sum = [](const uint8_t* p) { return p[0] + p[1] + p[2]; };
    std::vector<int32_t> mask(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The difference is signed and both comparisons below are strict, so darkening counts
            // like brightening, and at threshold 1 a change of 7 is still while 8 moves.
            const int32_t d = sum(in.at(x, y)) - (noReference ? 0 : sum(reference.at(x, y)));
            mask[size_t(y) * w + x] = (d > t || d < -t) ? 255 : 0;
        }
    // The blocks cover every pixel, so nothing of outBefore survives in the picture itself; it
    // only supplies the bytes that lie outside the pixels, which a comparison of bytes() would
    // otherwise trip over.
    Frame out = outBefore;
    for (int32_t y0 = 0; y0 < h; y0 += square)
        for (int32_t x0 = 0; x0 < w; x0 += square) {
            // Blocks at the right and bottom edges are cut to the picture: with width 100 and
            // square 8 the last one spans columns 96 to 99.
            const int32_t y1 = std::min(y0 + square, h), x1 = std::min(x0 + square, w);
            int32_t count = 0;
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x) count += mask[size_t(y) * w + x];
            // One moving pixel gives exactly 255 and is not enough; two give 510 and fill the
            // block. The fill limit is therefore two pixels whatever the block's size. The colour
            // is read from the input, so writing the output cannot disturb it.
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x) out.set(x, y, count > 255 ? in.pixel(x0, y0) : in.pixel(x, y));
        }
    return out;
}

TEST(MotionMosaic, SetterRulesAndDefaults) {
    MotionMosaicEffect e;
    EXPECT_EQ(load(e.enabled), 1);
    EXPECT_EQ(load(e.squareSize), 8);
    EXPECT_EQ(load(e.threshold), 50);
    EXPECT_EQ(load(e.firstFrameIsReference), 1);
    EXPECT_EQ(load(e.noReferenceFrame), 0);
    // Each row pairs a setter with the field it writes through member pointers, so one loop covers
    // them all. The rows run in order on the same effect.
    struct Case {
        SetResult (MotionMosaicEffect::*setter)(int32_t);
        std::atomic<int32_t> MotionMosaicEffect::*field;
        int32_t in, stored;
    } cases[] = {
        {&MotionMosaicEffect::setSquareSize, &MotionMosaicEffect::squareSize, 0, 1},
        {&MotionMosaicEffect::setSquareSize, &MotionMosaicEffect::squareSize, 100, 64},
        {&MotionMosaicEffect::setSquareSize, &MotionMosaicEffect::squareSize, -3, 1},
        {&MotionMosaicEffect::setSquareSize, &MotionMosaicEffect::squareSize, 64, 64},
        {&MotionMosaicEffect::setSquareSize, &MotionMosaicEffect::squareSize, 13, 13},
        {&MotionMosaicEffect::setThreshold, &MotionMosaicEffect::threshold, 0, 1},
        {&MotionMosaicEffect::setThreshold, &MotionMosaicEffect::threshold, 101, 100},
        {&MotionMosaicEffect::setEnabled, &MotionMosaicEffect::enabled, -1, 1},
        {&MotionMosaicEffect::setEnabled, &MotionMosaicEffect::enabled, 0, 0},
        {&MotionMosaicEffect::setFirstFrameIsReference, &MotionMosaicEffect::firstFrameIsReference, 0, 0},
        {&MotionMosaicEffect::setNoReferenceFrame, &MotionMosaicEffect::noReferenceFrame, -1, 1},
        {&MotionMosaicEffect::setNoReferenceFrame, &MotionMosaicEffect::noReferenceFrame, 0, 0},
    };
    for (const Case& c : cases) {
        // A value out of range is clamped and still reported as Ok, for example 100 stored as
        // square size 64; callers get no sign that it was changed.
        EXPECT_EQ((e.*c.setter)(c.in), SetResult::Ok);
        EXPECT_EQ(load(e.*c.field), c.stored) << c.in;
    }
}

TEST(MotionMosaic, GridOf100x70InBlocksOf8) {
    MosaicRun run(100, 70, 8);
    run.start();
    // Every block gets a moving pixel at its last row and column; blocks (i, j) with
    // i + j even get a second one at their first row and last column.
    int32_t blocks = 0;
    for (int32_t i = 0; 8 * i < 70; ++i)
        for (int32_t j = 0; 8 * j < 100; ++j, ++blocks) {
            // This is the block's last pixel after cutting: for i = 8, j = 12 it is column 99, row
            // 69 instead of column 103, row 71.
            const int32_t x1 = std::min(8 * j + 8, 100) - 1, y1 = std::min(8 * i + 8, 70) - 1;
            run.frame.set(x1, y1, mover(1));
            if ((i + j) % 2 == 0) run.frame.set(x1, 8 * i, mover(2));
        }
    EXPECT_EQ(blocks, 13 * 9);
    run.run();
    for (int32_t y = 0; y < 70; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            // Blocks with an even i + j hold two moving pixels and fill; the others hold one and
            // are copied. The narrowest block is 4 wide, so the movers in the last column never
            // touch the first pixel and the fill colour is still a position colour.
            const bool filled = (x / 8 + y / 8) % 2 == 0;
            EXPECT_EQ(run.out.pixel(x, y), filled ? position(x - x % 8, y - y % 8) : run.frame.pixel(x, y))
                << x << "," << y;
        }
    // The corner block, 4 x 6 pixels, takes the colour of row 64, column 96.
    for (int32_t y = 64; y < 70; ++y)
        for (int32_t x = 96; x < 100; ++x) EXPECT_EQ(run.out.pixel(x, y), (Bgr{96, 64, 7})) << x << "," << y;
    // Block (7, 11) is the even neighbour diagonally before the corner block, so this checks that
    // its last pixel takes column 88, row 56 and not the corner's colour.
    EXPECT_EQ(run.out.pixel(95, 63), (Bgr{88, 56, 7}));
}

// A block of one pixel can reach a mask sum of 255 at most, which does not exceed the limit, so
// even a picture in which everything moves is copied.
TEST(MotionMosaic, SquareSize1NeverFills) {
    MosaicRun run(5, 3, 1);
    run.effect.setNoReferenceFrame(1);  // every pixel with a sum above 7 moves
    run.start();
    // Blue and green vary and red alone is 200, so every pixel moves and any fill from a wrong
    // pixel would show.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) run.frame.set(x, y, {uint8_t(40 * x), uint8_t(80 * y), 200});
    run.run();
    EXPECT_EQ(run.out.bytes(), run.frame.bytes());
}

TEST(MotionMosaic, SquareSize2FillsFromTwoMovingPixels) {
    struct Case {
        std::vector<std::pair<int32_t, int32_t>> moving;
        bool filled;
        const char* what;
    } cases[] = {
        {{}, false, "nothing moves"},
        {{{1, 1}}, false, "one moving pixel: copied"},
        {{{0, 0}}, false, "one moving first pixel: copied"},
        {{{1, 0}, {0, 1}}, true, "two of four: filled from the still first pixel"},
        {{{0, 0}, {1, 1}}, true, "two of four: filled from the moving first pixel"},
        {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}, true, "all four"},
    };
    for (const Case& c : cases) {
        MosaicRun run(4, 4, 2);
        run.start();
        // Each mover gets its own red value, so the output tells which of them supplied the
        // colour.
        uint8_t tag = 1;
        for (auto [x, y] : c.moving) run.frame.set(x, y, mover(tag++));
        // If the count leaked across the block border, this pixel would raise a block with one
        // mover to two and fill it wrongly.
        run.frame.set(2, 0, mover(9));  // one moving pixel in the neighbouring block
        run.run();
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const bool inBlock = x < 2 && y < 2;
                EXPECT_EQ(run.out.pixel(x, y), inBlock && c.filled ? run.frame.pixel(0, 0) : run.frame.pixel(x, y))
                    << c.what << " at " << x << "," << y;
            }
    }
}

TEST(MotionMosaic, PicturesSmallerThanTheSquare) {
    struct Case {
        int32_t w, h, square;
        // In the 1 x 1 case both positions are the same pixel, so the second write replaces the
        // first and only one pixel moves.
        int32_t ax, ay, bx, by;  // two moving pixels
        // End columns and rows are exclusive. The 1 x 1 case uses the empty range 0 to 0, which
        // makes every pixel expect a plain copy.
        int32_t blockX0, blockX1, blockY0, blockY1;  // the filled block
        const char* what;
    } cases[] = {
        {5, 3, 8, 4, 2, 3, 0, 0, 5, 0, 3, "one cut block is the whole picture"},
        {20, 3, 8, 17, 2, 19, 0, 16, 20, 0, 3, "single block row, last block 4 wide"},
        {3, 20, 8, 0, 17, 2, 19, 0, 3, 16, 20, "single block column, last block 4 tall"},
        {1, 1, 64, 0, 0, 0, 0, 0, 0, 0, 0, "one pixel: at most one moves, nothing filled"},
        {2, 1, 64, 0, 0, 1, 0, 0, 2, 0, 1, "two pixels, both moving"},
    };
    for (const Case& c : cases) {
        MosaicRun run(c.w, c.h, c.square);
        run.start();
        run.frame.set(c.ax, c.ay, mover(1));
        run.frame.set(c.bx, c.by, mover(2));
        run.run();
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                // In the 20 x 3 case the movers at (17, 2) and (19, 0) fill columns 16 to 19 from
                // the still pixel (16, 0), while the two full blocks before it are copied.
                const bool filled = x >= c.blockX0 && x < c.blockX1 && y >= c.blockY0 && y < c.blockY1;
                EXPECT_EQ(run.out.pixel(x, y), filled ? run.frame.pixel(c.blockX0, c.blockY0) : run.frame.pixel(x, y))
                    << c.what << " at " << x << "," << y;
            }
        EXPECT_TRUE(run.out.paddingUntouched()) << c.what;
    }
}

// The colours are chosen so that the reference cannot explain the result: its sums run from 7 to
// 13, and every pixel set below differs from them by 6 or less. Only a comparison with black finds
// two movers in block (0, 0).
TEST(MotionMosaic, NoReferenceFrameComparesAgainstBlack) {
    MosaicRun run(4, 4, 2);
    run.effect.setNoReferenceFrame(1);
    run.start();
    run.frame.fillAll({2, 2, 3});    // sum 7: not above 7 x 1
    run.frame.set(0, 0, {1, 2, 3});  // sum 6: still, but the colour of block (0, 0)
    run.frame.set(1, 0, {3, 3, 3});  // sums 9 and 8: block (0, 0) has two, filled
    run.frame.set(0, 1, {4, 2, 2});
    run.frame.set(3, 0, {3, 3, 3});  // block (0, 1) has one, copied
    run.run();
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(run.out.pixel(x, y), x < 2 && y < 2 ? (Bgr{1, 2, 3}) : run.frame.pixel(x, y)) << x << "," << y;
}

TEST(MotionMosaic, ReferenceFramesPassAndTheLastInstallationHolds) {
    MosaicRun run(6, 4, 2);
    // The installing frame passes unchanged even though it would fill blocks
    // against the cleared sums.
    run.effect.startStreaming(run.reference.geometry());
    Frame bright(6, 4);
    bright.fillAll({200, 200, 200});
    run.effect.processFrame(bright.data(), run.out.data());
    EXPECT_EQ(run.out.bytes(), bright.bytes());
    // A staged colour and a next-frame request on one frame: the input's sums stay.
    run.effect.motion().setReferenceFrame(nullptr, 0x102030, kRefUseColor, true);
    run.effect.motion().setReferenceFrame(nullptr, 0, kRefUseNextFrame, true);
    // Had the colour won, its sum of 16 + 32 + 48 = 96 would stand against position sums of 7 to
    // 15, and the next frame would move everywhere and be filled.
    run.effect.processFrame(run.reference.data(), run.out.data());
    EXPECT_EQ(run.out.bytes(), run.reference.bytes());
    run.run();  // the position picture against its own sums: nothing moves
    EXPECT_EQ(run.out.bytes(), run.reference.bytes());
}

TEST(MotionMosaic, WithoutAReferenceBrightPixelsMove) {
    MosaicRun run(4, 2, 2);
    // With no first-frame request the very first frame is already processed as a mosaic instead of
    // being passed through as the reference.
    run.effect.setFirstFrameIsReference(0);
    run.effect.startStreaming(run.reference.geometry());
    Frame frame(4, 2);
    frame.set(0, 0, {3, 3, 2});  // sum 8 against the cleared sums
    frame.set(1, 1, {3, 3, 2});
    frame.set(2, 0, {3, 3, 1});  // sum 7 and the black rest: still
    frame.set(3, 1, {9, 9, 9});
    run.effect.processFrame(frame.data(), run.out.data());
    EXPECT_EQ(run.out.pixel(1, 0), (Bgr{3, 3, 2}));
    EXPECT_EQ(run.out.pixel(0, 1), (Bgr{3, 3, 2}));
    // Block (0, 1) has only the mover at (3, 1). If a sum of exactly 7 counted as moving, the
    // block would fill with {3, 3, 1} and this pixel would not be black.
    EXPECT_EQ(run.out.pixel(3, 0), (Bgr{0, 0, 0}));
    EXPECT_EQ(run.out.pixel(2, 1), (Bgr{0, 0, 0}));
}

TEST(MotionMosaic, DisabledFramesPassAndRequestsWait) {
    MosaicRun run(4, 4, 2);
    run.effect.setEnabled(0);
    run.start();
    run.frame.fillAll(mover());
    run.run();
    EXPECT_EQ(run.out.bytes(), run.frame.bytes());
    // Two frames have gone by while the effect was disabled, and neither used up the request for a
    // reference.
    EXPECT_TRUE(run.effect.motion().nextFramePending());
    run.effect.setEnabled(1);
    // The first frame after enabling serves the waiting request, so the position picture becomes
    // the reference and the bright frame can move against it.
    run.effect.processFrame(run.reference.data(), run.out.data());
    EXPECT_FALSE(run.effect.motion().nextFramePending());
    run.run();
    EXPECT_EQ(run.out.pixel(1, 1), run.frame.pixel(0, 0));
}

TEST(MotionMosaic, MatchesThePlainAlgorithmAcrossStreamsOfChangingSize) {
    // The fixed seed repeats the same sequence on every run, so a failing size and square can be
    // reproduced.
    std::mt19937 rng(77);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    // Large and tiny pictures alternate, so anything the effect kept from an earlier stream with
    // other dimensions would show up as a mismatch.
    const std::pair<int32_t, int32_t> sizes[] = {{100, 70}, {1, 1}, {2, 1}, {1, 2}, {5, 3}, {33, 7}, {17, 65}, {130, 4}};
    MotionMosaicEffect e;  // one effect, restarted for every size
    for (auto [w, h] : sizes)
        for (int round = 0; round < 6; ++round) {
            Frame reference(w, h), frame(w, h), out(w, h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    reference.set(x, y, {uint8_t(pick(0, 255)), uint8_t(pick(0, 255)), uint8_t(pick(0, 255))});
            frame = reference;
            // Positions may repeat and a new colour may stay within the threshold, so this is an
            // upper bound on moving pixels. That mix gives blocks with none, one and several.
            const int32_t movers = pick(0, w * h / 2 + 1);
            for (int32_t i = 0; i < movers; ++i)
                frame.set(pick(0, w - 1), pick(0, h - 1), {uint8_t(pick(0, 255)), uint8_t(pick(0, 255)), 0});
            const int32_t square = pick(1, 64), threshold = pick(1, 100);
            // Rounds 2 and 5 of each size compare against black, the other four against the
            // reference.
            const bool noReference = round % 3 == 2;
            e.setSquareSize(square);
            e.setThreshold(threshold);
            e.setNoReferenceFrame(noReference);
            e.startStreaming(reference.geometry());
            e.processFrame(reference.data(), out.data());
            // The copy is taken before the second frame overwrites out, because plainMosaic needs
            // the earlier bytes outside the pixels.
            const Frame before = out;
            e.processFrame(frame.data(), out.data());
            EXPECT_EQ(out.bytes(), plainMosaic(frame, reference, before, square, threshold, noReference).bytes())
                << w << "x" << h << " square " << square;
            e.stopStreaming();
        }
}

TEST(MotionMosaic, StoredSquareSizeOutsideItsRangeActsAsTheNearestEnd) {
    for (auto [stored, acting] : {std::pair{0, 1}, {-40, 1}, {1000, 64}}) {
        MosaicRun run(70, 66, 1);
        // Writing the field directly bypasses the clamp in setSquareSize, so the effect has to
        // limit the value itself when it uses it.
        store(run.effect.squareSize, stored);  // a load that skipped its guard
        run.start();
        // Both movers lie in the cut corner block of a 64 grid, which fills from (64, 64). An
        // unlimited 1000 would make the whole picture one block filled from (0, 0), and an acting
        // size of 1 copies everything, so the outcomes differ.
        run.frame.set(65, 65, mover(1));
        run.frame.set(66, 65, mover(2));
        run.run();
        const Frame expected = plainMosaic(run.frame, run.reference, run.out, acting, 1, false);
        EXPECT_EQ(run.out.bytes(), expected.bytes()) << stored;
    }
}

}  // namespace
}  // namespace krx
