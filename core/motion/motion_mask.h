#pragma once
#include <cstdint>

#include "core/frame/frame_geometry.h"

namespace krx {

// The threshold rule: a pixel moves when its colour sum differs from the
// comparison sum by more than T = 7 x Threshold. Branch-free: the result is the low
// byte of the two sign words, 255 exactly when T - d or d + T is negative.
inline uint8_t motionMaskValue(int32_t d, int32_t t) {
    return uint8_t(((t - d) >> 24) | ((d + t) >> 24));
}

// T = 7 x Threshold for the rule. A threshold loaded from storage bypasses its
// setter's clamp; beyond |7 x 110| the rule already marks the same pixels (sums lie
// in 0..765) and the sign test needs |T| well below 2^24, so the value is limited.
int32_t comparisonValue(int32_t threshold);

// Mask of a frame against reference sums (or against black when noReference is
// set, in which case referenceSums is not read). Only the 3 x W picture bytes of
// each row are read; mask and sums are W x H, row-packed.
void computeMotionMask(const uint8_t* frame, const FrameGeometry& g, const int16_t* referenceSums,
                       int32_t threshold, bool noReference, uint8_t* mask);

// The mask of one row: `width` pixels of a frame row against their reference sums
// (null: against black). For kernels that use the mask a row at a time while the
// row is in cache, instead of keeping a whole-frame mask.
void computeMotionMaskRow(const uint8_t* row, int32_t width, const int16_t* referenceSums, int32_t threshold,
                          uint8_t* mask);

// Mask of a frame against the sums of the previous frame, which are replaced by
// this frame's sums.
void computeMotionMaskAgainstPrevious(const uint8_t* frame, const FrameGeometry& g, int16_t* previousSums,
                                      int32_t threshold, uint8_t* mask);

}  // namespace krx
