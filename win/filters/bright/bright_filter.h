/*
 * Ties the brightness effect to its dual interface; streaming, settings and the members shared
 * with other filters come from the base templates, leaving one property to add.
 */
#pragma once
#include "core/effects/bright/bright_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CBrightFilter final : public CReferenceEffectFilter<BrightEffect, IKRXBright> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Brightness Filter";
    CBrightFilter(LPUNKNOWN outer, HRESULT* phr)
        : CReferenceEffectFilter(kName, outer,
                                 {CLSID_KRXBright, CLSID_KRXBrightPropertyPage, CLSID_KRXBrightAbout},
                                 phr) {}

    STDMETHODIMP get_Brightness(long* v) override { return GetLong(effect_.brightness, v); }
    // Put narrows the value to int32_t and turns the setter's result into an HRESULT.
    STDMETHODIMP put_Brightness(long v) override { return Put(&BrightEffect::setBrightness, v); }
};

}  // namespace krx::win
