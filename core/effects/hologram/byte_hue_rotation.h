#pragma once
#include <array>
#include <cstdint>

#include "core/common/colour_math.h"

namespace krx {

namespace hue_detail {

// ceil(2^32 / d) for d = 1..255. For a numerator n below 2^16 the excess of
// reciprocal x d over 2^32 is below d, so n x excess stays below 2^32 and
// (n x reciprocal) >> 32 is exactly n / d.
inline constexpr std::array<uint64_t, 256> kReciprocals = [] {
    std::array<uint64_t, 256> t{};
    for (uint64_t d = 1; d < 256; ++d) t[d] = ((uint64_t(1) << 32) + d - 1) / d;
    return t;
}();

inline int32_t quotient(int32_t n, int32_t d) { return int32_t((uint64_t(uint32_t(n)) * kReciprocals[d]) >> 32); }

// MulDiv(x, 60, d) for |x| <= d <= 255: rounded to nearest, halves away from zero.
inline int32_t roundedSixtieths(int32_t x, int32_t d) {
    const int32_t q = quotient((x < 0 ? -x : x) * 60 + d / 2, d);
    return x < 0 ? -q : q;
}

}  // namespace hue_detail

// rotateHue for colour bytes (0..255 each) and a rotation already within 0..360,
// bit for bit. Every MulDiv quotient there has a numerator below 2^16 and a
// divisor of 1..255, so it is taken with one multiplication by a tabled reciprocal
// instead of a 64-bit division.
inline Rgb rotateHueOfBytes(int32_t r, int32_t g, int32_t b, int32_t degrees) {
    using hue_detail::quotient;
    using hue_detail::roundedSixtieths;
    const int32_t v = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int32_t m = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const int32_t d = v - m;
    // With bytes, the saturation MulDiv(d, 255, v) is 0 exactly when d is 0.
    if (d == 0) return {v, v, v};
    const int32_t sat = quotient(d * 255 + v / 2, v);
    int32_t h;
    if (r == v)
        h = roundedSixtieths(g - b, d);
    else if (g == v)
        h = 120 + roundedSixtieths(b - r, d);
    else
        h = 240 + roundedSixtieths(r - g, d);
    if (h < 0) h += 360;
    h += degrees;
    if (h > 360) h -= 360;
    if (h == 360) h = 0;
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
        default: return {v, p, q};  // sector 5: h stays below 360
    }
}

}  // namespace krx
