/*
 * Builds the media types, test frames, push source, recording sink and filter graph that filter
 * tests run on. The media type is the shared key: its header fixes the frame size, and
 * PatternProducer reads that header to fill each pushed buffer with bytes computable from position
 * and frame index, so a test can tell what should arrive. TestGraph drives the graph through its
 * control interface and keeps each event it reads in one history, which DrainEvents and
 * WaitForEvent both extend and search or return.
 */
#include "win/tests/support/graph_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace krxtest {

// A negative height is kept in biHeight, while sizes and rectangles use its absolute value: -48
// gives 48 rows. A palette, when given, must hold 256 entries, as that many are copied whatever
// the bit count.
CMediaType VideoType(const GUID& subtype, LONG width, LONG height, WORD bitCount, const RGBQUAD* palette) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    ULONG bytes = sizeof(VIDEOINFOHEADER) + (palette ? 256 * sizeof(RGBQUAD) : 0);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(bytes));
    LONG rows = height < 0 ? -height : height;
    DWORD frame = static_cast<DWORD>(krx::FrameGeometry::strideFor(width, bitCount) * rows);
    SetRect(&vih->rcSource, 0, 0, width, rows);
    vih->rcTarget = vih->rcSource;
    // In units of 100 ns, so about 33.3 ms a frame, or 30 frames a second.
    vih->AvgTimePerFrame = 333333;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bitCount;
    vih->bmiHeader.biCompression = BI_RGB;
    vih->bmiHeader.biSizeImage = frame;
    if (palette) std::memcpy(mt.pbFormat + sizeof(VIDEOINFOHEADER), palette, 256 * sizeof(RGBQUAD));
    mt.SetSampleSize(frame);
    return mt;
}

CMediaType Rgb24Type(LONG width, LONG height) { return VideoType(MEDIASUBTYPE_RGB24, width, height, 24); }

// Entry i is the grey (i, i, i), so a pixel's byte is also its brightness.
CMediaType GreyRgb8Type(LONG width, LONG height) {
    RGBQUAD grey[256];
    for (int i = 0; i < 256; ++i) grey[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    return VideoType(MEDIASUBTYPE_RGB8, width, height, 8, grey);
}

// The reference points into the format block of mt, so it lasts only as long as that block; the
// block must hold a VIDEOINFOHEADER.
BITMAPINFOHEADER& Header(CMediaType& mt) { return reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader; }
const BITMAPINFOHEADER& Header(const AM_MEDIA_TYPE& mt) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
}
const VIDEOINFOHEADER& Info(const AM_MEDIA_TYPE& mt) { return *reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat); }

// Bytes wrap at 256: pixel (300, 2) of frame 5 is 44, 2, 5. Bytes past a row's last pixel keep
// 0xA5. The height must not be negative, since it scales an unsigned size.
std::vector<BYTE> PatternFrame24(LONG width, LONG height, int index) {
    const LONG stride = krx::FrameGeometry::strideFor(width, 24);
    std::vector<BYTE> frame(size_t(stride) * height, 0xA5);
    for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < width; ++x) {
            BYTE* p = &frame[size_t(y) * stride + 3 * x];
            p[0] = BYTE(x);
            p[1] = BYTE(y);
            p[2] = BYTE(index);
        }
    }
    return frame;
}

std::vector<BYTE> PatternFrame8(LONG width, LONG height, int index) {
    const LONG stride = krx::FrameGeometry::strideFor(width, 8);
    std::vector<BYTE> frame(size_t(stride) * height, 0x5A);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) frame[size_t(y) * stride + x] = BYTE(x + 3 * y + 7 * index);
    return frame;
}

FrameProducer PatternProducer(const AM_MEDIA_TYPE& mt) {
    const BITMAPINFOHEADER h = Header(mt);
    // The header is captured by value, so the producer may outlive the media type.
    return [h](PushFrame& f) {
        std::vector<BYTE> frame = h.biBitCount == 8 ? PatternFrame8(h.biWidth, h.biHeight, f.index)
                                                    : PatternFrame24(h.biWidth, h.biHeight, f.index);
        // Checked before the copy, so a buffer that is too small is left untouched and the frame
        // fails.
        if (long(frame.size()) > f.capacity) return E_FAIL;
        std::memcpy(f.data, frame.data(), frame.size());
        f.actualLength = static_cast<long>(frame.size());
        return S_OK;
    };
}

// ---------------------------------------------------------------- owning


Held<CPushSource> MakeSource(const AM_MEDIA_TYPE& mt, PushSourceSettings settings) {
    HRESULT hr = S_OK;
    auto held = Hold(new CPushSource(mt, std::move(settings), &hr));
    // A failed expectation does not stop the function, so the object is returned even then.
    EXPECT_EQ(hr, S_OK);
    return held;
}

Held<CRecordingSink> MakeSink(MediaTypeAcceptor accepts) {
    HRESULT hr = S_OK;
    auto held = Hold(new CRecordingSink(std::move(accepts), &hr));
    EXPECT_EQ(hr, S_OK);
    return held;
}

// ----------------------------------------------------------------- graph

TestGraph::TestGraph() {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  builder_.OutVoid());
    EXPECT_EQ(hr, S_OK) << "no filter graph";
    // control_ and events_ then stay empty, which the destructor and DrainEvents allow for; the
    // other members need a graph that was created.
    if (!builder_) return;
    control_ = builder_.As<IMediaControl>(IID_IMediaControl);
    events_ = builder_.As<IMediaEventEx>(IID_IMediaEventEx);
}

TestGraph::~TestGraph() {
    // Streaming has to end before the interfaces are released.
    if (control_) control_->Stop();
}

HRESULT TestGraph::Add(IBaseFilter* filter, const wchar_t* name) { return builder_->AddFilter(filter, name); }
HRESULT TestGraph::Remove(IBaseFilter* filter) { return builder_->RemoveFilter(filter); }
HRESULT TestGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
    return builder_->ConnectDirect(out, in, mt);
}
// Breaks only this pin's side, so a connection needs one call for each of its two pins.
HRESULT TestGraph::Disconnect(IPin* pin) { return builder_->Disconnect(pin); }
HRESULT TestGraph::Run() { return control_->Run(); }
HRESULT TestGraph::Pause() { return control_->Pause(); }
HRESULT TestGraph::Stop() { return control_->Stop(); }

// Returns the whole history, not just the new events. The zero timeout makes it stop once the
// queue is empty.
std::vector<GraphEvent> TestGraph::DrainEvents() {
    GraphEvent e{};
    while (events_ && events_->GetEvent(&e.code, &e.param1, &e.param2, 0) == S_OK) {
        // Frees what the parameters may refer to, so the values stored in the history must not be
        // dereferenced later.
        events_->FreeEventParams(e.code, e.param1, e.param2);
        seen_.push_back(e);
    }
    return seen_;
}

// The history is searched first and nothing is removed from it, so an event read earlier satisfies
// the wait at once, and a second wait for the same code finds the same event again.
bool TestGraph::WaitForEvent(long code, DWORD milliseconds, GraphEvent* found) {
    DWORD began = GetTickCount();
    for (;;) {
        for (const GraphEvent& e : seen_) {
            if (e.code == code) {
                if (found) *found = e;
                return true;
            }
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. Other events use up the same time limit instead of restarting it.
        DWORD spent = GetTickCount() - began;
        if (spent >= milliseconds) return false;
        GraphEvent e{};
        if (events_->GetEvent(&e.code, &e.param1, &e.param2, milliseconds - spent) == S_OK) {
            events_->FreeEventParams(e.code, e.param1, e.param2);
            seen_.push_back(e);
        }
    }
}

}  // namespace krxtest
