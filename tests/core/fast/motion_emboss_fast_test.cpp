// The table-driven Motion Emboss kernel (shading remembered per normal, luminance
// by 16-bit lanes) against the plain kernel: same bytes for random pictures, light
// settings that change while streaming, and both modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/effects/motion_emboss/motion_emboss_effect.h"

namespace krx {
namespace {

TEST(MotionEmbossFast, LuminanceRowEqualsPlainFormula) {
    std::mt19937 rng(5);
    for (int32_t w = 1; w <= 70; ++w) {
        std::vector<uint8_t> row(3 * size_t(w));
        for (int round = 0; round < 4; ++round) {
            // White, black, and random bytes: the weighted sum's ends and its middle.
            for (uint8_t& b : row) b = round == 0 ? 255 : round == 1 ? 0 : uint8_t(rng());
            std::vector<uint8_t> fast(size_t(w), 0xA5), plain(size_t(w), 0x5A);
            MotionEmbossEffect::luminanceRow(row.data(), w, fast.data());
            MotionEmbossEffect::luminanceRowPlain(row.data(), w, plain.data());
            ASSERT_EQ(fast, plain) << "width " << w << " round " << round;
        }
    }
}

TEST(MotionEmbossFast, EqualsPlainKernelAcrossLightChanges) {
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {2, 4}, {3, 3}, {33, 7}, {40, 24}, {97, 13}};
    std::mt19937 rng(77);
    for (const Size& s : sizes)
        for (int32_t bump : {0, 1}) {
            const FrameGeometry g{s.w, s.h};
            MotionEmbossEffect fast, plain;
            plain.useReferenceKernel(true);
            for (MotionEmbossEffect* e : {&fast, &plain}) {
                e->setEmbossp(bump);
                e->setThreshold(5);
                ASSERT_TRUE(e->startStreaming(g));
            }
            std::vector<uint8_t> frame(g.frameBytes());
            for (uint8_t& b : frame) b = uint8_t(rng() & 0x3F);  // a dim reference
            for (int n = 0; n < 8; ++n) {
                if (n % 3 == 2) {
                    const int32_t angle = int32_t(rng() % 361), elevation = int32_t(rng() % 181),
                                  depth = int32_t(rng() % 100) + 1;
                    for (MotionEmbossEffect* e : {&fast, &plain}) {
                        e->setLightAngle(angle);
                        e->setElevation(elevation);
                        e->setDepth(depth);
                    }
                }
                // Bright random texture over part of the picture moves; the steepest
                // edges (0 against 255) give the largest normals.
                std::vector<uint8_t> in = frame;
                const int32_t x0 = int32_t(rng() % uint32_t(s.w)), y0 = int32_t(rng() % uint32_t(s.h));
                for (int32_t y = y0; y < s.h; ++y)
                    for (int32_t x = x0; x < s.w; ++x)
                        for (int c = 0; c < 3; ++c)
                            in[size_t(y) * g.stride() + 3 * size_t(x) + c] = n % 2 ? uint8_t(rng()) : uint8_t((x + y) % 2 * 255);
                std::vector<uint8_t> a(g.frameBytes(), 0xA5), b(g.frameBytes(), 0xA5);
                fast.processFrame(in.data(), a.data());
                plain.processFrame(in.data(), b.data());
                ASSERT_EQ(a, b) << s.w << "x" << s.h << " bump " << bump << " frame " << n;
            }
        }
}

}  // namespace
}  // namespace krx
