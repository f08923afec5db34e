/*
 * Binds PredatorEffect and its COM interface to the shared filter template for effects with a
 * reference. Property reads come straight from the effect's fields, while writes go through the
 * effect's setters by way of Put. The input pin's connection also drives the effect: connecting
 * hands it the frame size and row order, and disconnecting takes them back.
 */
#pragma once
#include "core/effects/input_connection.h"
#include "core/effects/predator/predator_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CPredatorFilter final : public CReferenceEffectFilter<PredatorEffect, IKRXPredator> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Predator Filter";
    CPredatorFilter(LPUNKNOWN outer, HRESULT* phr)
        : CReferenceEffectFilter(kName, outer,
                                 {CLSID_KRXPredator, CLSID_KRXPredatorPropertyPage, CLSID_KRXPredatorAbout},
                                 phr) {}

    STDMETHODIMP get_HorizontalPixels(long* v) override { return GetLong(effect_.horizontalPixels, v); }
    STDMETHODIMP put_HorizontalPixels(long v) override { return Put(&PredatorEffect::setHorizontalPixels, v); }
    STDMETHODIMP get_VerticalPixels(long* v) override { return GetLong(effect_.verticalPixels, v); }
    STDMETHODIMP put_VerticalPixels(long v) override { return Put(&PredatorEffect::setVerticalPixels, v); }
    STDMETHODIMP get_HorizontalDirection(HorizontalDirectionConstants* v) override { return GetEnum(effect_.horizontalDirection, v); }
    STDMETHODIMP put_HorizontalDirection(HorizontalDirectionConstants v) override { return Put(&PredatorEffect::setHorizontalDirection, v); }
    STDMETHODIMP get_VerticalDirection(VerticalDirectionConstants* v) override { return GetEnum(effect_.verticalDirection, v); }
    STDMETHODIMP put_VerticalDirection(VerticalDirectionConstants v) override { return Put(&PredatorEffect::setVerticalDirection, v); }

protected:
    // The displacement limits follow the input connection.
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pin) override {
        // The base call has to come first, because it is what records the frame size that
        // Geometry() returns. If it fails, or the output pin is the one connecting, the effect is
        // left as it was.
        HRESULT hr = CEffectFilter::CompleteConnect(direction, pin);
        if (direction == PINDIR_INPUT && SUCCEEDED(hr)) {
            const FrameGeometry g = Geometry();
            completeInputConnection(effect_, g.width, g.height, InputFormatRecord().bottomUp != 0);
        }
        return hr;
    }
    HRESULT BreakConnect(PIN_DIRECTION direction) override {
        HRESULT hr = CEffectFilter::BreakConnect(direction);
        // Runs even when the base call reports a failure, so the effect does not keep limits from
        // an input that has gone.
        if (direction == PINDIR_INPUT) breakInputConnection(effect_);
        return hr;
    }
};

}  // namespace krx::win
