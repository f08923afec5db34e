// Frames through source -> effect -> sink in graphs of the platform.
#include <gtest/gtest.h>

#include "win/tests/framework/test_support.h"

using namespace krxtest;

namespace {

std::vector<BYTE> Inverted(std::vector<BYTE> frame) {
    for (BYTE& b : frame) b = BYTE(255 - b);
    return frame;
}

}  // namespace

TEST(Pipeline, Rgb24FramesGoThroughTheEffectInOneFrameSizedBuffer) {
    const LONG w = 321, h = 240;  // rows of 963 bytes padded to 964
    PushSourceSettings settings;
    settings.frameCount = 4;
    Pipeline p(Rgb24Type(w, h), settings);
    p.Connect();

    const ALLOCATOR_PROPERTIES props = p.sink.object->AllocatorProperties();
    EXPECT_EQ(props.cBuffers, 1);
    EXPECT_EQ(props.cbBuffer, 964 * 240);

    p.RunToEnd();
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));
    const std::vector<RecordedSample> got = p.sink.object->Samples();
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].actualLength, 231360);
        EXPECT_TRUE(got[i].bytes == Inverted(PatternFrame24(w, h, i)));
    }
    EXPECT_EQ(p.effect.object->frames, 4);
    EXPECT_TRUE(p.effect.object->framesUnderReceiveLockOnly);
}
