// The colour sums and the motion mask on both vector paths (SSE2 only, and AVX2
// where this processor has it) against the plain formulas, for rows of every
// length around the vector widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"
#include "fast/vector_path_choice.h"

namespace krx {
namespace {

// Fills three-row frames with random bytes and holds the sums and both kinds of mask to values
// worked out pixel by pixel from the same bytes. The generator has a fixed seed and runs on
// through both passes, so results repeat between runs while the two passes see different frames.
TEST(VectorPaths, ColourSumsAndMasksEqualThePlainRuleOnEveryPath) {
    std::mt19937 rng(31337);
    for (bool sse2Only : {true, false}) {
        const Sse2Only limit(sse2Only);
        for (int32_t w : {1, 15, 16, 31, 32, 33, 63, 64, 65, 96, 127, 128, 129, 200, 255, 256, 257, 300}) {
            const FrameGeometry g{w, 3};
            std::vector<uint8_t> frame(g.frameBytes());
            for (uint8_t& b : frame) b = uint8_t(rng());
            // Random bytes almost never give the largest sum, 3 x 255 = 765, so every seventh
            // pixel of the first row is made white.
            for (int32_t x = 0; x < w; x += 7) frame[3 * size_t(x)] = frame[3 * size_t(x) + 1] = frame[3 * size_t(x) + 2] = 255;
            std::vector<int16_t> sums(g.pixelCount()), reference(g.pixelCount());
            colourSums(frame.data(), g, sums.data());
            for (int16_t& r : reference) r = int16_t(rng() % 766);
            // 0 to 109: at 110 the limit would be 7 x 110 = 770, which no sum can exceed.
            const int32_t threshold = int32_t(rng() % 110);
            std::vector<uint8_t> mask(g.pixelCount()), black(g.pixelCount());
            computeMotionMask(frame.data(), g, reference.data(), threshold, false, mask.data());
            computeMotionMask(frame.data(), g, nullptr, threshold, true, black.data());
            const int32_t t = comparisonValue(threshold);
            for (int32_t y = 0; y < g.height; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // Frame rows step by the padded stride, results by the width: at width 15, row
                    // 1 starts at byte 48 but at result 15.
                    const uint8_t* p = &frame[size_t(y) * g.stride() + 3 * size_t(x)];
                    const size_t k = size_t(y) * w + x;
                    const int32_t s = p[0] + p[1] + p[2];
                    ASSERT_EQ(sums[k], s) << "width " << w << " sse2 only " << sse2Only << " at " << x;
                    ASSERT_EQ(mask[k], motionMaskValue(s - reference[k], t)) << "width " << w << " at " << x;
                    ASSERT_EQ(black[k], motionMaskValue(s, t)) << "width " << w << " at " << x;
                }
        }
    }
}

}  // namespace
}  // namespace krx
