// The stream around the frames: new formats announced by a sample, end of stream,
// flushes and stops that meet a frame still being processed, starts that fail, and
// many run/stop cycles in a row.
#include <gtest/gtest.h>

#include <thread>

#include "win/tests/framework/test_support.h"

using namespace krxtest;

namespace {

// How long the test thread gives a call on another thread to get past the frame
// held in the effect. A correct filter makes that call wait for the frame, so the
// wait runs out; a faulty one lets it through well within the time.
constexpr DWORD kOvertakeWindowMs = 300;

// Every recorded sample that carries a media type: its length must be one frame
// of that type.
void ExpectTypesMatchBuffers(const std::vector<RecordedSample>& samples) {
    for (const RecordedSample& s : samples) {
        if (!s.hasMediaType) continue;
        const BITMAPINFOHEADER& h = Header(s.mediaType);
        EXPECT_EQ(s.actualLength, krx::FrameGeometry::strideFor(h.biWidth, h.biBitCount) * h.biHeight)
            << h.biWidth << "x" << h.biHeight;
    }
}

PushSourceSettings Frames(int count, bool endOfStream = true) {
    PushSourceSettings settings;
    settings.frameCount = count;
    settings.endOfStream = endOfStream;
    return settings;
}

// Connects and runs until the first frame waits inside the effect.
void RunUntilAFrameIsHeld(Pipeline& p) {
    p.Connect();
    p.effect.object->HoldFrames();
    ASSERT_TRUE(SUCCEEDED(p.graph.Run()));
    ASSERT_TRUE(p.effect.object->WaitForHeldFrame(kWaitMs));
}

template <class Predicate>
bool WaitUntil(DWORD milliseconds, Predicate done) {
    for (DWORD waited = 0; !done(); waited += 10) {
        if (waited >= milliseconds) return false;
        Sleep(10);
    }
    return true;
}

}  // namespace

TEST(StreamControl, ASampleAnnouncingAnotherFrameSizeIsRefusedNeverDeliveredWithTheOldFrame) {
    // Connected at 8x2 (48 bytes a frame); the second sample carries a 16x4 type
    // (192 bytes) and a buffer filled for it.
    const CMediaType small = Rgb24Type(8, 2);
    const CMediaType large = Rgb24Type(16, 4);
    struct Case {
        const char* what;
        bool sinkTakesLarge;
        HRESULT secondResult;
        bool aborts;
    } cases[] = {
        // Downstream would take the new size; the filter still cannot follow it mid-stream.
        {"downstream accepts the new size", true, VFW_E_TYPE_NOT_ACCEPTED, true},
        // Downstream refuses it: the input pin's type check already turns it away.
        {"downstream refuses the new size", false, VFW_E_INVALIDMEDIATYPE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PushSourceSettings settings = Frames(3);
        settings.bufferSize = 16 * 3 * 4;
        FrameProducer fillSmall = PatternProducer(small), fillLarge = PatternProducer(large);
        settings.producer = [&](PushFrame& f) {
            if (f.index == 0) return fillSmall(f);
            f.attachedType = &large;
            return fillLarge(f);
        };
        Pipeline p(small, settings, [&](const AM_MEDIA_TYPE& mt) {
            return Header(mt).biWidth == 8 || c.sinkTakesLarge;
        });
        p.Connect();
        p.RunToEnd();

        EXPECT_EQ(p.source.object->DeliveryResults(), (std::vector<HRESULT>{S_OK, c.secondResult}));
        const std::vector<RecordedSample> got = p.sink.object->Samples();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(got[0].hasMediaType);
        EXPECT_EQ(got[0].actualLength, 48);
        ExpectTypesMatchBuffers(got);
        EXPECT_EQ(p.effect.object->frames, 1) << "the refused frame never reaches the effect";
        GraphEvent abort{};
        EXPECT_EQ(p.graph.WaitForEvent(EC_ERRORABORT, c.aborts ? kWaitMs : 200, &abort), c.aborts);
        if (c.aborts) {
            EXPECT_EQ(static_cast<HRESULT>(abort.param1), VFW_E_TYPE_NOT_ACCEPTED);
        }
    }
}

TEST(StreamControl, EndOfStreamFromAnotherThreadWaitsForTheFrameInFlight) {
    Pipeline p(Rgb24Type(4, 2), Frames(1, false));  // the end of stream comes from the test thread
    RunUntilAFrameIsHeld(p);

    HRESULT eos = E_FAIL;
    std::thread upstream([&] { eos = p.EffectIn()->EndOfStream(); });
    const bool overtook = p.sink.object->WaitForEndOfStream(kOvertakeWindowMs);
    p.effect.object->ReleaseFrames();
    upstream.join();

    EXPECT_FALSE(overtook) << "end of stream reached downstream while a frame was still being processed";
    EXPECT_EQ(eos, S_OK);
    EXPECT_EQ(p.sink.object->EventLog(), (std::vector<SinkEvent>{SinkEvent::Sample, SinkEvent::EndOfStream}));
}

TEST(StreamControl, AFrameFromBeforeAFlushNeverArrivesAfterIt) {
    Pipeline p(Rgb24Type(4, 2), Frames(1, false));
    RunUntilAFrameIsHeld(p);

    // A seek as the application's thread does it: begin and end of flush while the
    // streaming thread is still inside the effect with the old frame.
    HRESULT begin = E_FAIL, end = E_FAIL;
    std::thread seeker([&] {
        begin = p.EffectIn()->BeginFlush();
        end = p.EffectIn()->EndFlush();
    });
    const bool endedEarly = WaitUntil(kOvertakeWindowMs, [&] { return p.sink.object->EndFlushCount() > 0; });
    p.effect.object->ReleaseFrames();
    seeker.join();
    ASSERT_TRUE(p.source.object->WaitUntilDone(kWaitMs));

    EXPECT_FALSE(endedEarly) << "the flush ended downstream while an old frame was still on its way";
    EXPECT_EQ(begin, S_OK);
    EXPECT_EQ(end, S_OK);
    // The old frame met a flushing sink and was dropped there.
    EXPECT_EQ(p.sink.object->EventLog(), (std::vector<SinkEvent>{SinkEvent::BeginFlush, SinkEvent::EndFlush}));
    EXPECT_EQ(p.source.object->DeliveryResults(), std::vector<HRESULT>{S_FALSE});
}

TEST(StreamControl, StopWaitsForTheFrameInFlightBeforeReleasingTheBuffers) {
    Pipeline p(Rgb24Type(4, 2), Frames(3));
    RunUntilAFrameIsHeld(p);
    CTestEffect& effect = *p.effect.object;

    HRESULT stopped = E_FAIL;
    std::thread application([&] { stopped = p.effect.filter->Stop(); });
    const bool stoppedEarly = WaitUntil(kOvertakeWindowMs, [&] { return effect.stops.load() > 0; });
    effect.ReleaseFrames();
    application.join();

    EXPECT_FALSE(stoppedEarly);
    EXPECT_EQ(stopped, S_OK);
    EXPECT_TRUE(effect.buffersKeptDuringFrames);
    EXPECT_EQ(effect.starts, 1);
    EXPECT_EQ(effect.stops, 1);
    EXPECT_TRUE(effect.IsStopped());
}

TEST(StreamControl, AStartThatFailsFailsPauseAndLeavesNothingAllocated) {
    struct Case {
        const char* what;
        HRESULT startResult;
        HRESULT commitResult;
    } cases[] = {
        {"the effect's buffers cannot be allocated", E_OUTOFMEMORY, S_OK},
        {"the output allocator cannot commit", S_OK, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipeline p(Rgb24Type(4, 2), Frames(2));
        CTestEffect& effect = *p.effect.object;
        effect.startResult = c.startResult;
        p.sink.object->FailAllocatorCommit(c.commitResult);
        p.Connect();

        EXPECT_EQ(p.effect.filter->Pause(), E_OUTOFMEMORY);
        EXPECT_TRUE(effect.IsStopped());
        EXPECT_EQ(effect.starts, 1);
        EXPECT_EQ(effect.stops, 1) << "what the start took is given back at once";
        EXPECT_EQ(p.effect.filter->Stop(), S_OK);
        EXPECT_EQ(effect.stops, 1) << "the stopped filter has nothing left to release";
        EXPECT_TRUE(FAILED(p.graph.Pause())) << "the graph hears of the failure too";
        EXPECT_EQ(effect.starts, effect.stops);
        EXPECT_EQ(p.graph.Stop(), S_OK);

        // Once the cause is gone the next start streams as if nothing had happened.
        effect.startResult = S_OK;
        p.sink.object->FailAllocatorCommit(S_OK);
        p.RunToEnd();
        ASSERT_TRUE(p.sink.object->WaitForEndOfStream(kWaitMs));
        EXPECT_EQ(p.sink.object->SampleCount(), 2u);
        EXPECT_EQ(p.graph.Stop(), S_OK);
        EXPECT_EQ(effect.starts, effect.stops);
        EXPECT_TRUE(effect.hooksUnderBothLocks);
    }
}

TEST(StreamControl, FiveHundredRunStopCyclesWithTheEffectChangingUnderneath) {
    Pipeline p(Rgb24Type(8, 4), Frames(4));
    p.Connect();
    CTestEffect& effect = *p.effect.object;

    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done; ++i)
            effect.mode = i % 2 ? CTestEffect::Mode::SkipOddFrames : CTestEffect::Mode::Invert;
    });
    constexpr int kCycles = 500;
    int failures = 0;
    for (int i = 0; i < kCycles; ++i) {
        if (FAILED(p.graph.Run())) ++failures;
        if (i % 3 == 0) p.source.object->WaitUntilDone(kWaitMs);  // some runs end, most stop mid-stream
        if (FAILED(p.graph.Stop())) ++failures;
    }
    done = true;
    setter.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(effect.starts, kCycles);
    EXPECT_EQ(effect.stops, kCycles);
    EXPECT_TRUE(effect.hooksUnderBothLocks);
    EXPECT_TRUE(effect.buffersKeptDuringFrames);
    EXPECT_TRUE(effect.framesUnderReceiveLockOnly);
    EXPECT_GT(effect.frames, 0);
}
