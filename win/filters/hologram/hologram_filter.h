/*
 * Publishes the hologram effect's hue, noise and line settings as COM properties. Each call goes
 * straight to effect_, by a typed getter helper or by Put with a setter pointer; the class holds
 * no state of its own.
 */
#pragma once
#include "core/effects/hologram/hologram_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CHologramFilter final : public CReferenceEffectFilter<HologramEffect, IKRXHologram> {
public:
    // A literal lives as long as the module, which matters because the base keeps only the
    // pointer.
    static constexpr const wchar_t* kName = L"Quellin Video EFX Hologram Filter";
    CHologramFilter(LPUNKNOWN outer, HRESULT* phr)
        : CReferenceEffectFilter(kName, outer,
                                 {CLSID_KRXHologram, CLSID_KRXHologramPropertyPage, CLSID_KRXHologramAbout},
                                 phr) {}

    STDMETHODIMP get_Hue(long* v) override { return GetLong(effect_.hue, v); }
    STDMETHODIMP put_Hue(long v) override { return Put(&HologramEffect::setHue, v); }
    STDMETHODIMP get_LineNoise(VARIANT_BOOL* v) override { return GetBool(effect_.lineNoise, v); }
    STDMETHODIMP put_LineNoise(VARIANT_BOOL v) override { return Put(&HologramEffect::setLineNoise, v); }
    STDMETHODIMP get_Noise(long* v) override { return GetLong(effect_.noise, v); }
    STDMETHODIMP put_Noise(long v) override { return Put(&HologramEffect::setNoise, v); }
    // Uses the probed getter where LineNoise uses the plain one; keep that difference when adding
    // flags.
    STDMETHODIMP get_NoReferenceFrame(VARIANT_BOOL* v) override { return GetProbedBool(effect_.noReferenceFrame, v); }
    STDMETHODIMP put_NoReferenceFrame(VARIANT_BOOL v) override { return Put(&HologramEffect::setNoReferenceFrame, v); }
};

}  // namespace krx::win
