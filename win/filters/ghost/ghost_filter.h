#pragma once
#include "core/effects/ghost/ghost_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CGhostFilter final : public CEffectFilter<GhostEffect, IKRXGhost> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Ghost Filter";
    CGhostFilter(LPUNKNOWN outer, HRESULT* phr) : CEffectFilter(kName, outer, CLSID_KRXGhost, phr) {}

    STDMETHODIMP get_Enabled(VARIANT_BOOL* v) override { return GetBool(effect_.enabled, v); }
    STDMETHODIMP put_Enabled(VARIANT_BOOL v) override { return Put(&GhostEffect::setEnabled, v); }
    STDMETHODIMP SetReferenceFrame(unsigned char* buffer, long colour, REFERENCE_FRAME mode) override {
        return SetReference(buffer, colour, mode);
    }
    STDMETHODIMP get_FirstFrameIsReference(VARIANT_BOOL* v) override { return GetBool(effect_.firstFrameIsReference, v); }
    STDMETHODIMP put_FirstFrameIsReference(VARIANT_BOOL v) override { return Put(&GhostEffect::setFirstFrameIsReference, v); }
    STDMETHODIMP get_Threshold(long* v) override { return GetLong(effect_.threshold, v); }
    STDMETHODIMP put_Threshold(long v) override { return Put(&GhostEffect::setThreshold, v); }
};

}  // namespace krx::win
