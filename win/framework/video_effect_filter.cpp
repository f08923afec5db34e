/*
 * Implements the DirectShow side of a one-input, one-output video filter that copies frames unless
 * an effect replaces the transforms. Connecting the input fixes geometry_ and bitCount_, from
 * which buffer sizes and frame checks follow. Pause starts streaming; Receive then obtains an
 * output sample, calls Transform and delivers the result; Stop ends it. Two locks guard this:
 * filterLock_ for state and connections, receiveLock_ for the frame in progress. Where both are
 * needed, filterLock_ is taken first, so code that holds the receive lock must not ask for the
 * filter lock.
 */
#include "win/framework/video_effect_filter.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

// Byte offset and size of the BITMAPINFOHEADER inside a VIDEOINFOHEADER.
constexpr size_t kHeaderOffset = offsetof(VIDEOINFOHEADER, bmiHeader);
constexpr size_t kHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr size_t kPaletteEntries = 256;

// The pointer leads into the media type's own format block and lives as long as that does. The
// format's size is checked but not its formattype, which is left to the callers.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE* mt) {
    if (!mt || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
}

}  // namespace

CVideoEffectFilter::CVideoEffectFilter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &filterLock_, clsid) {
    // Manual reset, initially unsignalled: once Stop sets the event it stays set for all waiters
    // until Pause resets it.
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent_ && phr) *phr = E_FAIL;
}

CVideoEffectFilter::~CVideoEffectFilter() {
    // The filter owns both pins. They go before the event, whose handle the output pin may have
    // been given through SetConfigInfo; if GetPin was not called, both pointers are null and the
    // deletes do nothing.
    delete output_;
    delete input_;
    if (stopEvent_) CloseHandle(stopEvent_);
}

// ------------------------------------------------------------------ pins

int CVideoEffectFilter::GetPinCount() { return 2; }

CBasePin* CVideoEffectFilter::GetPin(int n) {
    CAutoLock lock(&filterLock_);
    // Both pins are made together on first request, and a failure with either removes both. So a
    // non-null input_ means that output_ exists too, and a failed attempt is tried again on the
    // next call.
    if (!input_) {
        HRESULT hr = S_OK;
        input_ = new (std::nothrow) CVideoEffectInputPin(TEXT("XForm input pin"), this, &hr, L"XForm In");
        if (input_ && FAILED(hr)) {
            delete input_;
            input_ = nullptr;
        }
        if (!input_) return nullptr;
        output_ = new (std::nothrow) CVideoEffectOutputPin(TEXT("XForm output pin"), this, &hr, L"XForm Out");
        if (output_ && FAILED(hr)) {
            delete output_;
            output_ = nullptr;
        }
        if (!output_) {
            delete input_;
            input_ = nullptr;
            return nullptr;
        }
        // Pins made after the filter joined its graph still need what JoinFilterGraph could not
        // hand to a pin that did not exist.
        if (graphConfig_) output_->SetConfigInfo(graphConfig_, stopEvent_);
    }
    if (n == 0) return input_;
    if (n == 1) return output_;
    return nullptr;
}

CVideoEffectInputPin* CVideoEffectFilter::InputPin() {
    // Called for its side effect of creating the pins; the result is null if that failed.
    GetPin(0);
    return input_;
}

CVideoEffectOutputPin* CVideoEffectFilter::OutputPin() {
    GetPin(1);
    return output_;
}

STDMETHODIMP CVideoEffectFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    CBasePin* found = nullptr;
    // Both the short identifier and the pin's own name are accepted. GetInterface adds the
    // reference that the caller must release.
    if (std::wcscmp(id, L"In") == 0 || std::wcscmp(id, L"XForm In") == 0) found = InputPin();
    else if (std::wcscmp(id, L"Out") == 0 || std::wcscmp(id, L"XForm Out") == 0) found = OutputPin();
    if (!found) return VFW_E_NOT_FOUND;
    return GetInterface(static_cast<IPin*>(found), reinterpret_cast<void**>(pin));
}

// --------------------------------------------------------- media types

bool CVideoEffectFilter::IsGrayPalette(const CMediaType* mt) {
    if (!mt || !mt->pbFormat) return false;
    // All 256 entries must be present; a shorter palette is not taken as grey. The order of the
    // greys is not checked, so a reversed ramp passes as well.
    if (mt->cbFormat < sizeof(VIDEOINFOHEADER) + kPaletteEntries * sizeof(RGBQUAD)) return false;
    const auto* palette = reinterpret_cast<const RGBQUAD*>(mt->pbFormat + sizeof(VIDEOINFOHEADER));
    for (size_t i = 0; i < kPaletteEntries; ++i) {
        if (palette[i].rgbBlue != palette[i].rgbGreen || palette[i].rgbGreen != palette[i].rgbRed) return false;
    }
    return true;
}

bool CVideoEffectFilter::IsSupportedType(const CMediaType* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Video) return false;
    const VIDEOINFOHEADER* vih = VideoInfo(mt);
    if (!vih) return false;
    WORD bits = vih->bmiHeader.biBitCount;
    // Subtype and bit count must agree, since the subtype decides acceptance here while later code
    // picks its path by the bit count.
    if (mt->subtype == MEDIASUBTYPE_RGB24) return bits == 24;
    if (mt->subtype == MEDIASUBTYPE_RGB8) return bits == 8 && IsGrayPalette(mt);
    return false;
}

HRESULT CVideoEffectFilter::CheckInputType(const CMediaType* mt) {
    if (!mt) return E_POINTER;
    if (mt->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    // This check also proves that the format block holds a whole VIDEOINFOHEADER, which the
    // unchecked dereference of VideoInfo below relies on.
    if (!IsSupportedType(mt)) return E_FAIL;
    // The effects address rows bottom-up from a positive size, and frames whose
    // byte count would not fit the buffer arithmetic are not taken at all.
    const BITMAPINFOHEADER& h = VideoInfo(mt)->bmiHeader;
    if (h.biWidth <= 0 || h.biHeight <= 0) return E_FAIL;
    if (!krx::FrameGeometry{h.biWidth, h.biHeight}.valid()) return E_FAIL;
    return S_OK;
}

HRESULT CVideoEffectFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
    if (!in || !out) return E_POINTER;
    HRESULT hr = CheckInputType(in);
    if (FAILED(hr)) return hr;
    if (out->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    if (out->subtype != MEDIASUBTYPE_RGB24 && out->subtype != MEDIASUBTYPE_RGB8) return E_FAIL;
    const VIDEOINFOHEADER* inInfo = VideoInfo(in);
    const VIDEOINFOHEADER* outInfo = VideoInfo(out);
    if (!inInfo || !outInfo) return E_INVALIDARG;
    // Just the BITMAPINFOHEADER is compared, so types that differ in rectangles or frame time
    // still count as equal.
    if (std::memcmp(in->pbFormat + kHeaderOffset, out->pbFormat + kHeaderOffset, kHeaderSize) == 0) return S_OK;

    // The headers differ: the input announces a new frame size. The same size
    // in another header is not a change this filter can follow.
    const BITMAPINFOHEADER& h = inInfo->bmiHeader;
    if (h.biWidth == geometry_.width && h.biHeight == geometry_.height) return E_INVALIDARG;
    if (!IsOutputConnected()) return S_OK;
    IPin* downstream = output_->GetConnected();
    if (!downstream) return S_OK;
    // With the output connected, a new size is acceptable if the downstream pin would take the
    // input type as it stands.
    return downstream->QueryAccept(in) == S_OK ? S_OK : E_INVALIDARG;
}

HRESULT CVideoEffectFilter::GetMediaType(int position, CMediaType* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(&filterLock_);
    if (position < 0) return E_INVALIDARG;
    if (position >= 1 || !IsInputConnected()) return VFW_S_NO_MORE_ITEMS;
    // One type is offered, the input's own. Set copies the format block, so emptying the
    // rectangles below leaves the input pin's type untouched.
    HRESULT hr = mt->Set(input_->CurrentMediaType());
    if (FAILED(hr)) return hr;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    if (!vih || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return E_UNEXPECTED;
    SetRectEmpty(&vih->rcSource);
    SetRectEmpty(&vih->rcTarget);
    mt->lSampleSize = vih->bmiHeader.biSizeImage;
    return S_OK;
}

HRESULT CVideoEffectFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    if (!allocator || !request) return E_POINTER;
    if (!IsInputConnected()) return E_UNEXPECTED;
    const VIDEOINFOHEADER* vih = VideoInfo(&input_->CurrentMediaType());
    if (!vih) return E_UNEXPECTED;
    // Rows are padded to a multiple of four bytes. At 24 bits, a width of 322 needs 7728 bits,
    // which rounds up to 7744, or 968 bytes rather than 966; 240 such rows take 232320 bytes.
    const long rowBytes = ((static_cast<long>(vih->bmiHeader.biBitCount) * geometry_.width + 31) & ~31L) / 8;
    const long frameBytes = rowBytes * geometry_.height;
    request->cBuffers = 1;
    request->cbBuffer = frameBytes;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant more than was asked, but a success code with less room is still
    // treated as a failure.
    if (actual.cBuffers < request->cBuffers || actual.cbBuffer < frameBytes) return E_FAIL;
    return S_OK;
}

// Only types that passed CheckInputType get here: FORMAT_VideoInfo with a
// positive width and height.
void CVideoEffectFilter::RecordInputFormat(const CMediaType& mt) {
    const VIDEOINFOHEADER* vih = VideoInfo(&mt);
    if (!vih) return;
    const BITMAPINFOHEADER* h = &vih->bmiHeader;
    const size_t headerBytes = sizeof(VIDEOINFOHEADER);

    InputFormat& f = inputFormat_;
    f.width = h->biWidth;
    f.height = h->biHeight;
    f.bitCount = h->biBitCount;
    f.stride = krx::FrameGeometry::strideFor(f.width, f.bitCount);
    // Computed from the padded stride, not taken from the header's biSizeImage, which may be 0 for
    // uncompressed RGB.
    f.imageSize = static_cast<uint32_t>(f.height) * static_cast<uint32_t>(f.stride);
    f.bottomUp = h->biHeight >= 1 ? VARIANT_TRUE : VARIANT_FALSE;
    f.avgTimePerFrame = vih->AvgTimePerFrame;
    f.paletteEntries = 0;
    f.palette = {};
    if (f.bitCount >= 1 && f.bitCount <= 8) {
        // A biClrUsed of 0 stands for a full palette. The count is then cut to what the bit depth
        // can address and to what the format block really holds: at 8 bits with 64 bytes after the
        // header, 256 becomes 16. The subtraction cannot wrap, because VideoInfo has checked
        // cbFormat.
        size_t entries = h->biClrUsed ? h->biClrUsed : kPaletteEntries;
        entries = std::min(entries, size_t(1) << f.bitCount);
        entries = std::min(entries, (size_t(mt.cbFormat) - headerBytes) / sizeof(RGBQUAD));
        std::memcpy(f.palette.data(), mt.pbFormat + headerBytes, entries * sizeof(RGBQUAD));
        f.paletteEntries = static_cast<uint32_t>(entries);
    }
}

HRESULT CVideoEffectFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) {
    // This fills inputFormat_ alone; geometry_ and bitCount_ wait for CompleteConnect, when the
    // connection is being finished.
    if (direction == PINDIR_INPUT && mt) RecordInputFormat(*mt);
    return S_OK;
}

HRESULT CVideoEffectFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }

void CVideoEffectFilter::DisconnectOutput() {
    if (!output_) return;
    IPin* downstream = output_->GetConnected();
    if (!downstream) return;
    // Disconnecting our pin drops its reference to the downstream pin, so an extra one keeps that
    // pin alive for its own Disconnect. Both ends must be told, as each keeps its own side of the
    // connection.
    downstream->AddRef();
    output_->Disconnect();
    downstream->Disconnect();
    downstream->Release();
}

HRESULT CVideoEffectFilter::BreakConnect(PIN_DIRECTION direction) {
    if (direction == PINDIR_INPUT) {
        // A zero size marks the input as gone. The output's type was derived from the input's, so
        // its connection goes as well.
        geometry_ = krx::FrameGeometry{0, 0};
        inputFormat_.width = 0;
        inputFormat_.height = 0;
        if (IsOutputConnected()) DisconnectOutput();
    }
    return S_OK;
}

HRESULT CVideoEffectFilter::CompleteConnect(PIN_DIRECTION direction, IPin*) {
    // The output has no type of its own to offer, so the input must be connected first.
    if (direction == PINDIR_OUTPUT) return IsInputConnected() ? S_OK : VFW_E_CANNOT_CONNECT;

    const CMediaType& in = input_->CurrentMediaType();
    if (IsOutputConnected()) {
        const CMediaType& out = output_->CurrentMediaType();
        // When the input is reconnected, the output connection survives only if the whole
        // VIDEOINFOHEADER matches, rectangles and frame time included. This is stricter than the
        // comparison in CheckTransform.
        bool same = in.cbFormat >= sizeof(VIDEOINFOHEADER) && out.cbFormat >= sizeof(VIDEOINFOHEADER) &&
                    std::memcmp(in.pbFormat, out.pbFormat, sizeof(VIDEOINFOHEADER)) == 0;
        if (!same) DisconnectOutput();
    }
    const VIDEOINFOHEADER* vih = VideoInfo(&in);
    if (!vih) return E_UNEXPECTED;
    geometry_ = krx::FrameGeometry{vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
    bitCount_ = vih->bmiHeader.biBitCount;
    return S_OK;
}

// ---------------------------------------------------------- streaming

HRESULT CVideoEffectFilter::StartStreaming() { return S_OK; }
// Also called after a StartStreaming that failed and from UndoStart, so an override must cope with
// a start that got only part of the way.
HRESULT CVideoEffectFilter::StopStreaming() { return S_OK; }
HRESULT CVideoEffectFilter::AlterQuality(Quality) { return S_FALSE; }

STDMETHODIMP CVideoEffectFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    return KrxComGuard([&] {
        CAutoLock lock(&filterLock_);
        // A null graph means the filter is leaving, and the configuration interface is forgotten
        // along with it.
        if (!graph) {
            HRESULT hr = CBaseFilter::JoinFilterGraph(nullptr, nullptr);
            if (SUCCEEDED(hr)) {
                graphConfig_ = nullptr;
                if (output_) output_->SetConfigInfo(nullptr, nullptr);
            }
            return hr;
        }
        IGraphConfig* config = nullptr;
        HRESULT hr = graph->QueryInterface(IID_IGraphConfig, reinterpret_cast<void**>(&config));
        // A graph without IGraphConfig is refused before the base class has recorded anything.
        if (FAILED(hr)) return hr;
        hr = CBaseFilter::JoinFilterGraph(graph, name);
        if (SUCCEEDED(hr)) {
            graphConfig_ = config;
            if (output_) output_->SetConfigInfo(config, stopEvent_);
        }
        // Gives back the reference from QueryInterface, whether or not joining succeeded.
        config->Release();
        return hr;
    });
}

STDMETHODIMP CVideoEffectFilter::Stop() {
    return KrxComGuard([&] {
        CAutoLock lock(&filterLock_);
        // Signalled before the receive lock is requested below: a streaming thread that waits on
        // this event while holding that lock has to wake, or Stop would wait for it forever.
        SetEvent(stopEvent_);
        if (IsStopped()) return S_OK;
        if (IsInputConnected() && IsOutputConnected()) {
            // The input first, so no new sample starts; then wait for the one
            // in progress before the effect's buffers go.
            input_->Inactive();
            CAutoLock receiving(&receiveLock_);
            output_->Inactive();
            if (SUCCEEDED(StopStreaming())) {
                SetState(State_Stopped);
                endOfStreamDelivered_ = FALSE;
            }
            SetEvent(stopEvent_);
        } else {
            // Without both connections StartStreaming was not called for this run, so the base
            // class can stop the filter alone.
            CBaseFilter::Stop();
            endOfStreamDelivered_ = FALSE;
        }
        return S_OK;
    });
}

STDMETHODIMP CVideoEffectFilter::Pause() {
    return KrxComGuard([&] {
        CAutoLock lock(&filterLock_);
        ResetEvent(stopEvent_);
        if (State() != State_Paused) {
            if (!IsInputConnected()) {
                // Nothing will ever arrive: tell downstream at once.
                if (output_ && !endOfStreamDelivered_) {
                    output_->DeliverEndOfStream();
                    endOfStreamDelivered_ = TRUE;
                }
                // Setting the state here makes CBaseFilter::Pause below skip activating the pins,
                // which it does just when coming from the stopped state.
                SetState(State_Paused);
            } else if (!IsOutputConnected()) {
                SetState(State_Paused);
            } else if (IsStopped()) {
                CAutoLock receiving(&receiveLock_);
                HRESULT hr = StartStreaming();
                if (FAILED(hr)) {
                    // Whatever the effect allocated before failing goes too.
                    StopStreaming();
                    return hr;
                }
            }
        }
        sampleSkipped_.store(false, std::memory_order_release);
        qualityChanged_.store(false, std::memory_order_release);
        // Read before the base call, which changes the state when it succeeds.
        const bool starting = IsStopped() && IsInputConnected() && IsOutputConnected();
        HRESULT hr = CBaseFilter::Pause();
        // The pins failed to become active (an allocator that cannot commit, say):
        // the filter stays stopped, so no later Stop would release the buffers.
        if (FAILED(hr) && starting) UndoStart();
        return hr;
    });
}

// Follows the same order as Stop and expects the filter lock to be held already. The result of
// StopStreaming is not used, since Pause is returning its own error.
void CVideoEffectFilter::UndoStart() {
    input_->Inactive();
    CAutoLock receiving(&receiveLock_);
    output_->Inactive();
    StopStreaming();
    SetState(State_Stopped);
}

// On success the caller owns one reference to *out and must release it; on failure *out stays
// null.
HRESULT CVideoEffectFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out) {
    *out = nullptr;
    const AM_SAMPLE2_PROPERTIES* props = input_->SampleProps();
    // The flags tell the allocator about the frame that will fill the buffer: whether the one
    // before it was dropped, and whether it lacks a sync point.
    DWORD bufferFlags = sampleSkipped_.load(std::memory_order_acquire) ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) bufferFlags |= AM_GBF_NOTASYNCPOINT;

    REFERENCE_TIME start = props->tStart, stop = props->tStop;
    IMediaSample* sample = nullptr;
    HRESULT hr = output_->GetDeliveryBuffer(&sample, (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? &start : nullptr,
                                            (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr,
                                            bufferFlags);
    if (FAILED(hr)) return hr;
    if (!sample) return E_UNEXPECTED;

    IMediaSample2* sample2 = nullptr;
    bool viaProperties = false;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        AM_SAMPLE2_PROPERTIES outProps{};
        hr = sample2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), reinterpret_cast<BYTE*>(&outProps));
        if (SUCCEEDED(hr)) {
            outProps.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
            // The type-changed bit belongs to the output buffer and is kept; the other bits come
            // from the input. Output flags of 0x8 with input flags of 0x11 give 0x19.
            outProps.dwSampleFlags = (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) |
                                     (props->dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
            outProps.tStart = props->tStart;
            outProps.tStop = props->tStop;
            // The size stops short of dwStreamId, so the stream id, media type and buffer fields
            // of the output sample are left alone.
            outProps.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
            hr = sample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId), reinterpret_cast<BYTE*>(&outProps));
            viaProperties = SUCCEEDED(hr);
        }
        sample2->Release();
    }
    // Fallback for samples that lack IMediaSample2 or whose properties could not be read or set:
    // the same facts go through the older single calls.
    if (!viaProperties) {
        if (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) {
            sample->SetTime(&start, (props->dwSampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
        }
        if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) sample->SetSyncPoint(TRUE);
        if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) sample->SetDiscontinuity(TRUE);
    }
    // A sample marked as a discontinuity already tells downstream of a gap, so the note about a
    // skipped frame is cleared.
    if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) sampleSkipped_.store(false, std::memory_order_release);

    LONGLONG mediaStart = 0, mediaStop = 0;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) sample->SetMediaTime(&mediaStart, &mediaStop);
    if (in->IsPreroll() == S_OK) sample->SetPreroll(TRUE);

    *out = sample;
    return S_OK;
}

void CVideoEffectFilter::AbortPlayback(HRESULT hr) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
    if (input_) input_->SetRuntimeError();
}

bool CVideoEffectFilter::MatchesConnectedFrames(const AM_MEDIA_TYPE& mt) const {
    const VIDEOINFOHEADER* vih = VideoInfo(&mt);
    // Only size and depth count, as they decide the buffer arithmetic; a new frame time or palette
    // does not stop the stream.
    return vih && vih->bmiHeader.biWidth == geometry_.width && vih->bmiHeader.biHeight == geometry_.height &&
           vih->bmiHeader.biBitCount == bitCount_;
}

// Expects the input pin to have loaded SampleProps for this very sample and the receive lock to be
// held. Samples from streams other than the media stream pass on unchanged.
HRESULT CVideoEffectFilter::Receive(IMediaSample* sample) {
    const AM_SAMPLE2_PROPERTIES* props = input_->SampleProps();
    if (props->dwStreamId != AM_STREAM_MEDIA) return output_->Deliver(sample);

    // A new frame size in mid-stream would need new output buffers, a new
    // connection type on both pins and new effect buffers. The pins' types are
    // the filter lock's, which this thread may not take while it holds the
    // receive lock; so the change is refused, and the graph hears why.
    if (props->pMediaType && !MatchesConnectedFrames(*props->pMediaType)) {
        AbortPlayback(VFW_E_TYPE_NOT_ACCEPTED);
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) return hr;

    hr = Transform(sample, out);
    if (hr == S_OK) {
        sampleSkipped_.store(false, std::memory_order_release);
        // S_OK from Transform means deliver, another success code means drop, and a failure aborts
        // playback.
        if (output_->ConnectedInputPin()) hr = output_->Deliver(out);
        else {
            hr = E_UNEXPECTED;
            AbortPlayback(hr);
        }
    } else if (SUCCEEDED(hr)) {
        // The effect chose to drop this frame: not an error, but the graph
        // hears once per run that the output no longer has every frame.
        sampleSkipped_.store(true, std::memory_order_release);
        // The exchange lets just the first dropped frame send the notice; Pause clears the flag.
        // Upstream is given S_OK so that it keeps sending.
        if (!qualityChanged_.exchange(true, std::memory_order_acq_rel)) NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
        hr = S_OK;
    } else {
        AbortPlayback(hr);
    }
    // Drops our own reference on all three paths; without it the single output buffer would not
    // return to the allocator.
    out->Release();
    return hr;
}

int32_t CVideoEffectFilter::FrameBytes() const {
    return krx::FrameGeometry::strideFor(geometry_.width, bitCount_ == 8 ? 8 : 24) * geometry_.height;
}

HRESULT CVideoEffectFilter::Transform(IMediaSample* in, IMediaSample* out) {
    // Every transform reads and writes a whole frame: refuse buffers that
    // cannot hold one rather than run off their end.
    const long needed = FrameBytes();
    // GetSize is the capacity of the buffer, not the length of the data that the sample reports.
    if (in->GetSize() < needed || out->GetSize() < needed) return VFW_E_BUFFER_OVERFLOW;
    // The depth comes from the pin's connection type. Receive has already turned away samples that
    // announce another one.
    const VIDEOINFOHEADER* vih = VideoInfo(&input_->CurrentMediaType());
    if (vih && vih->bmiHeader.biBitCount == 8) return TransformRGB8(in, out);
    return TransformRGB24(in, out);
}

HRESULT CVideoEffectFilter::TransformRGB8(IMediaSample* in, IMediaSample* out) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = in->GetPointer(&src);
    if (SUCCEEDED(hr)) hr = out->GetPointer(&dst);
    if (FAILED(hr)) return hr;
    const long bytes = static_cast<long>(geometry_.stride8()) * geometry_.height;
    std::memcpy(dst, src, static_cast<size_t>(bytes));
    // An 8-bit frame is shorter than the one CopySampleProperties assumes, so its length is passed
    // explicitly.
    return CopyPropertiesWithLength(in, out, bytes);
}

HRESULT CVideoEffectFilter::TransformRGB24(IMediaSample* in, IMediaSample* out) {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    HRESULT hr = in->GetPointer(&src);
    if (SUCCEEDED(hr)) hr = out->GetPointer(&dst);
    if (FAILED(hr)) return hr;
    std::memcpy(dst, src, geometry_.frameBytes());
    return CopySampleProperties(in, out);
}

HRESULT CVideoEffectFilter::CopySampleProperties(IMediaSample* in, IMediaSample* out) {
    // This length matches the frame that TransformRGB24 copies, padding included, and so does not
    // suit 8-bit data.
    return CopyPropertiesWithLength(in, out, static_cast<long>(geometry_.stride()) * geometry_.height);
}

HRESULT CVideoEffectFilter::CopyPropertiesWithLength(IMediaSample* in, IMediaSample* out, long actualLength) {
    // Goes first because it can fail, for instance when the length exceeds the buffer; nothing
    // else has been changed by then.
    HRESULT hr = out->SetActualDataLength(actualLength);
    if (FAILED(hr)) return hr;

    REFERENCE_TIME start = 0, stop = 0;
    // A sample with a start time but no stop time answers with another success code, so the times
    // set by InitializeOutputSample remain.
    if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);

    hr = in->IsSyncPoint();
    // S_OK means yes and S_FALSE means no; both are successes, so SUCCEEDED could not tell them
    // apart.
    if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
    out->SetSyncPoint(hr == S_OK);

    AM_MEDIA_TYPE* attached = nullptr;
    // S_FALSE means no type is attached. Passing null on then clears a type left on the output
    // sample, while a type that was returned is our copy to free.
    if (in->GetMediaType(&attached) != S_OK) attached = nullptr;
    out->SetMediaType(attached);
    if (attached) DeleteMediaType(attached);

    hr = in->IsPreroll();
    if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
    out->SetPreroll(hr == S_OK);
    hr = in->IsDiscontinuity();
    if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
    out->SetDiscontinuity(hr == S_OK);
    return S_OK;
}

HRESULT CVideoEffectFilter::EndOfStream() {
    // Not the filter lock: a frame in progress may be waiting downstream for
    // the graph to run, and Run needs the filter lock. While the receive lock is
    // held the filter cannot stop, so the output stays connected.
    CAutoLock receiving(&receiveLock_);
    // Waiting for the receive lock also keeps the order: the end of the stream goes out after the
    // frame in progress.
    return output_ ? output_->DeliverEndOfStream() : S_OK;
}

HRESULT CVideoEffectFilter::BeginFlush() {
    // The receive lock is left alone on purpose: a Receive blocked downstream may hold it, and
    // this flush is what sets that call free.
    CAutoLock lock(&filterLock_);
    return output_ ? output_->DeliverBeginFlush() : S_OK;
}

HRESULT CVideoEffectFilter::EndFlush() {
    CAutoLock lock(&filterLock_);
    // By now the flush has released blocked calls, so waiting here lets the last Receive finish
    // before downstream may accept data again.
    CAutoLock receiving(&receiveLock_);
    return output_ ? output_->DeliverEndFlush() : S_OK;
}

HRESULT CVideoEffectFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // Takes just the filter lock, so the output pin stays in place during the call without waiting
    // for a frame in progress.
    CAutoLock lock(&filterLock_);
    return output_ ? output_->DeliverNewSegment(start, stop, rate) : S_OK;
}
