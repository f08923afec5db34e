/*
 * Wraps the lightning effect as a filter with a single property of its own, and narrows the input
 * formats the base would take by adding a frame-size test during type negotiation.
 */
#pragma once
#include "core/effects/lightning/lightning_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CLightningFilter final : public CReferenceEffectFilter<LightningEffect, IKRXLightning> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Lightning Filter";
    CLightningFilter(LPUNKNOWN outer, HRESULT* phr)
        : CReferenceEffectFilter(kName, outer,
                                 {CLSID_KRXLightning, CLSID_KRXLightningPropertyPage, CLSID_KRXLightningAbout},
                                 phr) {}

    STDMETHODIMP get_NoReferenceFrame(VARIANT_BOOL* v) override { return GetProbedBool(effect_.noReferenceFrame, v); }
    STDMETHODIMP put_NoReferenceFrame(VARIANT_BOOL v) override { return Put(&LightningEffect::setNoReferenceFrame, v); }

protected:
    // Bolts need room: frames under 42 x 42 pixels are refused.
    HRESULT CheckInputType(const CMediaType* type) override {
        // The base check must come first, because the cast below relies on it having accepted the
        // format block. Its error is returned unchanged.
        HRESULT hr = CEffectFilter::CheckInputType(type);
        if (FAILED(hr)) return hr;
        // The base accepted a VIDEOINFOHEADER format block.
        const BITMAPINFOHEADER& header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
        // The limit itself lives in LightningEffect, and biHeight is passed with its sign. A
        // failure here makes the input pin refuse the media type.
        return LightningEffect::acceptsFrameSize(header.biWidth, header.biHeight) ? S_OK : E_INVALIDARG;
    }
};

}  // namespace krx::win
