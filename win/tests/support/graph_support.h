#pragma once
// What the Windows test programs share: media types, frames that name their
// pixels, the host kit's filters held by their first reference, and a filter
// graph of the platform.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/frame/frame_geometry.h"
#include "win/dshow/dshow_base.h"
#include "win/hostkit/push_source.h"
#include "win/hostkit/recording_sink.h"

namespace krxtest {

constexpr DWORD kWaitMs = 5000;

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

// ---- owning a filter object and its first reference ----
template <class T>
struct Held {
    T* object = nullptr;
    krx::ComPtr<IBaseFilter> filter;
};

// Takes the first reference of a newly created filter object.
template <class T>
inline Held<T> Hold(T* object) {
    Held<T> held;
    held.object = object;
    if (object) object->NonDelegatingQueryInterface(IID_IBaseFilter, held.filter.OutVoid());
    return held;
}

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

// A producer that fills frame i with PatternFrame24/8 of the source's type.
FrameProducer PatternProducer(const AM_MEDIA_TYPE& mt);

}  // namespace krxtest
