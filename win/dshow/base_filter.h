#pragma once
// The filter side of a DirectShow filter: IBaseFilter with its state, clock,
// graph membership and pin enumeration. Derived filters supply the pins.
#include "win/dshow/platform.h"

#include <string>

#include "win/dshow/com_object.h"
#include "win/dshow/crit_sec.h"
#include "win/dshow/setup_data.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // `lock` guards the state and the pins; it belongs to the derived filter
    // and must outlive this object.
    CBaseFilter(LPCTSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;

    // IMediaFilter. Stop makes every connected pin inactive, Pause from stopped
    // makes them active, Run pauses first when stopped.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* vendorInfo) override;

    // IAMovieSetup: the module registers its filters from its factory table,
    // not through the filter objects.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    virtual int GetPinCount() = 0;
    // The pin at position n (0-based) without a reference added, or null.
    virtual CBasePin* GetPin(int n) = 0;
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Sends an event to the graph's event sink. EC_COMPLETE without a second
    // parameter names this filter there, as the graph counts its renderers.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    FILTER_STATE State() const { return static_cast<FILTER_STATE>(InterlockedCompareExchange(&state_, 0, 0)); }
    bool IsStopped() const { return State() == State_Stopped; }
    bool IsActive() const { return State() != State_Stopped; }
    // The graph the filter is in (no reference: the graph holds the filter).
    IFilterGraph* GetFilterGraph() const { return graph_; }
    const std::wstring& Name() const { return name_; }
    REFERENCE_TIME StartTime() const { return start_; }
    // Current stream time from the clock: VFW_E_NO_CLOCK without one.
    HRESULT StreamTime(REFERENCE_TIME* time);
    CCritSec* StateLock() const { return lock_; }

    // Pin enumerators fail with VFW_E_ENUM_OUT_OF_SYNC after the pin set changed.
    LONG GetPinVersion() const { return InterlockedCompareExchange(&pinVersion_, 0, 0); }
    void IncrementPinVersion() { InterlockedIncrement(&pinVersion_); }

protected:
    void SetState(FILTER_STATE s) { InterlockedExchange(&state_, static_cast<LONG>(s)); }

    CCritSec* lock_;
    CLSID clsid_;
    IReferenceClock* clock_ = nullptr;
    REFERENCE_TIME start_ = 0;

private:
    // Read by streaming threads without the lock, hence the interlocked access.
    mutable volatile LONG state_ = State_Stopped;
    IFilterGraph* graph_ = nullptr;
    IMediaEventSink* eventSink_ = nullptr;  // no reference, like graph_
    std::wstring name_;
    mutable volatile LONG pinVersion_ = 1;  // interlocked access only
};
