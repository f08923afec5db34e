/*
 * Answers seeking and position requests by passing them to the pin that feeds the given input pin.
 * A forwarded call looks up the connected peer anew through UpstreamSeeking or UpstreamPosition,
 * uses the interface and releases it, so no upstream pointer is kept between calls and a
 * reconnection is picked up by the next one. IMediaSeeking calls go through as they are.
 * IMediaPosition calls prefer the peer's IMediaPosition and otherwise go to its IMediaSeeking,
 * with times converted between seconds and units.
 */
#include "win/dshow/pos_pass_thru.h"

namespace {

// Positions on the IMediaSeeking side are read as 100 ns units, its default
// TIME_FORMAT_MEDIA_TIME; IMediaPosition counts in seconds.
constexpr double kUnitsPerSecond = 10000000.0;

// The cast truncates toward zero, so half a unit is added away from zero first to round to the
// nearest. For -1.5 s the sum is -15000000.5, which gives -15000000; adding +0.5 instead would
// give -14999999.
LONGLONG ToUnits(REFTIME seconds) { return static_cast<LONGLONG>(seconds * kUnitsPerSecond + (seconds < 0 ? -0.5 : 0.5)); }
REFTIME ToSeconds(LONGLONG units) { return static_cast<REFTIME>(units) / kUnitsPerSecond; }

// Calls `call` on the upstream interface obtained by `get`, releasing it after.
template <class Interface, class Get, class Call>
HRESULT Forward(Get get, Call call) {
    // `get` must either fail or store an interface with a reference, because that reference is
    // released here after the call.
    Interface* upstream = nullptr;
    HRESULT hr = get(&upstream);
    if (FAILED(hr)) return hr;
    hr = call(upstream);
    upstream->Release();
    return hr;
}

}  // namespace

CPosPassThru::CPosPassThru(LPCTSTR objectName, LPUNKNOWN outer, HRESULT* phr, IPin* inputPin)
    : CUnknown(objectName, outer), inputPin_(inputPin) {
    // A null pin is reported only if the caller passed `phr`; the lookups below check inputPin_
    // again and then answer E_NOTIMPL.
    if (!inputPin && phr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Each interface is a separate base, so the cast selects the matching part of the object.
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A missing pin, a missing connection and a peer without the interface all end as E_NOTIMPL, so
// callers see one code for "no seeking upstream". On success the reference belongs to the caller.
HRESULT CPosPassThru::UpstreamSeeking(IMediaSeeking** seeking) {
    *seeking = nullptr;
    IPin* peer = nullptr;
    if (!inputPin_ || FAILED(inputPin_->ConnectedTo(&peer)) || !peer) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking));
    // The interface just obtained carries its own reference, so the pin can be let go at once.
    peer->Release();
    return SUCCEEDED(hr) ? S_OK : E_NOTIMPL;
}

// Same lookup for IMediaPosition. Here a failure is not final: KRX_POSITION takes it as the sign
// to try IMediaSeeking.
HRESULT CPosPassThru::UpstreamPosition(IMediaPosition** position) {
    *position = nullptr;
    IPin* peer = nullptr;
    if (!inputPin_ || FAILED(inputPin_->ConnectedTo(&peer)) || !peer) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(position));
    peer->Release();
    return SUCCEEDED(hr) ? S_OK : E_NOTIMPL;
}

// Expands to the whole body of a method. Arguments are captured by reference, which works because
// Forward runs the lambda before the method returns. The upstream result is returned unchanged, so
// an S_FALSE, the "no" of IsFormatSupported, reaches the caller.
#define KRX_SEEK(call)                                                                           \
    return Forward<IMediaSeeking>([this](IMediaSeeking** s) { return UpstreamSeeking(s); }, \
                                  [&](IMediaSeeking* s) { return s->call; })

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* caps) { KRX_SEEK(GetCapabilities(caps)); }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* caps) { KRX_SEEK(CheckCapabilities(caps)); }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* format) { KRX_SEEK(IsFormatSupported(format)); }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* format) { KRX_SEEK(QueryPreferredFormat(format)); }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* format) { KRX_SEEK(GetTimeFormat(format)); }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* format) { KRX_SEEK(IsUsingTimeFormat(format)); }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* format) { KRX_SEEK(SetTimeFormat(format)); }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* duration) { KRX_SEEK(GetDuration(duration)); }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* stop) { KRX_SEEK(GetStopPosition(stop)); }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* current) { KRX_SEEK(GetCurrentPosition(current)); }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                             const GUID* sourceFormat) {
    KRX_SEEK(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    // The caller's own pointers go upstream, so positions written back there land in the caller's
    // variables.
    KRX_SEEK(SetPositions(current, currentFlags, stop, stopFlags));
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) { KRX_SEEK(GetPositions(current, stop)); }
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    KRX_SEEK(GetAvailable(earliest, latest));
}
STDMETHODIMP CPosPassThru::SetRate(double rate) { KRX_SEEK(SetRate(rate)); }
STDMETHODIMP CPosPassThru::GetRate(double* rate) { KRX_SEEK(GetRate(rate)); }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* preroll) { KRX_SEEK(GetPreroll(preroll)); }

#undef KRX_SEEK

STDMETHODIMP CPosPassThru::GetTypeInfoCount(UINT* count) {
    // A count of 0 tells automation clients that there is no type information, in line with
    // E_NOTIMPL from the three methods below.
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}
STDMETHODIMP CPosPassThru::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP CPosPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
STDMETHODIMP CPosPassThru::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// Each IMediaPosition member: the upstream IMediaPosition when there is one,
// otherwise `viaSeeking` on the upstream IMediaSeeking.
#define KRX_POSITION(call, viaSeeking)                                                                   \
    IMediaPosition* position = nullptr;                                                                  \
    if (UpstreamPosition(&position) == S_OK) {                                                           \
        HRESULT hr = position->call;                                                                     \
        position->Release();                                                                             \
        return hr;                                                                                       \
    }                                                                                                    \
    return Forward<IMediaSeeking>([this](IMediaSeeking** s) { return UpstreamSeeking(s); }, viaSeeking)

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* length) {
    if (!length) return E_POINTER;
    // When the peer has IMediaPosition its result is final, even a failure; the lambda runs only
    // if that interface is missing. It writes the output on success alone: 600000000 units become
    // 60.0 seconds.
    KRX_POSITION(get_Duration(length), [&](IMediaSeeking* s) {
        LONGLONG units = 0;
        HRESULT hr = s->GetDuration(&units);
        if (SUCCEEDED(hr)) *length = ToSeconds(units);
        return hr;
    });
}
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME time) {
    KRX_POSITION(put_CurrentPosition(time), [&](IMediaSeeking* s) {
        LONGLONG units = ToUnits(time);
        // NoPositioning with a null pointer leaves the stop position as it is. A `time` of 2.5
        // goes upstream as 25000000.
        return s->SetPositions(&units, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    });
}
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* time) {
    if (!time) return E_POINTER;
    KRX_POSITION(get_CurrentPosition(time), [&](IMediaSeeking* s) {
        LONGLONG units = 0;
        HRESULT hr = s->GetCurrentPosition(&units);
        if (SUCCEEDED(hr)) *time = ToSeconds(units);
        return hr;
    });
}
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* time) {
    if (!time) return E_POINTER;
    KRX_POSITION(get_StopTime(time), [&](IMediaSeeking* s) {
        LONGLONG units = 0;
        HRESULT hr = s->GetStopPosition(&units);
        if (SUCCEEDED(hr)) *time = ToSeconds(units);
        return hr;
    });
}
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME time) {
    KRX_POSITION(put_StopTime(time), [&](IMediaSeeking* s) {
        LONGLONG units = ToUnits(time);
        // The mirror of put_CurrentPosition: only the stop position moves, playback stays where it
        // is.
        return s->SetPositions(nullptr, AM_SEEKING_NoPositioning, &units, AM_SEEKING_AbsolutePositioning);
    });
}
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* time) {
    if (!time) return E_POINTER;
    KRX_POSITION(get_PrerollTime(time), [&](IMediaSeeking* s) {
        LONGLONG units = 0;
        // Preroll is a length of time rather than a position, but uses the same units and
        // conversion.
        HRESULT hr = s->GetPreroll(&units);
        if (SUCCEEDED(hr)) *time = ToSeconds(units);
        return hr;
    });
}
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME time) {
    // IMediaSeeking has no way to set the preroll.
    KRX_POSITION(put_PrerollTime(time), [](IMediaSeeking*) { return E_NOTIMPL; });
}
STDMETHODIMP CPosPassThru::put_Rate(double rate) {
    // The rate is a plain factor in both interfaces, so it needs no conversion.
    KRX_POSITION(put_Rate(rate), [&](IMediaSeeking* s) { return s->SetRate(rate); });
}
STDMETHODIMP CPosPassThru::get_Rate(double* rate) {
    if (!rate) return E_POINTER;
    KRX_POSITION(get_Rate(rate), [&](IMediaSeeking* s) { return s->GetRate(rate); });
}
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* canSeek) {
    if (!canSeek) return E_POINTER;
    KRX_POSITION(CanSeekForward(canSeek), [&](IMediaSeeking* s) {
        // CheckCapabilities returns S_OK only if all the requested bits are available, so just the
        // one in question is asked for.
        DWORD caps = AM_SEEKING_CanSeekForwards;
        HRESULT hr = s->CheckCapabilities(&caps);
        *canSeek = hr == S_OK ? OATRUE : OAFALSE;
        // The answer is in `canSeek`, so even a failed check counts as a successful "no". Without
        // any upstream interface this lambda does not run: the caller gets E_NOTIMPL and `canSeek`
        // is not written.
        return S_OK;
    });
}
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* canSeek) {
    if (!canSeek) return E_POINTER;
    KRX_POSITION(CanSeekBackward(canSeek), [&](IMediaSeeking* s) {
        // Asked apart from the forward bit, since a source may support one direction only and a
        // combined request would then give S_FALSE for both.
        DWORD caps = AM_SEEKING_CanSeekBackwards;
        HRESULT hr = s->CheckCapabilities(&caps);
        *canSeek = hr == S_OK ? OATRUE : OAFALSE;
        return S_OK;
    });
}

#undef KRX_POSITION
