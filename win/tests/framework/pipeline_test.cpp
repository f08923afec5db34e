// Frames through source -> effect -> sink in graphs of the platform.
#include <gtest/gtest.h>

#include <cstring>

#include "win/tests/framework/test_support.h"

using namespace krxtest;

namespace {

// Takes the frame by value, so the caller's vector stays as it was. The padding bytes at the end
// of each row are inverted too, because the effect works on all S x H bytes: 0x11 becomes 0xEE
// wherever it stands.
std::vector<BYTE> Inverted(std::vector<BYTE> frame) {
    for (BYTE& b : frame) b = BYTE(255 - b);
    return frame;
}

size_t CountEvents(const std::vector<GraphEvent>& events, long code) {
    size_t n = 0;
    for (const GraphEvent& e : events) n += e.code == code;
    return n;
}

}  // namespace

TEST(Pipeline, Rgb24FramesGoThroughTheEffectInOneFrameSizedBuffer) {
    const LONG w = 321, h = 240;  // rows of 963 bytes padded to 964
    PushSourceSettings settings;
    settings.frameCount = 4;
    Pipeline p(Rgb24Type(w, h), settings);
    p.Connect();

    // Buffers are agreed while the pins connect, so the sizes can be read before anything runs.
    // One buffer must hold the padded rows: 964 * 240 = 231360 bytes, not 963 * 240 = 231120.
    const ALLOCATOR_PROPERTIES props = p.sink.object->AllocatorProperties();
    EXPECT_EQ(props.cBuffers, 1);
    EXPECT_EQ(props.cbBuffer, 964 * 240);

    p.RunToEnd();
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));
    EXPECT_TRUE(p.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
    const std::vector<RecordedSample> got = p.sink.object->Samples();
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].actualLength, 231360);
        EXPECT_TRUE(got[i].bytes == Inverted(PatternFrame24(w, h, i)));
    }
    EXPECT_EQ(p.effect.object->frames, 4);
    // The flag starts true and is cleared by a frame that finds the locks wrong, so it says
    // something only because the count above shows that four frames came through.
    EXPECT_TRUE(p.effect.object->framesUnderReceiveLockOnly);
}

// A host that times a graph keeps the sink from copying: every sample is still
// recorded, with its length, times and arrival, only its bytes are not.
TEST(Pipeline, ASinkKeepingNoBytesRecordsEverySampleInArrivalOrder) {
    PushSourceSettings settings;
    settings.frameCount = 5;
    Pipeline p(Rgb24Type(64, 48), settings);
    p.Connect();
    p.sink.object->KeepSampleBytes(false);
    p.RunToEnd();
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));
    const std::vector<RecordedSample> got = p.sink.object->Samples();
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(got[i].bytes.empty());
        // A row of 64 pixels takes 192 bytes, a multiple of four, so there is no padding: 192 * 48
        // = 9216. The length is still reported although the byte vector is empty.
        EXPECT_EQ(got[i].actualLength, 64 * 3 * 48);
        // Times count in units of 100 ns, so the frames are 33.3333 ms apart and frame 4 starts at
        // 1333332.
        EXPECT_EQ(got[i].start, REFERENCE_TIME(i) * 333333);
        if (i > 0) {
            EXPECT_TRUE(got[i].arrival >= got[i - 1].arrival);
        }
    }
    // Kept again from the next sample on.
    p.sink.object->KeepSampleBytes(true);
    p.graph.Stop();
    // Drops the first stream's five samples, so the count below can only come from the second run.
    p.sink.object->Clear();
    p.RunToEnd();
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));
    ASSERT_EQ(p.sink.object->SampleCount(), 5u);
    EXPECT_EQ(p.sink.object->Samples()[0].bytes.size(), size_t(64 * 3 * 48));
}

TEST(Pipeline, GreyRgb8FramesPassUnchangedAndTheOutputOffersTheSameType) {
    const LONG w = 33, h = 5;  // 8-bit rows of 33 bytes padded to 36
    const CMediaType in = GreyRgb8Type(w, h);
    PushSourceSettings settings;
    settings.frameCount = 3;
    Pipeline p(in, settings);
    p.Connect();

    CMediaType out;
    ASSERT_EQ(p.sink.object->InputPin()->ConnectionMediaType(&out), S_OK);
    EXPECT_TRUE(out.majortype == MEDIATYPE_Video && out.subtype == MEDIASUBTYPE_RGB8 &&
                out.formattype == FORMAT_VideoInfo);
    // A fatal check, because the comparisons below read both formats at the same offsets and would
    // run past the end of a shorter one.
    ASSERT_EQ(out.cbFormat, in.cbFormat);
    // The whole format (header and grey palette) is the input's, apart from
    // the rectangles, which the output leaves empty.
    EXPECT_EQ(std::memcmp(&Header(out), &Header(in), sizeof(BITMAPINFOHEADER)), 0);
    EXPECT_EQ(std::memcmp(out.pbFormat + sizeof(VIDEOINFOHEADER), in.pbFormat + sizeof(VIDEOINFOHEADER),
                          256 * sizeof(RGBQUAD)),
              0);
    EXPECT_TRUE(IsRectEmpty(&Info(out).rcSource) && IsRectEmpty(&Info(out).rcTarget));
    EXPECT_EQ(out.lSampleSize, 36u * 5u);
    EXPECT_EQ(p.sink.object->AllocatorProperties().cbBuffer, 36 * 5);

    p.RunToEnd();
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));
    const std::vector<RecordedSample> got = p.sink.object->Samples();
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].actualLength, 180);
        EXPECT_TRUE(got[i].bytes == PatternFrame8(w, h, i));
    }
    // TransformRGB24 raises this counter on every call, whatever the mode, so zero proves it was
    // never entered.
    EXPECT_EQ(p.effect.object->frames, 0) << "8-bit frames must not reach TransformRGB24";
}

TEST(Pipeline, SamplePropertiesAreCopiedToTheOutput) {
    struct Props {
        const char* what;
        bool times;
        REFERENCE_TIME start, stop;
        bool mediaTimes;
        LONGLONG mediaStart, mediaStop;
        bool sync, discontinuity, preroll, attachType;
    };
    // One row for each frame, in stream order: the producer and the checks both index the table by
    // frame number. The row without any properties has to stay behind the rows that set them, or
    // it would have nothing to show about a recycled buffer.
    const Props kFrames[] = {
        {"times and a sync point", true, 100, 200, false, 0, 0, true, false, false, false},
        {"no times, a discontinuity", false, 0, 0, false, 0, 0, false, true, false, false},
        {"media times and preroll", true, 300, 400, true, 7, 8, false, false, true, false},
        {"an attached media type", true, 500, 600, false, 0, 0, true, false, false, true},
        // The single output buffer comes back recycled: nothing of the frame
        // before may stick to it.
        {"nothing at all", false, 0, 0, false, 0, 0, false, false, false, false},
    };
    const int n = sizeof(kFrames) / sizeof(kFrames[0]);
    const LONG w = 5, h = 3;  // S = 16, 48 bytes per frame
    const CMediaType type = Rgb24Type(w, h);

    PushSourceSettings settings;
    settings.frameCount = n;
    FrameProducer fill = PatternProducer(type);
    // The table and the media type are captured by reference and must outlive the stream. They do,
    // being declared before the pipeline: p is destroyed first, and its destructor stops the
    // graph.
    settings.producer = [&, fill](PushFrame& f) {
        const Props& p = kFrames[f.index];
        f.hasTimes = p.times;
        f.start = p.start;
        f.stop = p.stop;
        f.hasMediaTimes = p.mediaTimes;
        f.mediaStart = p.mediaStart;
        f.mediaStop = p.mediaStop;
        f.syncPoint = p.sync;
        f.discontinuity = p.discontinuity;
        f.preroll = p.preroll;
        f.attachedType = p.attachType ? &type : nullptr;
        return fill(f);
    };
    Pipeline p(type, settings);
    p.Connect();
    p.RunToEnd();
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));

    const std::vector<RecordedSample> got = p.sink.object->Samples();
    ASSERT_EQ(got.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        const Props& want = kFrames[i];
        const RecordedSample& s = got[i];
        SCOPED_TRACE(want.what);
        EXPECT_EQ(s.actualLength, 48);
        // A sample without times answers with an error code rather than zeros, so start and stop
        // are compared only where the frame set them. Media times follow the same rule below.
        EXPECT_EQ(s.timeResult, want.times ? S_OK : VFW_E_SAMPLE_TIME_NOT_SET);
        if (want.times) {
            EXPECT_EQ(s.start, want.start);
            EXPECT_EQ(s.stop, want.stop);
        }
        EXPECT_EQ(s.mediaTimeResult, want.mediaTimes ? S_OK : VFW_E_MEDIA_TIME_NOT_SET);
        if (want.mediaTimes) {
            EXPECT_EQ(s.mediaStart, want.mediaStart);
            EXPECT_EQ(s.mediaStop, want.mediaStop);
        }
        EXPECT_EQ(s.syncPoint, want.sync);
        EXPECT_EQ(s.discontinuity, want.discontinuity);
        EXPECT_EQ(s.preroll, want.preroll);
        EXPECT_EQ(s.hasMediaType, want.attachType);
        if (want.attachType) {
            EXPECT_TRUE(s.mediaType == type);
        }
    }
}

TEST(Pipeline, AFailingTransformAbortsTheStreamWithItsCode) {
    const HRESULT kCodes[] = {
        E_OUTOFMEMORY,
        static_cast<HRESULT>(0x80040A7BL),  // a code of the effect's own
    };
    for (HRESULT code : kCodes) {
        SCOPED_TRACE(code);
        PushSourceSettings settings;
        settings.frameCount = 3;
        Pipeline p(Rgb24Type(8, 2), settings);
        // Set before the graph runs, so that the very first frame fails.
        p.effect.object->mode = CTestEffect::Mode::Fail;
        p.effect.object->failure = code;
        p.Connect();
        p.RunToEnd();

        GraphEvent abort{};
        ASSERT_TRUE(p.graph.WaitForEvent(EC_ERRORABORT, kWaitMs, &abort));
        EXPECT_EQ(static_cast<HRESULT>(abort.param1), code);
        // Receive returned the code; the source stopped there.
        EXPECT_EQ(p.source.object->DeliveryResults(), std::vector<HRESULT>{code});
        EXPECT_EQ(p.source.object->EndOfStreamResult(), S_FALSE);
        EXPECT_EQ(p.sink.object->SampleCount(), 0u);
    }
}

TEST(Pipeline, InputBuffersSmallerThanAFrameAreRefusedRatherThanOverrun) {
    PushSourceSettings settings;
    settings.frameCount = 2;
    settings.bufferSize = 16;  // a third of the frame below
    settings.producer = [](PushFrame& f) {
        // Writes no more than the buffer's capacity, so a sample that is too short reaches the
        // effect without the producer overrunning its own memory.
        std::memset(f.data, 0x11, size_t(f.capacity));
        f.actualLength = f.capacity;
        return S_OK;
    };
    Pipeline p(Rgb24Type(8, 2), settings);  // S = 24, 48 bytes per frame
    p.Connect();
    p.RunToEnd();
    GraphEvent abort{};
    ASSERT_TRUE(p.graph.WaitForEvent(EC_ERRORABORT, kWaitMs, &abort));
    EXPECT_EQ(static_cast<HRESULT>(abort.param1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(p.source.object->DeliveryResults(), std::vector<HRESULT>{VFW_E_BUFFER_OVERFLOW});
    // The length has to be checked before TransformRGB24, which would read 48 bytes from the
    // buffer without looking at its length.
    EXPECT_EQ(p.effect.object->frames, 0);
    EXPECT_EQ(p.sink.object->SampleCount(), 0u);
}

TEST(Pipeline, ASampleAnnouncingATypeTheEffectRefusesIsRejected) {
    const CMediaType type = Rgb24Type(4, 2);
    const CMediaType rgb32 = VideoType(MEDIASUBTYPE_RGB32, 4, 2, 32);
    PushSourceSettings settings;
    settings.frameCount = 2;
    FrameProducer fill = PatternProducer(type);
    settings.producer = [&, fill](PushFrame& f) {
        // Every frame announces the foreign type, but the first refusal already ends the stream,
        // so one result is recorded for two frames.
        f.attachedType = &rgb32;
        return fill(f);
    };
    Pipeline p(type, settings);
    p.Connect();
    p.RunToEnd();
    EXPECT_EQ(p.source.object->DeliveryResults(), std::vector<HRESULT>{VFW_E_INVALIDMEDIATYPE});
    EXPECT_EQ(p.effect.object->frames, 0);
    EXPECT_EQ(p.sink.object->SampleCount(), 0u);
}

TEST(Pipeline, SkippedFramesAreDroppedWithOneQualityChange) {
    PushSourceSettings settings;
    settings.frameCount = 5;
    const LONG w = 4, h = 2;
    Pipeline p(Rgb24Type(w, h), settings);
    // The effect goes by its own frame counter: of frames 0 to 4 it skips 1 and 3, which leaves
    // three for the sink.
    p.effect.object->mode = CTestEffect::Mode::SkipOddFrames;
    p.Connect();
    p.RunToEnd();
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));

    // Receive answers S_OK for a skipped frame, so the source goes on.
    EXPECT_EQ(p.source.object->DeliveryResults(), std::vector<HRESULT>(5, S_OK));
    const std::vector<RecordedSample> got = p.sink.object->Samples();
    ASSERT_EQ(got.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(got[k].bytes == Inverted(PatternFrame24(w, h, 2 * k))) << k;
    EXPECT_TRUE(p.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
    // Two frames were skipped, but the event is expected once for the stream. It is counted after
    // EC_COMPLETE, when no further frame can add one.
    EXPECT_EQ(CountEvents(p.graph.DrainEvents(), EC_QUALITY_CHANGE), 1u);
}

TEST(Pipeline, StopAndRestartRunTheStreamingHooksOncePerStream) {
    PushSourceSettings settings;
    settings.frameCount = 2;
    const LONG w = 7, h = 3;
    Pipeline p(Rgb24Type(w, h), settings);
    p.Connect();
    CTestEffect& effect = *p.effect.object;

    // Streaming starts on the way from stopped to paused, so the start hook has run before the
    // graph is running.
    ASSERT_TRUE(SUCCEEDED(p.graph.Pause()));
    EXPECT_EQ(effect.starts, 1);
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    EXPECT_EQ(effect.starts, 1) << "paused -> running starts nothing";
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));
    // The end of the stream is not a stop: the effect keeps what it started until the graph stops.
    EXPECT_EQ(effect.stops, 0);
    ASSERT_TRUE(SUCCEEDED(p.graph.Stop()));
    EXPECT_EQ(effect.stops, 1);
    EXPECT_EQ(effect.geometryAtStart, (krx::FrameGeometry{w, h}));

    p.sink.object->Clear();
    // A stopped graph passes through paused on its way to running, so this Run alone must call the
    // start hook again.
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));
    EXPECT_EQ(effect.starts, 2);
    EXPECT_EQ(p.sink.object->SampleCount(), 2u) << "the second stream carries frames too";
    ASSERT_TRUE(SUCCEEDED(p.graph.Stop()));
    EXPECT_EQ(effect.stops, 2);
    ASSERT_TRUE(SUCCEEDED(p.graph.Stop()));
    EXPECT_EQ(effect.stops, 2) << "stopping a stopped filter stops nothing";
    EXPECT_TRUE(effect.hooksUnderBothLocks);
}

TEST(Pipeline, AReconnectionWithAnotherSizeStreamsThatSize) {
    PushSourceSettings settings;
    settings.frameCount = 1;
    Pipeline p(Rgb24Type(321, 240), settings);
    p.Connect();
    // Disconnect frees only the pin it is given, so both ends are named. The effect's output is
    // not disconnected here, yet Connect below links both sides again and expects S_OK, so losing
    // the input has to free the output as well.
    ASSERT_EQ(p.graph.Disconnect(p.source.object->OutputPin()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.EffectIn()), S_OK);

    const LONG w = 2, h = 1;  // one padded row: 6 bytes of picture, 8 in all
    // The default producer asks the source for its offered type at every frame, so the pattern
    // changes to the new size along with the connection.
    ASSERT_EQ(p.source.object->SetOfferedType(Rgb24Type(w, h)), S_OK);
    p.Connect();
    EXPECT_EQ(p.effect.object->Geometry(), (krx::FrameGeometry{w, h}));
    // The output buffer shrinks with the frame, from 231360 bytes to one row of 8.
    EXPECT_EQ(p.sink.object->AllocatorProperties().cbBuffer, 8);
    p.RunToEnd();
    ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));
    EXPECT_EQ(p.effect.object->geometryAtStart, (krx::FrameGeometry{w, h}));
    const std::vector<RecordedSample> got = p.sink.object->Samples();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].bytes == Inverted(PatternFrame24(w, h, 0)));
}
