#pragma once
// The pin side: connection negotiation (IPin) and quality notifications
// (IQualityControl). A pin lives inside its filter: its references are the
// filter's, and the filter deletes it.
#include "win/dshow/platform.h"

#include <string>

#include "win/dshow/base_filter.h"
#include "win/dshow/com_object.h"
#include "win/dshow/crit_sec.h"
#include "win/dshow/media_type.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
             PIN_DIRECTION direction);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin. Failures of the type checks are returned unchanged, so the caller
    // of Connect or ReceiveConnection sees why a type was refused; a check that
    // answers S_FALSE becomes VFW_E_TYPE_NOT_ACCEPTED.
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl: passed to the sink set through SetSink, if any.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // Connection hooks, all called with the pin's lock held.
    // CheckConnect may take resources from the peer; BreakConnect gives back
    // whatever CheckConnect and the connection took, both after a failed
    // attempt and on Disconnect.
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // S_OK accepts; anything else refuses.
    virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
    // Stores the connection type; derived pins extend it.
    virtual HRESULT SetMediaType(const CMediaType* mt);
    // The preferred types in order: S_OK for one, VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* mt);
    // Called by the filter on its way out of and into the stopped state.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME start) { return S_OK; }

    bool IsConnected() const { return connected_ != nullptr; }
    // The connected pin (no reference added), or null.
    IPin* GetConnected() const { return connected_; }
    const CMediaType& CurrentMediaType() const { return mt_; }
    PIN_DIRECTION Direction() const { return direction_; }
    const std::wstring& Name() const { return name_; }
    CBaseFilter* Filter() const { return filter_; }
    LONG GetMediaTypeVersion() const { return InterlockedCompareExchange(&typeVersion_, 0, 0); }
    void IncrementTypeVersion() { InterlockedIncrement(&typeVersion_); }

    REFERENCE_TIME SegmentStart() const { return segmentStart_; }
    REFERENCE_TIME SegmentStop() const { return segmentStop_; }
    double SegmentRate() const { return segmentRate_; }

protected:
    // Tries one complete type with the receiving pin.
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType& mt);
    // Own types first, then the receiving pin's, each filtered by `partial`.
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);
    // The tail of a failed attempt: forget the peer and the type, give back
    // what CheckConnect took.
    void AbandonConnection();

    CBaseFilter* filter_;
    CCritSec* lock_;
    IPin* connected_ = nullptr;
    CMediaType mt_;
    IQualityControl* qualitySink_ = nullptr;  // no reference (it is the graph's)

private:
    HRESULT TryTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types, HRESULT* lastFailure);

    std::wstring name_;
    PIN_DIRECTION direction_;
    mutable volatile LONG typeVersion_ = 1;  // interlocked access only
    REFERENCE_TIME segmentStart_ = 0;
    REFERENCE_TIME segmentStop_ = 0x7fffffffffffffffLL;
    double segmentRate_ = 1.0;
};
