#include "core/effects/motion_mosaic/motion_mosaic_effect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/common/cpu_features.h"
#include "core/frame/frame_ops.h"
#include "core/frame/pixel_lanes.h"
#include "core/motion/motion_mask.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krx {

const SettingsTable<MotionMosaicEffect, 5>& MotionMosaicEffect::settings() {
    using E = MotionMosaicEffect;
    static const SettingsTable<E, 5> table{"MotionMosaic", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Motion Mosaic Enabled", 1, "MotionMosaicEnabled", 0, 0, SettingKind::OnOff, &E::enabled,
         &E::setEnabled},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 8, 8, SettingKind::OnOff,
         &E::noReferenceFrame, &E::setNoReferenceFrame},
        {"SquareSize", "Square Size", 8, "SquareSize", 12, 12, SettingKind::Number, &E::squareSize, &E::setSquareSize,
         true, kMinSquareSize, kMaxSquareSize},
        {"Threshold", "Threshold", 50, "Threshold", 16, 16, SettingKind::Number, &E::threshold, &E::setThreshold},
    }}};
    return table;
}

MotionMosaicEffect::MotionMosaicEffect() { applyDefaults(*this, settings()); }

SetResult MotionMosaicEffect::setSquareSize(int32_t v) {
    store(squareSize, clampTo(v, kMinSquareSize, kMaxSquareSize));
    return SetResult::Ok;
}

bool MotionMosaicEffect::allocateBuffers(const FrameGeometry& g) {
    releaseBuffers();
    bool ready = motion_.allocate(g);
    if (ready) {
        blockSums_.reset(new (std::nothrow) int32_t[g.width]);
        // Scratch for as many bands as the slice threads may draw.
        const int32_t threads = sliceThreads() > 0 ? sliceThreads() : SlicePool::processorCount();
        bandSlots_ = std::clamp(threads, 1, SlicePool::kMaxThreads);
        // The bit rows (moved once, moved twice, moving blocks), each with two
        // zero words past its end for bitRange; blocks of two or more pixels.
        bitWords_ = (g.width + 31) / 32 + 2;
        // Runs are parted by still blocks of two or more pixels.
        runSlots_ = g.width / 2 + 1;
        bits_ = allocateCleared<uint32_t>(uint64_t(bandSlots_) * kBitRows * uint64_t(bitWords_));
        runs_ = allocateCleared<ByteRun>(uint64_t(bandSlots_) * uint64_t(runSlots_));
        pictures_ = allocateCleared<uint8_t>(uint64_t(bandSlots_) * 3 * uint64_t(g.width));
        if (!blockSums_ || !bits_ || !runs_ || !pictures_) {
            releaseBuffers();
            ready = false;
        }
    }
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void MotionMosaicEffect::releaseBuffers() {
    motion_.release();
    blockSums_.reset();
    bits_.reset();
    runs_.reset();
    pictures_.reset();
    bandSlots_ = 0;
}

void MotionMosaicEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    motion_.runFrame(in, out, [&] {
        if (referenceKernel_)
            drawMosaic(in, out);
        else
            drawMosaicFused(in, out);
    });
}

void MotionMosaicEffect::drawMosaic(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const uint8_t* mask = motion_.computeMask(in, load(threshold), load(noReferenceFrame) != 0);
    const int32_t w = g.width, h = g.height, stride = g.stride();
    // The loads keep the size in range; clamped again so no stored value can stall
    // the block loop or run it past the picture.
    const int32_t n = clampTo(load(squareSize), kMinSquareSize, kMaxSquareSize);
    const int32_t blockColumns = (w + n - 1) / n;
    int32_t* sums = blockSums_.get();
    const size_t rowBytes = size_t(3) * w;

    for (int32_t y0 = 0; y0 < h; y0 += n) {
        const int32_t y1 = std::min(y0 + n, h);
        // Mask sums of every block of this block row, its rows in turn.
        std::fill(sums, sums + blockColumns, 0);
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* m = mask + size_t(w) * y;
            for (int32_t j = 0, x0 = 0; j < blockColumns; ++j, x0 += n) {
                const int32_t x1 = std::min(x0 + n, w);
                int32_t s = 0;
                for (int32_t x = x0; x < x1; ++x) s += m[x];
                sums[j] += s;
            }
        }
        // The block row passes unchanged first; blocks with more than one moving
        // pixel (a sum above one 255) are then painted over.
        for (int32_t y = y0; y < y1; ++y) std::memcpy(out + size_t(y) * stride, in + size_t(y) * stride, rowBytes);
        const uint8_t* firstRow = in + size_t(y0) * stride;
        for (int32_t j = 0, x0 = 0; j < blockColumns; ++j, x0 += n) {
            if (sums[j] <= 255) continue;
            const int32_t x1 = std::min(x0 + n, w);
            const uint8_t b = firstRow[3 * x0], gr = firstRow[3 * x0 + 1], r = firstRow[3 * x0 + 2];
            for (int32_t y = y0; y < y1; ++y) {
                uint8_t* dst = out + size_t(y) * stride;
                for (int32_t x = x0; x < x1; ++x) {
                    dst[3 * x] = b;
                    dst[3 * x + 1] = gr;
                    dst[3 * x + 2] = r;
                }
            }
        }
    }
}

namespace {

// Pixels of one word of a bit row.
constexpr int32_t kWordPixels = 32;

// The motion of one pixel as a bit.
inline uint32_t movingBit(const uint8_t* p, const int16_t* reference, int32_t t) {
    const int32_t s = p[0] + p[1] + p[2];
    return motionMaskValue(reference ? s - *reference : s, t) & 1u;
}

#if defined(__SSE2__)
// The two cache lines a group of 32 pixels at `at` of the row `ahead` starts on (a
// row the pass reads later: from the memory the input streams from, the lines
// the hardware finds by itself arrive too late).
inline void prefetchGroup(const uint8_t* ahead, size_t at) {
    _mm_prefetch(reinterpret_cast<const char*>(ahead + at), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead + at + 64), _MM_HINT_T0);
}

// The motion bits of the 32 pixels of the 96 bytes at p against their reference
// sums (null: against black), the bytes copied to dst on the way.
inline uint32_t movingBitsCopySse2(const uint8_t* p, uint8_t* dst, const int16_t* reference, __m128i t,
                                   __m128i negT) {
    __m128i v[6], s[4], m[4];
    for (int i = 0; i < 6; ++i) v[i] = load16(p + 16 * i);
    for (int i = 0; i < 6; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i), v[i]);
    pixelSums32(v, s);
    for (int i = 0; i < 4; ++i) {
        const __m128i d =
            reference ? _mm_subs_epi16(s[i], _mm_loadu_si128(reinterpret_cast<const __m128i*>(reference + 8 * i)))
                      : s[i];
        m[i] = _mm_or_si128(_mm_cmpgt_epi16(d, t), _mm_cmpgt_epi16(negT, d));
    }
    const uint32_t lo = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(m[0], m[1])));
    const uint32_t hi = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(m[2], m[3])));
    return lo | hi << 16;
}
#endif

// Word g of a row's motion bits joins the block row's: the first row's bits are the
// columns moved once; a later row's add to them, and those moved before move twice.
template <bool kLater>
inline void addMotion(uint32_t* once, uint32_t* twice, size_t g, uint32_t bits) {
    if constexpr (kLater) {
        twice[g] |= once[g] & bits;
        once[g] |= bits;
    } else {
        once[g] = bits;
    }
}

#if defined(KRX_AVX2_PATHS)
// The same for the first `groups` groups of 32 pixels of a row, passing over those
// whose skip word is all ones; against the reference sums when kReference.
template <bool kReference, bool kLater>
KRX_AVX2_TARGET void movingBitsCopyAvx2(const uint8_t* row, uint8_t* dst, int32_t groups, const int16_t* reference,
                                        int32_t t, const uint32_t* skip, uint32_t* once, uint32_t* twice,
                                        const uint8_t* ahead, const uint8_t* nextRow) {
    const __m256i tv = _mm256_set1_epi16(int16_t(t));
    for (int32_t g = 0; g < groups; ++g) {
        if (skip[g] == ~0u) continue;
        const size_t at = 3 * size_t(kWordPixels) * size_t(g);
        const uint8_t* p = row + at;
        prefetchGroup(ahead, at);
        for (size_t k = 0; k < 96; k += 32) store32(dst + at + k, load32(p + k));
        const __m256i moving =
            movingBytesAvx2(p, kReference ? reference + size_t(kWordPixels) * size_t(g) : nullptr, tv);
        const uint32_t bits = uint32_t(_mm256_movemask_epi8(moving));
        if constexpr (!kLater) {
            if (bits != ~0u) prefetchGroup(nextRow, at);
        }
        addMotion<kLater>(once, twice, g, bits);
    }
}
#endif

// One row of a block row: the motion bits of its pixels (in registers, no mask)
// join the block row's (`once`; `twice` after its first row), and its bytes are
// copied to dst in the same pass. Groups of 32 pixels whose skip word is all ones
// belong to blocks already found moving: they are neither read nor written (nor
// are their words). The groups read are fetched ahead in the row `ahead` (null:
// none). The first row also fetches those of `nextRow` (the row after it) that
// will likely be read: not those below a group all moving, whose blocks are
// mostly settled by it.
template <bool kLater>
void movingBitsCopyRow(const uint8_t* row, uint8_t* dst, int32_t w, const int16_t* reference, int32_t t,
                       bool wide, const uint32_t* skip, uint32_t* once, uint32_t* twice, const uint8_t* ahead,
                       const uint8_t* nextRow = nullptr) {
    const int32_t groups = w / kWordPixels;
    int32_t g = 0;
#if defined(KRX_AVX2_PATHS)
    if (wide) {
        // A row with none to fetch ahead fetches its own.
        const uint8_t* a = ahead ? ahead : row;
        const uint8_t* next = nextRow ? nextRow : row;
        if (reference)
            movingBitsCopyAvx2<true, kLater>(row, dst, groups, reference, t, skip, once, twice, a, next);
        else
            movingBitsCopyAvx2<false, kLater>(row, dst, groups, nullptr, t, skip, once, twice, a, next);
        g = groups;
    }
#else
    (void)wide;
#endif
#if defined(__SSE2__)
    const __m128i tv = _mm_set1_epi16(int16_t(t)), negTv = _mm_set1_epi16(int16_t(-t));
    for (; g < groups; ++g) {
        if (skip[g] == ~0u) continue;
        const size_t at = size_t(kWordPixels) * size_t(g);
        if (ahead) prefetchGroup(ahead, 3 * at);
        const uint32_t bits =
            movingBitsCopySse2(row + 3 * at, dst + 3 * at, reference ? reference + at : nullptr, tv, negTv);
        if (nextRow && bits != ~0u) prefetchGroup(nextRow, 3 * at);
        addMotion<kLater>(once, twice, size_t(g), bits);
    }
#endif
    // The rest (a word not filled, whose skip word is never all ones) a pixel at a time.
    for (int32_t x = kWordPixels * g; x < w; x += kWordPixels) {
        if (skip[x / kWordPixels] == ~0u) continue;
        const int32_t end = std::min(x + kWordPixels, w);
        std::memcpy(dst + 3 * size_t(x), row + 3 * size_t(x), 3 * size_t(end - x));
        uint32_t bits = 0;
        for (int32_t i = x; i < end; ++i)
            bits |= movingBit(row + 3 * size_t(i), reference ? reference + i : nullptr, t) << (i - x);
        addMotion<kLater>(once, twice, size_t(x / kWordPixels), bits);
    }
}

// Bits [x0, x0 + n) of a bit row (n <= 32) as the low bits of a word; the row
// holds two zero words past its end.
inline uint32_t bitRange32(const uint32_t* words, int32_t x0, int32_t n) {
    const int32_t i = x0 >> 5, s = x0 & 31;
    const uint32_t v = s == 0 ? words[i] : words[i] >> s | words[i + 1] << (32 - s);
    return n < 32 ? v & ((1u << n) - 1) : v;
}

// The low n bits set, n <= 32.
constexpr uint32_t lowBits(int32_t n) { return n < 32 ? (1u << n) - 1 : ~0u; }

// The same for n <= 64.
uint64_t bitRange(const uint32_t* words, int32_t x0, int32_t n) {
    const int32_t i = x0 >> 5, s = x0 & 31;
    uint64_t v = (words[i] | uint64_t(words[i + 1]) << 32) >> s;
    if (s != 0 && n > 64 - s) v |= uint64_t(words[i + 2]) << (64 - s);
    return n < 64 ? v & ((uint64_t(1) << n) - 1) : v;
}

// Sets bits [x0, x0 + n) of a bit row (n <= 64).
void setBits(uint32_t* words, int32_t x0, int32_t n) {
    for (int32_t x = x0, end = x0 + n; x < end;) {
        const int32_t s = x & 31, k = std::min(32 - s, end - x);
        words[x >> 5] |= (k == 32 ? ~0u : (1u << k) - 1) << s;
        x += k;
    }
}

// Whether n pixels from x0 hold two moving pixels: two bits of `once`, or one of
// `twice`.
inline bool twoMoving(const uint32_t* once, const uint32_t* twice, int32_t x0, int32_t n) {
    if (n <= 32) {
        const uint32_t o = bitRange32(once, x0, n);
        return (o & (o - 1)) != 0 || bitRange32(twice, x0, n) != 0;
    }
    const uint64_t o = bitRange(once, x0, n);
    return (o & (o - 1)) != 0 || bitRange(twice, x0, n) != 0;
}

// A colour's bytes repeated, as the three words of each twelve bytes.
struct RepeatedColour {
    uint32_t word[3];
    explicit RepeatedColour(const uint8_t* colour) {
        uint16_t bg;
        std::memcpy(&bg, colour, 2);
        const uint32_t c = bg | uint32_t(colour[2]) << 16;
        word[0] = c | c << 24;
        word[1] = c >> 8 | c << 16;
        word[2] = c >> 16 | c << 8;
    }
    // Word by word, from registers: a copy of the array as twelve bytes would read
    // them back from the stack at other widths than they were written (a stall).
    void fillTwelve(uint8_t* dst) const {
        std::memcpy(dst, &word[0], 4);
        std::memcpy(dst + 4, &word[1], 4);
        std::memcpy(dst + 8, &word[2], 4);
    }
};

// `count` pixels of one colour, as twelve-byte steps of three words.
void fillPixels(uint8_t* dst, int32_t count, const uint8_t* colour) {
    const RepeatedColour c(colour);
    int32_t x = 0;
    for (; x + 4 <= count; x += 4, dst += 12) c.fillTwelve(dst);
    for (; x < count; ++x, dst += 3) std::memcpy(dst, colour, 3);
}

// The same for a count known to the compiler, the steps unrolled.
template <int32_t count>
inline void fillPixels(uint8_t* dst, const uint8_t* colour) {
    const RepeatedColour c(colour);
    for (int32_t x = 0; x + 4 <= count; x += 4, dst += 12) c.fillTwelve(dst);
    for (int32_t x = count / 4 * 4; x < count; ++x, dst += 3) std::memcpy(dst, colour, 3);
}

// findMovingBlocks a block at a time, for any width.
void findMovingBlocksOneByOne(const uint32_t* once, const uint32_t* twice, int32_t w, int32_t n,
                              const uint8_t* firstRow, uint32_t* moving, uint8_t* picture) {
    const int32_t usedWords = (w + kWordPixels - 1) / kWordPixels, lastBlock = (w - 1) / n;
    int32_t next = 0;  // blocks before it have been looked at
    for (int32_t i = 0; i < usedWords; ++i) {
        // A word all moving has no pixel in a block still to be found.
        if (once[i] == 0 || moving[i] == ~0u) continue;
        const int32_t last = std::min((kWordPixels * i + kWordPixels - 1) / n, lastBlock);
        for (int32_t j = std::max(next, kWordPixels * i / n); j <= last; ++j) {
            const int32_t x0 = j * n, count = std::min(n, w - x0);
            if (moving[x0 >> 5] >> (x0 & 31) & 1u) continue;
            if (!twoMoving(once, twice, x0, count)) continue;
            setBits(moving, x0, count);
            fillPixels(picture + 3 * size_t(x0), count, firstRow + 3 * size_t(x0));
        }
        next = last + 1;
    }
}

// The lanes of n bits of a word (n = 2, 4, 8, 16 or 32) holding two bits of `once`
// or one of `twice`, as each such lane's lowest bit. `once` is counted lane by lane
// (each count fits its lane), a count of two or more has a bit above the lane's
// lowest, and each lane's bits are then folded down into its lowest.
template <int32_t n>
uint32_t twoMovingLanes(uint32_t once, uint32_t twice) {
    constexpr uint32_t lowest = 0xFFFFFFFFu / lowBits(n);
    uint32_t count = once - (once >> 1 & 0x55555555u);
    if constexpr (n >= 4) count = (count & 0x33333333u) + (count >> 2 & 0x33333333u);
    if constexpr (n >= 8) count = (count + (count >> 4)) & 0x0F0F0F0Fu;
    if constexpr (n >= 16) count = (count + (count >> 8)) & 0x00FF00FFu;
    if constexpr (n >= 32) count = (count + (count >> 16)) & 0x0000FFFFu;
    uint32_t v = (count & ~lowest) | twice;
    for (int32_t shift = 1; shift < n; shift *= 2) v |= v >> shift;
    return v & lowest;
}

// findMovingBlocks for blocks that tile the words (n divides 32): a word's blocks
// are decided together, and a block is settled when its lowest bit is.
template <int32_t n>
void findWordBlocks(const uint32_t* once, const uint32_t* twice, int32_t w, const uint8_t* firstRow,
                    uint32_t* moving, uint8_t* picture) {
    const int32_t usedWords = (w + kWordPixels - 1) / kWordPixels;
    for (int32_t i = 0; i < usedWords; ++i) {
        if (once[i] == 0 || moving[i] == ~0u) continue;
        uint32_t found = twoMovingLanes<n>(once[i], twice[i]) & ~moving[i];
        if (found == 0) continue;
        const int32_t wordBegin = kWordPixels * i;
        // Each found lane's lowest bit spread over its lane, none past the row's end.
        moving[i] |= found * lowBits(n) & lowBits(std::min(kWordPixels, w - wordBegin));
        for (; found != 0; found &= found - 1) {
            const int32_t x0 = wordBegin + __builtin_ctz(found);
            if (x0 + n <= w)
                fillPixels<n>(picture + 3 * size_t(x0), firstRow + 3 * size_t(x0));
            else
                fillPixels(picture + 3 * size_t(x0), w - x0, firstRow + 3 * size_t(x0));
        }
    }
}

// The blocks of a block row (n pixels wide, w in all) that hold two moving pixels
// among the rows seen so far, and are not in `moving` yet: their pixels join it and
// their first pixel's colour fills them in the picture. A block's count of moving
// pixels reaches two exactly when a column moved twice or two columns moved. Only
// words that saw motion are looked at, so still stretches cost a test per word.
void findMovingBlocks(const uint32_t* once, const uint32_t* twice, int32_t w, int32_t n, const uint8_t* firstRow,
                      uint32_t* moving, uint8_t* picture) {
    switch (n) {
        case 2: return findWordBlocks<2>(once, twice, w, firstRow, moving, picture);
        case 4: return findWordBlocks<4>(once, twice, w, firstRow, moving, picture);
        case 8: return findWordBlocks<8>(once, twice, w, firstRow, moving, picture);
        case 16: return findWordBlocks<16>(once, twice, w, firstRow, moving, picture);
        case 32: return findWordBlocks<32>(once, twice, w, firstRow, moving, picture);
        default: return findMovingBlocksOneByOne(once, twice, w, n, firstRow, moving, picture);
    }
}

}  // namespace

// The runs of set bits of a bit row of w pixels, as byte ranges. Bits past w are clear.
int32_t MotionMosaicEffect::bitRuns(const uint32_t* words, int32_t w, ByteRun* runs) {
    const int32_t usedWords = (w + kWordPixels - 1) / kWordPixels;
    int32_t count = 0, begin = -1;
    for (int32_t i = 0; i < usedWords; ++i) {
        const uint32_t v = words[i];
        if (v == (begin < 0 ? 0u : ~0u)) continue;
        for (int32_t b = 0; b < kWordPixels;) {
            // Past b: the next set bit when outside a run, the next clear bit inside one.
            const uint32_t rest = (begin < 0 ? v : ~v) >> b;
            if (rest == 0) break;
            b += __builtin_ctz(rest);
            if (begin < 0) {
                begin = kWordPixels * i + b;
            } else {
                runs[count++] = {3 * begin, 3 * (kWordPixels * i + b)};
                begin = -1;
            }
        }
    }
    if (begin >= 0) runs[count++] = {3 * begin, 3 * w};
    return count;
}

MotionMosaicEffect::BandScratch MotionMosaicEffect::bandScratch(int32_t band) const {
    const size_t words = size_t(bitWords_);
    uint32_t* base = bits_.get() + size_t(band) * kBitRows * words;
    return {base,
            base + words,
            base + 2 * words,
            runs_.get() + size_t(band) * size_t(runSlots_),
            pictures_.get() + size_t(band) * 3 * size_t(motion_.geometry().width)};
}

// Each block row in one pass over its rows: each row's motion bits (in registers,
// no mask) while the row is copied to the output, and per pixel column whether it
// moved once or twice. The blocks found moving after the first row are settled (a
// block never stops moving), so the later rows neither read nor write the words
// they cover: where everything moves, only the first row of a block row is read.
// After the last row the remaining moving blocks are found, and their colours
// painted over the copied rows from a picture of one row. Block rows are
// independent: bands of whole block rows run side by side.
void MotionMosaicEffect::drawMosaicFused(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const int32_t n = clampTo(load(squareSize), kMinSquareSize, kMaxSquareSize);
    const size_t rowBytes = size_t(3) * w;
    if (n == 1) {
        // A block of one pixel never holds two moving pixels: the picture passes.
        forRowBands(h, [&](int32_t begin, int32_t end) {
            for (int32_t y = begin; y < end; ++y)
                std::memcpy(out + size_t(y) * stride, in + size_t(y) * stride, rowBytes);
        });
        return;
    }
    const int32_t t = comparisonValue(load(threshold));
    const int16_t* reference = load(noReferenceFrame) != 0 ? nullptr : motion_.referenceSums();
    const bool wide = avx2Enabled();
    auto drawBlockRows = [&](int32_t begin, int32_t end, const BandScratch& scratch) {
        const size_t words = size_t(bitWords_);
        for (int32_t y0 = begin; y0 < end; y0 += n) {
            const int32_t y1 = std::min(y0 + n, h);
            std::fill(scratch.once, scratch.once + words, 0u);
            std::fill(scratch.twice, scratch.twice + words, 0u);
            std::fill(scratch.moving, scratch.moving + words, 0u);
            const uint8_t* firstRow = in + size_t(y0) * stride;
            // The first row: its bits are the columns that moved once. Which words
            // of the later rows are read is known only after it, so it fetches the
            // first row of the next block row ahead, and of the next row what is
            // likely read; each later row fetches the next.
            movingBitsCopyRow<false>(firstRow, out + size_t(y0) * stride, w,
                                     reference ? reference + size_t(y0) * w : nullptr, t, wide, scratch.moving,
                                     scratch.once, nullptr, y1 < h ? in + size_t(y1) * stride : nullptr,
                                     y0 + 1 < y1 ? firstRow + stride : nullptr);
            findMovingBlocks(scratch.once, scratch.twice, w, n, firstRow, scratch.moving, scratch.picture);
            // Words passed over keep older rows' bits: they lie in settled blocks.
            for (int32_t y = y0 + 1; y < y1; ++y)
                movingBitsCopyRow<true>(in + size_t(y) * stride, out + size_t(y) * stride, w,
                                        reference ? reference + size_t(y) * w : nullptr, t, wide, scratch.moving,
                                        scratch.once, scratch.twice,
                                        y + 1 < y1 ? in + size_t(y + 1) * stride : nullptr);
            if (y1 - y0 > 1)
                findMovingBlocks(scratch.once, scratch.twice, w, n, firstRow, scratch.moving, scratch.picture);
            const int32_t runs = bitRuns(scratch.moving, w, scratch.runs);
            for (int32_t y = y0; y < y1; ++y) {
                uint8_t* dst = out + size_t(y) * stride;
                for (int32_t k = 0; k < runs; ++k) {
                    const ByteRun& r = scratch.runs[k];
                    std::memcpy(dst + r.begin, scratch.picture + r.begin, size_t(r.end - r.begin));
                }
            }
        }
    };
    if (rowBandCount(h, n) > bandSlots_) {
        drawBlockRows(0, h, bandScratch(0));
        return;
    }
    const int32_t bands = rowBandCount(h, n);
    forRowBands(h, [&](int32_t begin, int32_t end) {
        // The band's own scratch: bands that draw have distinct first rows.
        int32_t band = 0;
        while (band + 1 < bands && rowBand(h, bands, band, n).begin != begin) ++band;
        drawBlockRows(begin, end, bandScratch(band));
    }, n);
}

}  // namespace krx
