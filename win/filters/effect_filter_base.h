#pragma once
// What every effect filter answers beside its own dual interface, independent of
// the effect: the filter-name interface, the common control interface with its
// own IDispatch, the property-page list and the persisted stream. The settings
// operations reach the effect through its settings table (SettingsAccess).
#include <windows.h>
#include <ocidl.h>

#include "KRXMotionFX.h"
#include "core/settings/setting_descriptor.h"
#include "core/settings/settings_access.h"
#include "win/dshow/persist_stream.h"
#include "win/filters/dispatch_support.h"
#include "win/framework/video_effect_filter.h"

namespace krx::win {

// The class ids a filter object hands out: its own, its property page's and its
// About entry's.
struct FilterClassIds {
    const CLSID& filter;
    const CLSID& page;
    const CLSID& about;
};

// A setter's result as an interface member returns it.
inline HRESULT SetterResult(SetResult r) { return r == SetResult::Ok ? S_OK : E_INVALIDARG; }

class CEffectFilterBase : public CVideoEffectFilter,
                          public IKRXFilterName,
                          public IKRQCommon,
                          public ISpecifyPropertyPages,
                          public CPersistStream {
public:
    DECLARE_IUNKNOWN
    // IPersistStream, IKRQCommon, IKRQCommon1, ISpecifyPropertyPages, then the
    // base filter's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist, for the filter and for its stream alike.
    STDMETHODIMP GetClassID(CLSID* clsid) override;

    // IKRXFilterName
    STDMETHODIMP FilterName(BSTR* name) override;

    // IDispatch of the common part, through the type info of IKRQCommon.
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepInfo, UINT* argErr) override;

    // IKRQCommon1
    STDMETHODIMP get_FilterName(BSTR* name) override;
    STDMETHODIMP ExportSettings(BSTR fileName) override;
    STDMETHODIMP ImportSettings(BSTR fileName) override;
    STDMETHODIMP LoadSettings() override;
    STDMETHODIMP CommitSettings() override;
    STDMETHODIMP LoadFromMemory(char* block) override;
    STDMETHODIMP WriteToMemory(char* block, long* size) override;
    STDMETHODIMP get_FilterState(long* state) override;
    STDMETHODIMP get_InputPinsCount(long* count) override;
    STDMETHODIMP get_OutputPinsCount(long* count) override;
    STDMETHODIMP get_InputPinName(long index, BSTR* name) override;
    STDMETHODIMP get_OutputPinName(long index, BSTR* name) override;
    STDMETHODIMP get_IsQuellinInputPinConnected(long index, VARIANT_BOOL* connected) override;
    STDMETHODIMP get_IsQuellinOutputPinConnected(long index, VARIANT_BOOL* connected) override;
    STDMETHODIMP get_InputPinStreamType(long index, long* type) override;
    STDMETHODIMP get_OutputPinStreamType(long index, long* type) override;
    STDMETHODIMP get_InWidth(long index, long* v) override;
    STDMETHODIMP get_InHeight(long index, long* v) override;
    STDMETHODIMP get_OutWidth(long index, long* v) override;
    STDMETHODIMP get_OutHeight(long index, long* v) override;
    STDMETHODIMP get_InBits(long index, long* v) override;
    STDMETHODIMP get_OutBits(long index, long* v) override;
    // Audio members: this family's filters are video only.
    STDMETHODIMP get_InChannels(long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP get_OutChannels(long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP get_InBitsPerSample(long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP get_OutBitsPerSample(long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP get_InSamplesPerSec(long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP get_OutSamplesPerSec(long, long*) override { return E_NOTIMPL; }
    // IKRQCommon
    STDMETHODIMP get_InputAspectRatioX(long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP get_InputAspectRatioY(long, long*) override { return E_NOTIMPL; }
    STDMETHODIMP get_InputPinStreamSubType(long, BSTR*) override { return E_NOTIMPL; }

    // ISpecifyPropertyPages: the filter's page, then its About page.
    STDMETHODIMP GetPages(CAUUID* pages) override;

protected:
    CEffectFilterBase(LPCTSTR name, LPUNKNOWN outer, const FilterClassIds& ids, HRESULT* phr);

    // The effect's settings; valid from the derived constructor's body on.
    virtual krx::SettingsAccess& Settings() = 0;

    // The registry form: loaded by the derived constructor, committed by the
    // derived destructor (and on request through the common interface).
    void LoadRegistrySettings();
    void CommitRegistrySettings();

    // CPersistStream: the stream block of the settings table.
    int SizeMax() override;
    HRESULT WriteToStream(IStream* stream) override;
    HRESULT ReadFromStream(IStream* stream) override;

private:
    template <class Transfer>
    HRESULT WithSection(Transfer&& transfer);

    enum class Pin { Input, Output };
    CBasePin* ExistingPin(Pin pin) const;
    HRESULT PinName(Pin pin, long index, BSTR* name);
    HRESULT PinConnected(Pin pin, long index, VARIANT_BOOL* connected);
    HRESULT PinHeader(Pin pin, long index, long (*field)(const BITMAPINFOHEADER&), long* v);

    const wchar_t* filterName_;
    const CLSID page_;
    const CLSID about_;
    TypeInfoCache commonInfo_;
};

}  // namespace krx::win
