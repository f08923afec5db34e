// The fused Ghost kernel (motion decided inside the pixel pass, 32 or 16 pixels per
// step) against the plain kernel: same bytes, padding included, for random
// pictures and moving areas of every width, on each vector path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/effects/ghost/ghost_effect.h"
#include "fast/vector_path_choice.h"

namespace krx {
namespace {

// How the moving area of a test frame is drawn.
enum class Moving {
    Bands,  // a bright band of random width in each row: long runs, short runs, none
    Whole,  // every pixel far from the background
    Speckle,  // single pixels here and there: mixed vectors everywhere
};

std::vector<uint8_t> movingFrame(const std::vector<uint8_t>& background, const FrameGeometry& g, Moving how,
                                 std::mt19937& rng) {
    std::vector<uint8_t> in = background;
    for (int32_t y = 0; y < g.height; ++y) {
        int32_t x0 = 0, x1 = g.width;
        if (how == Moving::Bands) {
            x0 = int32_t(rng() % uint32_t(g.width));
            x1 = x0 + int32_t(rng() % uint32_t(g.width - x0 + 1));
        }
        for (int32_t x = x0; x < x1; ++x) {
            if (how == Moving::Speckle && rng() % 5 != 0) continue;
            // Brighter or darker than the background (0x40 .. 0xBF) by much, or
            // by a little, which leaves the pixel on either side of the threshold.
            const uint32_t kind = rng() % 3;
            for (int c = 0; c < 3; ++c) {
                uint8_t& p = in[size_t(y) * g.stride() + 3 * size_t(x) + c];
                p = kind == 0   ? uint8_t(0xC0 | rng())
                    : kind == 1 ? uint8_t(rng() & 0x3F)
                                : uint8_t(p + rng() % 41 - 20);
            }
        }
    }
    return in;
}

TEST(GhostFast, EqualsPlainKernelOnEveryPath) {
    struct Size {
        int32_t w, h;
    } const sizes[] = {{1, 1}, {1, 3}, {1, 5}, {2, 3}, {5, 2}, {15, 4}, {16, 3}, {17, 6}, {31, 3},
                       {32, 3}, {33, 4}, {40, 5}, {64, 3}, {67, 9}, {321, 3}, {321, 7}};
    std::mt19937 rng(1717);
    onEveryVectorPath([&](bool sse2Only) {
        for (const Size& s : sizes) {
            const FrameGeometry g{s.w, s.h};
            GhostEffect fast, plain;
            plain.useReferenceKernel(true);
            const int32_t threshold = int32_t(rng() % 100) + 1;
            for (GhostEffect* e : {&fast, &plain}) {
                e->setThreshold(threshold);
                ASSERT_TRUE(e->startStreaming(g));
            }
            std::vector<uint8_t> background(g.frameBytes());
            for (uint8_t& b : background) b = uint8_t(0x40 + rng() % 0x80);
            std::vector<uint8_t> a(g.frameBytes(), 0xA5), b(g.frameBytes(), 0xA5);
            fast.processFrame(background.data(), a.data());  // installs the reference
            plain.processFrame(background.data(), b.data());
            for (int n = 0; n < 12; ++n) {
                const Moving how = n % 4 == 1 ? Moving::Whole : n % 4 == 3 ? Moving::Speckle : Moving::Bands;
                const std::vector<uint8_t> in = movingFrame(background, g, how, rng);
                std::fill(a.begin(), a.end(), 0xA5);
                std::fill(b.begin(), b.end(), 0xA5);
                fast.processFrame(in.data(), a.data());
                plain.processFrame(in.data(), b.data());
                ASSERT_EQ(a, b) << s.w << "x" << s.h << " threshold " << threshold << " frame " << n
                                << " sse2 only " << sse2Only;
            }
        }
    });
}

}  // namespace
}  // namespace krx
