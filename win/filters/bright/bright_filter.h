#pragma once
#include "core/effects/bright/bright_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CBrightFilter final : public CEffectFilter<BrightEffect, IKRXBright> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Brightness Filter";
    CBrightFilter(LPUNKNOWN outer, HRESULT* phr) : CEffectFilter(kName, outer, CLSID_KRXBright, phr) {}

    STDMETHODIMP get_Enabled(VARIANT_BOOL* v) override { return GetBool(effect_.enabled, v); }
    STDMETHODIMP put_Enabled(VARIANT_BOOL v) override { return Put(&BrightEffect::setEnabled, v); }
    STDMETHODIMP SetReferenceFrame(unsigned char* buffer, long colour, REFERENCE_FRAME mode) override {
        return SetReference(buffer, colour, mode);
    }
    STDMETHODIMP get_FirstFrameIsReference(VARIANT_BOOL* v) override { return GetBool(effect_.firstFrameIsReference, v); }
    STDMETHODIMP put_FirstFrameIsReference(VARIANT_BOOL v) override { return Put(&BrightEffect::setFirstFrameIsReference, v); }
    STDMETHODIMP get_Threshold(long* v) override { return GetLong(effect_.threshold, v); }
    STDMETHODIMP put_Threshold(long v) override { return Put(&BrightEffect::setThreshold, v); }
    STDMETHODIMP get_Brightness(long* v) override { return GetLong(effect_.brightness, v); }
    STDMETHODIMP put_Brightness(long v) override { return Put(&BrightEffect::setBrightness, v); }
};

}  // namespace krx::win
