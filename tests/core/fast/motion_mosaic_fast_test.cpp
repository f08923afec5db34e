// The fused Motion Mosaic kernel (motion bits a row at a time, rows written as they
// are read, moving blocks painted over) against the plain kernel (whole-frame
// mask, copy, then fills): same bytes, padding included, for random frames, sizes,
// square sizes and thresholds, against the reference and against black, on each
// vector path.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "core/effects/motion_mosaic/motion_mosaic_effect.h"
#include "fast/vector_path_choice.h"

namespace krx {
namespace {

// What moves in a frame of the stream.
enum class Moving {
    Spots,  // rectangles, and single pixels (one moving pixel alone leaves its block unchanged)
    Whole,  // every pixel redrawn
    Pairs,  // two pixels of a column, or two of a row, a block apart or together
    Stripe,  // columns moving from top to bottom beside still ones: blocks settled by
             // a block row's first row next to blocks still undecided
};

void paint(std::vector<uint8_t>& frame, const FrameGeometry& g, int32_t x, int32_t y, std::mt19937& rng) {
    for (int c = 0; c < 3; ++c) frame[size_t(y) * g.stride() + 3 * size_t(x) + c] = uint8_t(rng());
}

void moveFrame(std::vector<uint8_t>& frame, const FrameGeometry& g, Moving how, int32_t square, std::mt19937& rng) {
    const int32_t w = g.width, h = g.height;
    switch (how) {
        case Moving::Spots: {
            const int32_t spots = int32_t(rng() % 6);
            for (int k = 0; k < spots; ++k) {
                const int32_t x0 = int32_t(rng() % uint32_t(w)), y0 = int32_t(rng() % uint32_t(h));
                const int32_t x1 = k % 2 ? x0 : x0 + int32_t(rng() % uint32_t(w - x0));
                const int32_t y1 = k % 2 ? y0 : y0 + int32_t(rng() % uint32_t(h - y0));
                for (int32_t y = y0; y <= y1; ++y)
                    for (int32_t x = x0; x <= x1; ++x) paint(frame, g, x, y, rng);
            }
            break;
        }
        case Moving::Whole:
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) paint(frame, g, x, y, rng);
            break;
        case Moving::Pairs:
            for (int k = 0; k < 4; ++k) {
                const int32_t x = int32_t(rng() % uint32_t(w)), y = int32_t(rng() % uint32_t(h));
                paint(frame, g, x, y, rng);
                // The second pixel in the same column (the once-twice test) or the
                // same row, at most a square away: inside the block or just past it.
                const int32_t d = 1 + int32_t(rng() % uint32_t(square));
                if (k % 2 == 0 && y + d < h) paint(frame, g, x, y + d, rng);
                if (k % 2 == 1 && x + d < w) paint(frame, g, x + d, y, rng);
            }
            break;
        case Moving::Stripe: {
            const int32_t x0 = int32_t(rng() % uint32_t(w)), x1 = x0 + int32_t(rng() % uint32_t(w - x0));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = x0; x <= x1; ++x) paint(frame, g, x, y, rng);
            break;
        }
    }
}

// The threshold of case k: mostly random ones up to 110 (past the setter's 100, as
// loaded from storage), in turn with the extremes a stored value may hold: zero and
// below (a negative comparison value: every pixel moves), and beyond the largest
// colour difference (none moves), up to the ends of the range.
int32_t caseThreshold(int k, std::mt19937& rng) {
    const int32_t extremes[] = {0, -1, -7, 1, 100, 110, 109, 1000, 5000, -1000, -5000, INT32_MIN, INT32_MAX};
    const int32_t e = sizeof(extremes) / sizeof(extremes[0]);
    return k % 3 == 1 ? extremes[(k / 3) % e] : int32_t(rng() % 110) + 1;
}

TEST(MotionMosaicFast, EqualsPlainKernelOnEveryPath) {
    struct Size {
        int32_t w, h;
    } const sizes[] = {{1, 1}, {2, 3}, {5, 2}, {7, 5}, {16, 16}, {17, 9}, {31, 3}, {33, 4},
                       {64, 20}, {70, 33}, {97, 3}, {130, 12}, {321, 3},
                       // Whole words of 32 pixels only, and one pixel short of and past them.
                       {96, 9}, {95, 17}, {193, 66}};
    // Every width whose blocks tile a word of 32 bits, and widths that straddle words.
    const int32_t squares[] = {1, 2, 3, 4, 5, 7, 8, 16, 24, 31, 32, 33, 63, 64};
    std::mt19937 rng(4242);
    onEveryVectorPath([&](bool sse2Only) {
        int k = 0;
        for (const Size& s : sizes)
            for (int32_t square : squares)
                for (bool noReference : {false, true}) {
                    const FrameGeometry g{s.w, s.h};
                    MotionMosaicEffect fast, plain;
                    plain.useReferenceKernel(true);
                    const int32_t threshold = caseThreshold(k++, rng);
                    for (MotionMosaicEffect* e : {&fast, &plain}) {
                        e->setSquareSize(square);
                        e->threshold.store(threshold);
                        e->setNoReferenceFrame(noReference);
                        ASSERT_TRUE(e->startStreaming(g));
                    }
                    std::vector<uint8_t> frame(g.frameBytes());
                    for (uint8_t& b : frame) b = uint8_t(rng());
                    const Moving moves[] = {Moving::Spots, Moving::Pairs,  Moving::Stripe,
                                            Moving::Whole, Moving::Pairs,  Moving::Spots, Moving::Stripe};
                    for (int n = 0; n < int(sizeof(moves) / sizeof(moves[0])); ++n) {
                        moveFrame(frame, g, moves[n], square, rng);
                        std::vector<uint8_t> a(g.frameBytes(), 0xA5), b(g.frameBytes(), 0xA5);
                        fast.processFrame(frame.data(), a.data());
                        plain.processFrame(frame.data(), b.data());
                        ASSERT_EQ(a, b) << s.w << "x" << s.h << " square " << square << " threshold " << threshold
                                        << " noReference " << noReference << " frame " << n << " sse2 only "
                                        << sse2Only;
                    }
                }
    });
}

}  // namespace
}  // namespace krx
