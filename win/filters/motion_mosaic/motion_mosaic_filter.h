#pragma once
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CMotionMosaicFilter final : public CEffectFilter<MotionMosaicEffect, IKRXMotionMosaic> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Motion Mosaic Filter";
    CMotionMosaicFilter(LPUNKNOWN outer, HRESULT* phr) : CEffectFilter(kName, outer, CLSID_KRXMotionMosaic, phr) {}

    STDMETHODIMP get_Enabled(VARIANT_BOOL* v) override { return GetBool(effect_.enabled, v); }
    STDMETHODIMP put_Enabled(VARIANT_BOOL v) override { return Put(&MotionMosaicEffect::setEnabled, v); }
    STDMETHODIMP get_SquareSize(long* v) override { return GetLong(effect_.squareSize, v); }
    STDMETHODIMP put_SquareSize(long v) override { return Put(&MotionMosaicEffect::setSquareSize, v); }
    STDMETHODIMP get_Threshold(long* v) override { return GetLong(effect_.threshold, v); }
    STDMETHODIMP put_Threshold(long v) override { return Put(&MotionMosaicEffect::setThreshold, v); }
    STDMETHODIMP SetReferenceFrame(unsigned char* buffer, long colour, REFERENCE_FRAME mode) override {
        return SetReference(buffer, colour, mode);
    }
    STDMETHODIMP get_FirstFrameIsReference(VARIANT_BOOL* v) override { return GetBool(effect_.firstFrameIsReference, v); }
    STDMETHODIMP put_FirstFrameIsReference(VARIANT_BOOL v) override { return Put(&MotionMosaicEffect::setFirstFrameIsReference, v); }
    STDMETHODIMP get_NoReferenceFrame(VARIANT_BOOL* v) override { return GetProbedBool(effect_.noReferenceFrame, v); }
    STDMETHODIMP put_NoReferenceFrame(VARIANT_BOOL v) override { return Put(&MotionMosaicEffect::setNoReferenceFrame, v); }
};

}  // namespace krx::win
