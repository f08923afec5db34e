/*
 * Supplies the parts of a DirectShow filter that do not depend on its purpose: state changes,
 * clock, pin enumeration, graph membership and event forwarding. Pins come from the derived class
 * through GetPinCount and GetPin, and state changes are passed to the connected ones in index
 * order. Stop, Pause, Run and the accessors of clock, graph and name share lock_, which is
 * supplied from outside and is taken again when Run calls Pause, so it must allow re-entry by its
 * own thread. Enumerators compare a saved pin version with the filter's to notice that the pin set
 * has changed.
 */
#include "win/dshow/base_filter.h"

#include <cwchar>

#include "win/dshow/base_pin.h"

namespace {

// Walks the filter's pins by position. The filter is held for the
// enumerator's lifetime; a change of the pin set is detected by the version.
class CEnumPins final : public KrxSimpleObject<IEnumPins> {
public:
    CEnumPins(CBaseFilter* filter, ULONG position, LONG version)
        : KrxSimpleObject(IID_IEnumPins), filter_(filter), position_(position), version_(version) {
        static_cast<IBaseFilter*>(filter_)->AddRef();
    }
    ~CEnumPins() override { static_cast<IBaseFilter*>(filter_)->Release(); }

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (!pins) return E_POINTER;
        // Without `fetched` the caller could not learn how many of several pins it got, so it may
        // be null only for a request of one.
        if (count != 1 && !fetched) return E_INVALIDARG;
        if (fetched) *fetched = 0;
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        int total = filter_->GetPinCount();
        while (got < count && position_ < static_cast<ULONG>(total)) {
            CBasePin* pin = filter_->GetPin(static_cast<int>(position_++));
            // A null pin ends the walk early, and the shorter count then yields S_FALSE.
            if (!pin) break;
            pins[got] = pin;
            // The filter keeps its own pins; the caller gets a separate reference to release.
            pins[got]->AddRef();
            ++got;
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG total = static_cast<ULONG>(filter_->GetPinCount());
        // Compares with what is left instead of adding, since position_ + count could wrap. With 3
        // pins at position 1, Skip(5) sees 5 > 2, moves to the end and returns S_FALSE.
        if (count > total - position_) {
            position_ = total;
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }
    // Takes over the current version, which makes an out-of-sync enumerator usable again from the
    // first pin.
    STDMETHODIMP Reset() override {
        position_ = 0;
        version_ = filter_->GetPinVersion();
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins** clone) override {
        if (!clone) return E_POINTER;
        *clone = nullptr;
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        // The copy starts at the same position and version, and its constructor takes its own
        // reference to the filter.
        auto* copy = new (std::nothrow) CEnumPins(filter_, position_, version_);
        if (!copy) return E_OUTOFMEMORY;
        return GetInterface(copy, reinterpret_cast<void**>(clone));
    }

private:
    bool OutOfSync() const { return version_ != filter_->GetPinVersion(); }

    CBaseFilter* filter_;
    ULONG position_;
    LONG version_;
};

}  // namespace

// The lock is borrowed: the destructor does not free it, so it has to outlive the filter's use of
// it.
CBaseFilter::CBaseFilter(LPCTSTR objectName, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(objectName, outer), lock_(lock), clsid_(clsid) {}

CBaseFilter::~CBaseFilter() {
    // The clock is the one outside interface held with a reference; the graph and event sink are
    // not counted.
    if (clock_) clock_->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Each interface gets its own cast because the pointers of a class with several bases can
    // differ. Anything not listed, IUnknown included, is left to CUnknown.
    if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

// A failing pin does not stop the others from being made inactive. The first failure is returned,
// yet the filter ends up stopped either way.
STDMETHODIMP CBaseFilter::Stop() {
    return KrxComGuard([&] {
        CAutoLock lock(lock_);
        HRESULT result = S_OK;
        // A repeated Stop succeeds without calling Inactive on the pins again.
        if (!IsStopped()) {
            for (int i = 0, n = GetPinCount(); i < n; ++i) {
                CBasePin* pin = GetPin(i);
                if (pin && pin->IsConnected()) {
                    HRESULT hr = pin->Inactive();
                    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
                }
            }
        }
        SetState(State_Stopped);
        return result;
    });
}

STDMETHODIMP CBaseFilter::Pause() {
    return KrxComGuard([&] {
        CAutoLock lock(lock_);
        // Pins are activated only when coming from stopped; going from running to paused changes
        // just the state. If a pin fails, its error is returned and the state is not advanced.
        if (IsStopped()) {
            for (int i = 0, n = GetPinCount(); i < n; ++i) {
                CBasePin* pin = GetPin(i);
                if (pin && pin->IsConnected()) {
                    HRESULT hr = pin->Active();
                    if (FAILED(hr)) return hr;
                }
            }
        }
        SetState(State_Paused);
        return S_OK;
    });
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    return KrxComGuard([&] {
        CAutoLock lock(lock_);
        // Stored before any pin runs, so stream time is already measured from the new start when
        // data begins to flow. It is also updated when the filter is running already.
        start_ = start;
        if (IsStopped()) {
            // Through the virtual Pause, so derived filters start streaming.
            HRESULT hr = Pause();
            if (FAILED(hr)) return hr;
        }
        // A second Run with a new start time does not reach the pins; it changes start_ alone.
        if (State() != State_Running) {
            for (int i = 0, n = GetPinCount(); i < n; ++i) {
                CBasePin* pin = GetPin(i);
                if (pin && pin->IsConnected()) {
                    HRESULT hr = pin->Run(start);
                    if (FAILED(hr)) return hr;
                }
            }
        }
        SetState(State_Running);
        return S_OK;
    });
}

// Answers at once with the current state; the timeout is not used.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    *state = State();
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(lock_);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between. Null removes the clock.
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(lock_);
    *clock = clock_;
    // The caller owns this reference. With no clock set, the call succeeds and returns null.
    if (clock_) clock_->AddRef();
    return S_OK;
}

// Clock time less the start given to Run, in units of 100 ns: a start of 50,000,000 and a clock at
// 70,000,000 give 20,000,000, or 2 seconds. The result is negative before the start time is
// reached.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    CAutoLock lock(lock_);
    if (!clock_) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = clock_->GetTime(&now);
    if (FAILED(hr)) return hr;
    *time = now - start_;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = nullptr;
    auto* e = new (std::nothrow) CEnumPins(this, 0, GetPinVersion());
    if (!e) return E_OUTOFMEMORY;
    return GetInterface(e, reinterpret_cast<void**>(pins));
}

// Matches the text that QueryId gives, with case significant. The output is cleared before `id` is
// checked, so it is null after each failure past the first test.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (!id) return E_POINTER;
    return KrxComGuard([&] {
        CAutoLock lock(lock_);
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* p = GetPin(i);
            if (!p) continue;
            LPWSTR pinId = nullptr;
            if (FAILED(p->QueryId(&pinId))) continue;
            bool same = std::wcscmp(pinId, id) == 0;
            // QueryId allocates the string for its caller, so it is freed before the match is
            // acted on.
            CoTaskMemFree(pinId);
            if (same) return GetInterface(static_cast<IPin*>(p), reinterpret_cast<void**>(pin));
        }
        return VFW_E_NOT_FOUND;
    });
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    CAutoLock lock(lock_);
    // achName holds 128 characters, so a longer name is cut to 127 to leave room for the
    // terminator.
    size_t n = name_.size() < 127 ? name_.size() : 127;
    name_.copy(info->achName, n);
    info->achName[n] = L'\0';
    info->pGraph = graph_;
    // The caller must release pGraph; the uncounted graph_ gains a reference for it here.
    if (graph_) graph_->AddRef();
    return S_OK;
}

// A null graph means the filter is leaving: the graph, sink and name are all cleared, so later
// events are not sent to the old graph.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    return KrxComGuard([&] {
        CAutoLock lock(lock_);
        graph_ = graph;
        eventSink_ = nullptr;
        if (graph) {
            // Kept without a reference: the graph holds this filter, so a
            // reference back would keep both alive forever.
            if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&eventSink_)))) {
                eventSink_->Release();
            }
            name_ = name ? name : L"";
        } else {
            name_.clear();
        }
        return S_OK;
    });
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
    if (!vendorInfo) return E_POINTER;
    *vendorInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() { return E_NOTIMPL; }
STDMETHODIMP CBaseFilter::Unregister() { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    // Copied to a local so that the test and the call use the same pointer; lock_ is not taken
    // here.
    IMediaEventSink* sink = eventSink_;
    if (!sink) return E_NOTIMPL;
    // A completion event names the filter that sent it, so a zero second parameter is replaced by
    // this filter's IBaseFilter pointer. Other events pass through unchanged.
    if (code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}
