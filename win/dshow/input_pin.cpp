/*
 * Takes samples from the upstream output pin over IMemInputPin and keeps the allocator both ends
 * use. Receive asks CheckStreaming whether data is wanted, then LoadSampleProps gathers the
 * sample's properties into props_, and a media type attached to the sample is put to
 * CheckMediaType. BeginFlush, EndFlush, SetRuntimeError and Inactive switch the two atomic flags
 * that CheckStreaming reads, so the streaming thread notices a change without taking the pin's
 * lock. An attached type stays with the pin until the next sample is loaded or the pin is
 * destroyed.
 */
#include "win/dshow/input_pin.h"

#include <cstddef>

CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    FreeAttachedType();
    if (allocator_) allocator_->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IMemInputPin is a second base class, so the cast selects its part of the object; other ids
    // go to CBasePin.
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    CAutoLock lock(lock_);
    // Created on the first request and then kept, so later calls return the same allocator until
    // NotifyAllocator replaces it.
    if (!allocator_) {
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                      reinterpret_cast<void**>(&allocator_));
        if (FAILED(hr)) {
            allocator_ = nullptr;
            return hr;
        }
    }
    *allocator = allocator_;
    allocator_->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    CAutoLock lock(lock_);
    // AddRef comes before Release because the caller may pass the allocator already held here; the
    // other order could drop its last reference.
    allocator->AddRef();
    if (allocator_) allocator_->Release();
    allocator_ = allocator;
    readOnly_ = readOnly != FALSE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The order decides when several conditions hold: a flushing pin in a stopped filter answers
// S_FALSE, not VFW_E_WRONG_STATE. S_FALSE passes SUCCEEDED, so callers have to compare with S_OK.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (flushing_.load(std::memory_order_acquire)) return S_FALSE;
    if (filter_->IsStopped()) return VFW_E_WRONG_STATE;
    if (runtimeError_.load(std::memory_order_acquire)) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

void CBaseInputPin::FreeAttachedType() {
    if (attachedType_) DeleteMediaType(attachedType_);
    attachedType_ = nullptr;
    // props_ only borrows the type, so its pointer must go when the type does.
    props_.pMediaType = nullptr;
}

HRESULT CBaseInputPin::LoadSampleProps(IMediaSample* sample) {
    FreeAttachedType();
    props_ = AM_SAMPLE2_PROPERTIES{};
    props_.cbData = sizeof(props_);
    props_.dwStreamId = AM_STREAM_MEDIA;

    // Only the fields before the media type are asked for: how the sample
    // owns the type it would return here is not part of the contract, while
    // GetMediaType below always hands over a copy.
    bool loaded = false;
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        loaded = SUCCEEDED(sample2->GetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pMediaType),
                                                  reinterpret_cast<BYTE*>(&props_)));
        sample2->Release();
        // The call was given a shorter length and may have stored that in cbData; readers of
        // SampleProps get the whole structure, so the full size is put back.
        props_.cbData = sizeof(props_);
    }
    // Without IMediaSample2, or when GetProperties failed, the same fields are built from the
    // single getters, starting from cleared flags.
    if (!loaded) {
        props_.dwTypeSpecificFlags = 0;
        props_.dwSampleFlags = 0;
        props_.dwStreamId = AM_STREAM_MEDIA;
        HRESULT hr = sample->GetTime(&props_.tStart, &props_.tStop);
        // VFW_S_NO_STOP_TIME is a success code as well, so exact values are compared; any other
        // result leaves both time flags clear.
        if (hr == S_OK) props_.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        else if (hr == VFW_S_NO_STOP_TIME) props_.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
        if (sample->IsSyncPoint() == S_OK) props_.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (sample->IsPreroll() == S_OK) props_.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (sample->IsDiscontinuity() == S_OK) props_.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        props_.lActual = sample->GetActualDataLength();
    }
    props_.pbBuffer = nullptr;
    sample->GetPointer(&props_.pbBuffer);
    props_.cbBuffer = sample->GetSize();

    AM_MEDIA_TYPE* attached = nullptr;
    if (sample->GetMediaType(&attached) == S_OK && attached) {
        attachedType_ = attached;
        props_.pMediaType = attached;
        props_.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    } else {
        // The flags from GetProperties may claim a type change; clearing the bit keeps it in step
        // with the null pMediaType.
        props_.dwSampleFlags &= ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED);
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    return KrxComGuard([&] {
        HRESULT hr = CheckStreaming();
        if (hr != S_OK) return hr;
        hr = LoadSampleProps(sample);
        if (FAILED(hr)) return hr;
        if (attachedType_) {
            CMediaType changed(*attachedType_);
            if (CheckMediaType(&changed) != S_OK) return VFW_E_INVALIDMEDIATYPE;
        }
        return S_OK;
    });
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        // If the second of three samples gets S_FALSE, `processed` stays at 1, S_FALSE is returned
        // and the third is not tried. A count of 0 gives S_OK.
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

// Derived pins pass samples on and cannot know whether downstream blocks.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::EndOfStream() { return CheckStreaming(); }

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock lock(lock_);
    flushing_.store(true, std::memory_order_release);
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock lock(lock_);
    flushing_.store(false, std::memory_order_release);
    // A finished flush also lifts a pending runtime error, so samples are accepted again.
    runtimeError_.store(false, std::memory_order_release);
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    readOnly_ = false;
    return CBasePin::BreakConnect();
}

HRESULT CBaseInputPin::Inactive() {
    runtimeError_.store(false, std::memory_order_release);
    flushing_.store(false, std::memory_order_release);
    // Decommitting wakes an upstream thread that waits for a free buffer,
    // so it notices the stop instead of blocking the state change.
    if (allocator_) allocator_->Decommit();
    return S_OK;
}
