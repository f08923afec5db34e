// The fused Ghost kernel (mask a row at a time, sixteen pixels per step where they
// all move or all stand still) against the plain kernel: same bytes, padding
// included, for random pictures and moving areas of every width.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/effects/ghost/ghost_effect.h"

namespace krx {
namespace {

TEST(GhostFast, EqualsPlainKernel) {
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {1, 3}, {1, 5}, {2, 3}, {15, 4}, {16, 3}, {17, 6}, {40, 5}, {67, 9}};
    std::mt19937 rng(1717);
    for (const Size& s : sizes) {
        const FrameGeometry g{s.w, s.h};
        GhostEffect fast, plain;
        plain.useReferenceKernel(true);
        const int32_t threshold = int32_t(rng() % 30) + 1;
        for (GhostEffect* e : {&fast, &plain}) {
            e->setThreshold(threshold);
            ASSERT_TRUE(e->startStreaming(g));
        }
        std::vector<uint8_t> background(g.frameBytes());
        for (uint8_t& b : background) b = uint8_t(rng() & 0x7F);
        std::vector<uint8_t> a(g.frameBytes(), 0xA5), b(g.frameBytes(), 0xA5);
        fast.processFrame(background.data(), a.data());  // installs the reference
        plain.processFrame(background.data(), b.data());
        for (int n = 0; n < 12; ++n) {
            std::vector<uint8_t> in = background;
            // A bright band of random width in each row: long runs, short runs, none.
            for (int32_t y = 0; y < s.h; ++y) {
                const int32_t x0 = int32_t(rng() % uint32_t(s.w));
                const int32_t x1 = n % 3 == 0 ? s.w : x0 + int32_t(rng() % uint32_t(s.w - x0 + 1));
                for (int32_t x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c) in[size_t(y) * g.stride() + 3 * size_t(x) + c] = uint8_t(0x80 | rng());
            }
            std::fill(a.begin(), a.end(), 0xA5);
            std::fill(b.begin(), b.end(), 0xA5);
            fast.processFrame(in.data(), a.data());
            plain.processFrame(in.data(), b.data());
            ASSERT_EQ(a, b) << s.w << "x" << s.h << " threshold " << threshold << " frame " << n;
        }
    }
}

}  // namespace
}  // namespace krx
