#pragma once
// CVideoEffectFilter: the transform filter under every effect of the module.
// One input pin ("XForm In") takes uncompressed RGB video; one output pin
// ("XForm Out") offers exactly the input's type. 24-bit frames go to the
// derived class's TransformRGB24, 8-bit grey frames pass through unchanged.
//
// A derived effect filter overrides
//     HRESULT TransformRGB24(IMediaSample* in, IMediaSample* out) override;
//         // writes Geometry().stride() x height bytes into `out`, then
//         // return CopySampleProperties(in, out);
//     HRESULT StartStreaming() override;  // working buffers for Geometry()
//     HRESULT StopStreaming() override;   // buffers released
// and may extend CheckInputType or CompleteConnect, calling the base first.
//
// Locks: FilterLock() guards state changes, the pins and type queries;
// ReceiveLock() is held around each frame and around StartStreaming and
// StopStreaming, so an effect's buffers never change under a frame, and end of
// stream and end of flush take it too, so neither overtakes a frame. The
// filter lock is always taken before the receive lock.
#include <array>
#include <atomic>
#include <cstdint>

#include "core/frame/frame_geometry.h"
#include "win/dshow/dshow_base.h"

class CVideoEffectFilter;

// What SetMediaType learnt from the input type, for effects that need the
// stride, size or orientation of the upstream frames.
struct InputFormat {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    int32_t stride = 0;         // ((width x bitCount + 31) >> 3) & ~3
    uint32_t imageSize = 0;     // |height| x stride
    VARIANT_BOOL bottomUp = 1;  // VARIANT_TRUE for biHeight >= 1, else VARIANT_FALSE; 1 before any type
    REFERENCE_TIME avgTimePerFrame = 0;
    uint32_t paletteEntries = 0;  // 8-bit and smaller formats only
    std::array<RGBQUAD, 256> palette{};
};

class CVideoEffectInputPin : public CBaseInputPin {
public:
    CVideoEffectInputPin(LPCTSTR objectName, CVideoEffectFilter* filter, HRESULT* phr, LPCWSTR pinName);

    STDMETHODIMP QueryId(LPWSTR* id) override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;

    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    CVideoEffectFilter* effect_;
};

class CVideoEffectOutputPin : public CDynamicOutputPin, public IMediaSeeking {
public:
    CVideoEffectOutputPin(LPCTSTR objectName, CVideoEffectFilter* filter, HRESULT* phr, LPCWSTR pinName);
    ~CVideoEffectOutputPin() override;

    DECLARE_IUNKNOWN
    // IMediaSeeking is answered here and forwarded to the position
    // pass-through; IMediaPosition is answered by the pass-through itself.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;

    // Quality messages from downstream: the filter's AlterQuality first; when
    // it declines (S_FALSE), the quality sink or else the upstream pin.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

    // IMediaSeeking: E_NOTIMPL while no pass-through exists.
    STDMETHODIMP GetCapabilities(DWORD* caps) override;
    STDMETHODIMP CheckCapabilities(DWORD* caps) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

    bool HasPositionPassThru() const { return passThru_ != nullptr; }

private:
    HRESULT EnsurePassThru();

    CVideoEffectFilter* effect_;
    CPosPassThru* passThru_ = nullptr;
};

class CVideoEffectFilter : public CBaseFilter {
    friend class CVideoEffectInputPin;
    friend class CVideoEffectOutputPin;

public:
    CVideoEffectFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
    ~CVideoEffectFilter() override;

    // ---- operations of the transform layer, in slot order ----
    // Bit-depth dispatch: TransformRGB8 for 8-bit input, else TransformRGB24.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    // FORMAT_VideoInfo (else E_INVALIDARG), IsSupportedType (else E_FAIL),
    // and a positive width and height: top-down frames are an unsupported
    // format here (E_FAIL), since every effect assumes bottom-up rows.
    virtual HRESULT CheckInputType(const CMediaType* mt);
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out);
    // One buffer of one frame.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request);
    // Position 0: the input type with empty rectangles; 1 and above:
    // VFW_S_NO_MORE_ITEMS; negative: E_INVALIDARG.
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    // A failure (E_OUTOFMEMORY when working buffers could not be allocated)
    // fails Pause; StopStreaming is then called to release what was taken.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    virtual HRESULT AlterQuality(Quality q);
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt);
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin);
    // One input sample, on the streaming thread with the receive lock held. A
    // sample announcing a frame of another size or depth is refused
    // (VFW_E_TYPE_NOT_ACCEPTED, reported as an abort): its buffer would not
    // match the frames the effect and the output buffers are set up for.
    virtual HRESULT Receive(IMediaSample* sample);
    // Waits for the frame in progress (the receive lock), so nothing is
    // delivered after end of stream.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    // Waits for the frame in progress too: it may still reach downstream, but
    // only while downstream is flushing and drops it.
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // ---- operations of the effect filter ----
    virtual HRESULT TransformRGB8(IMediaSample* in, IMediaSample* out);
    // The base copies the frame; effects replace it.
    virtual HRESULT TransformRGB24(IMediaSample* in, IMediaSample* out);
    // Length S x H, times, media times, sync point, attached type, preroll,
    // discontinuity; E_UNEXPECTED when the input answers a flag query with
    // anything but S_OK or S_FALSE.
    virtual HRESULT CopySampleProperties(IMediaSample* in, IMediaSample* out);
    virtual bool IsSupportedType(const CMediaType* mt);
    virtual bool IsGrayPalette(const CMediaType* mt);

    // ---- CBaseFilter ----
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    // ---- for derived filters ----
    krx::FrameGeometry Geometry() const { return geometry_; }
    uint16_t BitCount() const { return bitCount_; }
    const InputFormat& InputFormatRecord() const { return inputFormat_; }
    bool IsInputConnected() const { return input_ && input_->IsConnected(); }
    bool IsOutputConnected() const { return output_ && output_->IsConnected(); }
    // The pins, created on first demand (null only when that failed).
    CVideoEffectInputPin* InputPin();
    CVideoEffectOutputPin* OutputPin();
    CCritSec* FilterLock() { return &filterLock_; }
    CCritSec* ReceiveLock() { return &receiveLock_; }
    HANDLE StopEvent() const { return stopEvent_; }

protected:
    // Frame bytes of the input's bit depth for the current geometry.
    int32_t FrameBytes() const;
    // Getting the output sample for `in`, with its times and flags.
    HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);
    // Whether an attached media type describes frames of the connected size and depth.
    bool MatchesConnectedFrames(const AM_MEDIA_TYPE& mt) const;
    // Back to stopped after a Pause that failed half-way: pins inactive and the
    // effect's buffers released.
    void UndoStart();
    HRESULT CopyPropertiesWithLength(IMediaSample* in, IMediaSample* out, long actualLength);
    // Tells the graph that the stream aborted with `hr`.
    void AbortPlayback(HRESULT hr);
    // Disconnects the output pin and the pin downstream of it.
    void DisconnectOutput();

    CCritSec filterLock_;
    CCritSec receiveLock_;
    HANDLE stopEvent_ = nullptr;

    CVideoEffectInputPin* input_ = nullptr;
    CVideoEffectOutputPin* output_ = nullptr;

    krx::FrameGeometry geometry_{1600, 1600};
    uint16_t bitCount_ = 0;
    InputFormat inputFormat_;

    BOOL endOfStreamDelivered_ = FALSE;  // under the filter lock only
    // Written by the streaming thread (under the receive lock) and cleared by
    // Pause (under the filter lock), so neither lock covers both sides.
    std::atomic<bool> sampleSkipped_{false};
    std::atomic<bool> qualityChanged_{false};

private:
    void RecordInputFormat(const CMediaType& mt);

    // The graph's configuration for an output pin that does not exist yet
    // (no reference: the graph owns the filter).
    IGraphConfig* graphConfig_ = nullptr;
};
