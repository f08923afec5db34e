/*
 * Publishes the motion scan effect's rectangle and scan-line settings as COM properties, and ties
 * the effect to the life of the input connection. It derives directly from CEffectFilter, so it
 * has no reference-frame property. Connecting the input passes the frame's size and orientation to
 * the effect, and disconnecting it tells the effect so.
 */
#pragma once
#include "core/effects/input_connection.h"
#include "core/effects/motion_scan/motion_scan_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CMotionScanFilter final : public CEffectFilter<MotionScanEffect, IKRXMotionScan> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Motion Scan Filter";
    CMotionScanFilter(LPUNKNOWN outer, HRESULT* phr)
        : CEffectFilter(kName, outer, {CLSID_KRXMotionScan, CLSID_KRXMotionScanPropertyPage, CLSID_KRXMotionScanAbout}, phr) {}

    STDMETHODIMP get_Left(long* v) override { return GetLong(effect_.left, v); }
    // The edges are set one call at a time, so the effect meets the steps between: moving 10..50
    // to 60..90 by the left edge first asks for left 60 while right is still 50.
    STDMETHODIMP put_Left(long v) override { return Put(&MotionScanEffect::setLeft, v); }
    STDMETHODIMP get_Top(long* v) override { return GetLong(effect_.top, v); }
    STDMETHODIMP put_Top(long v) override { return Put(&MotionScanEffect::setTop, v); }
    STDMETHODIMP get_Right(long* v) override { return GetLong(effect_.right, v); }
    STDMETHODIMP put_Right(long v) override { return Put(&MotionScanEffect::setRight, v); }
    STDMETHODIMP get_Bottom(long* v) override { return GetLong(effect_.bottom, v); }
    STDMETHODIMP put_Bottom(long v) override { return Put(&MotionScanEffect::setBottom, v); }
    STDMETHODIMP get_EffectAreaEnabled(VARIANT_BOOL* v) override { return GetBool(effect_.effectAreaEnabled, v); }
    STDMETHODIMP put_EffectAreaEnabled(VARIANT_BOOL v) override { return Put(&MotionScanEffect::setEffectAreaEnabled, v); }
    STDMETHODIMP get_LineIncrement(long* v) override { return GetLong(effect_.lineIncrement, v); }
    STDMETHODIMP put_LineIncrement(long v) override { return Put(&MotionScanEffect::setLineIncrement, v); }
    STDMETHODIMP get_ShowScanLine(VARIANT_BOOL* v) override { return GetBool(effect_.showScanLine, v); }
    STDMETHODIMP put_ShowScanLine(VARIANT_BOOL v) override { return Put(&MotionScanEffect::setShowScanLine, v); }

protected:
    // The effect rectangle is fitted into every new connection's frame.
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pin) override {
        // The base runs first, and the effect is told only if it succeeded. Connecting the output
        // leaves the rectangle alone.
        HRESULT hr = CEffectFilter::CompleteConnect(direction, pin);
        if (direction == PINDIR_INPUT && SUCCEEDED(hr)) {
            const FrameGeometry g = Geometry();
            completeInputConnection(effect_, g.width, g.height, InputFormatRecord().bottomUp != 0);
        }
        return hr;
    }
    HRESULT BreakConnect(PIN_DIRECTION direction) override {
        HRESULT hr = CEffectFilter::BreakConnect(direction);
        // Runs whatever the base returned, so a failed disconnect still reaches the effect; hr is
        // passed back unchanged.
        if (direction == PINDIR_INPUT) breakInputConnection(effect_);
        return hr;
    }
};

}  // namespace krx::win
