#include "core/frame/frame_ops.h"

#include "core/common/cpu_features.h"
#include "core/frame/pixel_lanes.h"

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <immintrin.h>
#define KRX_AVX2_PATHS 1
#endif

namespace krx {

namespace {

void colourSumsPlain(const uint8_t* row, int32_t width, int16_t* sums) {
    for (int32_t x = 0; x < width; ++x) sums[x] = int16_t(row[3 * x] + row[3 * x + 1] + row[3 * x + 2]);
}

#if defined(__SSE2__)
inline void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

#if defined(KRX_AVX2_PATHS)
// The SSE2 sums on two groups of 32 pixels at once, one in each 128-bit lane (the
// unpacks work within lanes). Returns the number of pixels done.
__attribute__((target("avx2"))) int32_t colourSumsAvx2(const uint8_t* row, int32_t width, int16_t* sums) {
    int32_t x = 0;
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    for (; x + 64 <= width; x += 64) {
        const uint8_t* p = row + 3 * x;
        __m256i v[6];
        for (int i = 0; i < 6; ++i)
            v[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p + 16 * i)), load16(p + 96 + 16 * i), 1);
        for (int round = 0; round < 4; ++round) {
            const __m256i a0 = _mm256_unpacklo_epi8(v[0], v[3]), a1 = _mm256_unpackhi_epi8(v[0], v[3]);
            const __m256i a2 = _mm256_unpacklo_epi8(v[1], v[4]), a3 = _mm256_unpackhi_epi8(v[1], v[4]);
            const __m256i a4 = _mm256_unpacklo_epi8(v[2], v[5]), a5 = _mm256_unpackhi_epi8(v[2], v[5]);
            v[0] = a0, v[1] = a1, v[2] = a2, v[3] = a3, v[4] = a4, v[5] = a5;
        }
        // (Written out: lambdas would not take the function's target.)
        const __m256i s0 = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_and_si256(v[0], lowBytes), _mm256_and_si256(v[1], lowBytes)),
            _mm256_and_si256(v[2], lowBytes));
        const __m256i s2 = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(v[0], 8), _mm256_srli_epi16(v[1], 8)),
                                            _mm256_srli_epi16(v[2], 8));
        const __m256i s1 = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_and_si256(v[3], lowBytes), _mm256_and_si256(v[4], lowBytes)),
            _mm256_and_si256(v[5], lowBytes));
        const __m256i s3 = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(v[3], 8), _mm256_srli_epi16(v[4], 8)),
                                            _mm256_srli_epi16(v[5], 8));
        const __m256i p01lo = _mm256_unpacklo_epi16(s0, s1), p23lo = _mm256_unpacklo_epi16(s2, s3);
        const __m256i p01hi = _mm256_unpackhi_epi16(s0, s1), p23hi = _mm256_unpackhi_epi16(s2, s3);
        const __m256i r[4] = {_mm256_unpacklo_epi32(p01lo, p23lo), _mm256_unpackhi_epi32(p01lo, p23lo),
                              _mm256_unpacklo_epi32(p01hi, p23hi), _mm256_unpackhi_epi32(p01hi, p23hi)};
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 8 * i), _mm256_castsi256_si128(r[i]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x + 32 + 8 * i), _mm256_extracti128_si256(r[i], 1));
        }
    }
    return x;
}
#endif

}  // namespace

void colourSumsRow(const uint8_t* row, int32_t width, int16_t* sums) {
    int32_t x = 0;
#if defined(KRX_AVX2_PATHS)
    if (avx2Enabled()) x = colourSumsAvx2(row, width, sums);
#endif
#if defined(__SSE2__)
    __m128i v[6], s[4];
    for (; x + 32 <= width; x += 32) {
        const uint8_t* p = row + 3 * x;
        for (int i = 0; i < 6; ++i) v[i] = load16(p + 16 * i);
        pixelSums32(v, s);
        for (int i = 0; i < 4; ++i) store8(sums + x + 8 * i, s[i]);
    }
    if (x + 16 <= width) {
        // Sixteen pixels fill the first half of the deck; the second half's sums
        // are computed from a copy and dropped, so nothing past the row is read.
        const uint8_t* p = row + 3 * x;
        for (int i = 0; i < 3; ++i) v[i] = v[i + 3] = load16(p + 16 * i);
        pixelSums32(v, s);
        store8(sums + x, s[0]);
        store8(sums + x + 8, s[1]);
        x += 16;
    }
#endif
    colourSumsPlain(row + 3 * x, width - x, sums + x);
}

void samePixelsRow(const uint8_t* a, const uint8_t* b, int32_t width, uint8_t* same) {
    int32_t x = 0;
#if defined(__SSE2__)
    // Per byte a difference that is zero exactly where the bytes agree; dealt into
    // channels, the three channels of a pixel OR to zero exactly where it agrees.
    for (; x + 32 <= width; x += 32) {
        __m128i v[6];
        for (int i = 0; i < 6; ++i) {
            const __m128i p = load16(a + 3 * x + 16 * i), q = load16(b + 3 * x + 16 * i);
            v[i] = _mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p));
        }
        separateChannels(v);
        const __m128i zero = _mm_setzero_si128();
        const __m128i even = _mm_or_si128(_mm_or_si128(v[0], v[1]), v[2]);  // pixels 0, 2, .., 30
        const __m128i odd = _mm_or_si128(_mm_or_si128(v[3], v[4]), v[5]);   // pixels 1, 3, .., 31
        _mm_storeu_si128(reinterpret_cast<__m128i*>(same + x), _mm_cmpeq_epi8(_mm_unpacklo_epi8(even, odd), zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(same + x + 16),
                         _mm_cmpeq_epi8(_mm_unpackhi_epi8(even, odd), zero));
    }
#endif
    for (; x < width; ++x) {
        const uint8_t* p = a + 3 * x;
        const uint8_t* q = b + 3 * x;
        same[x] = p[0] == q[0] && p[1] == q[1] && p[2] == q[2] ? 255 : 0;
    }
}

void colourSums(const uint8_t* frame, const FrameGeometry& g, int16_t* sums) {
    const int32_t w = g.width, s = g.stride();
    if (w <= 0) return;
    for (int32_t y = 0; y < g.height; ++y) colourSumsRow(frame + size_t(y) * s, w, sums + size_t(y) * w);
}


namespace {

void transposePlain(const uint8_t* src, int32_t rows, int32_t cols, int32_t r0, int32_t r1, int32_t c0,
                    int32_t c1, uint8_t* dst) {
    for (int32_t r = r0; r < r1; ++r)
        for (int32_t c = c0; c < c1; ++c) dst[size_t(c) * rows + r] = src[size_t(r) * cols + c];
}

#if defined(__SSE2__)
// A 16 x 16 block by four rounds of byte interleaving: each round moves the top bit
// of a byte's row number into its column number and back, so after four rounds row
// and column have traded places.
void transposeBlock16(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride) {
    __m128i v[16], t[16];
    for (int i = 0; i < 16; ++i) v[i] = load16(src + i * srcStride);
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm_unpacklo_epi8(v[i], v[i + 8]);
            t[2 * i + 1] = _mm_unpackhi_epi8(v[i], v[i + 8]);
        }
        for (int i = 0; i < 16; ++i) v[i] = t[i];
    }
    for (int i = 0; i < 16; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * dstStride), v[i]);
}
#endif

}  // namespace

void transposeBytes(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst) {
    if (rows <= 0 || cols <= 0) return;
    int32_t fullRows = 0, fullCols = 0;
#if defined(__SSE2__)
    fullRows = rows & ~15;
    fullCols = cols & ~15;
    for (int32_t r = 0; r < fullRows; r += 16)
        for (int32_t c = 0; c < fullCols; c += 16)
            transposeBlock16(src + size_t(r) * cols + c, size_t(cols), dst + size_t(c) * rows + r, size_t(rows));
#endif
    transposePlain(src, rows, cols, 0, fullRows, fullCols, cols, dst);
    transposePlain(src, rows, cols, fullRows, rows, 0, cols, dst);
}

}  // namespace krx
