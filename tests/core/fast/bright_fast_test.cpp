// The Brightness pass as the effect runs it (the motion worked out from the
// reference image's own sums, in row bands) against the plain drawing, on each
// vector path: random frames, offsets both ways, thresholds on both sides of the
// interesting range, widths around the vector steps, whole-frame motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/effects/bright/bright_draw.h"
#include "core/frame/frame_ops.h"
#include "fast/vector_path_choice.h"

namespace krx {
namespace {

// The reference as a MotionReference holds it: bytes with their low bit cleared,
// packed rows, and their sums.
struct Reference {
    std::vector<uint8_t> image;
    std::vector<int16_t> sums;
};

Reference randomReference(const FrameGeometry& g, std::mt19937& rng) {
    Reference r{std::vector<uint8_t>(g.packedBytes()), std::vector<int16_t>(g.pixelCount())};
    for (uint8_t& b : r.image) b = uint8_t(rng() & 0xFE);
    for (size_t i = 0; i < r.sums.size(); ++i)
        r.sums[i] = int16_t(r.image[3 * i] + r.image[3 * i + 1] + r.image[3 * i + 2]);
    return r;
}

// The picture drawn over its own input, against the plain drawing (the padding of
// each row keeps the input bytes).
::testing::AssertionResult drawnInPlaceEquals(const std::vector<uint8_t>& in, const std::vector<uint8_t>& plain,
                                              const FrameGeometry& g, const Reference& ref, int32_t threshold,
                                              int32_t offset) {
    std::vector<uint8_t> inPlace = in;
    drawBrightness(inPlace.data(), inPlace.data(), g, ref.image.data(), ref.sums.data(), threshold, offset, true);
    for (int32_t y = 0; y < g.height; ++y)
        if (!std::equal(plain.begin() + y * g.stride(), plain.begin() + y * g.stride() + 3 * g.width,
                        inPlace.begin() + y * g.stride()))
            return ::testing::AssertionFailure() << "in place, row " << y;
    return ::testing::AssertionSuccess();
}

TEST(BrightFast, ImageSumsPathEqualsPlainDrawingOnEveryPath) {
    struct Size {
        int32_t w, h;
    } const sizes[] = {{1, 1}, {1, 3}, {2, 2}, {2, 3}, {5, 3}, {16, 3}, {31, 4}, {32, 3},
                       {33, 3}, {64, 5}, {65, 3}, {97, 4}, {321, 3}, {321, 6}};
    // Thresholds past the setter's range come from direct loads: 0 and negative
    // values mark every pixel, 1000 none.
    const int32_t thresholds[] = {1, 7, 50, 100, 0, -4, 1000};
    const int32_t offsets[] = {0, 1, 26, 255, 300, -1, -128, -255, -300};
    std::mt19937 rng(8086);
    onEveryVectorPath([&](bool sse2Only) {
        for (const Size& s : sizes)
            for (int32_t round = 0; round < 6; ++round) {
                const FrameGeometry g{s.w, s.h};
                const Reference ref = randomReference(g, rng);
                const std::vector<uint8_t>& image = ref.image;
                const std::vector<int16_t>& sums = ref.sums;
                // The input: the reference give or take a little (differences
                // right at the threshold), a moving patch of noise, or, every
                // third round, noise everywhere.
                std::vector<uint8_t> in(g.frameBytes());
                for (uint8_t& b : in) b = uint8_t(rng());
                std::uniform_int_distribution<int> near(-9, 9);
                const bool whole = round % 3 == 2;
                for (int32_t y = 0; y < s.h; ++y)
                    for (int32_t x = 0; x < s.w; ++x) {
                        if (whole || (x + y + round) % 11 < 6) {
                            uint8_t* p = &in[size_t(y) * g.stride() + 3 * size_t(x)];
                            const uint8_t* r = &image[3 * (size_t(y) * s.w + x)];
                            for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(r[c] + near(rng), 0, 255));
                        }
                    }
                const int32_t threshold = thresholds[rng() % std::size(thresholds)];
                const int32_t offset = offsets[rng() % std::size(offsets)];
                std::vector<uint8_t> fast(g.frameBytes(), 0x3C), plain(g.frameBytes(), 0x3C);
                std::vector<uint8_t> mask(g.pixelCount());
                drawBrightnessPlain(in.data(), plain.data(), g, image.data(), sums.data(), threshold, offset,
                                    mask.data());
                // In bands of two rows, the way slice threads would draw it.
                drawBrightnessBorders(fast.data(), g, image.data());
                for (int32_t y = 0; y < s.h; y += 2)
                    drawBrightnessRows(in.data(), fast.data(), g, image.data(), sums.data(), threshold, offset, true,
                                       y, y + 2);
                ASSERT_EQ(fast, plain) << s.w << "x" << s.h << " threshold " << threshold << " offset " << offset
                                       << " round " << round << " sse2 only " << sse2Only;
                ASSERT_TRUE(drawnInPlaceEquals(in, plain, g, ref, threshold, offset))
                    << s.w << "x" << s.h << " sse2 only " << sse2Only;
            }
    });
}

// Rows of runs: long runs of pixels far from the reference (so that whole vector
// steps move, and the step after one reads the reference differently) between runs
// of pixels whose colour sums lie within a few of the comparison value on either
// side, where a sum taken from the wrong pixel changes the decision.
TEST(BrightFast, RunsOfMotionAcrossVectorStepsEqualPlainDrawing) {
    const int32_t widths[] = {96, 161, 257, 330};
    const int32_t runLengths[] = {1, 3, 31, 32, 33, 40, 64, 65, 97};
    const int32_t offsets[] = {255, -255, 300, -300, 26, -1};
    std::mt19937 rng(2024);
    int32_t wholeThenMixed = 0;
    onEveryVectorPath([&](bool sse2Only) {
        for (const int32_t w : widths)
            for (const int32_t offset : offsets) {
                const FrameGeometry g{w, 5};
                const int32_t threshold = 50, t = 7 * threshold;
                const Reference ref = randomReference(g, rng);
                const std::vector<uint8_t>& image = ref.image;
                const std::vector<int16_t>& sums = ref.sums;
                std::vector<uint8_t> in(g.frameBytes());
                for (int32_t y = 0; y < g.height; ++y) {
                    bool far = (y & 1) != 0;
                    for (int32_t x = 0; x < w;) {
                        const int32_t end = std::min(w, x + runLengths[rng() % std::size(runLengths)]);
                        for (; x < end; ++x) {
                            uint8_t* p = &in[size_t(y) * g.stride() + 3 * size_t(x)];
                            const uint8_t* r = &image[3 * (size_t(y) * w + x)];
                            // Near: a sum difference of +-(t - 2 .. t + 2), as far as
                            // the channels allow; far: white on a dark reference pixel,
                            // black on a light one, more than 381 from it.
                            const int32_t d = (rng() & 1 ? 1 : -1) * (t - 2 + int32_t(rng() % 5));
                            const bool dark = r[0] + r[1] + r[2] < 381;
                            for (int c = 0; c < 3; ++c)
                                p[c] = far ? (dark ? 255 : 0) : uint8_t(std::clamp(r[c] + (d + c) / 3, 0, 255));
                        }
                        far = !far;
                    }
                }
                std::vector<uint8_t> fast(g.frameBytes(), 0x3C), plain(g.frameBytes(), 0x3C);
                std::vector<uint8_t> mask(g.pixelCount());
                drawBrightnessPlain(in.data(), plain.data(), g, image.data(), sums.data(), threshold, offset,
                                    mask.data());
                // The fixture holds what it is for: a wholly moving step of 32
                // followed by one that is not.
                for (int32_t y = 1; y < g.height - 1; ++y)
                    for (int32_t x = 0; x + 64 <= w; x += 32) {
                        const uint8_t* m = &mask[size_t(y) * w + x];
                        const bool whole = std::all_of(m, m + 32, [](uint8_t v) { return v != 0; });
                        const bool next = std::all_of(m + 32, m + 64, [](uint8_t v) { return v != 0; });
                        wholeThenMixed += whole && !next;
                    }
                drawBrightness(in.data(), fast.data(), g, image.data(), sums.data(), threshold, offset, true);
                ASSERT_EQ(fast, plain) << "width " << w << " offset " << offset << " sse2 only " << sse2Only;
                ASSERT_TRUE(drawnInPlaceEquals(in, plain, g, ref, threshold, offset))
                    << "width " << w << " offset " << offset << " sse2 only " << sse2Only;
            }
    });
    EXPECT_GT(wholeThenMixed, 0);
}

}  // namespace
}  // namespace krx
