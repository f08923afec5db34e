#include "core/effects/bright/bright_draw.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "core/motion/motion_mask.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krx {

namespace {

// The comparison value of computeMotionMask: a threshold loaded from storage
// bypasses its setter's clamp, and both passes must limit it the same way.
int32_t comparisonValue(int32_t threshold) { return 7 * std::clamp(threshold, -1000, 1000); }

std::array<uint8_t, 256> brightnessTable(int32_t offset) {
    std::array<uint8_t, 256> table{};
    for (int32_t v = 0; v < 256; ++v) table[size_t(v)] = uint8_t(std::clamp(v + offset, 0, 255));
    return table;
}

void copyReferenceRow(uint8_t* out, const uint8_t* referenceImage, const FrameGeometry& g, int32_t y) {
    const size_t rowBytes = size_t(3) * g.width;
    std::memcpy(out + size_t(y) * g.stride(), referenceImage + rowBytes * y, rowBytes);
}

// Columns x0 .. x1 - 1 of one row, one pixel at a time. The motion test yields a
// byte of all ones or all zeros, so choosing between the adjusted input and the
// background is a mask rather than a branch.
void drawPixels(const uint8_t* src, uint8_t* dst, const uint8_t* background, const int16_t* sums, int32_t x0,
                int32_t x1, int32_t t, const uint8_t* table) {
    for (int32_t x = x0; x < x1; ++x) {
        const uint8_t* s = src + 3 * x;
        const uint8_t* bg = background + 3 * x;
        uint8_t* d = dst + 3 * x;
        const uint8_t moving = motionMaskValue(s[0] + s[1] + s[2] - sums[x], t);
        const uint8_t still = uint8_t(~moving);
        d[0] = uint8_t((table[s[2]] & moving) | (bg[0] & still));
        d[1] = uint8_t((table[s[1]] & moving) | (bg[1] & still));
        d[2] = uint8_t((table[s[0]] & moving) | (bg[2] & still));
    }
}

// Pixels drawn together by the vector pass: 48 bytes, three 16-byte vectors.
constexpr int32_t kBlockPixels = 16;

#if defined(__SSE2__)

// Vector v of a block starts inside pixel 16v / 3 and touches six pixels from there.
constexpr int32_t firstPixelOf(int32_t v) { return 16 * v / 3; }

// expanded[v][bits][i] is 0xFF when byte i of output vector v belongs to a moving
// pixel, `bits` holding the motion of the six pixels that vector touches.
struct ExpandedMasks {
    alignas(16) uint8_t bytes[3][64][16];
};

constexpr ExpandedMasks makeExpandedMasks() {
    ExpandedMasks m{};
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t bits = 0; bits < 64; ++bits)
            for (int32_t i = 0; i < 16; ++i) {
                const int32_t pixel = (16 * v + i) / 3 - firstPixelOf(v);
                m.bytes[v][bits][i] = ((bits >> pixel) & 1) ? 0xFF : 0x00;
            }
    return m;
}

constexpr ExpandedMasks kExpandedMasks = makeExpandedMasks();

inline __m128i loadBytes(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i loadSums(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bytes of vector v (of a 48-byte block) that hold channel c of their pixel.
inline __m128i channelBytes(int32_t v, int32_t c) {
    alignas(16) uint8_t b[16];
    for (int32_t i = 0; i < 16; ++i) b[i] = ((16 * v + i) % 3 == c) ? 0xFF : 0x00;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(b));
}

struct BlockConstants {
    // Word lanes l with l = v (mod 3): a lane of vector v that starts a pixel pair.
    __m128i pairLanes[3];
    __m128i channel[3][3];  // [vector][channel]
    __m128i dwordLane2;
    __m128i lowBytes;
    __m128i t, minusT;
    __m128i raise, lower;
};

BlockConstants makeConstants(int32_t t, int32_t offset) {
    BlockConstants k;
    for (int32_t v = 0; v < 3; ++v) {
        alignas(16) uint16_t w[8];
        for (int32_t l = 0; l < 8; ++l) w[l] = (l % 3 == v) ? 0xFFFF : 0;
        k.pairLanes[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
        for (int32_t c = 0; c < 3; ++c) k.channel[v][c] = channelBytes(v, c);
    }
    k.dwordLane2 = _mm_setr_epi32(0, 0, -1, 0);
    k.lowBytes = _mm_set1_epi16(0x00FF);
    k.t = _mm_set1_epi16(int16_t(t));
    k.minusT = _mm_set1_epi16(int16_t(-t));
    // clamp(v + D, 0, 255) is a saturating add of D or a saturating subtract of -D;
    // the other of the two is by zero.
    k.raise = _mm_set1_epi8(char(uint8_t(std::clamp(offset, 0, 255))));
    k.lower = _mm_set1_epi8(char(uint8_t(std::clamp(-offset, 0, 255))));
    return k;
}

// One word out of each pixel pair's three words (bytes 6m + 2j, 6m + 2j + 1 of the
// block for j = 0, 1, 2, read through loads at byte offset 2j): the lanes that hold
// pair m in vector v are exactly those with l = v (mod 3), so three masked vectors
// merge without overlap. Lane l then holds pair m = 3l mod 8.
inline __m128i gatherPairWords(const __m128i w[3], const BlockConstants& k) {
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(w[0], k.pairLanes[0]), _mm_and_si128(w[1], k.pairLanes[1])),
                        _mm_and_si128(w[2], k.pairLanes[2]));
}

// 16 pixels (48 bytes) of one row. The input is read from 2 bytes before the block
// to 4 bytes after it; the caller keeps those bytes inside the frame.
inline void drawBlock(const uint8_t* src, uint8_t* dst, const uint8_t* background, const int16_t* sums,
                      const BlockConstants& k) {
    __m128i at0[3], at2[3], at4[3];
    for (int32_t v = 0; v < 3; ++v) {
        at0[v] = loadBytes(src + 16 * v);
        at2[v] = loadBytes(src + 16 * v + 2);
        at4[v] = loadBytes(src + 16 * v + 4);
    }
    // Pair m is pixel 2m (B, G, R) and pixel 2m + 1 (B, G, R): words BG, RB, GR.
    const __m128i bg = gatherPairWords(at0, k), rb = gatherPairWords(at2, k), gr = gatherPairWords(at4, k);
    const __m128i evenSums = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(bg, k.lowBytes), _mm_srli_epi16(bg, 8)),
                                           _mm_and_si128(rb, k.lowBytes));
    const __m128i oddSums = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(rb, 8), _mm_and_si128(gr, k.lowBytes)),
                                          _mm_srli_epi16(gr, 8));
    // Back to pixel order: the pairs sit as 0 3 6 1 | 4 7 2 5; exchanging the third
    // pair of each half gives 0 3 2 1 | 4 7 6 5, and a dword shuffle the rest.
    __m128i lo = _mm_unpacklo_epi16(evenSums, oddSums), hi = _mm_unpackhi_epi16(evenSums, oddSums);
    const __m128i exchange = _mm_and_si128(_mm_xor_si128(lo, hi), k.dwordLane2);
    lo = _mm_shuffle_epi32(_mm_xor_si128(lo, exchange), _MM_SHUFFLE(1, 2, 3, 0));
    hi = _mm_shuffle_epi32(_mm_xor_si128(hi, exchange), _MM_SHUFFLE(1, 2, 3, 0));
    // Sums lie in 0..765 and a saturated difference keeps its side of +-T (|T| <= 7000).
    const __m128i dLo = _mm_subs_epi16(lo, loadSums(sums)), dHi = _mm_subs_epi16(hi, loadSums(sums + 8));
    const __m128i movingLo = _mm_or_si128(_mm_cmpgt_epi16(dLo, k.t), _mm_cmplt_epi16(dLo, k.minusT));
    const __m128i movingHi = _mm_or_si128(_mm_cmpgt_epi16(dHi, k.t), _mm_cmplt_epi16(dHi, k.minusT));
    const int32_t moving = _mm_movemask_epi8(_mm_packs_epi16(movingLo, movingHi));

    for (int32_t v = 0; v < 3; ++v) {
        // Blue and red exchanged: channel 0 comes from two bytes on, channel 2 from two back.
        const __m128i swapped =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(at2[v], k.channel[v][0]), _mm_and_si128(at0[v], k.channel[v][1])),
                         _mm_and_si128(loadBytes(src + 16 * v - 2), k.channel[v][2]));
        const __m128i adjusted = _mm_subs_epu8(_mm_adds_epu8(swapped, k.raise), k.lower);
        const __m128i ref = loadBytes(background + 16 * v);
        const __m128i mask = _mm_load_si128(
            reinterpret_cast<const __m128i*>(kExpandedMasks.bytes[v][(moving >> firstPixelOf(v)) & 63]));
        const __m128i out = _mm_xor_si128(ref, _mm_and_si128(_mm_xor_si128(adjusted, ref), mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * v), out);
    }
}

#endif  // __SSE2__

}  // namespace

void drawBrightness(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const uint8_t* referenceImage,
                    const int16_t* referenceSums, int32_t threshold, int32_t offset) {
    if (!g.valid()) return;
    const int32_t w = g.width, h = g.height, stride = g.stride();
    // Rows 0 and H - 1 take no part in the effect; they show the reference like a
    // still pixel, so the output never holds stale buffer content.
    copyReferenceRow(out, referenceImage, g, 0);
    if (h > 1) copyReferenceRow(out, referenceImage, g, h - 1);
    if (h < 3) return;
    const int32_t t = comparisonValue(threshold);
    const std::array<uint8_t, 256> table = brightnessTable(offset);
#if defined(__SSE2__)
    const BlockConstants k = makeConstants(t, offset);
    const int32_t blocks = w / kBlockPixels;
#else
    const int32_t blocks = 0;
#endif
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* src = in + size_t(y) * stride;
        uint8_t* dst = out + size_t(y) * stride;
        const uint8_t* bg = referenceImage + size_t(3) * w * y;
        const int16_t* sums = referenceSums + size_t(w) * y;
#if defined(__SSE2__)
        // A block reads 2 bytes before itself, which for y >= 1 lie in this row or
        // row y - 1, and up to 4 bytes after itself, which for y <= H - 2 lie in this
        // row's padding or row y + 1 (a row of 16 or more pixels has 48 or more bytes).
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t x = b * kBlockPixels;
            drawBlock(src + 3 * x, dst + 3 * x, bg + 3 * x, sums + x, k);
        }
#endif
        drawPixels(src, dst, bg, sums, blocks * kBlockPixels, w, t, table.data());
    }
}

void drawBrightnessPlain(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const uint8_t* referenceImage,
                         const int16_t* referenceSums, int32_t threshold, int32_t offset, uint8_t* mask) {
    if (!g.valid()) return;
    computeMotionMask(in, g, referenceSums, threshold, false, mask);
    const std::array<uint8_t, 256> table = brightnessTable(offset);
    const int32_t w = g.width, h = g.height, stride = g.stride();
    copyReferenceRow(out, referenceImage, g, 0);
    if (h > 1) copyReferenceRow(out, referenceImage, g, h - 1);
    if (h < 3) return;
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* src = in + size_t(y) * stride;
        uint8_t* dst = out + size_t(y) * stride;
        const uint8_t* bg = referenceImage + size_t(3) * w * y;
        const uint8_t* m = mask + size_t(w) * y;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t p = 3 * x;
            if (m[x]) {
                // Moving pixels are written with blue and red exchanged.
                const uint8_t b = src[p], gr = src[p + 1], r = src[p + 2];
                dst[p] = table[r];
                dst[p + 1] = table[gr];
                dst[p + 2] = table[b];
            } else {
                dst[p] = bg[p];
                dst[p + 1] = bg[p + 1];
                dst[p + 2] = bg[p + 2];
            }
        }
    }
}

}  // namespace krx
