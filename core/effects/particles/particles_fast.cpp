// The fast Particles kernel: the per-pixel summary of the history (see the header)
// answers the choices, the history frames are read only for pixels that held more
// than two colours lately (four at the deepest history), and the frame is drawn in row bands, each band starting
// from the generator state the sequential order reaches at its first pixel.
#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/common/random_lanes.h"
#include "core/effects/particles/particles_effect.h"
#include "core/frame/frame_ops.h"
#include "core/frame/pixel_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace krx {

namespace {

constexpr int32_t kAhead = 2;   // rows whose choices are made before they are drawn
constexpr int32_t kChunk = 16;  // pixels classified together
constexpr int32_t kTrialFrames = 8, kLeanFrames = 256;  // of a row's plan
constexpr uint8_t kOtherKernel = 2;
constexpr size_t kBlocksAhead = 8;  // palette blocks fetched ahead of the chunk being prepared  // a row's mark in the pipeline: drawn by the other kernel of the frame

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

// Rows prepared kAhead rows before they are drawn, row y in set (y - begin) %
// (kAhead + 1) of the band's rows.
template <class Prepare, class Draw>
void pipelineRows(int32_t begin, int32_t end, Prepare&& prepare, Draw&& draw) {
    auto set = [begin](int32_t y) { return (y - begin) % (kAhead + 1); };
    for (int32_t y = begin; y < begin + kAhead && y < end; ++y) prepare(y, set(y));
    for (int32_t y = begin; y < end; ++y) {
        if (y + kAhead < end) prepare(y + kAhead, set(y + kAhead));
        draw(y, set(y));
    }
}

// Sixteen pixels, pixel k from at(k), four at a time: all twelve bytes read
// before any is written, so the reads never wait behind the output stores.
template <class At>
inline void gatherPixels16(uint8_t* to, At&& at) {
    for (int32_t k = 0; k < kChunk; k += 4) {
        const uint8_t* const from[4] = {at(k), at(k + 1), at(k + 2), at(k + 3)};
        uint8_t px[12];
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 3; ++b) px[3 * i + b] = from[i][b];
        std::memcpy(to + 3 * size_t(k), px, sizeof px);
    }
}

// Where a pixel's colour comes from with the palette: one of its slots, its history
// frame, or (no bit) the input.
constexpr int32_t kSlots = 4;
struct PaletteSources {
    uint16_t slot[kSlots], history, black;
};

// Offsets in a block of the palette summary (see the header).
struct PaletteLayout {
    size_t codes = 0, seen, window, colours, blockBytes;
    explicit PaletteLayout(int32_t planes)
        : seen(size_t(kChunk) * size_t(2 * planes)),
          window(seen + size_t(kChunk) * kSlots),
          colours(window + kChunk),
          blockBytes(colours + 3 * size_t(kChunk) * kSlots) {}
};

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

// Which of 32 pixels (96 bytes at a) equal those at b0 (the first sixteen) and b1
// (the others): 0xFF or 0 per pixel, as samePixelsRow makes them.
inline void samePixels32(const uint8_t* a, const uint8_t* b0, const uint8_t* b1, uint8_t* same) {
    __m128i v[6];
    for (int i = 0; i < 6; ++i) {
        const __m128i p = load16(a + 16 * i), q = load16((i < 3 ? b0 : b1) + 16 * (i % 3));
        v[i] = _mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p));
    }
    separateChannels(v);
    const __m128i zero = _mm_setzero_si128();
    const __m128i even = _mm_or_si128(_mm_or_si128(v[0], v[1]), v[2]);
    const __m128i odd = _mm_or_si128(_mm_or_si128(v[3], v[4]), v[5]);
    store16(same, _mm_cmpeq_epi8(_mm_unpacklo_epi8(even, odd), zero));
    store16(same + 16, _mm_cmpeq_epi8(_mm_unpackhi_epi8(even, odd), zero));
}

// 1 << (j & 7) for each byte j, by three doublings.
inline __m128i frameBits(__m128i j) {
    const __m128i ones = _mm_set1_epi8(1), low3 = _mm_and_si128(j, _mm_set1_epi8(7));
    const __m128i twos = _mm_set1_epi8(2), fours = _mm_set1_epi8(4);
    __m128i bit = _mm_add_epi8(ones, _mm_and_si128(low3, ones));
    bit = select(_mm_cmpeq_epi8(_mm_and_si128(low3, twos), twos), _mm_slli_epi16(bit, 2), bit);
    return select(_mm_cmpeq_epi8(_mm_and_si128(low3, fours), fours), _mm_slli_epi16(bit, 4), bit);
}
#endif

// A row entering a history frame that is read a frame later at the earliest (by
// then long evicted when much of the picture moves): written past the caches, so
// no line of it is fetched only to be overwritten. The caller fences.
inline void streamRow(uint8_t* to, const uint8_t* from, size_t n) {
#if defined(__SSE2__)
    const size_t head = std::min(n, size_t(-reinterpret_cast<uintptr_t>(to) & 15));
    std::memcpy(to, from, head);
    to += head, from += head, n -= head;
    for (; n >= 16; n -= 16, to += 16, from += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(to), load16(from));
#endif
    std::memcpy(to, from, n);
}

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
    // Per set: the sources of the chunks and the choices of the rows in the
    // pipeline, a row of unchanged pixels, rows of pixels equal to the other
    // colour (or to each palette slot), and a byte per row in the pipeline; the
    // palette's rows and the two-colour ones use the set in turn.
    const bool palette = usePalette();
    const size_t sourceBytes = palette ? sizeof(PaletteSources) : sizeof(ChunkSources);
    const size_t comparedRows = palette ? kPaletteSlots : 1;
    bandRowBytes_ = (sourceBytes * chunks * (kAhead + 1) + size_t(w) * (kAhead + 2 + comparedRows) + (kAhead + 1) + 63) &
                    ~size_t(63);
    ages_.reset(new (std::nothrow) uint8_t[pixels]);
    rowPlans_ = allocateCleared<RowPlan>(uint64_t(std::max<int32_t>(geometry_.height, 0)));
    bandRows_ = allocateCleared<uint8_t>(uint64_t(bandRowBytes_) * uint64_t(bandRowSets_));
    if (!ages_ || !rowPlans_ || !bandRows_) return false;
    // The new history is black throughout: every pixel has held its colour (black)
    // in all N frames.
    std::memset(ages_.get(), depth_, pixels);
    windows_ = allocateCleared<uint8_t>(pixels);
    bits_ = allocateCleared<uint8_t>(uint64_t(pixels) * uint64_t(planeCount_));
    others_ = allocateCleared<uint8_t>(geometry_.frameBytes());
    if (!windows_ || !bits_ || !others_) return false;
    if (palette) {
        const PaletteLayout layout(planeCount_);
        paletteBlockBytes_ = layout.blockBytes;
        const uint64_t blocks = uint64_t(chunks) * uint64_t(std::max<int32_t>(geometry_.height, 0));
        if (blocks > std::numeric_limits<size_t>::max() / layout.blockBytes) return false;
        // Slot 0 black in every frame, the others never seen.
        paletteBlocks_ = allocateCleared<uint8_t>(blocks * layout.blockBytes);
        if (!paletteBlocks_) return false;
        for (int32_t y = 0; y < geometry_.height; ++y) rowPlans_[size_t(y)].paletteKept = true;
        for (uint64_t i = 0; i < blocks; ++i) {
            uint8_t* const block = paletteBlocks_.get() + size_t(i) * layout.blockBytes;
            std::memset(block + layout.seen + kChunk, depth_, size_t(kChunk) * (kPaletteSlots - 1));
            std::memset(block + layout.window, depth_, kChunk);
        }
    }
    summaryKnown_ = true;
    return true;
}

void ParticlesEffect::clearPaletteWindows(int32_t y) {
    const size_t chunks = size_t((geometry_.width + kChunk - 1) / kChunk);
    uint8_t* const blocks = paletteBlocks_.get() + size_t(y) * chunks * paletteBlockBytes_;
    const size_t window = PaletteLayout(planeCount_).window;
    for (size_t i = 0; i < chunks; ++i) std::memset(blocks + i * paletteBlockBytes_ + window, 0, kChunk);
}

void ParticlesEffect::releaseSummary() {
    ages_.reset();
    windows_.reset();
    bits_.reset();
    others_.reset();
    paletteBlocks_.reset();
    rowPlans_.reset();
    bandRows_.reset();
}

void ParticlesEffect::drawParticlesFast(const uint8_t* in, uint8_t* out) {
    const int32_t w = geometry_.width, h = geometry_.height;
    if (!summaryKnown_) {
        std::memset(ages_.get(), 0, geometry_.pixelCount());
        std::memset(windows_.get(), 0, geometry_.pixelCount());
        if (usePalette())
            for (int32_t y = 0; y < h; ++y) {
                clearPaletteWindows(y);
                rowPlans_[size_t(y)].paletteKept = true;
            }
        summaryKnown_ = true;
    }
    const uint32_t start = random_.state();
    // Every row drawing without the window this frame and the next: the whole frame
    // goes through the plain age loop, which spends nothing on the window's masks.
    // Measured faster up to 16 frames; deeper, the masked loop's fewer reads of the
    // current frame win.
    // The rows that would draw without the two-colour window this frame draw with
    // the palette instead, where it is kept.
    const bool palette = usePalette();
    paletteRows_ = 0;
    for (int32_t y = 0; y < h; ++y) {
        RowPlan& plan = rowPlans_[size_t(y)];
        plan.palette = palette && plan.leanFrames > 1 && !plan.paletteRefused;
        // While the row tries the two colours, its palette is kept as well, so
        // that it is ready should the row need it.
        plan.paletteKeptOnly = palette && plan.leanFrames <= 1 && plan.fullFrames < kTrialFrames && plan.strained;
        paletteRows_ += plan.palette;
    }
    bool allLean = !palette && depth_ <= 16;
    for (int32_t y = 0; y < h && allLean; ++y) allLean = rowPlans_[size_t(y)].leanFrames > 1;
    auto band = [&](int32_t begin, int32_t end, int32_t set) {
        uint8_t* const scratch = bandRows_.get() + size_t(set) * bandRowBytes_;
        if (palette) {
            // The palette first: its rows kept only still find the ages of the
            // frame before.
            drawParticlesPaletteBand(in, out, begin, end, scratch);
            drawParticlesBand(in, out, begin, end, scratch);
        } else if (allLean)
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
        if (rowPlans_[size_t(y)].palette) {
            // Drawn with the palette (after this band's other rows).
            state = jumpState(state, uint64_t(w));
            still = kOtherKernel;
            return;
        }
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
        if (!rowPlans_[size_t(y)].paletteKeptOnly) rowPlans_[size_t(y)].paletteKept = false;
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
            const __m128i filledFrames = _mm_set1_epi8(char(filled));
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
                    // The chosen frame j and its bit.
                    const __m128i j = _mm_and_si128(_mm_add_epi8(dv, writeIndex), depthBytes);
                    const __m128i bit = frameBits(j);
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
        int32_t historyReads = 0;
        // Black choices count too: they become history reads once N frames entered.
        for (int32_t k = 0; k < chunks; ++k) historyReads += countBits(uint32_t(sources[k].history | sources[k].black));
        // A row that reads the history for most pixels keeps its palette as well
        // from the next frame of its trial on, ready should it need it.
        plan.strained = 2 * historyReads > w;
        // After a few frames with the window (enough for a pixel that swaps between
        // two colours to show it), a row where it spares few history reads goes
        // without it for a while (decided on the last frame of the trial, so that
        // the palette kept through it serves the next frame).
        if (plan.fullFrames < std::min<int32_t>(depth, kTrialFrames) &&
            ++plan.fullFrames < std::min<int32_t>(depth, kTrialFrames))
            return;
        if (plan.strained && 8 * gain < want) {
            plan.leanFrames = uint16_t(kLeanFrames), plan.fullFrames = 0;
            plan.paletteRefused = false;
        }
    };

    auto drawRow = [&](int32_t y, const ChunkSources* sources, const uint8_t* d, uint8_t still) {
        if (still == kOtherKernel) return;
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
                    gatherPixels16(dst + p0, [&](int32_t k) { return fromHistory(row, x0 + k, d[x0 + k]); });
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

    pipelineRows(
        begin, end,
        [&](int32_t y, int32_t k) {
            prepareRow(y, sourceRows + size_t(k) * size_t(chunks), choiceRows + size_t(k) * size_t(w), stillRows[k]);
        },
        [&](int32_t y, int32_t k) {
            drawRow(y, sourceRows + size_t(k) * size_t(chunks), choiceRows + size_t(k) * size_t(w), stillRows[k]);
        });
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
        streamRow(current + row, src, stride);
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + kChunk <= w; x += kChunk) {
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(load16(age + x), load16(d + x)), _mm_setzero_si128())) ==
                0) {
                std::memcpy(dst + 3 * size_t(x), src + 3 * size_t(x), 3 * kChunk);
                continue;
            }
            // Choices below the age read the current frame, which holds the input.
            gatherPixels16(dst + 3 * size_t(x), [&](int32_t k) { return fromHistory(row, x + k, d[x + k]); });
        }
#endif
        for (; x < w; ++x) copyPixel(dst + 3 * size_t(x), fromHistory(row, x, d[x]));
    };

    pipelineRows(
        begin, end, [&](int32_t y, int32_t k) { prepareRow(y, choiceRows + size_t(k) * size_t(w)); },
        [&](int32_t y, int32_t k) { drawRow(y, choiceRows + size_t(k) * size_t(w)); });
#if defined(__SSE2__)
    // The streamed stores are seen by whichever thread reads the history next.
    _mm_sfence();
#endif
}

// The rows of the deepest history that draw with the palette (see the header):
// the ages answer choices of frames that held the current colour, the palette
// those of frames whose colour is one of four the pixel held lately, and only the
// rest read their history frame. Rows that try the two colours and keep the
// palette as well only keep it here. The pipeline is the one of the two-colour
// kernel; its rows are left to it.
void ParticlesEffect::drawParticlesPaletteBand(const uint8_t* in, uint8_t* out, int32_t begin, int32_t end,
                                               uint8_t* scratch) {
    static_assert(kPaletteSlots == kSlots, "one count of palette slots");
    const int32_t w = geometry_.width;
    const size_t stride = size_t(geometry_.stride());
    const uint32_t c = uint32_t(writeIndex_), depthMask = uint32_t(depth_ - 1);
    const uint8_t depth = uint8_t(depth_), filled = uint8_t(filledFrames_);
    uint8_t* const current = historyFrames_[c];
    const uint8_t* const previous = historyFrames_[(c + 1) & depthMask];
    std::array<const uint8_t*, kMaxHistoryDepth> frames;
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = historyFrames_[i];
    // Choices of the current frame read the input; its history frame is streamed.
    frames[c] = in;
    uint8_t* const ages = ages_.get();
    const int32_t planes = planeCount_;
    const PaletteLayout layout(planes);
    const size_t blockBytes = paletteBlockBytes_;
    const int32_t currentPlane = int32_t(c >> 3);
    const uint8_t currentBit = uint8_t(1u << (c & 7));

    const int32_t chunks = (w + kChunk - 1) / kChunk;
    PaletteSources* const sourceRows = reinterpret_cast<PaletteSources*>(scratch);
    uint8_t* const choiceRows = scratch + sizeof(PaletteSources) * size_t(chunks) * (kAhead + 1);
    uint8_t* const same = choiceRows + size_t(w) * (kAhead + 1);
    uint8_t* const matches = same + w;  // per slot a row: 0xFF where the input holds its colour
    uint8_t* const stillRows = matches + size_t(w) * kSlots;

    auto fromHistory = [&](size_t row, int32_t x, uint32_t d) {
        return frames[(d + c) & depthMask] + row + 3 * size_t(x);
    };
    auto blockRow = [&](int32_t y) { return paletteBlocks_.get() + size_t(y) * size_t(chunks) * blockBytes; };

    uint32_t state = jumpState(random_.state(), uint64_t(begin) * uint64_t(w));

    auto prepareRow = [&](int32_t y, PaletteSources* sources, uint8_t* d, uint8_t& still) {
        RowPlan& plan = rowPlans_[size_t(y)];
        // Rows kept only are drawn by the two-colour kernel, which makes their
        // choices and enters their ages.
        const bool draw = plan.palette;
        if (!draw) {
            state = jumpState(state, uint64_t(w));
            still = kOtherKernel;
            if (!plan.paletteKeptOnly) return;
        }
        const size_t row = size_t(y) * stride;
        const uint8_t* const src = in + row;
        const uint8_t* const prev = previous + row;
        uint8_t* const age = ages + size_t(y) * size_t(w);
        uint8_t* const blocks = blockRow(y);
        const bool unchanged = std::all_of(age, age + w, [depth](uint8_t a) { return a == depth; }) &&
                               std::memcmp(src, prev, 3 * size_t(w)) == 0;
        if (!draw) {
            if (unchanged) return;
        } else if ((still = unchanged)) {
            state = jumpState(state, uint64_t(w));
            return;
        } else {
            --plan.leanFrames;
        }
        if (!plan.paletteKept) {
            // Not kept while the row drew with the two colours: the palette starts
            // from an empty window.
            clearPaletteWindows(y);
            plan.paletteKept = true;
        }
        samePixelsRow(src, prev, w, same);
        // The input against the slots, 32 pixels at a time before any of their
        // slots is replaced.
        int32_t matchEnd = 0;
        auto compareSlots = [&](int32_t x) {
            const int32_t n = std::min<int32_t>(32, w - x);
            for (int32_t k = 0; k < kSlots; ++k) {
                uint8_t* const to = matches + size_t(k) * size_t(w);
#if defined(__SSE2__)
                if (n == 32) {
                    const uint8_t* const block = blocks + size_t(x / kChunk) * blockBytes + layout.colours + 48 * size_t(k);
                    samePixels32(src + 3 * size_t(x), block, block + blockBytes, to + x);
                    continue;
                }
#endif
                for (int32_t i = x; i < x + n; ++i) {
                    const uint8_t* const colour =
                        blocks + size_t(i / kChunk) * blockBytes + layout.colours + 48 * size_t(k) + 3 * size_t(i % kChunk);
                    to[i] = samePixel(src + 3 * size_t(i), colour) ? 0xFF : 0;
                }
            }
            matchEnd = x + n;
        };
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(1), all = _mm_set1_epi8(char(0xFF));
        const __m128i depths = _mm_set1_epi8(char(depth)), depthBits = _mm_set1_epi16(int16_t(depthMask));
        const __m128i depthBytes = _mm_set1_epi8(char(depthMask)), writeIndex = _mm_set1_epi8(char(c));
        const __m128i currentBits = _mm_set1_epi8(char(currentBit)), sevens = _mm_set1_epi8(7);
        const __m128i filledFrames = _mm_set1_epi8(char(filled));
        const uint32_t previousFrame = (c + 1) & depthMask;
        const int32_t previousPlane = int32_t(previousFrame >> 3);
        const __m128i previousBits = _mm_set1_epi8(char(1u << (previousFrame & 7)));
        for (; x + kChunk <= w; x += kChunk) {
            PaletteSources& from = sources[x / kChunk];
            uint8_t* const block = blocks + size_t(x / kChunk) * blockBytes;
            // One stream, but each block is needed long before the processor's own
            // fetching would have it.
            for (size_t line = 0; line < blockBytes; line += 64)
                _mm_prefetch(reinterpret_cast<const char*>(block + kBlocksAhead * blockBytes + line), _MM_HINT_T0);
            const __m128i kept = load16(same + x);
            const __m128i a = load16(age + x);
            const __m128i full = _mm_cmpeq_epi8(a, depths);
            if (_mm_movemask_epi8(_mm_and_si128(kept, full)) == 0xFFFF) {
                // Still for N frames and still now: every choice reads the input.
                if (draw) state = kJumps16.a[15] * state + kJumps16.c[15];
                from = {{0, 0, 0, 0}, 0, 0};
                continue;
            }
            const __m128i newAge = select(kept, _mm_min_epu8(_mm_adds_epu8(a, ones), depths), ones);
            if (draw) store16(age + x, newAge);
            uint8_t* const seen = block + layout.seen;
            uint8_t* const codeBlock = block + layout.codes;
            const __m128i oldWindow = load16(block + layout.window);
            __m128i plane[2 * (kMaxHistoryDepth / 8)];
            for (int32_t q = 0; q < 2 * planes; ++q) plane[q] = load16(codeBlock + kChunk * q);
            __m128i newWindow, codeBits[2];
            bool allPlanes = false;  // every code plane changed, not only the current frame's
            if (_mm_movemask_epi8(kept) == 0xFFFF &&
                _mm_movemask_epi8(_mm_andnot_si128(full, _mm_cmpeq_epi8(oldWindow, zero))) == 0) {
                // Every colour as in the frame before, whose code is known: the same
                // slot again, and nothing to compare.
                for (int32_t b = 0; b < 2; ++b)
                    codeBits[b] = _mm_cmpeq_epi8(_mm_and_si128(plane[b * planes + previousPlane], previousBits), previousBits);
                newWindow = _mm_min_epu8(_mm_adds_epu8(oldWindow, ones), depths);
                const __m128i slot[kSlots] = {_mm_andnot_si128(codeBits[1], _mm_andnot_si128(codeBits[0], all)),
                                              _mm_andnot_si128(codeBits[1], codeBits[0]),
                                              _mm_andnot_si128(codeBits[0], codeBits[1]),
                                              _mm_and_si128(codeBits[0], codeBits[1])};
                for (int32_t k = 0; k < kSlots; ++k)
                    store16(seen + kChunk * k,
                            _mm_andnot_si128(slot[k], _mm_min_epu8(_mm_adds_epu8(load16(seen + kChunk * k), ones), depths)));
            } else {
                // One colour for N frames, and now another.
                const __m128i broke = _mm_andnot_si128(kept, full);
                if (x >= matchEnd) compareSlots(x);
                uint8_t* const colours = block + layout.colours;
                __m128i slot[kSlots], seenK[kSlots], match[kSlots];
                __m128i anyMatch = zero, longest = zero;
                for (int32_t k = 0; k < kSlots; ++k) {
                    seenK[k] = load16(seen + kChunk * k);
                    match[k] = load16(matches + size_t(k) * size_t(w) + x);
                    anyMatch = _mm_or_si128(anyMatch, match[k]);
                    longest = _mm_max_epu8(longest, seenK[k]);
                }
                // The first slot holding the colour, else the first seen longest ago.
                __m128i taken = zero, evictedSeen = zero;
                for (int32_t k = 0; k < kSlots; ++k) {
                    const __m128i candidate = select(anyMatch, match[k], _mm_cmpeq_epi8(seenK[k], longest));
                    slot[k] = _mm_andnot_si128(taken, candidate);
                    taken = _mm_or_si128(taken, slot[k]);
                    evictedSeen = _mm_or_si128(evictedSeen, _mm_and_si128(slot[k], seenK[k]));
                }
                // A colour that takes a slot leaves only the frames newer than the
                // slot's last one answered.
                const __m128i windowPlus = _mm_min_epu8(_mm_adds_epu8(oldWindow, ones), depths);
                newWindow = select(anyMatch, windowPlus, _mm_min_epu8(windowPlus, _mm_adds_epu8(evictedSeen, ones)));
                newWindow = select(broke, depths, newWindow);
                slot[0] = _mm_andnot_si128(broke, slot[0]);
                slot[1] = _mm_or_si128(slot[1], broke);
                slot[2] = _mm_andnot_si128(broke, slot[2]);
                slot[3] = _mm_andnot_si128(broke, slot[3]);
                for (int32_t k = 0; k < kSlots; ++k) {
                    __m128i v = _mm_andnot_si128(slot[k], _mm_min_epu8(_mm_adds_epu8(seenK[k], ones), depths));
                    if (k == 0) v = select(broke, ones, v);
                    if (k >= 2) v = _mm_or_si128(v, _mm_and_si128(broke, depths));
                    store16(seen + kChunk * k, v);
                }
                const unsigned brokeBits = unsigned(_mm_movemask_epi8(broke));
                const __m128i fresh = _mm_xor_si128(anyMatch, all);
                for (int32_t k = 0; k < kSlots; ++k) {
                    const unsigned into =
                        unsigned(_mm_movemask_epi8(_mm_and_si128(slot[k], fresh))) | (k == 1 ? brokeBits : 0);
                    if (into) selectPixels(into, src + 3 * size_t(x), colours + 48 * k, colours + 48 * k);
                }
                if (brokeBits) {
                    // The palette starts anew: every code cleared.
                    selectPixels(brokeBits, prev + 3 * size_t(x), colours, colours);
                    for (int32_t q = 0; q < 2 * planes; ++q) plane[q] = _mm_andnot_si128(broke, plane[q]);
                    allPlanes = true;
                }
                codeBits[0] = _mm_or_si128(slot[1], slot[3]);
                codeBits[1] = _mm_or_si128(slot[2], slot[3]);
            }
            store16(block + layout.window, newWindow);
            // The current frame's code: its slot.
            for (int32_t b = 0; b < 2; ++b) {
                __m128i& v = plane[b * planes + currentPlane];
                v = select(currentBits, codeBits[b], v);
            }
            for (int32_t q = 0; q < 2 * planes; ++q)
                if (allPlanes || q == currentPlane || q == planes + currentPlane) store16(codeBlock + kChunk * q, plane[q]);
            if (!draw) continue;

            const __m128i dv = drawChoices(state, depthBits);
            const __m128i j = _mm_and_si128(_mm_add_epi8(dv, writeIndex), depthBytes);
            const __m128i bit = frameBits(j);
            __m128i chosen0 = plane[0], chosen1 = plane[planes];
            if (planes > 1) {
                const __m128i planeOf = _mm_and_si128(_mm_srli_epi16(j, 3), sevens);
                for (int32_t p = 1; p < planes; ++p) {
                    const __m128i here = _mm_cmpeq_epi8(planeOf, _mm_set1_epi8(char(p)));
                    chosen0 = select(here, plane[p], chosen0);
                    chosen1 = select(here, plane[planes + p], chosen1);
                }
            }
            const __m128i low = _mm_cmpeq_epi8(_mm_and_si128(chosen0, bit), bit);
            const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(chosen1, bit), bit);
            const __m128i beyondAge = _mm_cmpeq_epi8(_mm_subs_epu8(newAge, dv), zero);
            const __m128i beyondWindow = _mm_cmpeq_epi8(_mm_subs_epu8(newWindow, dv), zero);
            const __m128i inPalette = _mm_andnot_si128(beyondWindow, beyondAge);
            const __m128i lowIn = _mm_and_si128(inPalette, low), lowOut = _mm_andnot_si128(low, inPalette);
            from.slot[0] = uint16_t(_mm_movemask_epi8(_mm_andnot_si128(high, lowOut)));
            from.slot[1] = uint16_t(_mm_movemask_epi8(_mm_andnot_si128(high, lowIn)));
            from.slot[2] = uint16_t(_mm_movemask_epi8(_mm_and_si128(high, lowOut)));
            from.slot[3] = uint16_t(_mm_movemask_epi8(_mm_and_si128(high, lowIn)));
            // Beyond both, a frame not filled yet is black.
            const __m128i beyond = _mm_and_si128(beyondAge, beyondWindow);
            const __m128i beyondFilled = _mm_cmpeq_epi8(_mm_subs_epu8(filledFrames, dv), zero);
            from.black = uint16_t(_mm_movemask_epi8(_mm_and_si128(beyond, beyondFilled)));
            const __m128i fromHistoryFrame = _mm_andnot_si128(beyondFilled, beyond);
            from.history = uint16_t(_mm_movemask_epi8(fromHistoryFrame));
            // Choices that do not read the history read the input instead.
            store16(d + x, _mm_and_si128(dv, fromHistoryFrame));
            for (unsigned need = from.history; need; need &= need - 1) {
                const int32_t k = x + __builtin_ctz(need);
                _mm_prefetch(reinterpret_cast<const char*>(fromHistory(row, k, d[k])), _MM_HINT_T0);
            }
        }
#endif
        // The remaining pixels one by one, the same steps.
        for (; x < w; ++x) {
            if (x % kChunk == 0) sources[x / kChunk] = {{0, 0, 0, 0}, 0, 0};
            if (x >= matchEnd) compareSlots(x);
            const size_t p = 3 * size_t(x);
            const int32_t lane = x % kChunk;
            uint8_t* const block = blocks + size_t(x / kChunk) * blockBytes;
            uint8_t* seen[kSlots];
            uint8_t* colour[kSlots];
            for (int32_t k = 0; k < kSlots; ++k) {
                seen[k] = block + layout.seen + kChunk * k + lane;
                colour[k] = block + layout.colours + 48 * k + 3 * lane;
            }
            uint8_t& window = block[layout.window + size_t(lane)];
            const bool kept = same[x] != 0, full = age[x] == depth;
            const uint8_t newAge = kept ? uint8_t(std::min<int32_t>(age[x] + 1, depth)) : uint8_t(1);
            if (draw) age[x] = newAge;
            const bool broke = full && !kept;
            int32_t s = 0;
            while (s < kSlots && !matches[size_t(s) * size_t(w) + x]) ++s;
            const bool matched = s < kSlots;
            if (!matched) {
                s = 0;
                for (int32_t k = 1; k < kSlots; ++k)
                    if (*seen[k] > *seen[s]) s = k;
            }
            uint8_t newWindow = uint8_t(std::min<int32_t>(window + 1, depth));
            if (!matched) newWindow = uint8_t(std::min<int32_t>(newWindow, *seen[s] + 1));
            if (broke) s = 1, newWindow = depth;
            window = newWindow;
            for (int32_t k = 0; k < kSlots; ++k)
                *seen[k] = k == s ? uint8_t(0) : uint8_t(std::min<int32_t>(*seen[k] + 1, depth));
            if (broke) {
                *seen[0] = 1;
                *seen[2] = *seen[3] = depth;
                copyPixel(colour[0], prev + p);
            }
            if (!matched || broke) copyPixel(colour[s], src + p);
            auto code = [&](int32_t b, int32_t plane) -> uint8_t& {
                return block[layout.codes + size_t(kChunk) * size_t(b * planes + plane) + size_t(lane)];
            };
            for (int32_t b = 0; b < 2; ++b) {
                if (broke)
                    for (int32_t q = 0; q < planes; ++q) code(b, q) = 0;
                uint8_t& v = code(b, currentPlane);
                v = uint8_t((s >> b) & 1 ? v | currentBit : v & ~currentBit);
            }
            if (!draw) continue;
            state = state * 1103515245u + 12345u;
            const uint32_t choice = (state >> 24) & depthMask;
            d[x] = uint8_t(choice);
            const uint32_t jf = (choice + c) & depthMask;
            const int32_t chosenSlot = ((code(0, int32_t(jf >> 3)) >> (jf & 7)) & 1) |
                                       ((code(1, int32_t(jf >> 3)) >> (jf & 7)) & 1) << 1;
            const uint16_t bitOf = uint16_t(1u << lane);
            PaletteSources& from = sources[x / kChunk];
            if (choice >= newAge)
                (choice < newWindow ? from.slot[chosenSlot] : choice >= filled ? from.black : from.history) |= bitOf;
            if (!(from.history & bitOf)) d[x] = 0;
        }
        if (!draw) return;
        // (Black choices are not counted: the window grows over the frames not
        // filled yet as they fill.)
        int32_t historyReads = 0, paletteAnswers = 0;
        for (int32_t k = 0; k < chunks; ++k) {
            const PaletteSources& from = sources[k];
            historyReads += countBits(from.history);
            paletteAnswers += countBits(uint32_t(from.slot[0] | from.slot[1] | from.slot[2] | from.slot[3]));
        }
        // A row the palette serves well keeps it (and its window) for another
        // while rather than trying the two colours again; one where it answers
        // fewer choices than the history after a few frames draws without either
        // for the rest of its while.
        if (plan.leanFrames == 1 && 4 * historyReads < w) plan.leanFrames = uint16_t(kLeanFrames - 1);
        if (kLeanFrames - plan.leanFrames >= kTrialFrames && paletteAnswers < historyReads) plan.paletteRefused = true;
    };

    auto drawRow = [&](int32_t y, const PaletteSources* sources, const uint8_t* d, uint8_t still) {
        if (still == kOtherKernel) return;
        const size_t row = size_t(y) * stride;
        const uint8_t* const src = in + row;
        uint8_t* const dst = out + row;
        if (still) {
            std::memcpy(dst, src, 3 * size_t(w));
            return;
        }
        streamRow(current + row, src, stride);
        const uint8_t* const blocks = blockRow(y);
        for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
            const PaletteSources& from = sources[x0 / kChunk];
            const uint8_t* const colours = blocks + size_t(x0 / kChunk) * blockBytes + layout.colours;
            const int32_t n = std::min(kChunk, w - x0);
            const size_t p0 = 3 * size_t(x0);
#if defined(__SSE2__)
            if (n == kChunk) {
                const bool gather = countBits(from.history) > 4;
                if (gather) {
                    // Mostly history reads: every pixel from its frame (d is 0, the
                    // input, where the colour comes from elsewhere), four at a time,
                    // all twelve bytes read before any is written.
                    gatherPixels16(dst + p0, [&](int32_t k) { return fromHistory(row, x0 + k, d[x0 + k]); });
                } else {
                    std::memcpy(dst + p0, src + p0, 3 * kChunk);
                }
                for (int32_t k = 0; k < kSlots; ++k)
                    if (from.slot[k]) selectPixels(from.slot[k], colours + 48 * k, dst + p0, dst + p0);
                if (from.black) selectPixels(from.black, kBlackPixels, dst + p0, dst + p0);
                if (!gather)
                    for (unsigned left = from.history; left; left &= left - 1) {
                        const int32_t x = x0 + __builtin_ctz(left);
                        copyPixel(dst + 3 * size_t(x), fromHistory(row, x, d[x]));
                    }
                continue;
            }
#endif
            for (int32_t k = 0; k < n; ++k) {
                const size_t p = p0 + 3 * size_t(k);
                const int32_t x = x0 + k;
                const uint8_t* colour = (from.history >> k) & 1 ? fromHistory(row, x, d[x])
                                        : (from.black >> k) & 1 ? kBlackPixels
                                                                : src + p;
                for (int32_t s = 0; s < kSlots; ++s)
                    if ((from.slot[s] >> k) & 1) colour = colours + 48 * s + 3 * k;
                copyPixel(dst + p, colour);
            }
        }
    };

    pipelineRows(
        begin, end,
        [&](int32_t y, int32_t k) {
            prepareRow(y, sourceRows + size_t(k) * size_t(chunks), choiceRows + size_t(k) * size_t(w), stillRows[k]);
        },
        [&](int32_t y, int32_t k) {
            drawRow(y, sourceRows + size_t(k) * size_t(chunks), choiceRows + size_t(k) * size_t(w), stillRows[k]);
        });
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace krx
