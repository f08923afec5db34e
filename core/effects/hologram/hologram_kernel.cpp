#include "core/effects/hologram/hologram_kernel.h"

#include <cstring>

#include "core/common/cpu_features.h"
#include "core/common/random_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace krx::hologram {

namespace {

// The row kernel is compiled twice, for SSE2 and for processors with AVX2, where
// the same vector code takes the three-operand encoding and needs fewer register
// copies; its pieces are inlined into both.
#define KRX_INLINE inline __attribute__((always_inline))

constexpr uint32_t kMultiplier = 1103515245u, kIncrement = 12345u;
constexpr GeneratorJumps<8> kJumps = makeGeneratorJumps<8>();

KRX_INLINE void writePixel(uint8_t* p, const Rgb& c) {
    p[0] = uint8_t(c.b);
    p[1] = uint8_t(c.g);
    p[2] = uint8_t(c.r);
}

#if defined(__SSE2__)
KRX_INLINE __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Channel `shift` / 8 of eight packed pixel words, as 16-bit lanes.
KRX_INLINE __m128i channel(__m128i low, __m128i high, int shift) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, shift), byte),
                           _mm_and_si128(_mm_srli_epi32(high, shift), byte));
}

// floor(numerator / divisor) of eight unsigned 16-bit lanes (divisor >= 1). Single
// precision divides every quotient correctly here: a numerator below 2^24 is exact,
// the division rounds correctly, and a quotient whose exact value is not a whole
// number lies at least 1 / numerator (relative) below the next one, more than the
// rounding can cover.
KRX_INLINE __m128i quotients(__m128i numerator, __m128i divisor) {
    const __m128i zero = _mm_setzero_si128();
    auto part = [&](__m128i n, __m128i d) {
        return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(d)));
    };
    const __m128i low = part(_mm_unpacklo_epi16(numerator, zero), _mm_unpacklo_epi16(divisor, zero));
    const __m128i high = part(_mm_unpackhi_epi16(numerator, zero), _mm_unpackhi_epi16(divisor, zero));
    return _mm_packs_epi32(low, high);  // every quotient here is below 2^15
}

// floor(a x b / 15300) for eight lanes with a <= 65025 and b <= 60.
KRX_INLINE __m128i productOver15300(__m128i a, __m128i b) {
    const __m128i lowBits = _mm_mullo_epi16(a, b), highBits = _mm_mulhi_epu16(a, b);
    const __m128 divisor = _mm_set1_ps(15300.0f);
    auto part = [&](__m128i product) { return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(product), divisor)); };
    return _mm_packs_epi32(part(_mm_unpacklo_epi16(lowBits, highBits)), part(_mm_unpackhi_epi16(lowBits, highBits)));
}

// Four pixels (twelve bytes at p; sixteen are read) as four words 0x??RRGGBB.
KRX_INLINE __m128i loadFour(const uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // 64-bit lane 0 holds bytes 0..7, lane 1 bytes 6..13: pixels 0, 1 and 2, 3 at
    // their starts; the second pixel of each lane moves up by one byte.
    const __m128i v = _mm_unpacklo_epi64(a, _mm_srli_si128(a, 6));
    const __m128i lowPixel = _mm_set1_epi64x(0xFFFFFF), highPixel = _mm_set1_epi64x(int64_t(0xFFFFFF) << 32);
    return _mm_or_si128(_mm_and_si128(v, lowPixel), _mm_and_si128(_mm_slli_epi64(v, 8), highPixel));
}

// Four words 0x00RRGGBB as twelve bytes in the low end of the result.
KRX_INLINE __m128i packFour(__m128i words) {
    const __m128i lowPixel = _mm_set1_epi64x(0xFFFFFF), highPixel = _mm_set1_epi64x(int64_t(0xFFFFFF) << 24);
    const __m128i six =
        _mm_or_si128(_mm_and_si128(words, lowPixel), _mm_and_si128(_mm_srli_epi64(words, 8), highPixel));
    // Bytes 0..5 stay, bytes 8..13 move down to 6..11.
    const __m128i firstLane = _mm_set_epi64x(0, -1);
    return _mm_or_si128(_mm_and_si128(six, firstLane), _mm_srli_si128(_mm_andnot_si128(firstLane, six), 2));
}

// Eight pixels of a row: the hologram colour of the lanes in `moving` (0xFFFF), the
// background in the others; the same bytes as pixelColour. Reads 28 bytes of the
// live and background rows, writes the 24 of the eight pixels.
KRX_INLINE void drawEight(const uint8_t* live, const uint8_t* background, __m128i n, __m128i moving, bool noiseRow,
                          int32_t hueDegrees, uint8_t* out) {
    const __m128i liveLow = loadFour(live), liveHigh = loadFour(live + 12);
    const __m128i bgLow = loadFour(background), bgHigh = loadFour(background + 12);
    const __m128i b = channel(liveLow, liveHigh, 0), g = channel(liveLow, liveHigh, 8),
                  r = channel(liveLow, liveHigh, 16);
    const __m128i halfB = _mm_srli_epi16(channel(bgLow, bgHigh, 0), 1);
    const __m128i halfG = _mm_srli_epi16(channel(bgLow, bgHigh, 8), 1);
    const __m128i halfR = _mm_srli_epi16(channel(bgLow, bgHigh, 16), 1);

    const __m128i hundred = _mm_set1_epi16(100), full = _mm_set1_epi16(255);
    const __m128i a = _mm_add_epi16(_mm_add_epi16(b, r), _mm_add_epi16(_mm_slli_epi16(g, noiseRow ? 2 : 1), n));
    const __m128i floor = _mm_set1_epi16(noiseRow ? 0 : 20), extra = _mm_set1_epi16(noiseRow ? 10 : 0);
    const __m128i redIn = noiseRow ? r : _mm_srli_epi16(r, 1);
    const __m128i cR = _mm_max_epi16(_mm_sub_epi16(_mm_srai_epi16(_mm_add_epi16(redIn, a), 1), hundred), floor);
    const __m128i cG = _mm_max_epi16(_mm_sub_epi16(_mm_srai_epi16(_mm_add_epi16(g, a), 1), hundred), floor);
    const __m128i cB = _mm_srai_epi16(_mm_add_epi16(b, a), 2);
    const __m128i vR = _mm_min_epi16(_mm_add_epi16(_mm_add_epi16(cR, halfR), extra), full);
    const __m128i vG = _mm_min_epi16(_mm_add_epi16(_mm_add_epi16(cG, halfG), extra), full);
    const __m128i vB = _mm_min_epi16(_mm_add_epi16(_mm_add_epi16(cB, halfB), _mm_set1_epi16(40)), full);

    // The hue rotation of rotateHueOfBytes.
    const __m128i one = _mm_set1_epi16(1);
    const __m128i v = _mm_max_epi16(vR, _mm_max_epi16(vG, vB));
    const __m128i m = _mm_min_epi16(vR, _mm_min_epi16(vG, vB));
    const __m128i d = _mm_sub_epi16(v, m);
    const __m128i redMax = _mm_cmpeq_epi16(vR, v);
    const __m128i greenMax = _mm_andnot_si128(redMax, _mm_cmpeq_epi16(vG, v));
    const __m128i x =
        select(redMax, _mm_sub_epi16(vG, vB), select(greenMax, _mm_sub_epi16(vB, vR), _mm_sub_epi16(vR, vG)));
    // 0 where red is largest, else 120 (green) or 240.
    const __m128i base =
        _mm_andnot_si128(redMax, _mm_sub_epi16(_mm_set1_epi16(240), _mm_and_si128(greenMax, _mm_set1_epi16(120))));
    const __m128i negative = _mm_cmpgt_epi16(_mm_setzero_si128(), x);
    const __m128i magnitude = _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
    const __m128i safeD = _mm_max_epi16(d, one), safeV = _mm_max_epi16(v, one);
    const __m128i sat = quotients(_mm_add_epi16(_mm_mullo_epi16(d, full), _mm_srli_epi16(v, 1)), safeV);
    const __m128i sixtieths =
        quotients(_mm_add_epi16(_mm_mullo_epi16(magnitude, _mm_set1_epi16(60)), _mm_srli_epi16(d, 1)), safeD);
    __m128i h = _mm_add_epi16(base, _mm_sub_epi16(_mm_xor_si128(sixtieths, negative), negative));
    const __m128i turn = _mm_set1_epi16(360);
    h = _mm_add_epi16(h, _mm_and_si128(_mm_cmpgt_epi16(_mm_setzero_si128(), h), turn));
    h = _mm_add_epi16(h, _mm_set1_epi16(int16_t(hueDegrees)));
    h = _mm_sub_epi16(h, _mm_and_si128(_mm_cmpgt_epi16(h, turn), turn));
    h = _mm_andnot_si128(_mm_cmpeq_epi16(h, turn), h);
    const __m128i sector = _mm_mulhi_epu16(h, _mm_set1_epi16(1093));  // h / 60 for h < 360
    const __m128i f = _mm_sub_epi16(h, _mm_mullo_epi16(sector, _mm_set1_epi16(60)));
    const __m128i vs = _mm_mullo_epi16(v, sat);  // below 2^16
    const __m128i p = _mm_sub_epi16(v, _mm_srli_epi16(_mm_mulhi_epu16(vs, _mm_set1_epi16(int16_t(0x8081))), 7));
    const __m128i q = _mm_sub_epi16(v, productOver15300(vs, f));
    const __m128i t = _mm_sub_epi16(v, productOver15300(vs, _mm_sub_epi16(_mm_set1_epi16(60), f)));
    auto is = [&](int k) { return _mm_cmpeq_epi16(sector, _mm_set1_epi16(int16_t(k))); };
    const __m128i s0 = is(0), s1 = is(1), s2 = is(2), s3 = is(3), s4 = is(4), s5 = is(5);
    // (R', G', B') = (V, t, p), (q, V, p), (p, V, t), (p, q, V), (t, p, V), (V, p, q).
    // A grey (d = 0) has saturation 0, so p = q = t = V: the colour (V, V, V).
    const __m128i outR = select(_mm_or_si128(s0, s5), v, select(s1, q, select(s4, t, p)));
    const __m128i outG = select(_mm_or_si128(s1, s2), v, select(s0, t, select(s3, q, p)));
    const __m128i outB = select(_mm_or_si128(s3, s4), v, select(s2, t, select(s5, q, p)));

    // Back to packed pixels; still lanes keep the background.
    const __m128i zero = _mm_setzero_si128();
    auto words = [&](__m128i blue, __m128i green, __m128i red, bool high) {
        auto widen = [&](__m128i c) { return high ? _mm_unpackhi_epi16(c, zero) : _mm_unpacklo_epi16(c, zero); };
        return _mm_or_si128(widen(blue), _mm_or_si128(_mm_slli_epi32(widen(green), 8), _mm_slli_epi32(widen(red), 16)));
    };
    const __m128i movingLow = _mm_unpacklo_epi16(moving, moving), movingHigh = _mm_unpackhi_epi16(moving, moving);
    const __m128i low = packFour(select(movingLow, words(outB, outG, outR, false), bgLow));
    const __m128i high = packFour(select(movingHigh, words(outB, outG, outR, true), bgHigh));
    // Bytes 12..15 of the first store are rewritten by the second.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
    const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
    std::memcpy(out + 20, &last, 4);
}

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
// The sixteen-pixel step of processors with AVX2. The 16-bit lanes of a vector hold
// pixels 0..3, 8..11, 4..7, 12..15 (the order in-lane packing gives); unpacking
// back to words restores the pixel order.
#define KRX_AVX2 __attribute__((target("avx2"))) inline

KRX_AVX2 __m256i wideSelect(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }

// Eight pixels (24 bytes at p; 28 are read) as eight words 0x??RRGGBB.
KRX_AVX2 __m256i wideLoadEight(const uint8_t* p) {
    const __m256i a =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    const __m256i v = _mm256_unpacklo_epi64(a, _mm256_srli_si256(a, 6));
    const __m256i lowPixel = _mm256_set1_epi64x(0xFFFFFF), highPixel = _mm256_set1_epi64x(int64_t(0xFFFFFF) << 32);
    return _mm256_or_si256(_mm256_and_si256(v, lowPixel), _mm256_and_si256(_mm256_slli_epi64(v, 8), highPixel));
}

// Eight words 0x00RRGGBB as 24 bytes at out (28 are written; the last four are
// rewritten by the next store or belong to the caller's next eight pixels).
KRX_AVX2 void wideStoreEight(__m256i words, uint8_t* out, bool last) {
    const __m256i lowPixel = _mm256_set1_epi64x(0xFFFFFF), highPixel = _mm256_set1_epi64x(int64_t(0xFFFFFF) << 24);
    const __m256i six =
        _mm256_or_si256(_mm256_and_si256(words, lowPixel), _mm256_and_si256(_mm256_srli_epi64(words, 8), highPixel));
    const __m256i firstLane = _mm256_set_epi64x(0, -1, 0, -1);
    const __m256i twelve =
        _mm256_or_si256(_mm256_and_si256(six, firstLane), _mm256_srli_si256(_mm256_andnot_si256(firstLane, six), 2));
    const __m128i low = _mm256_castsi256_si128(twelve), high = _mm256_extracti128_si256(twelve, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
    if (!last) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), high);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
    std::memcpy(out + 20, &tail, 4);
}

KRX_AVX2 __m256i wideChannel(__m256i low, __m256i high, int shift) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    return _mm256_packs_epi32(_mm256_and_si256(_mm256_srli_epi32(low, shift), byte),
                              _mm256_and_si256(_mm256_srli_epi32(high, shift), byte));
}

// As quotients, sixteen lanes.
KRX_AVX2 __m256i wideQuotients(__m256i numerator, __m256i divisor) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(numerator, zero)),
                                                          _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(divisor, zero))));
    const __m256i high = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(numerator, zero)),
                                                           _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(divisor, zero))));
    return _mm256_packs_epi32(low, high);
}

// As productOver15300, sixteen lanes.
KRX_AVX2 __m256i wideProductOver15300(__m256i a, __m256i b) {
    const __m256i lowBits = _mm256_mullo_epi16(a, b), highBits = _mm256_mulhi_epu16(a, b);
    const __m256 divisor = _mm256_set1_ps(15300.0f);
    const __m256i low =
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(lowBits, highBits)), divisor));
    const __m256i high =
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(lowBits, highBits)), divisor));
    return _mm256_packs_epi32(low, high);
}

// Sixteen pixels, as drawEight: n and moving in the lane order above.
KRX_AVX2 void drawSixteen(const uint8_t* live, const uint8_t* background, __m256i n, __m256i moving, bool noiseRow,
                          int32_t hueDegrees, uint8_t* out) {
    const __m256i liveLow = wideLoadEight(live), liveHigh = wideLoadEight(live + 24);
    const __m256i bgLow = wideLoadEight(background), bgHigh = wideLoadEight(background + 24);
    const __m256i b = wideChannel(liveLow, liveHigh, 0), g = wideChannel(liveLow, liveHigh, 8);
    const __m256i r = wideChannel(liveLow, liveHigh, 16);
    const __m256i halfB = _mm256_srli_epi16(wideChannel(bgLow, bgHigh, 0), 1);
    const __m256i halfG = _mm256_srli_epi16(wideChannel(bgLow, bgHigh, 8), 1);
    const __m256i halfR = _mm256_srli_epi16(wideChannel(bgLow, bgHigh, 16), 1);

    const __m256i hundred = _mm256_set1_epi16(100), full = _mm256_set1_epi16(255);
    const __m256i a =
        _mm256_add_epi16(_mm256_add_epi16(b, r), _mm256_add_epi16(_mm256_slli_epi16(g, noiseRow ? 2 : 1), n));
    const __m256i floor = _mm256_set1_epi16(noiseRow ? 0 : 20), extra = _mm256_set1_epi16(noiseRow ? 10 : 0);
    const __m256i redIn = noiseRow ? r : _mm256_srli_epi16(r, 1);
    const __m256i cR =
        _mm256_max_epi16(_mm256_sub_epi16(_mm256_srai_epi16(_mm256_add_epi16(redIn, a), 1), hundred), floor);
    const __m256i cG = _mm256_max_epi16(_mm256_sub_epi16(_mm256_srai_epi16(_mm256_add_epi16(g, a), 1), hundred), floor);
    const __m256i cB = _mm256_srai_epi16(_mm256_add_epi16(b, a), 2);
    const __m256i vR = _mm256_min_epi16(_mm256_add_epi16(_mm256_add_epi16(cR, halfR), extra), full);
    const __m256i vG = _mm256_min_epi16(_mm256_add_epi16(_mm256_add_epi16(cG, halfG), extra), full);
    const __m256i vB = _mm256_min_epi16(_mm256_add_epi16(_mm256_add_epi16(cB, halfB), _mm256_set1_epi16(40)), full);

    // The hue rotation of rotateHueOfBytes.
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i v = _mm256_max_epi16(vR, _mm256_max_epi16(vG, vB));
    const __m256i m = _mm256_min_epi16(vR, _mm256_min_epi16(vG, vB));
    const __m256i d = _mm256_sub_epi16(v, m);
    const __m256i redMax = _mm256_cmpeq_epi16(vR, v);
    const __m256i greenMax = _mm256_andnot_si256(redMax, _mm256_cmpeq_epi16(vG, v));
    const __m256i x = wideSelect(redMax, _mm256_sub_epi16(vG, vB),
                                 wideSelect(greenMax, _mm256_sub_epi16(vB, vR), _mm256_sub_epi16(vR, vG)));
    // 0 where red is largest, else 120 (green) or 240.
    const __m256i base = _mm256_andnot_si256(
        redMax, _mm256_sub_epi16(_mm256_set1_epi16(240), _mm256_and_si256(greenMax, _mm256_set1_epi16(120))));
    const __m256i negative = _mm256_cmpgt_epi16(_mm256_setzero_si256(), x);
    const __m256i magnitude = _mm256_max_epi16(x, _mm256_sub_epi16(_mm256_setzero_si256(), x));
    const __m256i safeD = _mm256_max_epi16(d, one), safeV = _mm256_max_epi16(v, one);
    const __m256i sat = wideQuotients(_mm256_add_epi16(_mm256_mullo_epi16(d, full), _mm256_srli_epi16(v, 1)), safeV);
    const __m256i sixtieths = wideQuotients(
        _mm256_add_epi16(_mm256_mullo_epi16(magnitude, _mm256_set1_epi16(60)), _mm256_srli_epi16(d, 1)), safeD);
    __m256i h = _mm256_add_epi16(base, _mm256_sub_epi16(_mm256_xor_si256(sixtieths, negative), negative));
    const __m256i turn = _mm256_set1_epi16(360);
    h = _mm256_add_epi16(h, _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_setzero_si256(), h), turn));
    h = _mm256_add_epi16(h, _mm256_set1_epi16(int16_t(hueDegrees)));
    h = _mm256_sub_epi16(h, _mm256_and_si256(_mm256_cmpgt_epi16(h, turn), turn));
    h = _mm256_andnot_si256(_mm256_cmpeq_epi16(h, turn), h);
    const __m256i sector = _mm256_mulhi_epu16(h, _mm256_set1_epi16(1093));  // h / 60 for h < 360
    const __m256i f = _mm256_sub_epi16(h, _mm256_mullo_epi16(sector, _mm256_set1_epi16(60)));
    const __m256i vs = _mm256_mullo_epi16(v, sat);  // below 2^16
    const __m256i p =
        _mm256_sub_epi16(v, _mm256_srli_epi16(_mm256_mulhi_epu16(vs, _mm256_set1_epi16(int16_t(0x8081))), 7));
    const __m256i q = _mm256_sub_epi16(v, wideProductOver15300(vs, f));
    const __m256i t = _mm256_sub_epi16(v, wideProductOver15300(vs, _mm256_sub_epi16(_mm256_set1_epi16(60), f)));
    const __m256i s0 = _mm256_cmpeq_epi16(sector, _mm256_setzero_si256());
    const __m256i s1 = _mm256_cmpeq_epi16(sector, _mm256_set1_epi16(1));
    const __m256i s2 = _mm256_cmpeq_epi16(sector, _mm256_set1_epi16(2));
    const __m256i s3 = _mm256_cmpeq_epi16(sector, _mm256_set1_epi16(3));
    const __m256i s4 = _mm256_cmpeq_epi16(sector, _mm256_set1_epi16(4));
    const __m256i s5 = _mm256_cmpeq_epi16(sector, _mm256_set1_epi16(5));
    // (R', G', B') = (V, t, p), (q, V, p), (p, V, t), (p, q, V), (t, p, V), (V, p, q).
    // A grey (d = 0) has saturation 0, so p = q = t = V: the colour (V, V, V).
    const __m256i outR = wideSelect(_mm256_or_si256(s0, s5), v, wideSelect(s1, q, wideSelect(s4, t, p)));
    const __m256i outG = wideSelect(_mm256_or_si256(s1, s2), v, wideSelect(s0, t, wideSelect(s3, q, p)));
    const __m256i outB = wideSelect(_mm256_or_si256(s3, s4), v, wideSelect(s2, t, wideSelect(s5, q, p)));

    // Back to packed pixels; still lanes keep the background.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i wordsLow = _mm256_or_si256(_mm256_unpacklo_epi16(outB, zero),
                                             _mm256_or_si256(_mm256_slli_epi32(_mm256_unpacklo_epi16(outG, zero), 8),
                                                             _mm256_slli_epi32(_mm256_unpacklo_epi16(outR, zero), 16)));
    const __m256i wordsHigh = _mm256_or_si256(
        _mm256_unpackhi_epi16(outB, zero), _mm256_or_si256(_mm256_slli_epi32(_mm256_unpackhi_epi16(outG, zero), 8),
                                                           _mm256_slli_epi32(_mm256_unpackhi_epi16(outR, zero), 16)));
    wideStoreEight(wideSelect(_mm256_unpacklo_epi16(moving, moving), wordsLow, bgLow), out, false);
    wideStoreEight(wideSelect(_mm256_unpackhi_epi16(moving, moving), wordsHigh, bgHigh), out + 24, true);
}

// The row with sixteen pixels per step where the processor has AVX2; returns the
// first pixel it left to the caller and updates the state.
__attribute__((target("avx2"))) int32_t drawSixteens(const RowInputs& in, uint32_t& state, uint8_t* out) {
    const int32_t w = in.width;
    int32_t x = 1;
    // Reads stay inside the row and the byte after it.
    for (; x + 17 <= w; x += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.filtered + x));
        const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(f, _mm_setzero_si128())) ^ 0xFFFF;
        if (bits == 0) continue;
        int32_t n[16];
        if (bits == 0xFFFF) {
            for (int i = 0; i < 8; ++i) n[i] = in.noiseTable[(kJumps.a[i] * state + kJumps.c[i]) >> 24];
            state = kJumps.a[7] * state + kJumps.c[7];
            for (int i = 0; i < 8; ++i) n[8 + i] = in.noiseTable[(kJumps.a[i] * state + kJumps.c[i]) >> 24];
            state = kJumps.a[7] * state + kJumps.c[7];
        } else {
            for (int i = 0; i < 16; ++i) {
                n[i] = 0;
                if (bits & (1 << i)) {
                    state = state * kMultiplier + kIncrement;
                    n[i] = in.noiseTable[state >> 24];
                }
            }
        }
        const __m256i flicker =
            _mm256_setr_epi16(int16_t(n[0]), int16_t(n[1]), int16_t(n[2]), int16_t(n[3]), int16_t(n[8]), int16_t(n[9]),
                              int16_t(n[10]), int16_t(n[11]), int16_t(n[4]), int16_t(n[5]), int16_t(n[6]),
                              int16_t(n[7]), int16_t(n[12]), int16_t(n[13]), int16_t(n[14]), int16_t(n[15]));
        const __m256i moving = _mm256_permute4x64_epi64(_mm256_cvtepi8_epi16(f), 0xD8);
        drawSixteen(in.live + 3 * x, in.background + 3 * x, flicker, moving, in.noiseRow, in.hueDegrees, out + 3 * x);
    }
    return x;
}
#undef KRX_AVX2
#endif
#endif

template <bool Wide>
KRX_INLINE uint32_t drawRowBody(const RowInputs& in, uint32_t state, uint8_t* out) {
    const int32_t w = in.width;
    // Still pixels show the background; the moving ones are then drawn over it.
    std::memcpy(out, in.background, size_t(3) * size_t(w));
    auto moving = [&](int32_t x, uint8_t* dst) {
        state = state * kMultiplier + kIncrement;
        const int32_t n = in.noiseTable[state >> 24];
        const uint8_t* s = in.live + 3 * x;
        const uint8_t* b = in.background + 3 * x;
        writePixel(dst, pixelColour(s[0], s[1], s[2], b[0], b[1], b[2], n, in.noiseRow, in.hueDegrees));
    };
    int32_t x = 1;
#if defined(__SSE2__)
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    if constexpr (Wide) x = drawSixteens(in, state, out);
#endif
    // Eight pixels at a time while their reads stay inside the row and the next one
    // (every drawn row has one above it).
    for (; x + 9 <= w; x += 8) {
        const __m128i f = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in.filtered + x));
        const int bits = _mm_movemask_epi8(_mm_cmpeq_epi8(f, _mm_setzero_si128())) ^ 0xFF;
        if ((bits & 0xFF) == 0) continue;
        int32_t n[8];
        if ((bits & 0xFF) == 0xFF) {
            // Every pixel draws: eight jumps from the state instead of a chain.
            for (int i = 0; i < 8; ++i) n[i] = in.noiseTable[(kJumps.a[i] * state + kJumps.c[i]) >> 24];
            state = kJumps.a[7] * state + kJumps.c[7];
        } else {
            for (int i = 0; i < 8; ++i) {
                n[i] = 0;
                if (bits & (1 << i)) {
                    state = state * kMultiplier + kIncrement;
                    n[i] = in.noiseTable[state >> 24];
                }
            }
        }
        // Built in registers: a vector load of values just stored one by one would
        // wait for the stores.
        const __m128i flicker = _mm_setr_epi16(int16_t(n[0]), int16_t(n[1]), int16_t(n[2]), int16_t(n[3]),
                                               int16_t(n[4]), int16_t(n[5]), int16_t(n[6]), int16_t(n[7]));
        drawEight(in.live + 3 * x, in.background + 3 * x, flicker, _mm_unpacklo_epi8(f, f), in.noiseRow, in.hueDegrees,
                  out + 3 * x);
    }
#endif
    for (; x < w - 1; ++x)
        if (in.filtered[x]) moving(x, out + 3 * x);
    return state;
}

uint32_t drawRowSse2(const RowInputs& in, uint32_t state, uint8_t* out) { return drawRowBody<false>(in, state, out); }

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
__attribute__((target("avx2"))) uint32_t drawRowAvx2(const RowInputs& in, uint32_t state, uint8_t* out) {
    return drawRowBody<true>(in, state, out);
}
#else
uint32_t drawRowAvx2(const RowInputs& in, uint32_t state, uint8_t* out) { return drawRowBody<false>(in, state, out); }
#endif

#undef KRX_INLINE

}  // namespace

void filterMaskRows(const uint8_t* mask, int32_t width, int32_t rowBegin, int32_t rowEnd, uint8_t* filtered) {
    const size_t w = size_t(width);
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* rows[3] = {mask + w * size_t(y - 1), mask + w * size_t(y), mask + w * size_t(y + 1)};
        uint8_t* f = filtered + w * size_t(y);
        int32_t x = 1;
#if defined(__SSE2__)
        // Counts of moving bytes (0 or 255, so the low bit counts) over the 3 x 3
        // block, sixteen positions at once.
        const __m128i lowBit = _mm_set1_epi8(1), three = _mm_set1_epi8(3);
        for (; x + 16 <= width - 1; x += 16) {
            __m128i count = _mm_setzero_si128();
            for (const uint8_t* row : rows)
                for (int dx = -1; dx <= 1; ++dx)
                    count = _mm_add_epi8(
                        count, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + dx)), lowBit));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(f + x), _mm_cmpgt_epi8(count, three));
        }
#endif
        for (; x < width - 1; ++x) {
            int32_t n = 0;
            for (const uint8_t* row : rows) n += row[x - 1] + row[x] + row[x + 1];
            f[x] = n > 765 ? 255 : 0;
        }
    }
}

int32_t countMoving(const uint8_t* filteredRow, int32_t width) {
    int32_t n = 0;
    int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filteredRow + x));
        n += __builtin_popcount(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(f, _mm_setzero_si128())) ^ 0xFFFF));
    }
#endif
    for (; x < width; ++x) n += filteredRow[x] != 0;
    return n;
}

uint32_t drawRow(const RowInputs& in, uint32_t state, uint8_t* out) {
    return avx2Enabled() ? drawRowAvx2(in, state, out) : drawRowSse2(in, state, out);
}

uint32_t jumpGenerator(uint32_t state, uint64_t steps) {
    // Squaring the step: (a, c) applied twice is (a^2, a c + c).
    uint32_t a = kMultiplier, c = kIncrement;
    for (; steps; steps >>= 1) {
        if (steps & 1) state = state * a + c;
        c = a * c + c;
        a = a * a;
    }
    return state;
}

}  // namespace krx::hologram
