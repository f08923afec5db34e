#pragma once
#include <cstdint>

namespace krx {

// Packed saturating addition on a word holding three colour bytes. The caller's
// mask clears the lowest bit of every byte that sits above an added byte, so that
// byte's carry lands there; every byte whose carry bit is set is then filled with
// ones.
inline uint32_t saturatingAdd(uint32_t word, uint32_t clearMask, uint32_t addend, uint32_t carryBits) {
    const uint32_t v = (word & clearMask) + addend;
    const uint32_t c = v & carryBits;
    return v | (c - (c >> 8));
}

inline uint32_t loadPixel(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }

inline void storePixel(uint8_t* p, uint32_t w) {
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
    p[2] = uint8_t(w >> 16);
}

}  // namespace krx
