#pragma once
// Graphs, media types, frames and the small effect filters the framework
// tests run through real filter graphs.
#include <atomic>
#include <cstdint>
#include <vector>

#include "win/dshow/dshow_base.h"
#include "win/framework/video_effect_filter.h"
#include "win/hostkit/push_source.h"
#include "win/hostkit/recording_sink.h"

namespace krxtest {

constexpr DWORD kWaitMs = 5000;

// {6B1D3E52-0C4A-4F7B-9A61-2E5D8C3F4A10}
extern const CLSID CLSID_TestEffect;

// ---- media types ----
// A FORMAT_VideoInfo type with rectangles covering the frame and biSizeImage
// and lSampleSize set to one frame. With `palette`, 256 entries follow the header.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, const RGBQUAD* palette = nullptr);
CMediaType Rgb24Type(LONG width, LONG height);
// 8-bit with the grey ramp (entry i = (i, i, i)).
CMediaType GreyRgb8Type(LONG width, LONG height);
BITMAPINFOHEADER& Header(CMediaType& mt);
const BITMAPINFOHEADER& Header(const AM_MEDIA_TYPE& mt);
const VIDEOINFOHEADER& Info(const AM_MEDIA_TYPE& mt);

// ---- frames ----
// A 24-bit frame of frame number `index` whose pixels name themselves:
// blue = x, green = y, red = index (low bytes); padding bytes are 0xA5.
std::vector<BYTE> PatternFrame24(LONG width, LONG height, int index);
// An 8-bit frame: byte = x + 3y + 7 x index, padding 0x5A.
std::vector<BYTE> PatternFrame8(LONG width, LONG height, int index);

// ---- the effect under test ----
// Inverts every byte of a 24-bit frame (S x H bytes) and records what the
// framework handed it: the streaming hooks, the locks held, the geometry.
class CTestEffect : public CVideoEffectFilter {
public:
    enum class Mode { Invert, Fail, SkipOddFrames };

    explicit CTestEffect(HRESULT* phr, LPUNKNOWN outer = nullptr);
    static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr);

    HRESULT TransformRGB24(IMediaSample* in, IMediaSample* out) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;

    std::atomic<Mode> mode{Mode::Invert};
    std::atomic<HRESULT> failure{E_FAIL};

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> frames{0};
    // Each false once the lock was not as the framework promises.
    std::atomic<bool> framesUnderReceiveLockOnly{true};
    std::atomic<bool> hooksUnderBothLocks{true};
    krx::FrameGeometry geometryAtStart{};
};

// ---- owning a filter object and its first reference ----
template <class T>
struct Held {
    T* object = nullptr;
    krx::ComPtr<IBaseFilter> filter;
};

Held<CTestEffect> MakeEffect();
Held<CPushSource> MakeSource(const AM_MEDIA_TYPE& mt, PushSourceSettings settings);
Held<CRecordingSink> MakeSink(MediaTypeAcceptor accepts = nullptr);

// ---- a filter graph of the platform ----
struct GraphEvent {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class TestGraph {
public:
    TestGraph();
    ~TestGraph();

    HRESULT Add(IBaseFilter* filter, const wchar_t* name);
    HRESULT Remove(IBaseFilter* filter);
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt = nullptr);
    HRESULT Disconnect(IPin* pin);
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // Waits for an event with `code`, collecting all events on the way.
    bool WaitForEvent(long code, DWORD milliseconds, GraphEvent* found = nullptr);
    // Events that arrived so far (without waiting).
    std::vector<GraphEvent> DrainEvents();

    IGraphBuilder* Builder() const { return builder_.Get(); }

private:
    krx::ComPtr<IGraphBuilder> builder_;
    krx::ComPtr<IMediaControl> control_;
    krx::ComPtr<IMediaEventEx> events_;
    std::vector<GraphEvent> seen_;
};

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

// A producer that fills frame i with PatternFrame24/8 of the source's type.
FrameProducer PatternProducer(const AM_MEDIA_TYPE& mt);

}  // namespace krxtest
