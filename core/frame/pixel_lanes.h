#pragma once
// SSE2 building blocks for kernels that work on the three channels of 24-bit pixels.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace krx {

// A pass that reads a frame from memory once, next to buffers it reads or writes in
// the caches, asks for the frame's bytes this far ahead: the processor's own
// prefetch runs too short a distance to keep the memory busy (measured at 1080p:
// 4 to 16 KB ahead take a quarter to a third off such a pass, 1 KB a tenth). The
// hint keeps the lines out of the outer caches, which hold the reference image and
// the output a renderer reads next.
constexpr size_t kStreamAheadBytes = 8192;

// The cache line kStreamAheadBytes past p, once per 64 bytes a pass moves on. A
// prefetch never faults, so it may point past the frame.
inline void prefetchStreamAhead(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(p + kStreamAheadBytes), _MM_HINT_NTA);
}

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

// Colour sums of the 32 pixels whose 96 bytes are in v, as four vectors of eight
// sums in pixel order. Read as 16-bit words, a channel vector of the even pixels
// holds pixel 4i in the low byte of word i and pixel 4i + 2 in its high byte (the
// odd pixels: 4i + 1 and 4i + 3), so masks and shifts widen without further
// shuffles and two interleaving steps restore the pixel order.
inline void pixelSums32(__m128i v[6], __m128i sums[4]) {
    separateChannels(v);
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i s0 = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(v[0], lowBytes), _mm_and_si128(v[1], lowBytes)),
                                     _mm_and_si128(v[2], lowBytes));
    const __m128i s2 = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(v[0], 8), _mm_srli_epi16(v[1], 8)),
                                     _mm_srli_epi16(v[2], 8));
    const __m128i s1 = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(v[3], lowBytes), _mm_and_si128(v[4], lowBytes)),
                                     _mm_and_si128(v[5], lowBytes));
    const __m128i s3 = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(v[3], 8), _mm_srli_epi16(v[4], 8)),
                                     _mm_srli_epi16(v[5], 8));
    // s0: pixels 0, 4, .., 28; s1: 1, 5, ..; s2: 2, 6, ..; s3: 3, 7, .., 31.
    const __m128i p01lo = _mm_unpacklo_epi16(s0, s1), p23lo = _mm_unpacklo_epi16(s2, s3);
    const __m128i p01hi = _mm_unpackhi_epi16(s0, s1), p23hi = _mm_unpackhi_epi16(s2, s3);
    sums[0] = _mm_unpacklo_epi32(p01lo, p23lo);
    sums[1] = _mm_unpackhi_epi32(p01lo, p23lo);
    sums[2] = _mm_unpacklo_epi32(p01hi, p23hi);
    sums[3] = _mm_unpackhi_epi32(p01hi, p23hi);
}

}  // namespace krx
#endif

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <immintrin.h>
// Wider paths, compiled for AVX2 function by function and chosen at run time
// (avx2Enabled()); inlined only into functions that carry the same target.
#define KRX_AVX2_PATHS 1
#define KRX_AVX2_TARGET __attribute__((target("avx2")))

namespace krx {

KRX_AVX2_TARGET inline __m256i load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KRX_AVX2_TARGET inline void store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Two groups of four pixels (12 bytes each, from a and b) as B + G + R dwords,
// the group from a in the low lane. `high` says the 12 bytes sit at offset 4 of
// their 16-byte load rather than at 0, so a load never passes the pixels' end.
KRX_AVX2_TARGET inline __m256i quadSumsAvx2(const uint8_t* a, const uint8_t* b, bool high) {
    const __m256i spread =
        high ? _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1,  //
                                4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1)
             : _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const int off = high ? 4 : 0;
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(a - off)), load16(b - off), 1);
    // Each pixel's bytes and a zero, added in pairs and then the pairs added.
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, spread), _mm256_set1_epi8(1));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// Colour sums of the 32 pixels of the 96 bytes at p (nothing outside them is read),
// as 16-bit words in pixel order: lo holds pixels 0..15, hi pixels 16..31.
KRX_AVX2_TARGET inline void colourSums32Avx2(const uint8_t* p, __m256i& lo, __m256i& hi) {
    // The packs work within lanes, so the lanes hold groups 0 | 2 and 1 | 3.
    lo = _mm256_packs_epi32(quadSumsAvx2(p, p + 24, false), quadSumsAvx2(p + 12, p + 36, false));
    hi = _mm256_packs_epi32(quadSumsAvx2(p + 48, p + 72, true), quadSumsAvx2(p + 60, p + 84, true));
}

// The threshold rule on 16 sums at once against reference sums (null: against
// black), as the shared motion mask computes it: all-ones words where moving.
// |d| > T is d > T or d < -T for every T the 16-bit lanes hold, as a difference
// of two sums never reaches -32768.
KRX_AVX2_TARGET inline __m256i movingWordsAvx2(__m256i sums, const int16_t* reference, __m256i t) {
    const __m256i d =
        reference ? _mm256_subs_epi16(sums, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reference))) : sums;
    return _mm256_cmpgt_epi16(_mm256_abs_epi16(d), t);
}

// The motion of the 32 pixels at p as mask bytes (0 or 255) in pixel order.
KRX_AVX2_TARGET inline __m256i movingBytesAvx2(const uint8_t* p, const int16_t* reference, __m256i t) {
    __m256i lo, hi;
    colourSums32Avx2(p, lo, hi);
    const __m256i mlo = movingWordsAvx2(lo, reference, t);
    const __m256i mhi = movingWordsAvx2(hi, reference ? reference + 16 : nullptr, t);
    return _mm256_permute4x64_epi64(_mm256_packs_epi16(mlo, mhi), 0xD8);
}

// Constants of movingBytesAgainstImageAvx2.
struct ImageMotionConstants {
    alignas(32) int8_t spread[32];  // [b g r 0] per pixel: lane 0 from byte 0, lane 1 from byte 4
    alignas(32) uint8_t byteOnes[32];
    alignas(32) int16_t wordOnes[16];
};
inline constexpr ImageMotionConstants kImageMotion = {
    {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};

// The constants' address hidden from the optimiser, so that they are read where
// they are used: it would otherwise rebuild the repeated-byte ones in registers in
// every step when the i686 build's eight vector registers run short.
inline const ImageMotionConstants* imageMotionConstants() {
    const ImageMotionConstants* c = &kImageMotion;
    asm("" : "+r"(c));
    return c;
}

KRX_AVX2_TARGET inline __m256i load32Aligned(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// Words b + g and r of pixel groups k (in the low lane) and k + 4 (high lane) of 32
// pixels: group k's 12 bytes are loaded from 12k, group k + 4's from 4 bytes before
// theirs, so no load passes the 96 bytes.
KRX_AVX2_TARGET inline __m256i groupPairWordsAvx2(const uint8_t* p, int k, const ImageMotionConstants* c) {
    const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p + 12 * k)), load16(p + 12 * k + 44), 1);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, load32Aligned(c->spread)), load32Aligned(c->byteOnes));
}

// Colour sum differences (input less reference) of groups k and k + 4, as dwords.
KRX_AVX2_TARGET inline __m256i groupDifferencesAvx2(const uint8_t* p, const uint8_t* reference, int k,
                                                   const ImageMotionConstants* c) {
    return _mm256_madd_epi16(_mm256_sub_epi16(groupPairWordsAvx2(p, k, c), groupPairWordsAvx2(reference, k, c)),
                             load32Aligned(c->wordOnes));
}

// The motion of the 32 pixels at p against the sums of the 96 image bytes at
// `reference` in place of stored sums, as mask bytes in pixel order: for a reference
// whose sums are the sums of its image the decisions are the same, and the stored
// sums need not be read. Only those 96 bytes of each are read. |d| > T is the rule
// (d > T or d < -T) for every T, negative ones included.
KRX_AVX2_TARGET inline __m256i movingBytesAgainstImageAvx2(const uint8_t* p, const uint8_t* reference, __m256i t) {
    const ImageMotionConstants* c = imageMotionConstants();
    // The packs work within lanes: the words of `first` hold pixels 0..7 | 16..23,
    // those of `second` pixels 8..15 | 24..31, so the bytes come out in pixel order.
    const __m256i first =
        _mm256_packs_epi32(groupDifferencesAvx2(p, reference, 0, c), groupDifferencesAvx2(p, reference, 1, c));
    const __m256i second =
        _mm256_packs_epi32(groupDifferencesAvx2(p, reference, 2, c), groupDifferencesAvx2(p, reference, 3, c));
    return _mm256_packs_epi16(_mm256_cmpgt_epi16(_mm256_abs_epi16(first), t),
                              _mm256_cmpgt_epi16(_mm256_abs_epi16(second), t));
}

// spreadIndex[v][i]: where byte i of output vector v (of 96 bytes, 32 pixels) finds
// its pixel's mask byte after the lane arrangement of spreadMaskAvx2.
struct MaskSpread {
    alignas(32) int8_t index[3][32];
};
constexpr MaskSpread makeMaskSpread() {
    MaskSpread s{};
    // Pixels of the 16 bytes a lane sees in the arranged mask: vector 0 has
    // pixels 0..15 in both lanes, vector 1 the mask as it is, vector 2 pixels
    // 16..31 in both.
    constexpr int base[3][2] = {{0, 0}, {0, 16}, {16, 16}};
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 32; ++i) s.index[v][i] = int8_t((32 * v + i) / 3 - base[v][i / 16]);
    return s;
}
inline constexpr MaskSpread kMaskSpread = makeMaskSpread();

// Output vector v (bytes 32v .. 32v + 31 of 32 pixels) of the pixel mask bytes
// `mask` (pixel order) spread over each pixel's three bytes.
KRX_AVX2_TARGET inline __m256i spreadMaskAvx2(__m256i mask, int v) {
    const __m256i arranged =
        v == 0 ? _mm256_permute4x64_epi64(mask, 0x44) : v == 1 ? mask : _mm256_permute4x64_epi64(mask, 0xEE);
    return _mm256_shuffle_epi8(arranged,
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(kMaskSpread.index[v])));
}

}  // namespace krx
#endif
