#include <gtest/gtest.h>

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
