#pragma once
// Many draws of the filter random generator at once. Jumping the generator ahead by
// j steps is again a step of the same form, state_{k+j} = a_j x state_k + c_j
// (mod 2^32), so draws further ahead need no chain of steps. With SSE2 eight draws
// are rebuilt from 16-bit halves: the low half of a x s + c is lo(aLo sLo) + cLo, the
// high half hi(aLo sLo) + lo(aHi sLo) + lo(aLo sHi) + cHi plus the low half's carry.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krx {

// a_j and c_j of the jumps by j = 1 .. N steps, at index j - 1.
template <int N>
struct GeneratorJumps {
    uint32_t a[N], c[N];
};

template <int N>
constexpr GeneratorJumps<N> makeGeneratorJumps() {
    GeneratorJumps<N> j{};
    uint32_t a = 1, c = 0;
    for (int i = 0; i < N; ++i) {
        a = a * 1103515245u;
        c = c * 1103515245u + 12345u;
        j.a[i] = a;
        j.c[i] = c;
    }
    return j;
}

// Sixteen jumps, one per 16-bit lane, split into halves.
struct JumpLanes {
    uint16_t aLo[16], aHi[16], cLo[16], cHi[16];
};

// Lane j jumps by steps[j] (1 .. N).
template <int N>
constexpr JumpLanes makeJumpLanes(const GeneratorJumps<N>& jumps, const int (&steps)[16]) {
    JumpLanes t{};
    for (int j = 0; j < 16; ++j) {
        const uint32_t a = jumps.a[steps[j] - 1], c = jumps.c[steps[j] - 1];
        t.aLo[j] = uint16_t(a);
        t.aHi[j] = uint16_t(a >> 16);
        t.cLo[j] = uint16_t(c);
        t.cHi[j] = uint16_t(c >> 16);
    }
    return t;
}

#if defined(__SSE2__)
// Low and high halves of the draws of lanes 8 half .. 8 half + 7 from state s.
inline void drawHalves(uint32_t s, const JumpLanes& t, int half, __m128i& low, __m128i& high) {
    auto lanes = [half](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * half)); };
    const __m128i sLo = _mm_set1_epi16(int16_t(s & 0xFFFFu)), sHi = _mm_set1_epi16(int16_t(s >> 16));
    const __m128i aLo = lanes(t.aLo), aHi = lanes(t.aHi), cLo = lanes(t.cLo), cHi = lanes(t.cHi);
    low = _mm_add_epi16(_mm_mullo_epi16(aLo, sLo), cLo);
    // The low half's addition carried where the sum is below cLo (unsigned).
    const __m128i signBit = _mm_set1_epi16(int16_t(0x8000));
    const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(cLo, signBit), _mm_xor_si128(low, signBit));
    high = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(aLo, sLo), _mm_mullo_epi16(aHi, sLo)),
                                       _mm_add_epi16(_mm_mullo_epi16(aLo, sHi), cHi)),
                         carry);
}
#endif

}  // namespace krx
