/*
 * Binds WaveEffect and its COM interface to the shared filter template for motion effects and adds
 * one property, read directly from the effect's field but written through its setter by way of
 * Put.
 */
#pragma once
#include "core/effects/wave/wave_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CWaveFilter final : public CMotionEffectFilter<WaveEffect, IKRXWave> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Wave Filter";
    CWaveFilter(LPUNKNOWN outer, HRESULT* phr)
        : CMotionEffectFilter(kName, outer, {CLSID_KRXWave, CLSID_KRXWavePropertyPage, CLSID_KRXWaveAbout}, phr) {}

    STDMETHODIMP get_WaveSpeed(long* v) override { return GetLong(effect_.waveSpeed, v); }
    STDMETHODIMP put_WaveSpeed(long v) override { return Put(&WaveEffect::setWaveSpeed, v); }
};

}  // namespace krx::win
