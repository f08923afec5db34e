#pragma once
// CPushSource: a source filter with one output pin ("Out") that pushes a
// fixed number of frames of a chosen media type from its own streaming thread,
// then delivers end of stream. A producer callback fills each frame and may
// set the sample's times and flags; everything the producer leaves alone gets
// the defaults described at PushFrame.
//
//     HRESULT hr = S_OK;
//     PushSourceSettings s;
//     s.frameCount = 5;
//     s.producer = [](PushFrame& f) { std::memset(f.data, f.index, f.actualLength); return S_OK; };
//     auto* source = new CPushSource(mediaType, s, &hr);
//     krx::ComPtr<IBaseFilter> holder(source);      // first reference
//     graph->AddFilter(holder.Get(), L"source");
//
// Streaming starts when the filter pauses from stopped; a delivery that does
// not return S_OK (or a failing producer) ends the stream without end of stream.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "win/dshow/dshow_base.h"

// One frame as the producer sees it. Defaults: actualLength = one frame of the
// media type (at most the buffer size), times [index x T, (index + 1) x T) with
// T the format's AvgTimePerFrame (400000 when it has none), sync point set,
// no media times, no discontinuity, no preroll, no attached type.
struct PushFrame {
    int index = 0;
    BYTE* data = nullptr;
    long capacity = 0;
    long actualLength = 0;
    bool hasTimes = true;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool hasMediaTimes = false;
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    bool syncPoint = true;
    bool discontinuity = false;
    bool preroll = false;
    const AM_MEDIA_TYPE* attachedType = nullptr;  // must stay valid until the producer returns
};

// S_OK delivers the frame; a failure ends the stream before it.
using FrameProducer = std::function<HRESULT(PushFrame& frame)>;

struct PushSourceSettings {
    int frameCount = 1;
    long bufferCount = 2;
    long bufferSize = 0;  // 0: one frame of the media type
    bool endOfStream = true;
    FrameProducer producer;  // null: the buffers go out as the allocator gives them
};

class CPushSourcePin;

class CPushSource : public CBaseFilter {
    friend class CPushSourcePin;

public:
    CPushSource(const AM_MEDIA_TYPE& type, PushSourceSettings settings, HRESULT* phr);
    ~CPushSource() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    IPin* OutputPin() const;
    const CMediaType& OfferedType() const { return type_; }
    // Changes what the pin offers for its next connection (while unconnected).
    HRESULT SetOfferedType(const AM_MEDIA_TYPE& type);
    void SetFrameCount(int frames);

    // Waits until the streaming thread of the current or last run has
    // finished: all frames and end of stream delivered, or given up.
    bool WaitUntilDone(DWORD milliseconds);
    // The result of every Deliver of the last run, in order.
    std::vector<HRESULT> DeliveryResults() const;
    // The result of the end-of-stream delivery (S_FALSE when none was sent).
    HRESULT EndOfStreamResult() const;
    // Quality messages that reached the output pin from downstream.
    std::vector<Quality> QualityNotices() const;
    std::vector<IBaseFilter*> QualitySenders() const;  // no references

    REFERENCE_TIME FrameTime() const { return frameTime_; }
    long FrameBytes() const;

private:
    void Stream();
    HRESULT StartStreamingThread();
    void StopStreamingThread();
    void RecordQuality(IBaseFilter* sender, const Quality& q);

    CCritSec filterLock_;
    CMediaType type_;
    PushSourceSettings settings_;
    REFERENCE_TIME frameTime_ = 400000;
    CPushSourcePin* pin_ = nullptr;

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    mutable std::mutex resultsMutex_;
    std::condition_variable doneChanged_;
    bool done_ = true;
    std::vector<HRESULT> results_;
    HRESULT endOfStreamResult_ = S_FALSE;
    std::vector<Quality> quality_;
    std::vector<IBaseFilter*> qualitySenders_;
};
