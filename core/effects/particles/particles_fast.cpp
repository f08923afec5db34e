// The fast Particles kernel: the per-pixel summary of the history (see the header)
// answers the choices, the history frames are read only for pixels that held more
// than two colours lately, and the frame is drawn in row bands, each band starting
// from the generator state the sequential order reaches at its first pixel.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "core/common/random_lanes.h"
#include "core/effects/particles/particles_effect.h"
#include "core/frame/frame_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace krx {

namespace {

constexpr int32_t kAhead = 2;   // rows whose choices are made before they are drawn
constexpr int32_t kChunk = 16;  // pixels classified together
constexpr int32_t kTrialFrames = 8, kLeanFrames = 256;  // of a row's plan

// The state after n more draws: the jump by n steps is again one step of the same
// form, composed from the jumps by powers of two.
uint32_t jumpState(uint32_t s, uint64_t n) {
    uint32_t a = 1103515245u, c = 12345u;
    for (; n; n >>= 1) {
        if (n & 1) s = a * s + c;
        c = a * c + c;
        a = a * a;
    }
    return s;
}

constexpr GeneratorJumps<16> kJumps16 = makeGeneratorJumps<16>();
constexpr int kPixelSteps[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr JumpLanes kPixelLanes = makeJumpLanes(kJumps16, kPixelSteps);

// Per set of eight pixel flags, the 24 byte mask of their three bytes each.
struct PixelByteMasks {
    uint8_t m[256][32];
};

constexpr PixelByteMasks makePixelByteMasks() {
    PixelByteMasks t{};
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 8; ++k)
            for (int b = 0; b < 3; ++b) t.m[i][3 * k + b] = (i >> k) & 1 ? 0xFF : 0;
    return t;
}

constexpr PixelByteMasks kPixelByteMasks = makePixelByteMasks();

// Where a pixel's colour comes from, as bits of a chunk's two masks.
struct ChunkSources {
    uint16_t other, black, history;
};

const uint8_t kBlackPixels[3 * 16] = {};

// Without a population-count instruction in the baseline of either build.
inline int32_t countBits(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return int32_t((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

inline bool samePixel(const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

inline void copyPixel(uint8_t* to, const uint8_t* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

#if defined(__SSE2__)
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline uint64_t sumBytes(__m128i v) {
    const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
    return uint64_t(_mm_cvtsi128_si32(s)) + uint64_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(s, s)));
}
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The choices of sixteen pixels (the top byte of each state, masked to the depth),
// the generator moved past them.
inline __m128i drawChoices(uint32_t& state, __m128i depthBits) {
    __m128i low, high[2];
    drawHalves(state, kPixelLanes, 0, low, high[0]);
    drawHalves(state, kPixelLanes, 1, low, high[1]);
    state = kJumps16.a[15] * state + kJumps16.c[15];
    return _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(high[0], 8), depthBits),
                            _mm_and_si128(_mm_srli_epi16(high[1], 8), depthBits));
}

// Sixteen pixels (48 bytes) of `a` where `pixels` has a bit, of `b` elsewhere.
inline void selectPixels(unsigned pixels, const uint8_t* a, const uint8_t* b, uint8_t* to) {
    const uint8_t* lo = kPixelByteMasks.m[pixels & 0xFF];
    const uint8_t* hi = kPixelByteMasks.m[pixels >> 8];
    const __m128i m[3] = {load16(lo),
                          _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo + 16)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(hi))),
                          load16(hi + 8)};
    for (int k = 0; k < 3; ++k) store16(to + 16 * k, select(m[k], load16(a + 16 * k), load16(b + 16 * k)));
}
#endif

}  // namespace

bool ParticlesEffect::allocateSummary() {
    const int32_t w = geometry_.width;
    const size_t pixels = geometry_.pixelCount();
    planeCount_ = std::max<int32_t>(1, depth_ / 8);
    const size_t chunks = size_t((w + kChunk - 1) / kChunk);
    // One set of band rows per slice thread: the stream's own pool when it has
    // one (a rebuild mid-stream), else the pool the streaming start will make.
    int32_t threads = activeSliceThreads();
    if (threads <= 1) threads = sliceThreads() > 0 ? sliceThreads() : SlicePool::processorCount();
    bandRowSets_ = std::clamp<int32_t>(threads, 1, 64);
    bandRowBytes_ =
        (sizeof(ChunkSources) * chunks * (kAhead + 1) + size_t(w) * (kAhead + 3) + (kAhead + 1) + 63) & ~size_t(63);
    ages_.reset(new (std::nothrow) uint8_t[pixels]);
    windows_ = allocateCleared<uint8_t>(pixels);
    bits_ = allocateCleared<uint8_t>(uint64_t(pixels) * uint64_t(planeCount_));
    others_ = allocateCleared<uint8_t>(geometry_.frameBytes());
    rowPlans_ = allocateCleared<RowPlan>(uint64_t(std::max<int32_t>(geometry_.height, 0)));
    bandRows_ = allocateCleared<uint8_t>(uint64_t(bandRowBytes_) * uint64_t(bandRowSets_));
    if (!ages_ || !windows_ || !bits_ || !others_ || !rowPlans_ || !bandRows_) return false;
    // The new history is black throughout: every pixel has held its colour (black)
    // in all N frames.
    std::memset(ages_.get(), depth_, pixels);
    summaryKnown_ = true;
    return true;
}

void ParticlesEffect::releaseSummary() {
    ages_.reset();
    windows_.reset();
    bits_.reset();
    others_.reset();
    rowPlans_.reset();
    bandRows_.reset();
}

void ParticlesEffect::drawParticlesFast(const uint8_t* in, uint8_t* out) {
    const int32_t w = geometry_.width, h = geometry_.height;
    if (!summaryKnown_) {
        std::memset(ages_.get(), 0, geometry_.pixelCount());
        std::memset(windows_.get(), 0, geometry_.pixelCount());
        summaryKnown_ = true;
    }
    const uint32_t start = random_.state();
    // Every row drawing without the window this frame and the next: the whole frame
    // goes through the plain age loop, which spends nothing on the window's masks.
    // Measured faster up to 16 frames; deeper, the masked loop's fewer reads of the
    // current frame win.
    bool allLean = depth_ <= 16;
    for (int32_t y = 0; y < h && allLean; ++y) allLean = rowPlans_[size_t(y)].leanFrames > 1;
    auto band = [&](int32_t begin, int32_t end, int32_t set) {
        uint8_t* const scratch = bandRows_.get() + size_t(set) * bandRowBytes_;
        if (allLean)
            drawParticlesLeanBand(in, out, begin, end, scratch);
        else
            drawParticlesBand(in, out, begin, end, scratch);
    };
    if (rowBandCount(h) <= bandRowSets_) {
        // Band i of forRowBands is the i-th from the top: its set of rows follows
        // from its first row.
        const int32_t bands = rowBandCount(h);
        forRowBands(h, [&](int32_t begin, int32_t end) {
            int32_t set = 0;
            while (set + 1 < bands && rowBand(h, bands, set + 1, 1).begin <= begin) ++set;
            band(begin, end, set);
        });
    } else {
        band(0, h, 0);
    }
    random_.setState(jumpState(start, uint64_t(w) * uint64_t(h)));
    writeIndex_ = writeIndex_ == 0 ? depth_ - 1 : writeIndex_ - 1;
}

void ParticlesEffect::drawParticlesBand(const uint8_t* in, uint8_t* out, int32_t begin, int32_t end,
                                        uint8_t* scratch) {
    const int32_t w = geometry_.width;
    const size_t stride = size_t(geometry_.stride()), pixelsPerPlane = geometry_.pixelCount();
    const uint32_t c = uint32_t(writeIndex_), depthMask = uint32_t(depth_ - 1);
    const uint8_t depth = uint8_t(depth_), filled = uint8_t(filledFrames_);
    uint8_t* const current = historyFrames_[c];
    const uint8_t* const previous = historyFrames_[(c + 1) & depthMask];  // entered one frame ago
    std::array<const uint8_t*, kMaxHistoryDepth> frames;
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = historyFrames_[i];
    uint8_t* const ages = ages_.get();
    uint8_t* const windows = windows_.get();
    uint8_t* const bits = bits_.get();
    uint8_t* const others = others_.get();
    const int32_t planes = planeCount_;
    const int32_t currentPlane = int32_t(c >> 3);
    const uint8_t currentBit = uint8_t(1u << (c & 7));

    const int32_t chunks = (w + kChunk - 1) / kChunk;
    ChunkSources* const sourceRows = reinterpret_cast<ChunkSources*>(scratch);
    uint8_t* const choiceRows = scratch + sizeof(ChunkSources) * size_t(chunks) * (kAhead + 1);
    uint8_t* const same = choiceRows + size_t(w) * (kAhead + 1);
    uint8_t* const sameOther = same + w;
    uint8_t* const stillRows = sameOther + w;  // per row of the pipeline: 1 where nothing changes

    auto fromHistory = [&](size_t row, int32_t x, uint32_t d) {
        return frames[(d + c) & depthMask] + row + 3 * size_t(x);
    };

    uint32_t state = jumpState(random_.state(), uint64_t(begin) * uint64_t(w));

    // The summary of row y after this frame, the choices of its pixels and where
    // each colour comes from. The history lines the choices will read are fetched
    // meanwhile: the reads are scattered over N frames, too many streams for the
    // processor to foresee.
    auto prepareRow = [&](int32_t y, ChunkSources* sources, uint8_t* d, uint8_t& still) {
        const size_t row = size_t(y) * stride, firstPixel = size_t(y) * size_t(w);
        const uint8_t* const src = in + row;
        const uint8_t* const prev = previous + row;
        uint8_t* const other = others + row;
        uint8_t* const age = ages + firstPixel;
        uint8_t* const window = windows + firstPixel;
        uint8_t* const bitRow = bits + firstPixel;
        // A row that has not changed for N frames: every choice reads the input,
        // and the history frame the input enters holds it already.
        still = std::all_of(age, age + w, [depth](uint8_t a) { return a == depth; }) &&
                std::memcmp(src, prev, 3 * size_t(w)) == 0;
        if (still) {
            state = jumpState(state, uint64_t(w));
            return;
        }
        samePixelsRow(src, prev, w, same);
        // A row whose pixels held more than two colours lately draws for a while
        // without the window (its window is 0, the bits and the other colours are
        // not kept) and then tries it again, starting from an empty window.
        RowPlan& plan = rowPlans_[size_t(y)];
        const bool lean = plan.leanFrames > 0 && --plan.leanFrames > 0;
        if (!lean && plan.leanFrames == 0 && plan.fullFrames == 0) std::memset(window, 0, size_t(w));
        uint64_t gain = 0, want = 0;
        // Compared with the other colours before any of the row's is replaced.
        int32_t sameOtherEnd = 0;
        int32_t x = 0;
#if defined(__SSE2__)
        // The chunks of a row, with the window or (kLean) without: two loops, so
        // that the one without keeps its few values in registers.
        auto simdChunks = [&](auto leanTag) {
            constexpr bool kLean = decltype(leanTag)::value;
            const __m128i ones = _mm_set1_epi8(1), all = _mm_set1_epi8(char(0xFF)), depths = _mm_set1_epi8(char(depth));
            const __m128i depthBits = _mm_set1_epi16(int16_t(depthMask)), depthBytes = _mm_set1_epi8(char(depthMask));
            const __m128i writeIndex = _mm_set1_epi8(char(c)), sevens = _mm_set1_epi8(7);
            const __m128i twos = _mm_set1_epi8(2), fours = _mm_set1_epi8(4), filledFrames = _mm_set1_epi8(char(filled));
            for (; x + kChunk <= w; x += kChunk) {
                ChunkSources& from = sources[x / kChunk];
                const __m128i kept = load16(same + x);
                const __m128i a = load16(age + x);
                const __m128i full = _mm_cmpeq_epi8(a, depths);
                if (_mm_movemask_epi8(_mm_and_si128(kept, full)) == 0xFFFF) {
                    // Still for N frames and still now: every choice reads the input.
                    state = kJumps16.a[15] * state + kJumps16.c[15];
                    from = {0, 0, 0};
                    continue;
                }
                const __m128i agePlus = _mm_min_epu8(_mm_adds_epu8(a, ones), depths);
                const __m128i newAge = select(kept, agePlus, ones);
                store16(age + x, newAge);
                __m128i newWindow = _mm_setzero_si128();
                __m128i plane[kMaxHistoryDepth / 8];
                if constexpr (!kLean) {
                    // Only a pixel that changed asks whether it took the other colour;
                    // pixels ahead are compared before any of their other colours is
                    // replaced, 32 at a time.
                    const bool anyChanged = _mm_movemask_epi8(kept) != 0xFFFF;
                    if (anyChanged && x >= sameOtherEnd) {
                        const int32_t n = std::min<int32_t>(32, w - x);
                        samePixelsRow(src + 3 * size_t(x), other + 3 * size_t(x), n, sameOther + x);
                        sameOtherEnd = x + n;
                    }
                    const __m128i asOther = anyChanged ? load16(sameOther + x) : _mm_setzero_si128();
                    // Where the pixel changed to a colour other than `other` (or its two
                    // colours were not kept), the window starts anew.
                    const __m128i keepWindow = _mm_or_si128(kept, _mm_andnot_si128(full, asOther));
                    const __m128i invert = _mm_andnot_si128(kept, _mm_andnot_si128(full, asOther));
                    newWindow = select(keepWindow, _mm_min_epu8(_mm_adds_epu8(load16(window + x), ones), depths), agePlus);
                    store16(window + x, newWindow);
                    for (int32_t p = 0; p < planes; ++p) {
                        uint8_t* const at = bitRow + size_t(p) * pixelsPerPlane + x;
                        __m128i v = _mm_and_si128(_mm_xor_si128(load16(at), invert), keepWindow);
                        if (p == currentPlane) v = _mm_or_si128(v, _mm_set1_epi8(char(currentBit)));
                        plane[p] = v;
                        store16(at, v);
                    }
                    // The colour before a change is the other one from now on.
                    const unsigned changed = unsigned(_mm_movemask_epi8(_mm_xor_si128(kept, all)));
                    if (changed) selectPixels(changed, prev + 3 * size_t(x), other + 3 * size_t(x), other + 3 * size_t(x));
                    gain += sumBytes(_mm_subs_epu8(newWindow, newAge));
                    want += sumBytes(_mm_subs_epu8(depths, newAge));
                }

                const __m128i dv = drawChoices(state, depthBits);
                __m128i holdsCurrent = _mm_setzero_si128();
                if constexpr (!kLean) {
                    // The chosen frame j and its bit: 1 << (j & 7) by three doublings.
                    const __m128i j = _mm_and_si128(_mm_add_epi8(dv, writeIndex), depthBytes);
                    const __m128i low3 = _mm_and_si128(j, sevens);
                    __m128i bit = _mm_add_epi8(ones, _mm_and_si128(low3, ones));
                    bit = select(_mm_cmpeq_epi8(_mm_and_si128(low3, twos), twos), _mm_slli_epi16(bit, 2), bit);
                    bit = select(_mm_cmpeq_epi8(_mm_and_si128(low3, fours), fours), _mm_slli_epi16(bit, 4), bit);
                    __m128i chosenPlane = plane[0];
                    if (planes > 1) {
                        const __m128i planeOf = _mm_and_si128(_mm_srli_epi16(j, 3), sevens);
                        for (int32_t p = 1; p < planes; ++p)
                            chosenPlane = select(_mm_cmpeq_epi8(planeOf, _mm_set1_epi8(char(p))), plane[p], chosenPlane);
                    }
                    holdsCurrent = _mm_cmpeq_epi8(_mm_and_si128(chosenPlane, bit), bit);
                }
                const __m128i beyondAge = _mm_cmpeq_epi8(_mm_subs_epu8(newAge, dv), _mm_setzero_si128());
                const __m128i beyondWindow = _mm_cmpeq_epi8(_mm_subs_epu8(newWindow, dv), _mm_setzero_si128());
                from.other = uint16_t(_mm_movemask_epi8(_mm_andnot_si128(beyondWindow, _mm_andnot_si128(holdsCurrent, beyondAge))));
                const __m128i beyondFilled = _mm_cmpeq_epi8(_mm_subs_epu8(filledFrames, dv), _mm_setzero_si128());
                const __m128i beyond = _mm_and_si128(beyondAge, beyondWindow);
                from.black = uint16_t(_mm_movemask_epi8(_mm_and_si128(beyond, beyondFilled)));
                const __m128i fromHistoryFrame = _mm_andnot_si128(beyondFilled, beyond);
                from.history = uint16_t(_mm_movemask_epi8(fromHistoryFrame));
                // Choices that do not read the history read the current frame instead.
                store16(d + x, _mm_and_si128(dv, fromHistoryFrame));
                for (unsigned need = from.history; need; need &= need - 1) {
                    const int32_t k = x + __builtin_ctz(need);
                    _mm_prefetch(reinterpret_cast<const char*>(fromHistory(row, k, d[k])), _MM_HINT_T0);
                }
            }
        };
        if (lean)
            simdChunks(std::true_type{});
        else
            simdChunks(std::false_type{});
#endif
        // The remaining pixels one by one, the same steps.
        for (; x < w; ++x) {
            if (x % kChunk == 0) sources[x / kChunk] = {0, 0, 0};
            const size_t p = 3 * size_t(x);
            const bool kept = same[x] != 0, full = age[x] == depth;
            const uint8_t agePlus = uint8_t(std::min<int32_t>(age[x] + 1, depth));
            const uint8_t newAge = kept ? agePlus : uint8_t(1);
            age[x] = newAge;
            uint8_t newWindow = 0;
            if (!lean) {
                const bool asOther = samePixel(src + p, other + p);
                const bool keepWindow = kept || (!full && asOther), invert = !kept && !full && asOther;
                newWindow = keepWindow ? uint8_t(std::min<int32_t>(window[x] + 1, depth)) : agePlus;
                window[x] = newWindow;
                for (int32_t q = 0; q < planes; ++q) {
                    uint8_t& b = bitRow[size_t(q) * pixelsPerPlane + x];
                    b = uint8_t((invert ? ~b : b) & (keepWindow ? 0xFF : 0));
                    if (q == currentPlane) b = uint8_t(b | currentBit);
                }
                if (!kept) copyPixel(other + p, prev + p);
            }
            state = state * 1103515245u + 12345u;
            const uint32_t choice = (state >> 24) & depthMask;
            d[x] = uint8_t(choice);
            const uint32_t jf = (choice + c) & depthMask;
            const bool holdsCurrent = !lean && (bitRow[size_t(jf >> 3) * pixelsPerPlane + x] >> (jf & 7)) & 1;
            const uint16_t bitOf = uint16_t(1u << (x % kChunk));
            ChunkSources& from = sources[x / kChunk];
            if (choice >= newAge && choice < newWindow && !holdsCurrent) from.other |= bitOf;
            if (choice >= newAge && choice >= newWindow) (choice >= filled ? from.black : from.history) |= bitOf;
            if (!(from.history & bitOf)) d[x] = 0;
        }
        if (lean) return;
        // After a few frames with the window (enough for a pixel that swaps between
        // two colours to show it), a row where it spares few history reads goes
        // without it for a while.
        if (plan.fullFrames < std::min<int32_t>(depth, kTrialFrames)) {
            ++plan.fullFrames;
            return;
        }
        int32_t historyReads = 0;
        // Black choices count too: they become history reads once N frames entered.
        for (int32_t k = 0; k < chunks; ++k) historyReads += countBits(uint32_t(sources[k].history | sources[k].black));
        if (2 * historyReads > w && 8 * gain < want) plan = {uint16_t(kLeanFrames), 0};
    };

    auto drawRow = [&](int32_t y, const ChunkSources* sources, const uint8_t* d, bool still) {
        const size_t row = size_t(y) * stride;
        const uint8_t* const src = in + row;
        const uint8_t* const other = others + row;
        uint8_t* const dst = out + row;
        if (still) {
            std::memcpy(dst, src, 3 * size_t(w));
            return;
        }
        // Choices for row y only read row y of the history, so the current frame
        // enters the history row by row, while its row is in cache.
        std::memcpy(current + row, src, stride);
        for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
            const ChunkSources from = sources[x0 / kChunk];
            const int32_t n = std::min(kChunk, w - x0);
            const size_t p0 = 3 * size_t(x0);
#if defined(__SSE2__)
            if (n == kChunk) {
                if (countBits(from.history) > 4) {
                    // Mostly history reads: every pixel from its frame (d is 0, the
                    // current frame, where the colour comes from elsewhere), four
                    // at a time, all twelve bytes read before any is written so the
                    // reads never wait behind the output stores.
                    for (int32_t k = 0; k < kChunk; k += 4) {
                        const int32_t x = x0 + k;
                        const uint8_t* const at[4] = {fromHistory(row, x, d[x]), fromHistory(row, x + 1, d[x + 1]),
                                                      fromHistory(row, x + 2, d[x + 2]),
                                                      fromHistory(row, x + 3, d[x + 3])};
                        uint8_t px[12];
                        for (int i = 0; i < 4; ++i)
                            for (int b = 0; b < 3; ++b) px[3 * i + b] = at[i][b];
                        std::memcpy(dst + 3 * size_t(x), px, sizeof px);
                    }
                    if (from.other) selectPixels(from.other, other + p0, dst + p0, dst + p0);
                } else {
                    if (from.other)
                        selectPixels(from.other, other + p0, src + p0, dst + p0);
                    else
                        std::memcpy(dst + p0, src + p0, 3 * kChunk);
                    for (unsigned left = from.history; left; left &= left - 1) {
                        const int32_t x = x0 + __builtin_ctz(left);
                        copyPixel(dst + 3 * size_t(x), fromHistory(row, x, d[x]));
                    }
                }
                if (from.black) selectPixels(from.black, kBlackPixels, dst + p0, dst + p0);
                continue;
            }
#endif
            for (int32_t k = 0; k < n; ++k) {
                const size_t p = p0 + 3 * size_t(k);
                const int32_t x = x0 + k;
                copyPixel(dst + p, (from.black >> k) & 1     ? kBlackPixels
                                   : (from.history >> k) & 1 ? fromHistory(row, x, d[x])
                                   : (from.other >> k) & 1   ? other + p
                                                             : src + p);
            }
        }
    };

    const size_t sourceRowSize = size_t(chunks);
    auto slot = [&](int32_t y) { return (y - begin) % (kAhead + 1); };
    auto prepare = [&](int32_t y) {
        const int32_t k = slot(y);
        prepareRow(y, sourceRows + size_t(k) * sourceRowSize, choiceRows + size_t(k) * size_t(w), stillRows[k]);
    };
    for (int32_t y = begin; y < begin + kAhead && y < end; ++y) prepare(y);
    for (int32_t y = begin; y < end; ++y) {
        if (y + kAhead < end) prepare(y + kAhead);
        const int32_t k = slot(y);
        drawRow(y, sourceRows + size_t(k) * sourceRowSize, choiceRows + size_t(k) * size_t(w), stillRows[k] != 0);
    }
}

// The rows without the window, all of them: the ages alone answer the choices and
// every other choice reads its history frame (black ones included: the history
// frames not yet filled are black). The ages, choices and fetches of a row are
// made two rows ahead of its drawing, as in the full kernel.
void ParticlesEffect::drawParticlesLeanBand(const uint8_t* in, uint8_t* out, int32_t begin, int32_t end,
                                            uint8_t* scratch) {
    const int32_t w = geometry_.width;
    const size_t stride = size_t(geometry_.stride());
    const uint32_t c = uint32_t(writeIndex_), depthMask = uint32_t(depth_ - 1);
    const uint8_t depth = uint8_t(depth_);
    uint8_t* const current = historyFrames_[c];
    const uint8_t* const previous = historyFrames_[(c + 1) & depthMask];
    std::array<const uint8_t*, kMaxHistoryDepth> frames;
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = historyFrames_[i];
    // Choices of the current frame read the input: the history frame it enters is
    // written past the caches (it is read again a frame later at the earliest, by
    // then long evicted when the whole frame moves), so no line of it is fetched
    // only to be overwritten.
    frames[c] = in;
    uint8_t* const ages = ages_.get();
    auto fromHistory = [&](size_t row, int32_t x, uint32_t d) {
        return frames[(d + c) & depthMask] + row + 3 * size_t(x);
    };
    const int32_t chunks = (w + kChunk - 1) / kChunk;
    uint8_t* const choiceRows = scratch + sizeof(ChunkSources) * size_t(chunks) * (kAhead + 1);
    uint8_t* const same = choiceRows + size_t(w) * (kAhead + 1);
    uint32_t state = jumpState(random_.state(), uint64_t(begin) * uint64_t(w));

    auto prepareRow = [&](int32_t y, uint8_t* d) {
        const size_t row = size_t(y) * stride;
        uint8_t* const age = ages + size_t(y) * size_t(w);
        RowPlan& plan = rowPlans_[size_t(y)];
        --plan.leanFrames;
        samePixelsRow(in + row, previous + row, w, same);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i depthBits = _mm_set1_epi16(int16_t(depthMask));
        const __m128i ones = _mm_set1_epi8(1), depths = _mm_set1_epi8(char(depth));
        for (; x + kChunk <= w; x += kChunk) {
            const __m128i kept = load16(same + x);
            const __m128i a = select(kept, _mm_min_epu8(_mm_adds_epu8(load16(age + x), ones), depths), ones);
            store16(age + x, a);
            const __m128i dv = drawChoices(state, depthBits);
            store16(d + x, dv);
            // d >= age where the saturating age - d is zero: those read the history.
            for (unsigned need = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(a, dv), _mm_setzero_si128())));
                 need; need &= need - 1) {
                const int32_t k = x + __builtin_ctz(need);
                _mm_prefetch(reinterpret_cast<const char*>(fromHistory(row, k, d[k])), _MM_HINT_T0);
            }
        }
#endif
        for (; x < w; ++x) {
            age[x] = same[x] ? uint8_t(std::min<int32_t>(age[x] + 1, depth)) : uint8_t(1);
            state = state * 1103515245u + 12345u;
            d[x] = uint8_t((state >> 24) & depthMask);
        }
    };

    auto drawRow = [&](int32_t y, const uint8_t* d) {
        const size_t row = size_t(y) * stride;
        const uint8_t* const src = in + row;
        uint8_t* const dst = out + row;
        const uint8_t* const age = ages + size_t(y) * size_t(w);
#if defined(__SSE2__)
        {
            uint8_t* to = current + row;
            const uint8_t* from = src;
            size_t n = stride;
            const size_t head = std::min(n, size_t(-reinterpret_cast<uintptr_t>(to) & 15));
            std::memcpy(to, from, head);
            to += head, from += head, n -= head;
            for (; n >= 16; n -= 16, to += 16, from += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(to), load16(from));
            std::memcpy(to, from, n);
        }
#else
        std::memcpy(current + row, src, stride);
#endif
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + kChunk <= w; x += kChunk) {
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(load16(age + x), load16(d + x)), _mm_setzero_si128())) ==
                0) {
                std::memcpy(dst + 3 * size_t(x), src + 3 * size_t(x), 3 * kChunk);
                continue;
            }
            // Choices below the age read the current frame, which holds the input.
            for (int32_t k = 0; k < kChunk; k += 4) {
                const int32_t p = x + k;
                const uint8_t* const at[4] = {fromHistory(row, p, d[p]), fromHistory(row, p + 1, d[p + 1]),
                                              fromHistory(row, p + 2, d[p + 2]), fromHistory(row, p + 3, d[p + 3])};
                uint8_t px[12];
                for (int i = 0; i < 4; ++i)
                    for (int b = 0; b < 3; ++b) px[3 * i + b] = at[i][b];
                std::memcpy(dst + 3 * size_t(p), px, sizeof px);
            }
        }
#endif
        for (; x < w; ++x) copyPixel(dst + 3 * size_t(x), fromHistory(row, x, d[x]));
    };

    auto choices = [&](int32_t y) { return choiceRows + size_t((y - begin) % (kAhead + 1)) * size_t(w); };
    for (int32_t y = begin; y < begin + kAhead && y < end; ++y) prepareRow(y, choices(y));
    for (int32_t y = begin; y < end; ++y) {
        if (y + kAhead < end) prepareRow(y + kAhead, choices(y + kAhead));
        drawRow(y, choices(y));
    }
#if defined(__SSE2__)
    // The streamed stores are seen by whichever thread reads the history next.
    _mm_sfence();
#endif
}

}  // namespace krx
