/*
 * Exposes the fire effect's parameters as COM properties on a filter that works with a reference
 * frame. Getters read effect_ through the typed helpers of the base, and setters hand Put a
 * pointer to the matching FireEffect setter, so no value is range-checked in this class.
 */
#pragma once
#include "core/effects/fire/fire_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CFireFilter final : public CReferenceEffectFilter<FireEffect, IKRXFire> {
public:
    // Also the section name for INI export and import, so renaming the filter makes it look for
    // its settings under another section.
    static constexpr const wchar_t* kName = L"Quellin Video EFX Fire Filter";
    CFireFilter(LPUNKNOWN outer, HRESULT* phr)
        : CReferenceEffectFilter(kName, outer, {CLSID_KRXFire, CLSID_KRXFirePropertyPage, CLSID_KRXFireAbout}, phr) {}

    STDMETHODIMP get_DIRECTION(DIRECTION* v) override { return GetEnum(effect_.direction, v); }
    STDMETHODIMP put_DIRECTION(DIRECTION v) override { return Put(&FireEffect::setDirection, v); }
    STDMETHODIMP get_Decay(long* v) override { return GetLong(effect_.decay, v); }
    STDMETHODIMP put_Decay(long v) override { return Put(&FireEffect::setDecay, v); }
    STDMETHODIMP get_ColorsOffset(long* v) override { return GetLong(effect_.colorsOffset, v); }
    STDMETHODIMP put_ColorsOffset(long v) override { return Put(&FireEffect::setColorsOffset, v); }
    STDMETHODIMP get_GradientLevel(long* v) override { return GetLong(effect_.gradientLevel, v); }
    STDMETHODIMP put_GradientLevel(long v) override { return Put(&FireEffect::setGradientLevel, v); }
    // burn() is a function call on the effect, not a stored setting like its neighbours, so this
    // getter does its own null check and conversion. VARIANT_TRUE is -1, which a plain bool
    // converted to 1 would not match.
    STDMETHODIMP get_Burn(VARIANT_BOOL* v) override {
        if (!v) return E_POINTER;
        *v = effect_.burn() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP put_Burn(VARIANT_BOOL v) override { return Put(&FireEffect::setBurn, v); }
    STDMETHODIMP get_Fire(VARIANT_BOOL* v) override { return GetBool(effect_.fire, v); }
    STDMETHODIMP put_Fire(VARIANT_BOOL v) override { return Put(&FireEffect::setFire, v); }
    STDMETHODIMP get_ShowBackground(VARIANT_BOOL* v) override { return GetBool(effect_.showBackground, v); }
    STDMETHODIMP put_ShowBackground(VARIANT_BOOL v) override { return Put(&FireEffect::setShowBackground, v); }
    // This flag is read through GetProbedBool, unlike fire and showBackground, while its setter
    // takes the ordinary Put path.
    STDMETHODIMP get_NoReferenceFrame(VARIANT_BOOL* v) override { return GetProbedBool(effect_.noReferenceFrame, v); }
    STDMETHODIMP put_NoReferenceFrame(VARIANT_BOOL v) override { return Put(&FireEffect::setNoReferenceFrame, v); }
};

}  // namespace krx::win
