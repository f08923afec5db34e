/*
 * Publishes the motion emboss effect's light, depth and flag settings as COM properties. Reads and
 * writes both act on effect_, the one copy of the settings this class uses, so a getter needs no
 * cached value here.
 */
#pragma once
#include "core/effects/motion_emboss/motion_emboss_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CMotionEmbossFilter final : public CReferenceEffectFilter<MotionEmbossEffect, IKRXMotionEmboss> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Motion Emboss Filter";
    // The braced ids form a temporary of references that lasts until the base constructor returns;
    // that is enough, since CEffectFilterBase copies the page and About ids.
    CMotionEmbossFilter(LPUNKNOWN outer, HRESULT* phr)
        : CReferenceEffectFilter(kName, outer,
                                 {CLSID_KRXMotionEmboss, CLSID_KRXMotionEmbossPropertyPage, CLSID_KRXMotionEmbossAbout},
                                 phr) {}

    STDMETHODIMP get_Embossp(VARIANT_BOOL* v) override { return GetBool(effect_.embossp, v); }
    STDMETHODIMP put_Embossp(VARIANT_BOOL v) override { return Put(&MotionEmbossEffect::setEmbossp, v); }
    STDMETHODIMP get_Depth(long* v) override { return GetLong(effect_.depth, v); }
    STDMETHODIMP put_Depth(long v) override { return Put(&MotionEmbossEffect::setDepth, v); }
    STDMETHODIMP get_Elevation(long* v) override { return GetLong(effect_.elevation, v); }
    STDMETHODIMP put_Elevation(long v) override { return Put(&MotionEmbossEffect::setElevation, v); }
    STDMETHODIMP get_LightAngle(long* v) override { return GetLong(effect_.lightAngle, v); }
    STDMETHODIMP put_LightAngle(long v) override { return Put(&MotionEmbossEffect::setLightAngle, v); }
    // Read by the probed helper, whereas Embossp uses the plain one.
    STDMETHODIMP get_NoReferenceFrame(VARIANT_BOOL* v) override { return GetProbedBool(effect_.noReferenceFrame, v); }
    STDMETHODIMP put_NoReferenceFrame(VARIANT_BOOL v) override { return Put(&MotionEmbossEffect::setNoReferenceFrame, v); }
};

}  // namespace krx::win
