#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"
#include "core/motion/motion_reference.h"
#include "frame_fixture.h"

namespace krx {
namespace {

using test::Frame;

// The averaged reference as the four-slot byte average describes it, for four
// copies of one picture: the comparison the direct form is checked against.
uint32_t slotAverage(uint32_t a, uint32_t b) { return (((a ^ b) >> 1) & 0x7F7F7F) + (a & b); }

TEST(MotionMask, ThresholdEdgesAreStill) {
    // Threshold 10 (T = 70) against a reference sum of 300.
    struct Case {
        int32_t sum;
        uint8_t mask;
    } cases[] = {{370, 0}, {230, 0}, {371, 255}, {229, 255}, {300, 0}, {0, 255}, {765, 255}};
    for (const Case& c : cases) EXPECT_EQ(motionMaskValue(c.sum - 300, 70), c.mask) << c.sum;
}

TEST(MotionMask, NoReferenceComparesAgainstBlack) {
    Frame f(3, 1);
    f.set(0, 0, {0, 0, 0});     // black never moves
    f.set(1, 0, {100, 100, 100});  // 300 > 7 x 40
    f.set(2, 0, {93, 94, 93});     // 280 = 7 x 40: not above the threshold
    int16_t ref[3] = {300, 300, 300};  // ignored
    uint8_t mask[3];
    computeMotionMask(f.data(), f.geometry(), ref, 40, true, mask);
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[1], 255);
    EXPECT_EQ(mask[2], 0);
}

TEST(MotionMask, StoredThresholdsBeyondTheSetterRangeKeepTheRule) {
    Frame f(2, 1);
    f.set(0, 0, {255, 255, 255});
    f.set(1, 0, {0, 0, 0});
    int16_t ref[2] = {0, 765};
    uint8_t mask[2];
    // Huge positive: nothing moves; huge negative: every pixel moves.
    computeMotionMask(f.data(), f.geometry(), ref, 0x7FFFFFFF / 3, false, mask);
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[1], 0);
    computeMotionMask(f.data(), f.geometry(), ref, -0x7FFFFFFF / 3, false, mask);
    EXPECT_EQ(mask[0], 255);
    EXPECT_EQ(mask[1], 255);
}

TEST(MotionMask, PreviousFrameSumsAreReplaced) {
    Frame f(2, 1);
    f.set(0, 0, {10, 10, 10});
    f.set(1, 0, {200, 200, 200});
    int16_t prev[2] = {30, 30};
    uint8_t mask[2];
    computeMotionMaskAgainstPrevious(f.data(), f.geometry(), prev, 1, mask);
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[1], 255);
    EXPECT_EQ(prev[0], 30);
    EXPECT_EQ(prev[1], 600);
}

// The plain per-pixel forms of the sums and the mask, written from the rule itself
// (d > T or d < -T, T = 7 x Threshold limited to +-1000), against which the fast
// routines are compared on random frames.
int32_t plainSum(const std::vector<uint8_t>& frame, const FrameGeometry& g, int32_t x, int32_t y) {
    const size_t at = size_t(y) * g.stride() + 3 * size_t(x);
    return frame[at] + frame[at + 1] + frame[at + 2];
}
uint8_t plainMask(int32_t d, int32_t threshold) {
    const int32_t t = 7 * std::clamp(threshold, -1000, 1000);
    return d > t || d < -t ? 255 : 0;
}

class RandomBytes {
public:
    uint32_t next() { return state_ = state_ * 1664525u + 1013904223u; }
    uint8_t byte() { return uint8_t(next() >> 24); }
    int32_t below(int32_t n) { return int32_t((uint64_t(next()) * uint32_t(n)) >> 32); }
    // A whole frame of S x H random bytes, row padding included: the routines must
    // not let the padding change a result, and the buffer ends right after it.
    std::vector<uint8_t> frame(const FrameGeometry& g) {
        std::vector<uint8_t> f(g.frameBytes());
        for (uint8_t& b : f) b = byte();
        return f;
    }

private:
    uint32_t state_ = 12345;
};

// Widths around the 16- and 32-pixel steps and the 256-pixel stretches of the fast
// routines; the multiples of 4 have no row padding, so their last pixel ends the buffer.
const int32_t kWidths[] = {1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 65, 255, 256, 257, 321, 513};
const int32_t kHeights[] = {1, 2, 7};
// Around zero, the setter range 1..100, the point (110) past which no sum can move,
// and the limit of +-1000 applied to stored values.
const int32_t kThresholds[] = {INT32_MIN, -1001, -1000, -999, -1, 0, 1, 2, 40, 100,
                               109, 110, 111, 999, 1000, 1001, INT32_MAX};

// Comparison sums that land on and beside +-T of each pixel's sum, mixed with sums
// of real pixels and with any 16-bit value (differences beyond the 16-bit range).
std::vector<int16_t> comparisonSums(RandomBytes& rnd, const std::vector<uint8_t>& frame, const FrameGeometry& g,
                                    int32_t threshold) {
    const int32_t t = 7 * std::clamp(threshold, -1000, 1000);
    std::vector<int16_t> sums(g.pixelCount());
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) {
            const int32_t s = plainSum(frame, g, x, y), pick = rnd.below(10);
            int32_t c;
            if (pick < 6) c = s + (pick < 3 ? t : -t) + (pick % 3) - 1;
            else if (pick < 8) c = rnd.below(766);
            else c = int32_t(rnd.next() >> 16) - 32768;
            sums[size_t(y) * g.width + x] = int16_t(std::clamp(c, -32768, 32767));
        }
    return sums;
}

template <typename T>
long firstDifference(const std::vector<T>& a, const std::vector<T>& b) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return at.first == a.end() && at.second == b.end() ? -1 : long(at.first - a.begin());
}

TEST(MotionMaskFast, ColourSumsMatchThePlainSums) {
    RandomBytes rnd;
    for (int32_t h : kHeights)
        for (int32_t w : kWidths) {
            SCOPED_TRACE(testing::Message() << w << " x " << h);
            const FrameGeometry g{w, h};
            const std::vector<uint8_t> frame = rnd.frame(g);
            std::vector<int16_t> expected(g.pixelCount()), sums(g.pixelCount());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) expected[size_t(y) * w + x] = int16_t(plainSum(frame, g, x, y));
            colourSums(frame.data(), g, sums.data());
            EXPECT_EQ(firstDifference(sums, expected), -1);
            // One row on its own, from a buffer of exactly 3 x W bytes.
            const std::vector<uint8_t> row(frame.end() - g.stride(), frame.end() - g.stride() + 3 * w);
            std::vector<int16_t> rowSums(size_t(w), -1);
            colourSumsRow(row.data(), w, rowSums.data());
            EXPECT_EQ(firstDifference(rowSums, std::vector<int16_t>(expected.end() - w, expected.end())), -1);
        }
}

TEST(MotionMaskFast, MaskAgainstReferenceOrBlackMatchesThePlainRule) {
    RandomBytes rnd;
    for (int32_t h : kHeights)
        for (int32_t w : kWidths)
            for (int32_t threshold : kThresholds) {
                SCOPED_TRACE(testing::Message() << w << " x " << h << ", threshold " << threshold);
                const FrameGeometry g{w, h};
                const std::vector<uint8_t> frame = rnd.frame(g);
                const std::vector<int16_t> ref = comparisonSums(rnd, frame, g, threshold);
                std::vector<uint8_t> expected(g.pixelCount()), expectedBlack(g.pixelCount());
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const size_t k = size_t(y) * w + x;
                        expected[k] = plainMask(plainSum(frame, g, x, y) - ref[k], threshold);
                        expectedBlack[k] = plainMask(plainSum(frame, g, x, y), threshold);
                    }
                std::vector<uint8_t> mask(g.pixelCount(), 7);
                computeMotionMask(frame.data(), g, ref.data(), threshold, false, mask.data());
                EXPECT_EQ(firstDifference(mask, expected), -1);
                // Against black the reference sums are not read at all.
                std::fill(mask.begin(), mask.end(), 7);
                computeMotionMask(frame.data(), g, nullptr, threshold, true, mask.data());
                EXPECT_EQ(firstDifference(mask, expectedBlack), -1);
            }
}

TEST(MotionMaskFast, MaskAgainstPreviousMatchesThePlainRuleAndKeepsTheNewSums) {
    RandomBytes rnd;
    for (int32_t h : kHeights)
        for (int32_t w : kWidths)
            for (int32_t threshold : kThresholds) {
                SCOPED_TRACE(testing::Message() << w << " x " << h << ", threshold " << threshold);
                const FrameGeometry g{w, h};
                const std::vector<uint8_t> frame = rnd.frame(g);
                std::vector<int16_t> prev = comparisonSums(rnd, frame, g, threshold);
                std::vector<uint8_t> expected(g.pixelCount());
                std::vector<int16_t> expectedSums(g.pixelCount());
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        const size_t k = size_t(y) * w + x;
                        expectedSums[k] = int16_t(plainSum(frame, g, x, y));
                        expected[k] = plainMask(expectedSums[k] - prev[k], threshold);
                    }
                std::vector<uint8_t> mask(g.pixelCount(), 7);
                computeMotionMaskAgainstPrevious(frame.data(), g, prev.data(), threshold, mask.data());
                EXPECT_EQ(firstDifference(mask, expected), -1);
                EXPECT_EQ(firstDifference(prev, expectedSums), -1);
            }
}

TEST(MotionReference, AveragedInstallClearsLowestBits) {
    MotionReference ref(ReferenceForm::Averaged);
    Frame src(5, 3, 0x81);
    ASSERT_TRUE(ref.allocate(src.geometry()));
    ref.install(src.data());
    for (size_t i = 0; i < 3 * 15; ++i) EXPECT_EQ(ref.referenceImage()[i], 0x80);
    for (size_t k = 0; k < 15; ++k) EXPECT_EQ(ref.referenceSums()[k], 384);
}

TEST(MotionReference, AveragedInstallMatchesFourSlotAverage) {
    Frame src(7, 4);
    uint32_t seed = 1;
    for (auto& b : src.bytes()) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    MotionReference ref(ReferenceForm::Averaged);
    ASSERT_TRUE(ref.allocate(src.geometry()));
    ref.install(src.data());
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            const uint8_t* p = src.at(x, y);
            const uint32_t a = p[0] | (p[1] << 8) | (p[2] << 16);
            const uint32_t avg = slotAverage(slotAverage(slotAverage(a, a), a), slotAverage(a, a)) & 0xFEFEFE;
            const uint8_t* r = ref.referenceImage() + 3 * (y * 7 + x);
            EXPECT_EQ(uint32_t(r[0] | (r[1] << 8) | (r[2] << 16)), avg);
            EXPECT_EQ(ref.referenceSums()[y * 7 + x], (avg & 255) + ((avg >> 8) & 255) + (avg >> 16));
        }
}

TEST(MotionReference, SingleFrameInstallTakesRawSums) {
    MotionReference ref(ReferenceForm::SingleFrame);
    Frame src(3, 2, 0x81);
    ASSERT_TRUE(ref.allocate(src.geometry()));
    ref.install(src.data());
    EXPECT_EQ(ref.referenceImage(), nullptr);
    EXPECT_EQ(ref.referenceSums()[5], 3 * 0x81);
}

TEST(MotionReference, UseColorFillsStagingInMemoryOrder) {
    MotionReference ref(ReferenceForm::Averaged);
    Frame in(5, 3, 200), out(5, 3);
    ASSERT_TRUE(ref.allocate(in.geometry()));
    EXPECT_EQ(ref.setReferenceFrame(nullptr, 0x102030, kRefUseColor, true), RequestResult::Accepted);
    EXPECT_EQ(ref.referenceColour(), 0x102030);
    bool ran = false;
    ReferenceSteps steps = ref.runFrame(in.data(), out.data(), [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(steps.installed());
    EXPECT_EQ(out.bytes(), in.bytes());  // the installing frame passes unchanged
    const uint8_t* r = ref.referenceImage();
    EXPECT_EQ(r[0], 0x30);
    EXPECT_EQ(r[1], 0x20);
    EXPECT_EQ(r[2], 0x10);
    EXPECT_EQ(ref.referenceSums()[14], 96);
}

TEST(MotionReference, RequestResults) {
    MotionReference ref(ReferenceForm::Averaged);
    uint8_t buffer[64] = {};
    // Null buffer wins over the connection test.
    EXPECT_EQ(ref.setReferenceFrame(nullptr, 0, kRefUseBuffer, false), RequestResult::NullBuffer);
    EXPECT_EQ(ref.setReferenceFrame(buffer, 0, kRefUseBuffer, false), RequestResult::Refused);
    EXPECT_EQ(ref.setReferenceFrame(buffer, 0, kRefUseColor, false), RequestResult::Refused);
    EXPECT_EQ(ref.setReferenceFrame(buffer, 0, 3, true), RequestResult::Refused);
    // Connected but not streaming: no staging frame to write into.
    EXPECT_EQ(ref.setReferenceFrame(buffer, 0, kRefUseBuffer, true), RequestResult::Refused);
    EXPECT_FALSE(ref.referencePending());
    // The next-frame request needs neither connection nor buffers.
    EXPECT_EQ(ref.setReferenceFrame(nullptr, 0, kRefUseNextFrame, false), RequestResult::Accepted);
    EXPECT_TRUE(ref.nextFramePending());
}

TEST(MotionReference, NextFrameRequestSurvivesStopButBufferRequestDoesNot) {
    MotionReference ref(ReferenceForm::SingleFrame);
    Frame f(4, 4, 50);
    ASSERT_TRUE(ref.allocate(f.geometry()));
    ASSERT_EQ(ref.setReferenceFrame(f.data(), 0, kRefUseBuffer, true), RequestResult::Accepted);
    ref.setReferenceFrame(nullptr, 0, kRefUseNextFrame, true);
    ref.release();
    EXPECT_FALSE(ref.referencePending());
    EXPECT_TRUE(ref.nextFramePending());
    ASSERT_TRUE(ref.allocate(f.geometry()));
    Frame out(4, 4);
    ReferenceSteps steps = ref.runFrame(f.data(), out.data(), [] {});
    EXPECT_TRUE(steps.installedFromInput);
    EXPECT_FALSE(ref.nextFramePending());
}

}  // namespace
}  // namespace krx

namespace krx {
namespace {

TEST(MotionReference, FiltersWithoutAStoredMaskStillInstall) {
    MotionReference ref(ReferenceForm::Averaged, MaskStorage::None);
    test::Frame src(5, 3, 0x81);
    ASSERT_TRUE(ref.allocate(src.geometry()));
    EXPECT_TRUE(ref.ready());
    EXPECT_EQ(ref.mask(), nullptr);
    ref.install(src.data());
    EXPECT_EQ(ref.referenceSums()[14], 384);
}

}  // namespace
}  // namespace krx
