#pragma once
// The small effect filters the framework tests run through real filter graphs,
// and the source -> effect -> sink pipeline around them.
#include <atomic>

#include "win/framework/video_effect_filter.h"
#include "win/tests/support/graph_support.h"

namespace krxtest {

// {6B1D3E52-0C4A-4F7B-9A61-2E5D8C3F4A10}
extern const CLSID CLSID_TestEffect;

// ---- the effect under test ----
// Inverts every byte of a 24-bit frame (S x H bytes) and records what the
// framework handed it: the streaming hooks, the locks held, the geometry.
class CTestEffect : public CVideoEffectFilter {
public:
    enum class Mode { Invert, Fail, SkipOddFrames };

    explicit CTestEffect(HRESULT* phr, LPUNKNOWN outer = nullptr);
    ~CTestEffect() override;
    static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr);

    // While holding, every frame waits inside TransformRGB24 (after signalling
    // that it arrived) until ReleaseFrames: a frame in flight on the streaming
    // thread while the test thread stops, flushes or ends the stream.
    void HoldFrames();
    bool WaitForHeldFrame(DWORD milliseconds);
    void ReleaseFrames();

    HRESULT TransformRGB24(IMediaSample* in, IMediaSample* out) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    std::atomic<Mode> mode{Mode::Invert};
    std::atomic<HRESULT> failure{E_FAIL};
    // What StartStreaming answers (it counts the start either way).
    std::atomic<HRESULT> startResult{S_OK};

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> frames{0};
    // Each false once the lock was not as the framework promises.
    std::atomic<bool> framesUnderReceiveLockOnly{true};
    std::atomic<bool> hooksUnderBothLocks{true};
    // False once StopStreaming ran while a frame was inside TransformRGB24.
    std::atomic<bool> buffersKeptDuringFrames{true};
    krx::FrameGeometry geometryAtStart{};

private:
    std::atomic<bool> holding_{false};
    std::atomic<int> inTransform_{0};
    HANDLE frameArrived_;  // auto reset
    HANDLE framesReleased_;  // manual reset
};

Held<CTestEffect> MakeEffect();

// Source -> effect -> sink in one graph. Connect() links both sides with the
// source's type; the parts stay reachable for the test.
struct Pipeline {
    explicit Pipeline(const AM_MEDIA_TYPE& mt, PushSourceSettings settings = {},
                      MediaTypeAcceptor sinkAccepts = nullptr);
    ~Pipeline();

    HRESULT ConnectInput(const AM_MEDIA_TYPE* mt = nullptr);
    HRESULT ConnectOutput();
    // Both connections; a failure fails the calling test.
    void Connect();
    // Runs until the sink saw end of stream (or the source gave up).
    void RunToEnd();

    IPin* EffectIn() const { return effect.object->InputPin(); }
    IPin* EffectOut() const { return effect.object->OutputPin(); }

    TestGraph graph;
    Held<CPushSource> source;
    Held<CTestEffect> effect;
    Held<CRecordingSink> sink;
};

}  // namespace krxtest
