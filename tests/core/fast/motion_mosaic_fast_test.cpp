// The fused Motion Mosaic kernel (mask a row at a time, each row written once)
// against the plain kernel (whole-frame mask, copy, then fills): same bytes, padding
// included, for random frames, sizes, square sizes and thresholds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/effects/motion_mosaic/motion_mosaic_effect.h"

namespace krx {
namespace {

TEST(MotionMosaicFast, EqualsPlainKernel) {
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {2, 3}, {7, 5}, {16, 16}, {17, 9}, {64, 20}, {70, 33}, {130, 12}};
    const int32_t squares[] = {1, 2, 3, 5, 8, 16, 24, 64};
    std::mt19937 rng(4242);
    for (const Size& s : sizes)
        for (int32_t square : squares)
            for (bool noReference : {false, true}) {
                const FrameGeometry g{s.w, s.h};
                MotionMosaicEffect fast, plain;
                plain.useReferenceKernel(true);
                const int32_t threshold = int32_t(rng() % 100) + 1;
                for (MotionMosaicEffect* e : {&fast, &plain}) {
                    e->setSquareSize(square);
                    e->setThreshold(threshold);
                    e->setNoReferenceFrame(noReference);
                    ASSERT_TRUE(e->startStreaming(g));
                }
                std::vector<uint8_t> frame(g.frameBytes());
                for (uint8_t& b : frame) b = uint8_t(rng());
                for (int n = 0; n < 6; ++n) {
                    // Moving spots: rectangles, and single pixels (one moving pixel
                    // alone leaves its block unchanged).
                    const int32_t spots = int32_t(rng() % 6);
                    for (int k = 0; k < spots; ++k) {
                        const int32_t x0 = int32_t(rng() % uint32_t(s.w)), y0 = int32_t(rng() % uint32_t(s.h));
                        const int32_t x1 = k % 2 ? x0 : x0 + int32_t(rng() % uint32_t(s.w - x0));
                        const int32_t y1 = k % 2 ? y0 : y0 + int32_t(rng() % uint32_t(s.h - y0));
                        for (int32_t y = y0; y <= y1; ++y)
                            for (int32_t x = x0; x <= x1; ++x)
                                for (int c = 0; c < 3; ++c) frame[size_t(y) * g.stride() + 3 * size_t(x) + c] = uint8_t(rng());
                    }
                    std::vector<uint8_t> a(g.frameBytes(), 0xA5), b(g.frameBytes(), 0xA5);
                    fast.processFrame(frame.data(), a.data());
                    plain.processFrame(frame.data(), b.data());
                    ASSERT_EQ(a, b) << s.w << "x" << s.h << " square " << square << " threshold " << threshold
                                    << " noReference " << noReference << " frame " << n;
                }
            }
}

}  // namespace
}  // namespace krx
