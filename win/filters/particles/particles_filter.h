/*
 * Binds ParticlesEffect and its COM interface to the shared effect filter template and adds one
 * property, which is read straight from the effect's field but written through the effect's setter
 * by way of Put.
 */
#pragma once
#include "core/effects/particles/particles_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CParticlesFilter final : public CEffectFilter<ParticlesEffect, IKRXParticles> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Particles Filter";
    CParticlesFilter(LPUNKNOWN outer, HRESULT* phr)
        : CEffectFilter(kName, outer, {CLSID_KRXParticles, CLSID_KRXParticlesPropertyPage, CLSID_KRXParticlesAbout}, phr) {}

    STDMETHODIMP get_Distortion(long* v) override { return GetLong(effect_.distortion, v); }
    STDMETHODIMP put_Distortion(long v) override { return Put(&ParticlesEffect::setDistortion, v); }
};

}  // namespace krx::win
