// The banded Hologram kernel (mask and clean-up a row at a time, eight pixels per
// step, the draws of a run of moving pixels by jumps) against the plain kernel:
// same bytes, padding included, and the same generator state and band position,
// for random pictures, settings and moving areas of every width.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/effects/hologram/hologram_effect.h"
#include "core/effects/hologram/hologram_kernel.h"
#include "fast/sse2_only.h"

namespace krx {
namespace {

using test::Sse2Only;

// What moves in a test frame.
enum class Moving {
    Blocks,  // ragged bands and blocks: runs of every length, specks the clean-up removes
    Whole,   // every pixel (the background inverted)
    Noise,   // random bytes everywhere: about half the pixels, scattered
};

std::vector<uint8_t> movingFrame(const std::vector<uint8_t>& background, const FrameGeometry& g, Moving moving,
                                 std::mt19937& rng) {
    std::vector<uint8_t> in = background;
    const int32_t stride = g.stride();
    for (int32_t y = 0; y < g.height; ++y) {
        const int32_t x0 = int32_t(rng() % uint32_t(g.width));
        const int32_t x1 = rng() % 3 == 0 ? g.width : x0 + int32_t(rng() % uint32_t(g.width - x0 + 1));
        for (int32_t x = 0; x < g.width; ++x) {
            uint8_t* p = &in[size_t(y) * stride + 3 * size_t(x)];
            for (int c = 0; c < 3; ++c) {
                if (moving == Moving::Whole)
                    p[c] = uint8_t(255 - p[c]);
                else if (moving == Moving::Noise || (x >= x0 && x < x1))
                    p[c] = uint8_t(rng());
            }
        }
    }
    return in;
}

TEST(HologramFast, BandedKernelEqualsPlainKernel) {
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {2, 2}, {3, 3}, {5, 4}, {9, 5}, {10, 7}, {17, 6}, {33, 9}, {67, 13}, {130, 40}};
    std::mt19937 rng(4242);
    // The row kernel built for SSE2, and for AVX2 where the processor has it.
    for (bool sse2Only : {true, false})
        for (const Size& s : sizes)
            for (Moving moving : {Moving::Blocks, Moving::Whole, Moving::Noise})
                for (int round = 0; round < 3; ++round) {
                    const Sse2Only limit(sse2Only);
                    const FrameGeometry g{s.w, s.h};
                    HologramEffect fast, plain;
                    plain.useReferenceKernel(true);
                    // Hue across its range (both ends included), the whole Noise range
                    // (100 saturates to white, which the rotation leaves grey), the band
                    // on and off, both comparisons.
                    const int32_t hue = round == 0 ? 360 : int32_t(rng() % 361);
                    const int32_t noise = round == 1 ? 100 : int32_t(rng() % 100) + 1;
                    const int32_t lineNoise = round == 2 ? 0 : 1;
                    const int32_t threshold = int32_t(rng() % 40) + 1;
                    const int32_t noReference = int32_t(rng() % 4 == 0);
                    const uint32_t state = uint32_t(rng());
                    const int32_t counter = int32_t(rng());
                    for (HologramEffect* e : {&fast, &plain}) {
                        e->setHue(hue);
                        e->setNoise(noise);
                        e->setLineNoise(lineNoise);
                        e->setThreshold(threshold);
                        e->setNoReferenceFrame(noReference);
                        e->random().setState(state);
                        e->setLineCounter(counter);
                        ASSERT_TRUE(e->startStreaming(g));
                    }
                    std::vector<uint8_t> background(g.frameBytes());
                    for (uint8_t& b : background) b = uint8_t(rng());
                    std::vector<uint8_t> a(g.frameBytes(), 0xA5), b(g.frameBytes(), 0xA5);
                    fast.processFrame(background.data(), a.data());  // installs the reference
                    plain.processFrame(background.data(), b.data());
                    for (int n = 0; n < 4; ++n) {
                        const std::vector<uint8_t> in = movingFrame(background, g, moving, rng);
                        std::fill(a.begin(), a.end(), 0xA5);
                        std::fill(b.begin(), b.end(), 0xA5);
                        fast.processFrame(in.data(), a.data());
                        plain.processFrame(in.data(), b.data());
                        const testing::Message where =
                            testing::Message() << s.w << "x" << s.h << " moving " << int(moving) << " hue " << hue
                                               << " noise " << noise << " band " << lineNoise << " frame " << n;
                        ASSERT_EQ(a, b) << where;
                        ASSERT_EQ(fast.random().state(), plain.random().state()) << where;
                        ASSERT_EQ(fast.lineCounter(), plain.lineCounter()) << where;
                    }
                }
}

// Every colour pair the vector path can meet through the hue rotation's branches:
// one row of many moving pixels against the plain pixel colour, for each hue.
TEST(HologramFast, RowOfMovingPixelsEqualsPixelColour) {
    constexpr int32_t kWidth = 1 + 8 * 64 + 1;
    std::mt19937 rng(77);
    std::vector<uint8_t> filtered(kWidth, 255);
    filtered[0] = filtered[kWidth - 1] = 0;
    int32_t table[256];
    for (bool sse2Only : {true, false})
        for (int32_t hue = 0; hue <= 360; ++hue)
            for (bool noiseRow : {false, true}) {
                const Sse2Only limit(sse2Only);
                // Noise 100 often saturates all three terms: a white, which has no hue.
                HologramEffect::buildNoiseTable(hue % 4 == 0 ? 100 : int32_t(rng() % 100) + 1, table);
                // One row each, plus the byte after it that the row kernel may read.
                std::vector<uint8_t> live(3 * kWidth + 1), background(3 * kWidth + 1), out(3 * kWidth, 0);
                for (uint8_t& v : live) v = uint8_t(rng());
                for (uint8_t& v : background) v = uint8_t(rng() % 4 == 0 ? 255 : rng());
                for (int32_t x = 1; x < kWidth - 1; x += 5) {  // greys: no hue to rotate
                    const uint8_t grey = uint8_t(rng());
                    live[3 * x] = live[3 * x + 1] = live[3 * x + 2] = grey;
                }
                const uint32_t start = uint32_t(rng());
                const uint32_t end = hologram::drawRow(
                    {live.data(), background.data(), filtered.data(), table, kWidth, noiseRow, hue}, start, out.data());
                uint32_t state = start;
                for (int32_t x = 1; x < kWidth - 1; ++x) {
                    state = state * 1103515245u + 12345u;
                    const uint8_t* l = &live[3 * x];
                    const uint8_t* b = &background[3 * x];
                    const Rgb c =
                        hologram::pixelColour(l[0], l[1], l[2], b[0], b[1], b[2], table[state >> 24], noiseRow, hue);
                    ASSERT_EQ(int(out[3 * x]), c.b) << "hue " << hue << " x " << x;
                    ASSERT_EQ(int(out[3 * x + 1]), c.g) << "hue " << hue << " x " << x;
                    ASSERT_EQ(int(out[3 * x + 2]), c.r) << "hue " << hue << " x " << x;
                }
                ASSERT_EQ(end, state) << "hue " << hue;
                for (int32_t x : {0, kWidth - 1})
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(out[3 * x + c], background[3 * x + c]) << "still edge pixel";
            }
}

TEST(HologramFast, GeneratorJumpEqualsSteps) {
    const uint64_t counts[] = {0, 1, 2, 7, 8, 255, 1000, 65537, 2073600};
    for (uint32_t start : {0u, 1u, 0xDEADBEEFu})
        for (uint64_t n : counts) {
            uint32_t s = start;
            for (uint64_t i = 0; i < n; ++i) s = s * 1103515245u + 12345u;
            EXPECT_EQ(hologram::jumpGenerator(start, n), s) << start << " + " << n;
        }
}

}  // namespace
}  // namespace krx
