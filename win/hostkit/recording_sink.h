#pragma once
// CRecordingSink: a renderer-like filter with one input pin ("In") that keeps
// a copy of every sample it receives, with the sample's times, flags and
// attached media type, and sends EC_COMPLETE for end of stream once it runs.
// Tests and host programs wait on it for a number of samples or for the end
// of the stream; everything is safe to read from any thread.
//
//     HRESULT hr = S_OK;
//     auto* sink = new CRecordingSink(nullptr, &hr);   // null: any media type
//     krx::ComPtr<IBaseFilter> holder(sink);
//     graph->AddFilter(holder.Get(), L"sink");
//     ... run ...
//     sink->WaitForEndOfStream(5000);
//     for (const RecordedSample& s : sink->Samples()) ...
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "win/dshow/dshow_base.h"

struct RecordedSample {
    std::vector<BYTE> bytes;  // the sample's first actualLength bytes (none when the sink keeps no bytes)
    std::chrono::steady_clock::time_point arrival;  // when Receive took it
    long actualLength = 0;
    long bufferSize = 0;
    HRESULT timeResult = S_OK;  // of GetTime: S_OK, VFW_S_NO_STOP_TIME or VFW_E_SAMPLE_TIME_NOT_SET
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT mediaTimeResult = S_OK;  // of GetMediaTime
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    bool syncPoint = false;
    bool preroll = false;
    bool discontinuity = false;
    bool hasMediaType = false;
    CMediaType mediaType;  // the attached type, when hasMediaType
};

// Decides which types the sink's pin accepts; null accepts any.
using MediaTypeAcceptor = std::function<bool(const AM_MEDIA_TYPE& mt)>;

// What reached the sink's pin, in the order it arrived.
enum class SinkEvent { Sample, EndOfStream, BeginFlush, EndFlush };

class CRecordingSinkPin;

class CRecordingSink : public CBaseFilter, public IAMFilterMiscFlags {
    friend class CRecordingSinkPin;

public:
    CRecordingSink(MediaTypeAcceptor accepts, HRESULT* phr);
    ~CRecordingSink() override;

    DECLARE_IUNKNOWN
    // IAMFilterMiscFlags tells the graph this is a renderer; IMediaSeeking and
    // IMediaPosition are passed upstream through the input pin.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    IPin* InputPin() const;
    void SetAcceptor(MediaTypeAcceptor accepts);
    // The allocator the upstream pin settled on (zeros while there is none).
    ALLOCATOR_PROPERTIES AllocatorProperties() const;

    // Without bytes the sink records only what describes each sample: a host
    // that times a graph measures the graph, not the sink's copies.
    void KeepSampleBytes(bool keep);

    // The allocator the sink offers upstream fails its Commit with `hr` from now
    // on (S_OK: it commits normally again).
    void FailAllocatorCommit(HRESULT hr);

    std::vector<RecordedSample> Samples() const;
    std::vector<SinkEvent> EventLog() const;
    size_t SampleCount() const;
    int EndOfStreamCount() const;
    int BeginFlushCount() const;
    int EndFlushCount() const;
    bool WaitForSamples(size_t count, DWORD milliseconds);
    bool WaitForEndOfStream(DWORD milliseconds);
    // Forgets the recordings and counts (for the next run).
    void Clear();

private:
    void Record(IMediaSample* sample);
    void EndOfStreamArrived();
    void FlushSeen(bool begin);

    mutable CCritSec filterLock_;
    CRecordingSinkPin* pin_ = nullptr;
    CPosPassThru* position_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    MediaTypeAcceptor accepts_;
    std::vector<RecordedSample> samples_;
    std::vector<SinkEvent> events_;
    // Shared with the allocator, which may outlive the sink in its upstream pin.
    std::shared_ptr<std::atomic<HRESULT>> commitFailure_ = std::make_shared<std::atomic<HRESULT>>(S_OK);
    int endOfStreams_ = 0;
    int beginFlushes_ = 0;
    int endFlushes_ = 0;
    bool completionPending_ = false;
    std::atomic<bool> keepBytes_{true};
};
