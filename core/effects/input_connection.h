#pragma once
// What an effect does when its filter's input pin completes or breaks a
// connection. Most effects take everything from the streaming geometry; the
// Predator's displacement limits and the Motion Scan's rectangle follow the
// connected frame instead. Every host of the kernels calls these, so a frame
// size reaches those two effects the same way everywhere.
#include <cstdint>

#include "core/effects/motion_scan/motion_scan_effect.h"
#include "core/effects/predator/predator_effect.h"

namespace krx {

template <class Effect>
void completeInputConnection(Effect&, int32_t, int32_t, bool) {}
inline void completeInputConnection(PredatorEffect& e, int32_t width, int32_t height, bool) {
    e.setConnection(width, height);
    e.fitToConnection(width, height);
}
inline void completeInputConnection(MotionScanEffect& e, int32_t width, int32_t height, bool bottomUp) {
    e.fitToConnection(width, height);
    e.setBottomUp(bottomUp);
}

template <class Effect>
void breakInputConnection(Effect&) {}
inline void breakInputConnection(PredatorEffect& e) { e.setConnection(-1, -1); }
inline void breakInputConnection(MotionScanEffect& e) { e.setFrameSize(0, 0); }

}  // namespace krx
