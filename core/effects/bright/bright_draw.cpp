#include "core/effects/bright/bright_draw.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "core/common/cpu_features.h"
#include "core/frame/pixel_lanes.h"
#include "core/motion/motion_mask.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krx {

namespace {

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
        const uint8_t b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
        const uint8_t* bg = background + 3 * x;
        uint8_t* d = dst + 3 * x;
        const uint8_t moving = motionMaskValue(b + g + r - sums[x], t);
        const uint8_t still = uint8_t(~moving);
        d[0] = uint8_t((table[r] & moving) | (bg[0] & still));
        d[1] = uint8_t((table[g] & moving) | (bg[1] & still));
        d[2] = uint8_t((table[b] & moving) | (bg[2] & still));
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
    __m128i channel[3][3];  // [vector][channel]
    __m128i pairBytes;      // bytes 5 .. 10 of a load: two whole pixels, one in each half
    __m128i bias, limit;
    __m128i raise, lower;
};

// For 0 <= T <= 7000 the motion rule |s - r| > T is one comparison: r - s + T,
// taken modulo 2^16, lies in 0 .. 2T exactly when the pixel is still, and even
// the farthest 16-bit reference sum cannot wrap it back into that range. Adding
// 0x8000 to both sides turns the unsigned comparison into a signed one, and the
// constants fold into the sums: (r - (s + 0x8000 - T)) > (2T - 0x8000).
BlockConstants makeConstants(int32_t t, int32_t offset) {
    BlockConstants k;
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t c = 0; c < 3; ++c) k.channel[v][c] = channelBytes(v, c);
    k.pairBytes = _mm_setr_epi8(0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0);
    k.bias = _mm_set1_epi16(int16_t(uint16_t(0x8000 - t)));
    k.limit = _mm_set1_epi16(int16_t(2 * t - 0x8000));
    k.raise = _mm_set1_epi8(char(uint8_t(std::clamp(offset, 0, 255))));
    k.lower = _mm_set1_epi8(char(uint8_t(std::clamp(-offset, 0, 255))));
    return k;
}

// Colour sums of pixels 2j and 2j + 1 of a block, in the low words of the two
// halves: the load starting 5 bytes before pixel 2j has that pixel in bytes 5..7
// and the next in bytes 8..10, and psadbw adds up the bytes of each half.
inline __m128i pairSums(const uint8_t* block, int32_t j, const BlockConstants& k) {
    return _mm_sad_epu8(_mm_and_si128(loadBytes(block + 6 * j - 5), k.pairBytes), _mm_setzero_si128());
}

// Sums of 8 pixels from 4 pair sums, in pixel order (all lie in 0..765, so the
// saturating packs keep them).
inline __m128i octetSums(const uint8_t* block, int32_t j, const BlockConstants& k) {
    return _mm_packs_epi32(_mm_packs_epi32(pairSums(block, j, k), pairSums(block, j + 1, k)),
                           _mm_packs_epi32(pairSums(block, j + 2, k), pairSums(block, j + 3, k)));
}

// Motion of the 16 pixels of a block: bit x (x = 0 .. 15) is set when pixel x moves.
inline uint32_t blockMotion(const uint8_t* src, const int16_t* sums, const BlockConstants& k) {
    const __m128i lo = _mm_sub_epi16(loadSums(sums), _mm_add_epi16(octetSums(src, 0, k), k.bias));
    const __m128i hi = _mm_sub_epi16(loadSums(sums + 8), _mm_add_epi16(octetSums(src, 4, k), k.bias));
    return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(lo, k.limit), _mm_cmpgt_epi16(hi, k.limit))));
}

// The 48 output bytes of a block. clamp(v + D, 0, 255) is a saturating add of D when
// kRaise and a saturating subtract of -D otherwise. All loads come before the
// stores: when the frames sit at the same offset within their pages, a load that
// follows a store to an address equal in its low 12 bits waits for that store.
template <bool kRaise>
inline void drawBlock(const uint8_t* src, uint8_t* dst, const uint8_t* background, uint32_t moving,
                      const BlockConstants& k) {
    // Each output vector takes its six bits of `moving`, scaled to a table row offset.
    const uint32_t rows = moving << 4;
    const uint32_t rowOffset[3] = {rows & 0x3F0, (rows >> 5) & 0x3F0, (rows >> 10) & 0x3F0};
    __m128i out[3];
    for (int32_t v = 0; v < 3; ++v) {
        const uint8_t* p = src + 16 * v;
        // Blue and red exchanged: channel 0 comes from two bytes on, channel 2 from two back.
        const __m128i red = _mm_and_si128(loadBytes(p + 2), k.channel[v][0]);
        const __m128i green = _mm_and_si128(loadBytes(p), k.channel[v][1]);
        const __m128i blue = _mm_and_si128(loadBytes(p - 2), k.channel[v][2]);
        const __m128i swapped = _mm_or_si128(_mm_or_si128(red, green), blue);
        const __m128i adjusted = kRaise ? _mm_adds_epu8(swapped, k.raise) : _mm_subs_epu8(swapped, k.lower);
        const __m128i ref = loadBytes(background + 16 * v);
        const __m128i mask =
            _mm_load_si128(reinterpret_cast<const __m128i*>(&kExpandedMasks.bytes[v][0][0] + rowOffset[v]));
        out[v] = _mm_xor_si128(ref, _mm_and_si128(_mm_xor_si128(adjusted, ref), mask));
    }
    for (int32_t v = 0; v < 3; ++v) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * v), out[v]);
}

// `blocks` blocks of 16 pixels of one row; src, dst and background advance by the
// same byte count. The motion of the next block is worked out before the current
// block is drawn, so its long chain (sums, comparison, table row) overlaps the
// drawing instead of holding it up.
//
// A block's loads reach from 5 bytes before it to 5 bytes after it, but only its own
// 48 bytes are kept by the masks: the frame must hold the bytes around (the caller's
// rows 1 .. H - 2 have a row on either side), and a block never depends on bytes
// that an earlier block has already written, so `dst` may be `src`.
template <bool kRaise>
void drawBlocks(const uint8_t* src, uint8_t* dst, const uint8_t* background, const int16_t* sums, int32_t blocks,
                const BlockConstants& k) {
    if (blocks <= 0) return;
    constexpr size_t kBlockBytes = 3 * kBlockPixels;
    const size_t last = size_t(blocks - 1) * kBlockBytes;
    uint32_t moving = blockMotion(src, sums, k);
    for (size_t i = 0; i < last; i += kBlockBytes) {
        prefetchStreamAhead(src + i);
        sums += kBlockPixels;
        const uint32_t next = blockMotion(src + i + kBlockBytes, sums, k);
        drawBlock<kRaise>(src + i, dst + i, background + i, moving, k);
        moving = next;
    }
    drawBlock<kRaise>(src + last, dst + last, background + last, moving, k);
}

#endif  // __SSE2__

#if defined(KRX_AVX2_PATHS)
// Blue and red of 32 pixels exchanged by two byte shuffles per output vector: output
// vector v (bytes q = 32v .. 32v + 31) takes each byte from the load 2 bytes before q
// or from the load 2 bytes after it, whichever holds its source within the same
// 16-byte lane; the other shuffle clears that byte.
struct ExchangeShuffles {
    alignas(32) int8_t fromBefore[3][32];
    alignas(32) int8_t fromAfter[3][32];
};
constexpr ExchangeShuffles makeExchangeShuffles() {
    ExchangeShuffles s{};
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t i = 0; i < 32; ++i) {
            const int32_t channel = (32 * v + i) % 3, lanePos = i % 16;
            // Channel 0 comes from two bytes on, channel 2 from two back.
            const int32_t source = lanePos + (channel == 0 ? 2 : channel == 2 ? -2 : 0);
            const bool before = source + 2 < 16;
            s.fromBefore[v][i] = before ? int8_t(source + 2) : int8_t(-128);
            s.fromAfter[v][i] = before ? int8_t(-128) : int8_t(source - 2);
        }
    return s;
}
constexpr ExchangeShuffles kExchangeShuffles = makeExchangeShuffles();

KRX_AVX2_TARGET inline __m256i exchangedAvx2(const uint8_t* q, int32_t v) {
    const __m256i before = _mm256_load_si256(reinterpret_cast<const __m256i*>(kExchangeShuffles.fromBefore[v]));
    const __m256i after = _mm256_load_si256(reinterpret_cast<const __m256i*>(kExchangeShuffles.fromAfter[v]));
    return _mm256_or_si256(_mm256_shuffle_epi8(load32(q - 2), before), _mm256_shuffle_epi8(load32(q + 2), after));
}

// 32 pixels per step of rows 1 .. H - 2, the motion worked out in registers from the
// input and the stored sums, or (sumsOfImage) from the input and whichever of the
// reference image and its sums costs less to read: after a step that moved wholly
// the next probably does too and needs no image bytes, so its sums are read; any
// other step reads the image bytes it may show anyway. Returns the pixels done. The
// exchange loads reach 2 bytes either side of the 96 bytes, which the rows around
// hold, and every load of a step comes before its stores, so `dst` may be `src`.
template <bool kRaise>
KRX_AVX2_TARGET int32_t drawRowAvx2(const uint8_t* src, uint8_t* dst, const uint8_t* background,
                                    const int16_t* sums, bool sumsOfImage, int32_t w, int32_t t, int32_t offset) {
    const __m256i tv = _mm256_set1_epi16(int16_t(t));
    const __m256i shift = _mm256_set1_epi8(char(uint8_t(std::clamp(kRaise ? offset : -offset, 0, 255))));
    bool readSums = !sumsOfImage;
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const size_t o = 3 * size_t(x);
        const uint8_t* p = src + o;
        const uint8_t* bg = background + o;
        prefetchStreamAhead(p);
        prefetchStreamAhead(p + 64);
        const __m256i moving =
            readSums ? movingBytesAvx2(p, sums + x, tv) : movingBytesAgainstImageAvx2(p, bg, tv);
        const uint32_t bits = uint32_t(_mm256_movemask_epi8(moving));
        readSums = !sumsOfImage || bits == 0xFFFFFFFFu;
        __m256i out[3];
        if (bits == 0) {
            for (int v = 0; v < 3; ++v) out[v] = load32(bg + 32 * v);
        } else {
            for (int v = 0; v < 3; ++v) {
                const __m256i swapped = exchangedAvx2(p + 32 * v, v);
                const __m256i adjusted = kRaise ? _mm256_adds_epu8(swapped, shift) : _mm256_subs_epu8(swapped, shift);
                out[v] = bits == 0xFFFFFFFFu
                             ? adjusted
                             : _mm256_blendv_epi8(load32(bg + 32 * v), adjusted, spreadMaskAvx2(moving, v));
            }
        }
        for (int v = 0; v < 3; ++v) store32(dst + o + 32 * v, out[v]);
    }
    return x;
}
#endif

}  // namespace

void drawBrightnessBorders(uint8_t* out, const FrameGeometry& g, const uint8_t* referenceImage) {
    if (!g.valid()) return;
    // Rows 0 and H - 1 take no part in the effect; they show the reference like a
    // still pixel, so the output never holds stale buffer content.
    copyReferenceRow(out, referenceImage, g, 0);
    if (g.height > 1) copyReferenceRow(out, referenceImage, g, g.height - 1);
}

void drawBrightnessRows(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const uint8_t* referenceImage,
                        const int16_t* referenceSums, int32_t threshold, int32_t offset, bool sumsOfImage,
                        int32_t begin, int32_t end) {
    if (!g.valid()) return;
    const int32_t w = g.width, h = g.height, stride = g.stride();
    begin = std::max(begin, 1);
    end = std::min(end, h - 1);
    if (begin >= end) return;
    const int32_t t = comparisonValue(threshold);
    const std::array<uint8_t, 256> table = brightnessTable(offset);
#if defined(__SSE2__)
    // A negative comparison value (a threshold loaded past its setter) marks every
    // pixel; the single-comparison form does not cover it, the pixel loop does.
    const int32_t blocks = t >= 0 ? w / kBlockPixels : 0;
    const BlockConstants k = makeConstants(t, offset);
    auto o = [](int32_t block) { return size_t(3) * kBlockPixels * block; };
#endif
#if defined(KRX_AVX2_PATHS)
    const bool wide = avx2Enabled();
#endif
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t* src = in + size_t(y) * stride;
        uint8_t* dst = out + size_t(y) * stride;
        const uint8_t* bg = referenceImage + size_t(3) * w * y;
        const int16_t* sums = referenceSums + size_t(w) * y;
        int32_t x = 0;
#if defined(KRX_AVX2_PATHS)
        if (wide) {
            x = offset >= 0 ? drawRowAvx2<true>(src, dst, bg, sums, sumsOfImage, w, t, offset)
                            : drawRowAvx2<false>(src, dst, bg, sums, sumsOfImage, w, t, offset);
        }
#endif
#if defined(__SSE2__)
        // The 5 bytes read before a block lie in this row or row y - 1, the 5 after it
        // in this row's padding or row y + 1 (a row of 16 or more pixels has 48 or
        // more bytes), all inside the frame.
        const int32_t done = x / kBlockPixels;
        if (done < blocks) {
            if (offset >= 0)
                drawBlocks<true>(src + o(done), dst + o(done), bg + o(done), sums + done * kBlockPixels, blocks - done,
                                 k);
            else
                drawBlocks<false>(src + o(done), dst + o(done), bg + o(done), sums + done * kBlockPixels,
                                  blocks - done, k);
            x = blocks * kBlockPixels;
        }
#endif
        drawPixels(src, dst, bg, sums, x, w, t, table.data());
    }
}

void drawBrightness(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const uint8_t* referenceImage,
                    const int16_t* referenceSums, int32_t threshold, int32_t offset, bool sumsOfImage) {
    drawBrightnessBorders(out, g, referenceImage);
    drawBrightnessRows(in, out, g, referenceImage, referenceSums, threshold, offset, sumsOfImage, 1, g.height - 1);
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
