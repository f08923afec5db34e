/*
 * Carries out the part of an effect filter that does not depend on the effect. Persistence calls
 * take the derived filter's table from Settings() and pass it to the registry, INI, memory or
 * stream routines. Pin queries funnel through PinName, PinConnected and PinHeader, which take the
 * end as a Pin value and accept index 0 only. Asking for a pin's name may create the pin, while
 * connection and format queries look only at pins that already exist. Work that may throw runs
 * inside Contained, so callers see an HRESULT instead of an exception.
 */
#include "win/filters/effect_filter_base.h"

#include <oleauto.h>

#include "win/filters/settings_storage.h"

namespace krx::win {

namespace {

// The common members that call into pins, the graph or the settings code give
// E_FAIL for anything raised inside them.
template <class Body>
HRESULT Contained(Body&& body) noexcept {
    // The body's own HRESULT passes through unchanged, S_FALSE included. Without the catch, an
    // exception reaching this noexcept boundary would end the process.
    try {
        return body();
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace

// The name pointer is kept, not copied, so the string must outlive the filter. The page and About
// ids are copied into members, so the references in ids need to last only for this call.
CEffectFilterBase::CEffectFilterBase(LPCTSTR name, LPUNKNOWN outer, const FilterClassIds& ids, HRESULT* phr)
    : CVideoEffectFilter(name, outer, ids.filter, phr),
      filterName_(name),
      page_(ids.page),
      about_(ids.about),
      commonInfo_(IID_IKRQCommon) {}

STDMETHODIMP CEffectFilterBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // Each cast picks the base subobject whose vtable matches the requested interface; a plain
    // this would not do under multiple inheritance. GetInterface adds the reference that the
    // caller must release.
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IPersistStream)) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    // Both ids get the same pointer, because IKRQCommon also carries the IKRQCommon1 members.
    if (IsEqualIID(riid, IID_IKRQCommon) || IsEqualIID(riid, IID_IKRQCommon1))
        return GetInterface(static_cast<IKRQCommon*>(this), ppv);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CVideoEffectFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The qualified call is needed: an unqualified one would recurse into this override.
STDMETHODIMP CEffectFilterBase::GetClassID(CLSID* clsid) { return CVideoEffectFilter::GetClassID(clsid); }

// ------------------------------------------------------------------ name

STDMETHODIMP CEffectFilterBase::FilterName(BSTR* name) {
    if (!name) return E_POINTER;
    *name = SysAllocString(filterName_);
    // The caller owns the string and frees it with SysFreeString. SysAllocString also returns null
    // for a null source, so a filter built without a name reports E_OUTOFMEMORY here.
    return *name ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CEffectFilterBase::get_FilterName(BSTR* name) { return FilterName(name); }

// ------------------------------------------------------------------ dispatch

STDMETHODIMP CEffectFilterBase::GetTypeInfoCount(UINT* count) { return commonInfo_.GetTypeInfoCount(count); }

STDMETHODIMP CEffectFilterBase::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    return commonInfo_.GetTypeInfo(index, info);
}

STDMETHODIMP CEffectFilterBase::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    return commonInfo_.GetIDsOfNames(riid, names, count, ids);
}

STDMETHODIMP CEffectFilterBase::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
    // The cast must name the interface that commonInfo_ was built for, since a type-info call goes
    // through that interface's vtable.
    return commonInfo_.Invoke(static_cast<IKRQCommon*>(this), id, riid, flags, params, result, excepInfo, argErr);
}

// ------------------------------------------------------------------ settings

void CEffectFilterBase::LoadRegistrySettings() { LoadRegistry(Settings()); }
// Settings() is pure virtual in this class, so neither loading nor committing may be called from
// this class's own constructor or destructor.
void CEffectFilterBase::CommitRegistrySettings() { CommitRegistry(Settings()); }

// The INI section is the filter's name as FilterName gives it.
template <class Transfer>
HRESULT CEffectFilterBase::WithSection(Transfer&& transfer) {
    // When the name cannot be allocated, transfer is not run and that error is returned. The
    // section string is freed once transfer returns, whether it succeeded or not, so transfer must
    // not keep the pointer.
    return Contained([&] {
        BSTR section = nullptr;
        HRESULT hr = FilterName(&section);
        if (FAILED(hr)) return hr;
        hr = transfer(section);
        SysFreeString(section);
        return hr;
    });
}

STDMETHODIMP CEffectFilterBase::ExportSettings(BSTR fileName) {
    return WithSection([&](BSTR section) { return ExportIni(Settings(), section, fileName); });
}

STDMETHODIMP CEffectFilterBase::ImportSettings(BSTR fileName) {
    return WithSection([&](BSTR section) { return ImportIni(Settings(), section, fileName); });
}

STDMETHODIMP CEffectFilterBase::LoadSettings() {
    // The result of Contained is dropped, so a load that throws still answers S_OK. The inner S_OK
    // is there only because Contained needs an HRESULT from its body.
    Contained([&] {
        LoadRegistrySettings();
        return S_OK;
    });
    return S_OK;
}

STDMETHODIMP CEffectFilterBase::CommitSettings() {
    // As in LoadSettings, the caller is not told of a commit that throws.
    Contained([&] {
        CommitRegistrySettings();
        return S_OK;
    });
    return S_OK;
}

STDMETHODIMP CEffectFilterBase::LoadFromMemory(char* block) {
    return Contained([&] { return LoadMemoryBlock(Settings(), block); });
}

STDMETHODIMP CEffectFilterBase::WriteToMemory(char* block, long* size) {
    return Contained([&] { return WriteMemoryBlock(Settings(), block, size); });
}

// Allows four bytes for each entry of the table, so ten settings give 40. Keep this in step with
// what WriteStreamBlock writes if an entry ever takes more room.
int CEffectFilterBase::SizeMax() { return int(4 * Settings().size()); }

HRESULT CEffectFilterBase::WriteToStream(IStream* stream) {
    return Contained([&] { return WriteStreamBlock(Settings(), stream); });
}

HRESULT CEffectFilterBase::ReadFromStream(IStream* stream) {
    return Contained([&] { return ReadStreamBlock(Settings(), stream); });
}

// ------------------------------------------------------------------ graph state

STDMETHODIMP CEffectFilterBase::get_FilterState(long* state) {
    if (!state) return E_POINTER;
    return Contained([&] {
        long value = 0;  // also what a GetState that writes nothing leaves
        // A filter outside a graph skips the query and reports 0, the value of State_Stopped.
        if (IFilterGraph* graph = GetFilterGraph()) {
            IGraphBuilder* builder = nullptr;
            IMediaControl* control = nullptr;
            // The order matters: control is asked for through builder, and the || stops before
            // that when builder was not obtained. Both pointers start as null so that the releases
            // below can tell which were acquired.
            if (FAILED(graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&builder))) ||
                FAILED(builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
                // The error travels in the value while the method still returns S_OK, so callers
                // must look at the state too: E_NOINTERFACE, 0x80004002, arrives as -2147467262.
                value = long(E_NOINTERFACE);
            } else {
                OAFilterState s = 0;
                // Waits up to 1000 ms for a pending state change. The return code is ignored, so a
                // transition still under way shows only as whatever state was written.
                control->GetState(1000, &s);
                value = s;
            }
            if (control) control->Release();
            if (builder) builder->Release();
        }
        *state = value;
        return S_OK;
    });
}

// ------------------------------------------------------------------ pins

CBasePin* CEffectFilterBase::ExistingPin(Pin pin) const {
    // Null until the pin has been created. The casts give both branches one common type.
    return pin == Pin::Input ? static_cast<CBasePin*>(input_) : static_cast<CBasePin*>(output_);
}

STDMETHODIMP CEffectFilterBase::get_InputPinsCount(long* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

// One input and one output, so both counts share an answer.
STDMETHODIMP CEffectFilterBase::get_OutputPinsCount(long* count) { return get_InputPinsCount(count); }

HRESULT CEffectFilterBase::PinName(Pin pin, long index, BSTR* name) {
    if (!name) return E_POINTER;
    if (index != 0) return E_INVALIDARG;
    return Contained([&] {
        // The pins are created on first demand; a name asks for them.
        CBasePin* p = pin == Pin::Input ? static_cast<CBasePin*>(InputPin()) : static_cast<CBasePin*>(OutputPin());
        // Still null if the pin could not be created.
        if (!p) return E_FAIL;
        PIN_INFO info = {};
        HRESULT hr = p->QueryPinInfo(&info);
        if (FAILED(hr)) return hr;
        // QueryPinInfo returns the owning filter with a reference added; without this release the
        // filter would never reach a count of zero.
        if (info.pFilter) info.pFilter->Release();
        *name = SysAllocString(info.achName);
        return *name ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT CEffectFilterBase::PinConnected(Pin pin, long index, VARIANT_BOOL* connected) {
    if (!connected) return E_POINTER;
    if (index != 0) return E_INVALIDARG;
    return Contained([&] {
        CBasePin* p = ExistingPin(pin);
        // A pin not created yet gives S_FALSE and leaves *connected as the caller had it.
        // SUCCEEDED accepts S_FALSE, so test for S_OK before reading the flag.
        if (!p) return S_FALSE;
        *connected = p->IsConnected() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

// Shared by the width, height and bit-depth members; field picks the header value to return. A
// connected 640 x 480 input at 24 bits gives 640, 480 and 24. An absent or unconnected pin, or a
// format other than FORMAT_VideoInfo, gives -1 with S_OK.
HRESULT CEffectFilterBase::PinHeader(Pin pin, long index, long (*field)(const BITMAPINFOHEADER&), long* v) {
    if (!v) return E_POINTER;
    if (index != 0) return E_INVALIDARG;
    return Contained([&] {
        *v = -1;
        CBasePin* p = ExistingPin(pin);
        if (p && p->IsConnected()) {
            const CMediaType& mt = p->CurrentMediaType();
            // Type and size are both checked before the cast, so a short or foreign format block
            // is never read as a VIDEOINFOHEADER.
            if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
                *v = field(reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader);
        }
        return S_OK;
    });
}

namespace {
long Width(const BITMAPINFOHEADER& h) { return h.biWidth; }
// The sign is kept: a top-down RGB frame of 480 lines reads as -480.
long Height(const BITMAPINFOHEADER& h) { return h.biHeight; }
long Bits(const BITMAPINFOHEADER& h) { return h.biBitCount; }
}  // namespace

STDMETHODIMP CEffectFilterBase::get_InputPinName(long index, BSTR* name) { return PinName(Pin::Input, index, name); }
STDMETHODIMP CEffectFilterBase::get_OutputPinName(long index, BSTR* name) {
    return PinName(Pin::Output, index, name);
}
STDMETHODIMP CEffectFilterBase::get_IsQuellinInputPinConnected(long index, VARIANT_BOOL* connected) {
    return PinConnected(Pin::Input, index, connected);
}
STDMETHODIMP CEffectFilterBase::get_IsQuellinOutputPinConnected(long index, VARIANT_BOOL* connected) {
    return PinConnected(Pin::Output, index, connected);
}

STDMETHODIMP CEffectFilterBase::get_InputPinStreamType(long index, long* type) {
    if (!type) return E_POINTER;
    if (index != 0) return E_INVALIDARG;
    *type = 1;  // video
    return S_OK;
}
STDMETHODIMP CEffectFilterBase::get_OutputPinStreamType(long index, long* type) {
    return get_InputPinStreamType(index, type);
}

STDMETHODIMP CEffectFilterBase::get_InWidth(long index, long* v) { return PinHeader(Pin::Input, index, Width, v); }
STDMETHODIMP CEffectFilterBase::get_InHeight(long index, long* v) { return PinHeader(Pin::Input, index, Height, v); }
STDMETHODIMP CEffectFilterBase::get_OutWidth(long index, long* v) { return PinHeader(Pin::Output, index, Width, v); }
STDMETHODIMP CEffectFilterBase::get_OutHeight(long index, long* v) {
    return PinHeader(Pin::Output, index, Height, v);
}
STDMETHODIMP CEffectFilterBase::get_InBits(long index, long* v) { return PinHeader(Pin::Input, index, Bits, v); }
STDMETHODIMP CEffectFilterBase::get_OutBits(long index, long* v) { return PinHeader(Pin::Output, index, Bits, v); }

// ------------------------------------------------------------------ pages

STDMETHODIMP CEffectFilterBase::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    // Zeroed first so that a failed allocation leaves the caller an empty list. On success the
    // caller frees pElems with CoTaskMemFree.
    pages->cElems = 0;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    pages->pElems[0] = page_;
    pages->pElems[1] = about_;
    pages->cElems = 2;
    return S_OK;
}

}  // namespace krx::win
