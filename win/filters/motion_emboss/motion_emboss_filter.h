#pragma once
#include "core/effects/motion_emboss/motion_emboss_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CMotionEmbossFilter final : public CEffectFilter<MotionEmbossEffect, IKRXMotionEmboss> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Motion Emboss Filter";
    CMotionEmbossFilter(LPUNKNOWN outer, HRESULT* phr) : CEffectFilter(kName, outer, CLSID_KRXMotionEmboss, phr) {}

    STDMETHODIMP get_Enabled(VARIANT_BOOL* v) override { return GetBool(effect_.enabled, v); }
    STDMETHODIMP put_Enabled(VARIANT_BOOL v) override { return Put(&MotionEmbossEffect::setEnabled, v); }
    STDMETHODIMP SetReferenceFrame(unsigned char* buffer, long colour, REFERENCE_FRAME mode) override {
        return SetReference(buffer, colour, mode);
    }
    STDMETHODIMP get_FirstFrameIsReference(VARIANT_BOOL* v) override { return GetBool(effect_.firstFrameIsReference, v); }
    STDMETHODIMP put_FirstFrameIsReference(VARIANT_BOOL v) override { return Put(&MotionEmbossEffect::setFirstFrameIsReference, v); }
    STDMETHODIMP get_Threshold(long* v) override { return GetLong(effect_.threshold, v); }
    STDMETHODIMP put_Threshold(long v) override { return Put(&MotionEmbossEffect::setThreshold, v); }
    STDMETHODIMP get_Embossp(VARIANT_BOOL* v) override { return GetBool(effect_.embossp, v); }
    STDMETHODIMP put_Embossp(VARIANT_BOOL v) override { return Put(&MotionEmbossEffect::setEmbossp, v); }
    STDMETHODIMP get_Depth(long* v) override { return GetLong(effect_.depth, v); }
    STDMETHODIMP put_Depth(long v) override { return Put(&MotionEmbossEffect::setDepth, v); }
    STDMETHODIMP get_Elevation(long* v) override { return GetLong(effect_.elevation, v); }
    STDMETHODIMP put_Elevation(long v) override { return Put(&MotionEmbossEffect::setElevation, v); }
    STDMETHODIMP get_LightAngle(long* v) override { return GetLong(effect_.lightAngle, v); }
    STDMETHODIMP put_LightAngle(long v) override { return Put(&MotionEmbossEffect::setLightAngle, v); }
    STDMETHODIMP get_NoReferenceFrame(VARIANT_BOOL* v) override { return GetProbedBool(effect_.noReferenceFrame, v); }
    STDMETHODIMP put_NoReferenceFrame(VARIANT_BOOL v) override { return Put(&MotionEmbossEffect::setNoReferenceFrame, v); }
};

}  // namespace krx::win
