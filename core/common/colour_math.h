#pragma once
#include <cstdint>

namespace krx {

// a * b / c with a 64-bit product, rounded to the nearest integer with halves away
// from zero; -1 when c is 0 (the platform's MulDiv).
int32_t mulDiv(int32_t a, int32_t b, int32_t c);

struct Rgb {
    int32_t r, g, b;
};

// Rotates the hue of an RGB colour by `degrees` through an integer HSV round trip.
// The hue is taken as 0..360; a value outside comes only from stored settings and is
// clamped into that range first.
Rgb rotateHue(Rgb c, int32_t degrees);

}  // namespace krx
