#pragma once
// Input pin with the memory transport (IMemInputPin). Receive runs the checks
// every input pin needs and gathers the sample's properties; derived pins call
// it first and then process the sample.
#include "win/dshow/base_pin.h"

#include <atomic>

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin. Without an allocator of its own the pin offers one of the
    // platform (CLSID_MemoryAllocator).
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // S_OK when the sample may be processed: the pin is connected, not
    // flushing (S_FALSE), the filter is not stopped (VFW_E_WRONG_STATE), no
    // runtime error is pending (VFW_E_RUNTIME_ERROR) and an attached media type
    // passes CheckMediaType (else VFW_E_INVALIDMEDIATYPE).
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // Properties of the sample being received (valid inside Receive). The
    // media type, when the sample carries one, is a copy owned by the pin.
    const AM_SAMPLE2_PROPERTIES* SampleProps() const { return &props_; }
    bool IsFlushing() const { return flushing_.load(std::memory_order_acquire); }
    bool IsReadOnly() const { return readOnly_; }
    IMemAllocator* Allocator() const { return allocator_; }
    // Refuses further samples until the pin goes inactive or a flush ends;
    // used after the graph has been told that the stream aborted.
    void SetRuntimeError() { runtimeError_.store(true, std::memory_order_release); }

protected:
    HRESULT CheckStreaming();

    IMemAllocator* allocator_ = nullptr;
    // Raised by the thread that flushes or aborts, read by the streaming thread at
    // the next sample: the store publishes, the load observes.
    std::atomic<bool> flushing_{false};
    std::atomic<bool> runtimeError_{false};
    bool readOnly_ = false;

private:
    void FreeAttachedType();
    HRESULT LoadSampleProps(IMediaSample* sample);

    AM_SAMPLE2_PROPERTIES props_{};
    AM_MEDIA_TYPE* attachedType_ = nullptr;
};
