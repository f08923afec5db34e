/*
 * Binds StreakEffect and its COM interface to the shared effect filter template and adds one
 * Boolean property, read from the effect's field through GetBool and written through the effect's
 * setter through Put.
 */
#pragma once
#include "core/effects/streak/streak_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CStreakFilter final : public CEffectFilter<StreakEffect, IKRXStreak> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Streak Filter";
    CStreakFilter(LPUNKNOWN outer, HRESULT* phr)
        : CEffectFilter(kName, outer, {CLSID_KRXStreak, CLSID_KRXStreakPropertyPage, CLSID_KRXStreakAbout}, phr) {}

    STDMETHODIMP get_HeavyMode(VARIANT_BOOL* v) override { return GetBool(effect_.heavyMode, v); }
    STDMETHODIMP put_HeavyMode(VARIANT_BOOL v) override { return Put(&StreakEffect::setHeavyMode, v); }
};

}  // namespace krx::win
