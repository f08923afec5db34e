/*
 * Negotiates and holds one end of a connection between two DirectShow pins. Connect takes the
 * caller's type or searches for one through AgreeMediaType and TryTypes, and AttemptConnection
 * then calls ReceiveConnection on the peer. Both ends run their hooks in the order CheckConnect,
 * CheckMediaType, SetMediaType, CompleteConnect, and AbandonConnection undoes the result after a
 * late failure or on Disconnect. connected_ owns a reference to the peer and changes together with
 * mt_ under lock_. A version number ties the media type enumerators to the pin, so they notice
 * when the connection type has changed.
 */
#include "win/dshow/base_pin.h"

#include <cstring>

namespace {

// Walks a pin's preferred types through its GetMediaType; each type handed
// out is a task-allocated copy that the caller deletes.
class CEnumMediaTypes final : public KrxSimpleObject<IEnumMediaTypes> {
public:
    CEnumMediaTypes(CBasePin* pin, ULONG position, LONG version)
        : KrxSimpleObject(IID_IEnumMediaTypes), pin_(pin), position_(position), version_(version) {
        // A pin's references go to the filter's owner, so an open enumerator keeps the whole
        // filter alive and pin_ stays valid.
        static_cast<IPin*>(pin_)->AddRef();
    }
    ~CEnumMediaTypes() override { static_cast<IPin*>(pin_)->Release(); }

    // A short read is not an error: with two types left, a request for three returns S_FALSE, sets
    // *fetched to 2 and moves position_ by 2. `fetched` may be null just for a request of one,
    // where the result code already tells the count.
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types) return E_POINTER;
        if (count != 1 && !fetched) return E_INVALIDARG;
        if (fetched) *fetched = 0;
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        while (got < count) {
            CMediaType mt;
            HRESULT hr = KrxComGuard([&] { return pin_->GetMediaType(static_cast<int>(position_), &mt); });
            // VFW_S_NO_MORE_ITEMS is a success code, so a SUCCEEDED test here would run past the
            // end of the list.
            if (hr != S_OK) break;
            AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
            // position_ has not moved yet, so a type that could not be copied is offered again by
            // the next call.
            if (!copy) break;
            types[got++] = copy;
            ++position_;
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        while (count > 0) {
            CMediaType mt;
            if (pin_->GetMediaType(static_cast<int>(position_), &mt) != S_OK) return S_FALSE;
            ++position_;
            --count;
        }
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        // Taking over the pin's current version is what makes an out-of-sync enumerator usable
        // again.
        version_ = pin_->GetMediaTypeVersion();
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMediaTypes** clone) override {
        if (!clone) return E_POINTER;
        *clone = nullptr;
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        // The clone inherits version_ instead of reading the pin's, so it goes out of sync
        // together with this one.
        auto* copy = new (std::nothrow) CEnumMediaTypes(pin_, position_, version_);
        if (!copy) return E_OUTOFMEMORY;
        return GetInterface(copy, reinterpret_cast<void**>(clone));
    }

private:
    bool OutOfSync() const { return version_ != pin_->GetMediaTypeVersion(); }

    CBasePin* pin_;
    ULONG position_;
    LONG version_;
};

LPWSTR TaskCopy(const std::wstring& s) {
    // Counts the terminator too: a three-letter name takes (3 + 1) * 2 = 8 bytes.
    size_t bytes = (s.size() + 1) * sizeof(WCHAR);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy) std::memcpy(copy, s.c_str(), bytes);
    return copy;
}

}  // namespace

// With no outer unknown the pin answers QueryInterface for itself, even though its count is the
// filter's. The HRESULT pointer is left untouched. A null name becomes an empty one, as
// std::wstring cannot be built from null.
CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pinName,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), filter_(filter), lock_(lock), name_(pinName ? pinName : L""),
      direction_(direction) {}

CBasePin::~CBasePin() {
    // The derived part is already destroyed here, so BreakConnect is not called; just the
    // reference to the peer is given back.
    if (connected_) connected_->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no life of its own: it lives exactly as long as its filter.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return filter_->GetOwner()->AddRef(); }
// The pin's own refCount_ stays out of use, so releasing a pin can delete the filter but does not
// delete the pin by itself.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return filter_->GetOwner()->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) {
    if (!receivePin) return E_POINTER;
    return KrxComGuard([&] {
        CAutoLock lock(lock_);
        if (connected_) return VFW_E_ALREADY_CONNECTED;
        if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
        if (mt) {
            CMediaType wanted(*mt);
            // A complete type gets a single attempt; a partial one narrows the search through both
            // pins' types.
            if (!wanted.IsPartiallySpecified()) return AttemptConnection(receivePin, wanted);
            return AgreeMediaType(receivePin, &wanted);
        }
        return AgreeMediaType(receivePin, nullptr);
    });
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial) {
    // Keeps the latest refusal across both passes, and stays at this value if no candidate got as
    // far as an attempt.
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        IEnumMediaTypes* types = nullptr;
        HRESULT hr = pass == 0 ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
        // A side that cannot list its types ends just its own pass.
        if (FAILED(hr) || !types) continue;
        hr = TryTypes(receivePin, partial, types, &last);
        types->Release();
        if (hr == S_OK) return S_OK;
    }
    return last;
}

HRESULT CBasePin::TryTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types,
                           HRESULT* lastFailure) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    while (types->Next(1, &candidate, &fetched) == S_OK && fetched == 1) {
        CMediaType mt(*candidate);
        // mt was built from the candidate, which is freed at once so that the skip and return
        // paths below have nothing to clean up.
        DeleteMediaType(candidate);
        if (partial && !mt.MatchesPartial(*partial)) continue;
        HRESULT hr = AttemptConnection(receivePin, mt);
        if (hr == S_OK) return S_OK;
        *lastFailure = hr;
    }
    return S_FALSE;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType& mt) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // connected_ and mt_ are still unset at this point, so undoing CheckConnect is enough.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The peer is recorded before SetMediaType and CompleteConnect run, so overrides of these
    // hooks can already reach it through connected_.
    connected_ = receivePin;
    connected_->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), &mt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer has accepted and counts itself connected, so it must be told. When
            // ReceiveConnection itself fails, no such call is made: the peer is expected to have
            // undone its own side.
            receivePin->Disconnect();
        }
    }
    AbandonConnection();
    return hr;
}

void CBasePin::AbandonConnection() {
    // Must come before the release below, while connected_ still points to the peer.
    BreakConnect();
    if (connected_) {
        connected_->Release();
        connected_ = nullptr;
    }
    mt_.InitMediaType();
    IncrementTypeVersion();
}

// The peer's half of AttemptConnection. A failure leaves this pin unconnected without a Disconnect
// from the connector, which relies on that.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    return KrxComGuard([&] {
        CAutoLock lock(lock_);
        if (connected_) return VFW_E_ALREADY_CONNECTED;
        if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
        HRESULT hr = CheckConnect(connector);
        if (FAILED(hr)) {
            BreakConnect();
            return hr;
        }
        CMediaType offered(*mt);
        hr = CheckMediaType(&offered);
        if (hr != S_OK) {
            BreakConnect();
            return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
        }
        connected_ = connector;
        connected_->AddRef();
        hr = SetMediaType(&offered);
        if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
        if (FAILED(hr)) {
            AbandonConnection();
            return hr;
        }
        return S_OK;
    });
}

STDMETHODIMP CBasePin::Disconnect() {
    return KrxComGuard([&] {
        CAutoLock lock(lock_);
        if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
        if (!connected_) return S_FALSE;
        // The peer is still known to BreakConnect, which may need it.
        AbandonConnection();
        return S_OK;
    });
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(lock_);
    *pin = connected_;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    // The caller receives its own reference and must release it.
    connected_->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    CAutoLock lock(lock_);
    if (!connected_) {
        // Leaves no stray pointers in the structure for a caller that frees the type regardless of
        // the result.
        std::memset(mt, 0, sizeof(*mt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(mt, &mt_);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = filter_;
    // The caller must release pFilter.
    filter_->AddRef();
    // achName holds 128 characters including the terminator, so a name of 200 is cut to 127.
    size_t n = name_.size() < 127 ? name_.size() : 127;
    name_.copy(info->achName, n);
    info->achName[n] = L'\0';
    info->dir = direction_;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = TaskCopy(name_);
    return *id ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return KrxComGuard([&] {
        CMediaType offered(*mt);
        // IPin promises S_OK or S_FALSE here, whatever the check's reason.
        return CheckMediaType(&offered) == S_OK ? S_OK : S_FALSE;
    });
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    *types = nullptr;
    auto* e = new (std::nothrow) CEnumMediaTypes(this, 0, GetMediaTypeVersion());
    if (!e) return E_OUTOFMEMORY;
    return GetInterface(e, reinterpret_cast<void**>(types));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    segmentStart_ = start;
    segmentStop_ = stop;
    segmentRate_ = rate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* sender, Quality q) {
    // Without a sink, E_NOTIMPL tells the sender that nobody handled the quality message.
    if (qualitySink_) return qualitySink_->Notify(sender, q);
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
    CAutoLock lock(lock_);
    // No reference is taken, so the sink must stay alive until it is replaced or cleared with
    // null.
    qualitySink_ = sink;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
    PIN_DIRECTION theirs;
    HRESULT hr = pin->QueryDirection(&theirs);
    if (FAILED(hr)) return hr;
    // Only opposite directions connect: an output meeting another output is refused.
    return theirs == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = mt_.Set(*mt);
    // Counted even if Set failed, since mt_ may have changed; open enumerators then report out of
    // sync until Reset.
    IncrementTypeVersion();
    return hr;
}

HRESULT CBasePin::GetMediaType(int position, CMediaType*) {
    // The base pin proposes no types of its own, so a search then depends on what the peer lists.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}
