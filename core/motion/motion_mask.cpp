#include "core/motion/motion_mask.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/frame/frame_ops.h"

#include "core/common/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <immintrin.h>
#define KRX_AVX2_PATHS 1
#endif

namespace krx {

int32_t comparisonValue(int32_t threshold) { return 7 * std::clamp(threshold, -1000, 1000); }

namespace {

// Rows are summed a stretch at a time into a small buffer that stays in the first
// level cache, and the threshold rule runs over the stretch.
constexpr int32_t kStretch = 256;

#if defined(KRX_AVX2_PATHS)
// The SSE2 rule below on 32 sums at a time. Returns the number of pixels done.
__attribute__((target("avx2"))) int32_t markAvx2(const int16_t* sums, const int16_t* comparison, int32_t n, int32_t t,
                                                 uint8_t* mask) {
    const __m256i tv = _mm256_set1_epi16(int16_t(t)), negTv = _mm256_set1_epi16(int16_t(-t));
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x));
        __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x + 16));
        if (comparison) {
            d0 = _mm256_subs_epi16(d0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(comparison + x)));
            d1 = _mm256_subs_epi16(d1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(comparison + x + 16)));
        }
        const __m256i m0 = _mm256_or_si256(_mm256_cmpgt_epi16(d0, tv), _mm256_cmpgt_epi16(negTv, d0));
        const __m256i m1 = _mm256_or_si256(_mm256_cmpgt_epi16(d1, tv), _mm256_cmpgt_epi16(negTv, d1));
        // The pack works within lanes; the permutation puts the quarters in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(mask + x),
                            _mm256_permute4x64_epi64(_mm256_packs_epi16(m0, m1), 0xD8));
    }
    return x;
}
#endif

// Mask bytes of n pixels from their colour sums, against comparison sums or (null)
// against black.
void markStretch(const int16_t* sums, const int16_t* comparison, int32_t n, int32_t t, uint8_t* mask) {
    int32_t x = 0;
#if defined(KRX_AVX2_PATHS)
    if (avx2Enabled()) x = markAvx2(sums, comparison, n, t, mask);
#endif
#if defined(__SSE2__)
    // T lies in -7000..7000, so the rule's two sign tests are the two comparisons
    // d > T and -T > d on 16-bit lanes. A saturated difference keeps both results:
    // a true d beyond the 16-bit range is beyond +-T as well.
    const __m128i tv = _mm_set1_epi16(int16_t(t)), negTv = _mm_set1_epi16(int16_t(-t));
    for (; x + 16 <= n; x += 16) {
        __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x));
        __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 8));
        if (comparison) {
            d0 = _mm_subs_epi16(d0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(comparison + x)));
            d1 = _mm_subs_epi16(d1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(comparison + x + 8)));
        }
        const __m128i m0 = _mm_or_si128(_mm_cmpgt_epi16(d0, tv), _mm_cmpgt_epi16(negTv, d0));
        const __m128i m1 = _mm_or_si128(_mm_cmpgt_epi16(d1, tv), _mm_cmpgt_epi16(negTv, d1));
        // All-ones and all-zero words narrow to the bytes 255 and 0.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + x), _mm_packs_epi16(m0, m1));
    }
#endif
    if (comparison)
        for (; x < n; ++x) mask[x] = motionMaskValue(sums[x] - comparison[x], t);
    else
        for (; x < n; ++x) mask[x] = motionMaskValue(sums[x], t);
}
}  // namespace

void computeMotionMaskRow(const uint8_t* row, int32_t width, const int16_t* referenceSums, int32_t threshold,
                          uint8_t* mask) {
    const int32_t t = comparisonValue(threshold);
    int16_t sums[kStretch];
    for (int32_t x = 0, n; x < width; x += n) {
        n = std::min(kStretch, width - x);
        colourSumsRow(row + 3 * size_t(x), n, sums);
        markStretch(sums, referenceSums ? referenceSums + x : nullptr, n, t, mask + x);
    }
}

void computeMotionMask(const uint8_t* frame, const FrameGeometry& g, const int16_t* referenceSums,
                       int32_t threshold, bool noReference, uint8_t* mask) {
    const int32_t w = g.width, stride = g.stride();
    if (w <= 0) return;
    for (int32_t y = 0; y < g.height; ++y)
        computeMotionMaskRow(frame + size_t(y) * stride, w, noReference ? nullptr : referenceSums + size_t(y) * w,
                             threshold, mask + size_t(y) * w);
}

void computeMotionMaskAgainstPrevious(const uint8_t* frame, const FrameGeometry& g, int16_t* previousSums,
                                      int32_t threshold, uint8_t* mask) {
    const int32_t t = comparisonValue(threshold), w = g.width, stride = g.stride();
    if (w <= 0) return;
    int16_t sums[kStretch];
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* row = frame + size_t(y) * stride;
        int16_t* prev = previousSums + size_t(y) * w;
        uint8_t* m = mask + size_t(y) * w;
        for (int32_t x = 0, n; x < w; x += n) {
            n = std::min(kStretch, w - x);
            colourSumsRow(row + 3 * size_t(x), n, sums);
            markStretch(sums, prev + x, n, t, m + x);
            std::memcpy(prev + x, sums, sizeof(int16_t) * size_t(n));
        }
    }
}

}  // namespace krx
