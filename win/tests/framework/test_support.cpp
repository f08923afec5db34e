/*
 * Builds the graph the tests run and the effect at its centre, which inverts frames and notes how
 * the framework treats it. Frames are transformed on the streaming thread, while the test thread
 * sets the mode, reads the counters and, through two events, can hold a frame inside the
 * transform. A test creates the pipeline, connects it and then runs it; the connection fixes the
 * geometry that the transform and the start hook rely on.
 */
#include "win/tests/framework/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace krxtest {

const CLSID CLSID_TestEffect = {0x6b1d3e52, 0x0c4a, 0x4f7b, {0x9a, 0x61, 0x2e, 0x5d, 0x8c, 0x3f, 0x4a, 0x10}};

// ---------------------------------------------------------------- effect

CTestEffect::CTestEffect(HRESULT* phr, LPUNKNOWN outer)
    : CVideoEffectFilter(TEXT("test effect"), outer, CLSID_TestEffect, phr),
      frameArrived_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      framesReleased_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CTestEffect::~CTestEffect() {
    CloseHandle(frameArrived_);
    CloseHandle(framesReleased_);
}

void CTestEffect::HoldFrames() {
    // The event is reset first, since it stays set after an earlier release; the other way round a
    // frame could see the hold and pass straight through.
    ResetEvent(framesReleased_);
    holding_ = true;
}

bool CTestEffect::WaitForHeldFrame(DWORD milliseconds) {
    return WaitForSingleObject(frameArrived_, milliseconds) == WAIT_OBJECT_0;
}

void CTestEffect::ReleaseFrames() {
    holding_ = false;
    // The event stays set, so a frame that read the hold before it was lifted still gets through.
    SetEvent(framesReleased_);
}

CUnknown* CTestEffect::Create(LPUNKNOWN outer, HRESULT* phr) {
    auto* effect = new (std::nothrow) CTestEffect(phr, outer);
    if (!effect && phr) *phr = E_OUTOFMEMORY;
    return effect;
}

HRESULT CTestEffect::TransformRGB24(IMediaSample* in, IMediaSample* out) {
    if (!ReceiveLock()->IsHeldByCurrentThread() || FilterLock()->IsHeldByCurrentThread()) {
        framesUnderReceiveLockOnly = false;
    }
    ++inTransform_;
    struct Leave {
        std::atomic<int>& n;
        // Runs on each way out, so skipped and failed frames also leave the count and a later stop
        // does not take them for frames in flight.
        ~Leave() { --n; }
    } leave{inTransform_};
    if (holding_) {
        SetEvent(frameArrived_);
        // Gives up after kWaitMs, so a test that never releases the frame does not hang here.
        WaitForSingleObject(framesReleased_, kWaitMs);
    }
    const int index = frames++;
    switch (mode.load()) {
    case Mode::Fail:
        return failure.load();
    case Mode::SkipOddFrames:
        if (index % 2 == 1) return S_FALSE;
        break;
    case Mode::Invert:
        break;
    }
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    const size_t bytes = Geometry().frameBytes();
    for (size_t i = 0; i < bytes; ++i) dst[i] = BYTE(255 - src[i]);
    return CopySampleProperties(in, out);
}

HRESULT CTestEffect::StartStreaming() {
    if (!ReceiveLock()->IsHeldByCurrentThread() || !FilterLock()->IsHeldByCurrentThread()) hooksUnderBothLocks = false;
    geometryAtStart = Geometry();
    ++starts;
    return startResult.load();
}

HRESULT CTestEffect::StopStreaming() {
    if (!ReceiveLock()->IsHeldByCurrentThread() || !FilterLock()->IsHeldByCurrentThread()) hooksUnderBothLocks = false;
    if (inTransform_ != 0) buffersKeptDuringFrames = false;
    ++stops;
    return S_OK;
}

Held<CTestEffect> MakeEffect() {
    HRESULT hr = S_OK;
    auto held = Hold(new CTestEffect(&hr));
    EXPECT_EQ(hr, S_OK);
    return held;
}

// -------------------------------------------------------------- pipeline

Pipeline::Pipeline(const AM_MEDIA_TYPE& mt, PushSourceSettings settings, MediaTypeAcceptor sinkAccepts) {
    // By default the frames follow whatever type the source offers now.
    if (!settings.producer) {
        settings.producer = [this](PushFrame& f) { return PatternProducer(source.object->OfferedType())(f); };
    }
    source = MakeSource(mt, std::move(settings));
    effect = MakeEffect();
    sink = MakeSink(std::move(sinkAccepts));
    EXPECT_EQ(graph.Add(source.filter.Get(), L"source"), S_OK);
    EXPECT_EQ(graph.Add(effect.filter.Get(), L"effect"), S_OK);
    EXPECT_EQ(graph.Add(sink.filter.Get(), L"sink"), S_OK);
}

// Stops the streaming before the members go, since the default producer reaches the source through
// this object.
Pipeline::~Pipeline() { graph.Stop(); }

HRESULT Pipeline::ConnectInput(const AM_MEDIA_TYPE* mt) {
    return graph.ConnectDirect(source.object->OutputPin(), EffectIn(), mt ? mt : &source.object->OfferedType());
}

HRESULT Pipeline::ConnectOutput() { return graph.ConnectDirect(EffectOut(), sink.object->InputPin(), nullptr); }

void Pipeline::Connect() {
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);
}

void Pipeline::RunToEnd() {
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    ASSERT_TRUE(source.object->WaitUntilDone(kWaitMs));
}

}  // namespace krxtest
