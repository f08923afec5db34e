/*
 * Integer colour arithmetic: a rounded multiply-divide, and a hue rotation built on it.
 */
#include "core/common/colour_math.h"

#include <algorithm>

namespace krx {

// Rounds halves away from zero, so (-5, 1, 2) gives -3. A zero divisor or a result beyond 32 bits
// gives -1, which can also be a true quotient.
int32_t mulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t p = int64_t(a) * int64_t(b);
    const bool negative = (p < 0) != (c < 0);
    uint64_t ap = uint64_t(p < 0 ? -p : p);
    uint64_t ac = uint64_t(c < 0 ? -int64_t(c) : int64_t(c));
    uint64_t q = (ap + ac / 2) / ac;
    int64_t r = negative ? -int64_t(q) : int64_t(q);
    if (r > INT32_MAX || r < INT32_MIN) return -1;
    return int32_t(r);
}

Rgb rotateHue(Rgb c, int32_t degrees) {
    degrees = std::clamp(degrees, 0, 360);
    const int32_t v = std::max({c.r, c.g, c.b});
    const int32_t m = std::min({c.r, c.g, c.b});
    const int32_t d = v - m;
    const int32_t sat = v == 0 ? 0 : mulDiv(d, 255, v);
    // Grey has no hue to turn, and leaving here keeps d nonzero for the divisions below.
    if (sat == 0) return {v, v, v};
    int32_t h;
    if (c.r == v)
        h = mulDiv(c.g - c.b, 60, d);
    else if (c.g == v)
        h = 120 + mulDiv(c.b - c.r, 60, d);
    else
        h = 240 + mulDiv(c.r - c.g, 60, d);
    if (h < 0) h += 360;
    h += degrees;
    if (h > 360) h -= 360;
    // A full turn must become 0, or sector 6 would fall to the black default.
    if (h == 360) h = 0;
    // For {200, 100, 50} turned by 120, hue 20 becomes 140: sector 2, f 20, result {51, 200, 101}.
    const int32_t sector = h / 60, f = h % 60;
    const int32_t vs = v * sat;
    const int32_t p = v - vs / 255;
    const int32_t q = v - (vs * f) / 15300;
    const int32_t t = v - (vs * (60 - f)) / 15300;
    switch (sector) {
        case 0: return {v, t, p};
        case 1: return {q, v, p};
        case 2: return {p, v, t};
        case 3: return {p, q, v};
        case 4: return {t, p, v};
        case 5: return {v, p, q};
        default: return {0, 0, 0};
    }
}

}  // namespace krx
