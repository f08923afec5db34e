#pragma once
// SSE2 building blocks for kernels that work on the three channels of 24-bit pixels.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace krx {

// Separates 32 three-byte pixels (96 bytes in v[0..5]) without a byte shuffle
// instruction: each round of byte unpacks deals the 96 bytes like a deck of cards
// (position j goes to 2j mod 95). After four rounds byte 3p + c sits at 48p + 16c
// mod 95, so v[0], v[1], v[2] hold blue, green, red of the even pixels 0, 2, .., 30
// and v[3], v[4], v[5] those of the odd pixels, both in pixel order.
inline void separateChannels(__m128i v[6]) {
    for (int round = 0; round < 4; ++round) {
        const __m128i a0 = _mm_unpacklo_epi8(v[0], v[3]), a1 = _mm_unpackhi_epi8(v[0], v[3]);
        const __m128i a2 = _mm_unpacklo_epi8(v[1], v[4]), a3 = _mm_unpackhi_epi8(v[1], v[4]);
        const __m128i a4 = _mm_unpacklo_epi8(v[2], v[5]), a5 = _mm_unpackhi_epi8(v[2], v[5]);
        v[0] = a0, v[1] = a1, v[2] = a2, v[3] = a3, v[4] = a4, v[5] = a5;
    }
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace krx
#endif
