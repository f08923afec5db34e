#pragma once
#include <cstdint>

#include "core/frame/frame_geometry.h"

namespace krx {

// One Brightness picture on plain buffers. In rows 1 .. H - 2 a pixel whose colour
// sum differs from its reference sum by more than 7 x threshold is drawn from the
// input with every channel shifted by `offset` (saturating) and blue and red
// exchanged; every other pixel, and all of rows 0 and H - 1, shows the reference
// image (packed, 3 x W bytes per row). Row padding of `out` is never written, and
// nothing outside `in`, `out`, the reference image and the reference sums is read.
// `out` may be `in`: every pixel is decided from the input as it came.
//
// The motion test is folded into the pixel pass, so no motion mask is stored.
// `sumsOfImage` says the reference sums are the colour sums of the reference image
// (as a MotionReference installs them): the pass may then work them out from the
// image bytes it reads anyway instead of reading the sums.
void drawBrightness(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const uint8_t* referenceImage,
                    const int16_t* referenceSums, int32_t threshold, int32_t offset, bool sumsOfImage = false);

// drawBrightness in two parts, for row bands: rows 0 and H - 1, and the rows
// [begin, end) of 1 .. H - 2 (any range; the rows outside 1 .. H - 2 are skipped).
// Bands over disjoint ranges may be drawn at the same time.
void drawBrightnessBorders(uint8_t* out, const FrameGeometry& g, const uint8_t* referenceImage);
void drawBrightnessRows(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const uint8_t* referenceImage,
                        const int16_t* referenceSums, int32_t threshold, int32_t offset, bool sumsOfImage,
                        int32_t begin, int32_t end);

// The same picture drawn the straightforward way: the motion mask of the whole frame
// first (into `mask`, W x H bytes), then one table look-up or one background copy
// per channel. drawBrightness must match it byte for byte.
void drawBrightnessPlain(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const uint8_t* referenceImage,
                         const int16_t* referenceSums, int32_t threshold, int32_t offset, uint8_t* mask);

}  // namespace krx
