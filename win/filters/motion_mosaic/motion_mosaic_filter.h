/*
 * Publishes the motion mosaic effect's square size and reference-frame flag as COM properties,
 * forwarding each call to effect_.
 */
#pragma once
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CMotionMosaicFilter final : public CReferenceEffectFilter<MotionMosaicEffect, IKRXMotionMosaic> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Motion Mosaic Filter";
    CMotionMosaicFilter(LPUNKNOWN outer, HRESULT* phr)
        : CReferenceEffectFilter(kName, outer,
                                 {CLSID_KRXMotionMosaic, CLSID_KRXMotionMosaicPropertyPage, CLSID_KRXMotionMosaicAbout},
                                 phr) {}

    STDMETHODIMP get_SquareSize(long* v) override { return GetLong(effect_.squareSize, v); }
    // The value is passed on as given; any limit on the size is for setSquareSize to apply, not
    // for this member.
    STDMETHODIMP put_SquareSize(long v) override { return Put(&MotionMosaicEffect::setSquareSize, v); }
    STDMETHODIMP get_NoReferenceFrame(VARIANT_BOOL* v) override { return GetProbedBool(effect_.noReferenceFrame, v); }
    STDMETHODIMP put_NoReferenceFrame(VARIANT_BOOL v) override { return Put(&MotionMosaicEffect::setNoReferenceFrame, v); }
};

}  // namespace krx::win
