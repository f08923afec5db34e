#pragma once
#include "core/effects/wave/wave_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CWaveFilter final : public CEffectFilter<WaveEffect, IKRXWave> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Wave Filter";
    CWaveFilter(LPUNKNOWN outer, HRESULT* phr) : CEffectFilter(kName, outer, CLSID_KRXWave, phr) {}

    STDMETHODIMP get_WaveSpeed(long* v) override { return GetLong(effect_.waveSpeed, v); }
    STDMETHODIMP put_WaveSpeed(long v) override { return Put(&WaveEffect::setWaveSpeed, v); }
    STDMETHODIMP get_Threshold(long* v) override { return GetLong(effect_.threshold, v); }
    STDMETHODIMP put_Threshold(long v) override { return Put(&WaveEffect::setThreshold, v); }
};

}  // namespace krx::win
