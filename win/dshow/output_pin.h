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

// An output pin that may be reconfigured while the graph runs. The filter
// hands it the graph's IGraphConfig and its stop event when it joins a graph;
// the pin holds neither (the graph owns the filter, the filter the event).
// Delivery code brackets its use of the pin with StartUsingOutputPin and
// StopUsingOutputPin; by default those wait while delivery is blocked.
class CDynamicOutputPin : public CBaseOutputPin {
public:
    CDynamicOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CDynamicOutputPin() override;

    void SetConfigInfo(IGraphConfig* config, HANDLE stopEvent);
    IGraphConfig* GraphConfig() const { return graphConfig_; }
    HANDLE StopEvent() const { return stopEvent_; }

    // S_OK when delivery may go ahead; waits while delivery is blocked and
    // gives up with VFW_E_STATE_CHANGED when the stop event is signalled.
    virtual HRESULT StartUsingOutputPin();
    virtual void StopUsingOutputPin();

    // Holds delivery back (for a reconfiguration) until UnblockDelivery.
    void BlockDelivery();
    void UnblockDelivery();
    bool IsDeliveryBlocked() const { return WaitForSingleObject(unblocked_, 0) != WAIT_OBJECT_0; }
    // Number of threads between StartUsingOutputPin and StopUsingOutputPin.
    LONG UsersInside() const { return usersInside_; }

private:
    IGraphConfig* graphConfig_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    HANDLE unblocked_;  // manual reset, signalled while delivery may go ahead
    volatile LONG usersInside_ = 0;
};
