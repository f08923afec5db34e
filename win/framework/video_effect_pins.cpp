/*
 * Connects the pins of a video effect filter to the filter itself: most pin calls ask the filter's
 * virtual method for that event and run the base pin's handling as well. Samples, end of stream,
 * flushes and segments enter at the input pin and continue in the filter; buffer sizes and types
 * for downstream are settled through the output pin. Quality messages and seeking travel the other
 * way, from downstream towards the source. Both pins share the filter's lock, while frames run
 * under the separate receive lock. The output pin depends on a connected input, whose type it
 * offers.
 */
#include <cstring>

#include "win/framework/video_effect_filter.h"

namespace {

// The copy comes from the COM task allocator because the caller of QueryId frees the string with
// CoTaskMemFree. The size counts the terminator: "Out" takes 4 wide characters, 8 bytes on
// Windows. Returns null when the allocation fails.
LPWSTR TaskString(const wchar_t* s) {
    size_t bytes = (std::wcslen(s) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy) std::memcpy(copy, s, bytes);
    return copy;
}

}  // namespace

// ---------------------------------------------------------------- input pin

CVideoEffectInputPin::CVideoEffectInputPin(LPCTSTR objectName, CVideoEffectFilter* filter, HRESULT* phr,
                                           LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, filter->FilterLock(), phr, pinName), effect_(filter) {}

STDMETHODIMP CVideoEffectInputPin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = TaskString(L"In");
    return *id ? S_OK : E_OUTOFMEMORY;
}

// The filter can veto the peer before the base pin looks at it.
HRESULT CVideoEffectInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = effect_->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CheckConnect(pin);
}

HRESULT CVideoEffectInputPin::BreakConnect() {
    // The base pin also calls this after refusing an offered type, before any
    // connection existed; the filter's connection state is only reset when
    // there was a connection (or an attempt that got as far as taking a type).
    if (IsConnected()) effect_->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CVideoEffectInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = effect_->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

// The type must pass the filter's own test first. With the output connected it must also fit the
// type already agreed there, so an upstream type change cannot leave the two sides with different
// formats.
HRESULT CVideoEffectInputPin::CheckMediaType(const CMediaType* mt) {
    HRESULT hr = effect_->CheckInputType(mt);
    if (FAILED(hr)) return hr;
    // A new input type must still suit the connected output.
    if (effect_->IsOutputConnected()) return effect_->CheckTransform(mt, &effect_->output_->CurrentMediaType());
    return hr;
}

// The filter takes over the type only after the base pin has accepted it, so its geometry and
// format record never describe a type the pin refused.
HRESULT CVideoEffectInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBaseInputPin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return effect_->SetMediaType(PINDIR_INPUT, mt);
}

STDMETHODIMP CVideoEffectInputPin::Receive(IMediaSample* sample) {
    return KrxComGuard([&] {
        // Taken before the base check, so the streaming state tested there still holds while the
        // filter handles the frame. The filter lock must not be taken from here on, since the
        // order is filter lock first.
        CAutoLock lock(effect_->ReceiveLock());
        HRESULT hr = CBaseInputPin::Receive(sample);
        // Anything but S_OK ends the sample here, including S_FALSE, the base pin's answer while
        // it is flushing.
        if (hr != S_OK) return hr;
        return effect_->Receive(sample);
    });
}

STDMETHODIMP CVideoEffectInputPin::EndOfStream() {
    return KrxComGuard([&] {
        // No lock is taken here; the filter's EndOfStream waits for the receive lock itself.
        HRESULT hr = CBaseInputPin::EndOfStream();
        if (hr != S_OK) return hr;
        return effect_->EndOfStream();
    });
}

STDMETHODIMP CVideoEffectInputPin::BeginFlush() {
    return KrxComGuard([&] {
        // This is the filter lock, handed to the base pin by the constructor. The receive lock is
        // left alone, because a frame may be blocked downstream until the flush gets there.
        CAutoLock lock(lock_);
        if (!IsConnected() || !effect_->IsOutputConnected()) return VFW_E_NOT_CONNECTED;
        // The base pin enters the flushing state first, so new samples are refused before
        // downstream is told to discard what it holds.
        HRESULT hr = CBaseInputPin::BeginFlush();
        if (FAILED(hr)) return hr;
        return effect_->BeginFlush();
    });
}

STDMETHODIMP CVideoEffectInputPin::EndFlush() {
    return KrxComGuard([&] {
        CAutoLock lock(lock_);
        if (!IsConnected() || !effect_->IsOutputConnected()) return VFW_E_NOT_CONNECTED;
        // Downstream first, so nothing is accepted here before it is ready.
        HRESULT hr = effect_->EndFlush();
        // Runs even when the filter reported a failure; otherwise this pin would stay in the
        // flushing state and go on refusing samples.
        CBaseInputPin::EndFlush();
        return hr;
    });
}

STDMETHODIMP CVideoEffectInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return KrxComGuard([&] {
        CBasePin::NewSegment(start, stop, rate);
        return effect_->NewSegment(start, stop, rate);
    });
}

// --------------------------------------------------------------- output pin

CVideoEffectOutputPin::CVideoEffectOutputPin(LPCTSTR objectName, CVideoEffectFilter* filter, HRESULT* phr,
                                             LPCWSTR pinName)
    : CDynamicOutputPin(objectName, filter, filter->FilterLock(), phr, pinName), effect_(filter) {}

// The pin owns the pass-through outright: it is aggregated, so clients' references count on the
// pin, and it is deleted here.
CVideoEffectOutputPin::~CVideoEffectOutputPin() { delete passThru_; }

STDMETHODIMP CVideoEffectOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        *ppv = nullptr;
        HRESULT hr = EnsurePassThru();
        if (FAILED(hr)) return hr;
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        // The non-delegating query is needed because the pass-through's ordinary QueryInterface
        // goes to its outer object, this pin, and would come back here without end.
        return passThru_->NonDelegatingQueryInterface(riid, ppv);
    }
    return CDynamicOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the pass-through on the first query for a seeking interface. The lock keeps two
// simultaneous queries from creating two, and passThru_ is set only after construction succeeded,
// so a failed attempt can be repeated.
HRESULT CVideoEffectOutputPin::EnsurePassThru() {
    CAutoLock lock(lock_);
    if (passThru_) return S_OK;
    CVideoEffectInputPin* input = effect_->InputPin();
    if (!input) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    // Aggregated by this pin, so its interfaces answer for the pin.
    auto* passThru = new (std::nothrow)
        CPosPassThru(TEXT("XForm position pass-through"), static_cast<IPin*>(this), &hr, static_cast<IPin*>(input));
    if (!passThru) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete passThru;
        return hr;
    }
    passThru_ = passThru;
    return S_OK;
}

STDMETHODIMP CVideoEffectOutputPin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = TaskString(L"Out");
    return *id ? S_OK : E_OUTOFMEMORY;
}

// Without an input type there is nothing to compare with, so each type is refused until the input
// is connected.
HRESULT CVideoEffectOutputPin::CheckMediaType(const CMediaType* mt) {
    if (!effect_->IsInputConnected()) return E_INVALIDARG;
    return effect_->CheckTransform(&effect_->input_->CurrentMediaType(), mt);
}

HRESULT CVideoEffectOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (!effect_->IsInputConnected()) return VFW_S_NO_MORE_ITEMS;
    return effect_->GetMediaType(position, mt);
}

HRESULT CVideoEffectOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return effect_->DecideBufferSize(allocator, request);
}

HRESULT CVideoEffectOutputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CDynamicOutputPin::SetMediaType(mt);
    if (FAILED(hr)) return hr;
    return effect_->SetMediaType(PINDIR_OUTPUT, mt);
}

HRESULT CVideoEffectOutputPin::CheckConnect(IPin* pin) {
    if (!effect_->IsInputConnected()) return E_UNEXPECTED;
    HRESULT hr = effect_->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr)) return hr;
    return CDynamicOutputPin::CheckConnect(pin);
}

// Unlike the input pin, this one tells the filter without testing for a connection, so the
// filter's handler must cope with a call when none was completed.
HRESULT CVideoEffectOutputPin::BreakConnect() {
    effect_->BreakConnect(PINDIR_OUTPUT);
    return CDynamicOutputPin::BreakConnect();
}

HRESULT CVideoEffectOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = effect_->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (FAILED(hr)) return hr;
    return CDynamicOutputPin::CompleteConnect(receivePin);
}

STDMETHODIMP CVideoEffectOutputPin::Notify(IBaseFilter*, Quality q) {
    return KrxComGuard([&] {
        HRESULT hr = effect_->AlterQuality(q);
        // Only S_FALSE means the filter declined; other results, errors included, are final. The
        // message then goes on with this filter as sender in place of the original one.
        if (hr != S_FALSE) return hr;
        IBaseFilter* self = effect_;
        if (qualitySink_) return qualitySink_->Notify(self, q);
        IPin* upstream = effect_->IsInputConnected() ? effect_->input_->GetConnected() : nullptr;
        if (!upstream) return VFW_E_NOT_FOUND;
        IQualityControl* control = nullptr;
        if (FAILED(upstream->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&control)))) {
            return VFW_E_NOT_FOUND;
        }
        hr = control->Notify(self, q);
        control->Release();
        return hr;
    });
}

// Clients get IMediaSeeking through NonDelegatingQueryInterface, which creates the pass-through
// first, so E_NOTIMPL is met only by direct calls on the pin object. Once set, the pointer stays
// until the destructor.
#define KRX_PASS_SEEK(call) return passThru_ ? passThru_->call : E_NOTIMPL

STDMETHODIMP CVideoEffectOutputPin::GetCapabilities(DWORD* caps) { KRX_PASS_SEEK(GetCapabilities(caps)); }
STDMETHODIMP CVideoEffectOutputPin::CheckCapabilities(DWORD* caps) { KRX_PASS_SEEK(CheckCapabilities(caps)); }
STDMETHODIMP CVideoEffectOutputPin::IsFormatSupported(const GUID* format) { KRX_PASS_SEEK(IsFormatSupported(format)); }
STDMETHODIMP CVideoEffectOutputPin::QueryPreferredFormat(GUID* format) { KRX_PASS_SEEK(QueryPreferredFormat(format)); }
STDMETHODIMP CVideoEffectOutputPin::GetTimeFormat(GUID* format) { KRX_PASS_SEEK(GetTimeFormat(format)); }
STDMETHODIMP CVideoEffectOutputPin::IsUsingTimeFormat(const GUID* format) { KRX_PASS_SEEK(IsUsingTimeFormat(format)); }
STDMETHODIMP CVideoEffectOutputPin::SetTimeFormat(const GUID* format) { KRX_PASS_SEEK(SetTimeFormat(format)); }
STDMETHODIMP CVideoEffectOutputPin::GetDuration(LONGLONG* duration) { KRX_PASS_SEEK(GetDuration(duration)); }
STDMETHODIMP CVideoEffectOutputPin::GetStopPosition(LONGLONG* stop) { KRX_PASS_SEEK(GetStopPosition(stop)); }
STDMETHODIMP CVideoEffectOutputPin::GetCurrentPosition(LONGLONG* current) { KRX_PASS_SEEK(GetCurrentPosition(current)); }
STDMETHODIMP CVideoEffectOutputPin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                      const GUID* sourceFormat) {
    KRX_PASS_SEEK(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
STDMETHODIMP CVideoEffectOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                 DWORD stopFlags) {
    KRX_PASS_SEEK(SetPositions(current, currentFlags, stop, stopFlags));
}
STDMETHODIMP CVideoEffectOutputPin::GetPositions(LONGLONG* current, LONGLONG* stop) {
    KRX_PASS_SEEK(GetPositions(current, stop));
}
STDMETHODIMP CVideoEffectOutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    KRX_PASS_SEEK(GetAvailable(earliest, latest));
}
// Nothing is recorded here: a rate accepted upstream comes back down as the rate argument of
// NewSegment.
STDMETHODIMP CVideoEffectOutputPin::SetRate(double rate) { KRX_PASS_SEEK(SetRate(rate)); }
STDMETHODIMP CVideoEffectOutputPin::GetRate(double* rate) { KRX_PASS_SEEK(GetRate(rate)); }
STDMETHODIMP CVideoEffectOutputPin::GetPreroll(LONGLONG* preroll) { KRX_PASS_SEEK(GetPreroll(preroll)); }

#undef KRX_PASS_SEEK
