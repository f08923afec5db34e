#pragma once
// The common shape of the thirteen COM filters: a CEffectFilterBase (the parts
// every filter answers alike) that owns one effect kernel and answers the
// effect's dual interface. A concrete filter adds only its interface members,
// each a one-line call through the helpers below; its settings are its kernel's
// table.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "KRXMotionFX.h"
#include "core/settings/setting_descriptor.h"
#include "core/settings/settings_access.h"
#include "win/filters/dispatch_support.h"
#include "win/filters/effect_filter_base.h"
#include "win/filters/settings_storage.h"
#include "win/module/class_ids.h"

namespace krx::win {

// IDispatch of a dual interface through the type library, landing on the
// vtable members. Its own base, so that the common part's IDispatch stays apart.
template <class Interface>
class CDualPart : public Interface {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override { return dispatch_.GetTypeInfoCount(count); }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override { return dispatch_.GetTypeInfo(index, info); }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return dispatch_.GetIDsOfNames(riid, names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excepInfo, UINT* argErr) override {
        return dispatch_.Invoke(static_cast<Interface*>(this), id, riid, flags, params, result, excepInfo, argErr);
    }

protected:
    CDualPart() : dispatch_(__uuidof(Interface)) {}
    virtual ~CDualPart() = default;

private:
    TypeInfoCache dispatch_;
};

template <class Effect, class Interface>
class CEffectFilter : public CEffectFilterBase, public CDualPart<Interface> {
public:
    DECLARE_IUNKNOWN

    // The filter-name interface, the dual interface and IDispatch, then the
    // parts of the base.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IKRXFilterName)) return GetInterface(static_cast<IKRXFilterName*>(this), ppv);
        if (IsEqualIID(riid, __uuidof(Interface)) || IsEqualIID(riid, IID_IDispatch))
            return GetInterface(static_cast<Interface*>(this), ppv);
        return CEffectFilterBase::NonDelegatingQueryInterface(riid, ppv);
    }

    // Every dual interface begins with Enabled.
    STDMETHODIMP get_Enabled(VARIANT_BOOL* v) override { return GetBool(effect_.enabled, v); }
    STDMETHODIMP put_Enabled(VARIANT_BOOL v) override { return Put(&Effect::setEnabled, v); }

protected:
    // The settings come from the registry before anything reads them, and go
    // back there when the filter is released.
    CEffectFilter(LPCTSTR name, LPUNKNOWN outer, const FilterClassIds& ids, HRESULT* phr)
        : CEffectFilterBase(name, outer, ids, phr) {
        LoadRegistrySettings();
    }
    ~CEffectFilter() override { CommitRegistrySettings(); }

    SettingsAccess& Settings() override { return settings_; }

    // Working buffers that cannot be allocated fail the start, and with it Pause.
    // The host's slice thread count is read anew for every stream, so a changed
    // value needs no new filter.
    HRESULT StartStreaming() override {
        effect_.setSliceThreads(LoadSliceThreads());
        return effect_.startStreaming(Geometry()) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT StopStreaming() override {
        effect_.stopStreaming();
        return S_OK;
    }
    HRESULT TransformRGB24(IMediaSample* in, IMediaSample* out) override {
        BYTE* src = nullptr;
        BYTE* dst = nullptr;
        HRESULT hr = in->GetPointer(&src);
        if (FAILED(hr)) return hr;
        hr = out->GetPointer(&dst);
        if (FAILED(hr)) return hr;
        // The base's Transform has checked that both buffers hold a whole frame.
        effect_.processFrame(src, dst);
        return CopySampleProperties(in, out);
    }

    // Interface member helpers.
    static HRESULT GetBool(const std::atomic<int32_t>& field, VARIANT_BOOL* value) {
        if (!value) return E_POINTER;
        *value = load(field) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // The NoReferenceFrame getters also probe the out-pointer before writing.
    static HRESULT GetProbedBool(const std::atomic<int32_t>& field, VARIANT_BOOL* value) {
        if (!value || IsBadWritePtr(value, sizeof(*value))) return E_POINTER;
        return GetBool(field, value);
    }
    static HRESULT GetLong(const std::atomic<int32_t>& field, long* value) {
        if (!value) return E_POINTER;
        *value = load(field);
        return S_OK;
    }
    template <class Value>
    static HRESULT GetEnum(const std::atomic<int32_t>& field, Value* value) {
        if (!value) return E_POINTER;
        *value = static_cast<Value>(load(field));
        return S_OK;
    }
    HRESULT Put(SetResult (Effect::*setter)(int32_t), long value) {
        return SetterResult((effect_.*setter)(int32_t(value)));
    }
    // SetReferenceFrame of the motion filters: the caller's buffer must be readable
    // for a whole frame of the current geometry.
    HRESULT SetReference(unsigned char* buffer, long colour, REFERENCE_FRAME mode) {
        if (mode == REF_USEBUFFER && buffer && IsInputConnected() &&
            IsBadReadPtr(buffer, UINT_PTR(Geometry().frameBytes())))
            return S_FALSE;
        switch (effect_.motion().setReferenceFrame(buffer, int32_t(colour), int32_t(mode), IsInputConnected())) {
            case RequestResult::Accepted: return S_OK;
            case RequestResult::NullBuffer: return E_POINTER;
            default: return S_FALSE;
        }
    }

    Effect effect_;

private:
    TableAccess<Effect> settings_{effect_};
};

// The motion filters share Threshold ...
template <class Effect, class Interface>
class CMotionEffectFilter : public CEffectFilter<Effect, Interface> {
    using Base = CEffectFilter<Effect, Interface>;

public:
    STDMETHODIMP get_Threshold(long* v) override { return Base::GetLong(this->effect_.threshold, v); }
    STDMETHODIMP put_Threshold(long v) override { return this->Put(&Effect::setThreshold, v); }

protected:
    using Base::Base;
};

// ... and those with a reference picture also SetReferenceFrame and
// FirstFrameIsReference.
template <class Effect, class Interface>
class CReferenceEffectFilter : public CMotionEffectFilter<Effect, Interface> {
    using Base = CMotionEffectFilter<Effect, Interface>;

public:
    STDMETHODIMP SetReferenceFrame(unsigned char* buffer, long colour, REFERENCE_FRAME mode) override {
        return this->SetReference(buffer, colour, mode);
    }
    STDMETHODIMP get_FirstFrameIsReference(VARIANT_BOOL* v) override {
        return Base::GetBool(this->effect_.firstFrameIsReference, v);
    }
    STDMETHODIMP put_FirstFrameIsReference(VARIANT_BOOL v) override {
        return this->Put(&Effect::setFirstFrameIsReference, v);
    }

protected:
    using Base::Base;
};

// The factory table's creation function for a filter class.
template <class Filter>
CUnknown* CreateFilterInstance(LPUNKNOWN outer, HRESULT* phr) {
    Filter* filter = new (std::nothrow) Filter(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

}  // namespace krx::win
