/*
 * Connects to a downstream memory input pin and hands samples and stream events to it.
 * CheckConnect fetches the peer's IMemInputPin, which CompleteConnect needs to settle an allocator
 * through DecideAllocator; BreakConnect gives both up. Active commits that allocator so that
 * GetDeliveryBuffer can supply buffers, and Inactive decommits it. Samples travel through
 * inputPin_, while end of stream, flushes and new segments go to connected_.
 */
#include "win/dshow/output_pin.h"

CBaseOutputPin::CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (allocator_) allocator_->Release();
    if (inputPin_) inputPin_->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    // An earlier attempt may have left a transport here; it is released before the pointer is
    // overwritten.
    if (inputPin_) inputPin_->Release();
    inputPin_ = nullptr;
    if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&inputPin_)))) {
        inputPin_ = nullptr;
        return VFW_E_NO_TRANSPORT;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (allocator_) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (inputPin_) {
        inputPin_->Release();
        inputPin_ = nullptr;
    }
    return CBasePin::BreakConnect();
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    if (!inputPin_) return VFW_E_NO_TRANSPORT;
    return DecideAllocator(inputPin_, &allocator_);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(allocator));
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    ALLOCATOR_PROPERTIES needs{};
    // The result is ignored on purpose: a pin without wishes, such as CBaseInputPin, returns
    // E_NOTIMPL and `needs` stays zero.
    pin->GetAllocatorRequirements(&needs);
    // The platform's allocator refuses an alignment of 0.
    if (needs.cbAlign == 0) needs.cbAlign = 1;

    // Round 0 tries the peer's own allocator, round 1 a new one from InitAllocator. A failure in
    // any step of round 0 leads to round 1.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HRESULT hr = attempt == 0 ? pin->GetAllocator(allocator) : InitAllocator(allocator);
        if (SUCCEEDED(hr) && *allocator) {
            // Each round starts from a fresh copy, so changes DecideBufferSize made for the first
            // allocator do not reach the second.
            ALLOCATOR_PROPERTIES request = needs;
            hr = DecideBufferSize(*allocator, &request);
            // The peer is told last, once the buffer sizes are settled, and also when the
            // allocator is its own.
            if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
        if (*allocator) {
            (*allocator)->Release();
            *allocator = nullptr;
        }
        // A success code that came with a null allocator must not pass as a finished negotiation,
        // so it turns into E_FAIL.
        if (attempt == 1) return FAILED(hr) ? hr : E_FAIL;
    }
    return E_FAIL;
}

HRESULT CBaseOutputPin::Active() { return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR; }

// Having no allocator is fine when stopping, whereas Active reports it as an error.
HRESULT CBaseOutputPin::Inactive() { return allocator_ ? allocator_->Decommit() : S_OK; }

STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                          DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    IMemAllocator* allocator = allocator_;
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    // GetBuffer can wait for a free buffer; decommitting the allocator ends that wait with a
    // failure.
    return allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
    IMemInputPin* pin = inputPin_;
    if (!pin) return VFW_E_NOT_CONNECTED;
    // The peer's answer goes back unchanged. S_FALSE, as from a flushing CBaseInputPin, means it
    // wants no more data for now, so callers should test for S_OK.
    return pin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* pin = connected_;
    if (!pin) return VFW_E_NOT_CONNECTED;
    return pin->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* pin = connected_;
    if (!pin) return VFW_E_NOT_CONNECTED;
    return pin->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* pin = connected_;
    if (!pin) return VFW_E_NOT_CONNECTED;
    return pin->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    IPin* pin = connected_;
    if (!pin) return VFW_E_NOT_CONNECTED;
    return pin->NewSegment(start, stop, rate);
}

CDynamicOutputPin::CDynamicOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                                     LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, lock, phr, pinName) {}

void CDynamicOutputPin::SetConfigInfo(IGraphConfig* config, HANDLE stopEvent) {
    CAutoLock lock(lock_);
    graphConfig_ = config;
    stopEvent_ = stopEvent;
}
