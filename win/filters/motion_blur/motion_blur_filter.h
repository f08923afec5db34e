/*
 * Publishes the motion blur effect's hue and interval as COM properties. It builds on
 * CMotionEffectFilter, not CReferenceEffectFilter, and declares no NoReferenceFrame property.
 */
#pragma once
#include "core/effects/motion_blur/motion_blur_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CMotionBlurFilter final : public CMotionEffectFilter<MotionBlurEffect, IKRXMotionBlur> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Motion Blur Filter";
    // The ids go in the order filter, property page, About. All three have the same type, so a
    // swap would still compile.
    CMotionBlurFilter(LPUNKNOWN outer, HRESULT* phr)
        : CMotionEffectFilter(kName, outer,
                              {CLSID_KRXMotionBlur, CLSID_KRXMotionBlurPropertyPage, CLSID_KRXMotionBlurAbout},
                              phr) {}

    STDMETHODIMP get_Hue(long* v) override { return GetLong(effect_.hue, v); }
    STDMETHODIMP put_Hue(long v) override { return Put(&MotionBlurEffect::setHue, v); }
    STDMETHODIMP get_Interval(long* v) override { return GetLong(effect_.interval, v); }
    STDMETHODIMP put_Interval(long v) override { return Put(&MotionBlurEffect::setInterval, v); }
};

}  // namespace krx::win
