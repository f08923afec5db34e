#pragma once
// Output pins: allocator negotiation and delivery over the memory transport,
// and the dynamic output pin that knows the graph's configuration interface.
#include "win/dshow/base_pin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    // The peer must offer IMemInputPin (else VFW_E_NO_TRANSPORT).
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    // Settles the allocator (DecideAllocator).
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Input-pin calls, which an output pin never takes: E_UNEXPECTED.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // The downstream pin's allocator, or one of the platform when that one
    // does not take our buffer sizes; DecideBufferSize sets them.
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** allocator);

    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                      DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    IMemAllocator* Allocator() const { return allocator_; }
    // The memory transport of the connected pin (no reference added).
    IMemInputPin* ConnectedInputPin() const { return inputPin_; }

protected:
    IMemAllocator* allocator_ = nullptr;
    IMemInputPin* inputPin_ = nullptr;
};

// An output pin that knows the graph's IGraphConfig and its filter's stop
// event, the two things a reconfiguration of a running graph would need. The
// filter hands them over when it joins a graph; the pin holds neither (the
// graph owns the filter, the filter the event). No filter of the module
// reconfigures while running, so delivery is never held back here.
class CDynamicOutputPin : public CBaseOutputPin {
public:
    CDynamicOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);

    void SetConfigInfo(IGraphConfig* config, HANDLE stopEvent);
    IGraphConfig* GraphConfig() const { return graphConfig_; }
    HANDLE StopEvent() const { return stopEvent_; }

private:
    IGraphConfig* graphConfig_ = nullptr;
    HANDLE stopEvent_ = nullptr;
};
