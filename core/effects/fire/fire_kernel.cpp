#include "core/effects/fire/fire_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/common/cpu_features.h"
#include "core/common/packed_saturation.h"
#include "core/common/random_lanes.h"
#include "core/motion/motion_mask.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace krx::fire {

namespace {

constexpr double kThirdTurn = 2.0943951023931953;  // 2 pi / 3: the phase between the channels

int32_t flameChannel(double v) {
    // The products lie in 0..256; the guard only keeps the conversion defined.
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return int32_t(v);  // truncation toward zero
}

}  // namespace

void buildFlamePalette(int32_t gradientCount, double hueBase, uint32_t* palette) {
    std::fill(palette, palette + kPaletteSize, 0u);
    const int32_t n = gradientCount;
    const int32_t gradientEnd = std::min(n, kPaletteSize);
    int32_t r = 0, g = 0, b = 0;
    for (int32_t i = 0; i < gradientEnd; ++i) {
        const double t = double(i) / double(n);
        const double h = hueBase - (1.5 * double(i)) / double(n);
        const double k = 127.9995 * t;
        r = flameChannel((1.0 + t * std::sin(h - kThirdTurn)) * k);
        g = flameChannel((1.0 + t * std::sin(h)) * k);
        b = flameChannel((1.0 + t * std::sin(h + kThirdTurn)) * k);
        palette[i] = packFlame(r, g, b);
    }
    // The bright ramp continues from the unmasked channels of the last gradient entry
    // (black when there is no gradient; entry 0 then stays black).
    for (int32_t i = std::max(n, 1); i < kPaletteSize; ++i) {
        r = std::min(r + 3, 255);
        g = std::min(g + 2, 255);
        b = std::min(b + 2, 255);
        palette[i] = packFlame(r, g, b);
    }
}

void feedHeat(uint8_t* heatMap, const uint8_t* mask, int32_t width, int32_t height, bool fireLike) {
    if (width <= 0 || height <= 1) return;
    const size_t w = size_t(width);
    if (fireLike) {
        const size_t fed = (size_t(height) - 1) * w;
        for (size_t k = 0; k < fed; ++k) heatMap[k] |= mask[k];
        return;
    }
    // Burn-like: a pixel feeds where the mask differs from the pixel below it; the
    // row-0 pixel counts as a change when it moves. Row by row, which equals the
    // column walk since each column only looks at itself.
    for (size_t y = 0; y + 1 < size_t(height); ++y) {
        const uint8_t* m = mask + y * w;
        uint8_t* heat = heatMap + y * w;
        if (y == 0) {
            for (size_t x = 1; x + 1 < w; ++x) heat[x] |= m[x];
        } else {
            const uint8_t* below = m - w;
            for (size_t x = 1; x + 1 < w; ++x) heat[x] |= uint8_t(m[x] ^ below[x]);
        }
    }
}

void feedHeatFromFrame(uint8_t* heatMap, const uint8_t* frame, const FrameGeometry& g, const int16_t* referenceSums,
                       int32_t threshold, bool fireLike, uint8_t* rowMasks) {
    feedHeatFromFrameRows(heatMap, frame, g, referenceSums, threshold, fireLike, rowMasks, 0, g.height);
}

void feedHeatFromFrameRows(uint8_t* heatMap, const uint8_t* frame, const FrameGeometry& g,
                           const int16_t* referenceSums, int32_t threshold, bool fireLike, uint8_t* rowMasks,
                           int32_t rowBegin, int32_t rowEnd) {
    const int32_t width = g.width, height = g.height;
    if (width <= 0 || height <= 1) return;
    // The top row is never fed.
    const size_t first = size_t(std::max(rowBegin, 0)), end = size_t(std::min(rowEnd, height - 1));
    if (first >= end) return;
    const size_t w = size_t(width), stride = size_t(g.stride());
    uint8_t* below = rowMasks;  // the mask of the row under the current one
    uint8_t* mask = rowMasks + w;
    if (!fireLike && first > 0) {
        const size_t y = first - 1;
        computeMotionMaskRow(frame + y * stride, width, referenceSums ? referenceSums + y * w : nullptr, threshold,
                             below);
    }
    for (size_t y = first; y < end; ++y) {
        computeMotionMaskRow(frame + y * stride, width, referenceSums ? referenceSums + y * w : nullptr, threshold,
                             mask);
        uint8_t* heat = heatMap + y * w;
        if (fireLike) {
            for (size_t x = 0; x < w; ++x) heat[x] |= mask[x];
        } else if (y == 0) {
            for (size_t x = 1; x + 1 < w; ++x) heat[x] |= mask[x];
        } else {
            for (size_t x = 1; x + 1 < w; ++x) heat[x] |= uint8_t(mask[x] ^ below[x]);
        }
        std::swap(below, mask);
    }
}

namespace {

constexpr GeneratorJumps<96> kJumps = makeGeneratorJumps<96>();

#if defined(__SSE2__)
// Sixteen hot cells in a row of one column. Lane j belongs to row low + j, visited as
// cell k = j (scanning up) or 15 - j (scanning down), whose draws are the jumps by
// 2k + 1 and 2k + 2 steps; only the low byte of the loss draw is used.
constexpr int kHotSteps[2][2][16] = {
    {{31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1},
     {32, 30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2}},
    {{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31},
     {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32}}};

// Sixteen draws as whole 32-bit words, four to a register: words g hold lanes 4g ..
// 4g + 3. Each word is m x (a x s + c) + bias for the lane's jump (a, c), which is
// again a x' s + c' (mod 2^32) with a' = m a and c' = m c + bias: one multiply of
// the state per word. With m = 8 the sign of a word is bit 28 of the draw. With
// m = 1/3 (mod 2^32, 0xAAAAAAAB) a draw that is a multiple of 3 becomes its third,
// at most 0x55555555; one of the form 3q + 2 lands in 0x55555556 .. 0xAAAAAAAA and
// one of the form 3q + 1 above: draw mod 3 is two comparisons.
struct WordJumps {
    alignas(16) uint32_t evenA[4][4];  // a' of lanes 4g and 4g + 2 in words 0 and 2
    alignas(16) uint32_t oddA[4][4];   // a' of lanes 4g + 1 and 4g + 3 in words 0 and 2
    alignas(16) uint32_t c[4][4];
};
constexpr WordJumps makeWordJumps(const int (&steps)[16], uint32_t m, uint32_t bias) {
    WordJumps t{};
    for (int g = 0; g < 4; ++g)
        for (int j = 0; j < 4; ++j) {
            const uint32_t a = kJumps.a[steps[4 * g + j] - 1] * m, c = kJumps.c[steps[4 * g + j] - 1] * m + bias;
            (j % 2 ? t.oddA : t.evenA)[g][2 * (j / 2)] = a;
            t.c[g][j] = c;
        }
    return t;
}
constexpr uint32_t kThird = 0xAAAAAAABu;  // 3 x kThird = 1 (mod 2^32)
constexpr uint32_t kSignBias = 0x80000000u;  // signed comparisons of unsigned words

// Words g of the draws of t from the state s (in words 0 and 2 of `state`).
inline __m128i drawWords(__m128i state, const WordJumps& t, int g) {
    auto load = [](const uint32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i even = _mm_mul_epu32(load(t.evenA[g]), state);
    const __m128i odd = _mm_mul_epu32(load(t.oddA[g]), state);
    const __m128i words = _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
    return _mm_add_epi32(words, load(t.c[g]));
}

// Sixteen bytes of draw mod 3 from words made with m = 1/3 and the sign bias.
inline __m128i drawsMod3(__m128i state, const WordJumps& t) {
    __m128i classes[4];
    for (int g = 0; g < 4; ++g) {
        const __m128i y = drawWords(state, t, g);
        // -1 for each bound reached: 0x55555556 and 0xAAAAAAAB, biased.
        classes[g] = _mm_add_epi32(_mm_cmpgt_epi32(y, _mm_set1_epi32(int32_t(0x55555555u ^ kSignBias))),
                                   _mm_cmpgt_epi32(y, _mm_set1_epi32(int32_t(0xAAAAAAAAu ^ kSignBias))));
    }
    // 0, -1 (the form 3q + 2) or -2 (3q + 1), packed to bytes in lane order.
    const __m128i m = _mm_packs_epi16(_mm_packs_epi32(classes[0], classes[1]), _mm_packs_epi32(classes[2], classes[3]));
    return _mm_add_epi8(m, _mm_and_si128(_mm_cmpgt_epi8(_mm_setzero_si128(), m), _mm_set1_epi8(3)));
}

// 0xFF in the bytes whose draw (words made with m = 8) has bit 28 set.
inline __m128i drawsBit28(__m128i state, const WordJumps& t) {
    const __m128i first = _mm_packs_epi32(drawWords(state, t, 0), drawWords(state, t, 1));
    const __m128i second = _mm_packs_epi32(drawWords(state, t, 2), drawWords(state, t, 3));
    return _mm_cmpgt_epi8(_mm_setzero_si128(), _mm_packs_epi16(first, second));
}

inline __m128i broadcastState(uint32_t s) { return _mm_set1_epi32(int32_t(s)); }

constexpr WordJumps kHotR[2] = {makeWordJumps(kHotSteps[0][0], kThird, kSignBias),
                                makeWordJumps(kHotSteps[1][0], kThird, kSignBias)};

// The low byte of a draw depends only on the low byte of the state it is drawn
// from (the multiplier and increment act on the low bits alone), so the sixteen
// loss bytes of a run are looked up by the state's low byte.
struct RunLossBytes {
    alignas(16) uint8_t bytes[256][16];
};
constexpr RunLossBytes makeRunLossBytes(const int (&steps)[16]) {
    RunLossBytes t{};
    for (uint32_t s = 0; s < 256; ++s)
        for (int j = 0; j < 16; ++j) t.bytes[s][j] = uint8_t(kJumps.a[steps[j] - 1] * s + kJumps.c[steps[j] - 1]);
    return t;
}
constexpr RunLossBytes kHotLoss[2] = {makeRunLossBytes(kHotSteps[0][1]), makeRunLossBytes(kHotSteps[1][1])};

inline __m128i runLoss(const RunLossBytes& t, uint32_t s, uint8_t decay) {
    return _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(t.bytes[s & 0xFFu])),
                         _mm_set1_epi8(char(decay)));
}

// Per row: r = (first draw) mod 3 and the loss byte (second draw) AND decay.
inline void hotRunDraws(uint32_t s, bool scanUp, uint8_t decay, __m128i& r, __m128i& loss) {
    r = drawsMod3(broadcastState(s), kHotR[scanUp ? 1 : 0]);
    loss = runLoss(kHotLoss[scanUp ? 1 : 0], s, decay);
}

// Sixteen hot cells of a pass that sends heat one row up or down at random: cell k
// of the run (visit order) takes draws 3k + 1 (side), 3k + 2 (r) and 3k + 3 (loss).
constexpr int sideCell(bool scanUp, int lane) { return scanUp ? lane : 15 - lane; }
struct SideSteps {
    int steps[16];
};
constexpr SideSteps sideSteps(bool scanUp, int draw) {
    SideSteps t{};
    for (int j = 0; j < 16; ++j) t.steps[j] = 3 * sideCell(scanUp, j) + draw;
    return t;
}
constexpr SideSteps kSideSteps[2][3] = {{sideSteps(false, 1), sideSteps(false, 2), sideSteps(false, 3)},
                                        {sideSteps(true, 1), sideSteps(true, 2), sideSteps(true, 3)}};
// [scanUp]: the row draws, then the r draws.
constexpr WordJumps kSideDraws[2][2] = {
    {makeWordJumps(kSideSteps[0][0].steps, 8, 0), makeWordJumps(kSideSteps[0][1].steps, kThird, kSignBias)},
    {makeWordJumps(kSideSteps[1][0].steps, 8, 0), makeWordJumps(kSideSteps[1][1].steps, kThird, kSignBias)}};
constexpr RunLossBytes kSideLoss[2] = {makeRunLossBytes(kSideSteps[0][2].steps),
                                       makeRunLossBytes(kSideSteps[1][2].steps)};

// Per row: up (0xFF where bit 28 of the first draw sends the heat one row up), r
// and the loss byte AND decay.
inline void sideRunDraws(uint32_t s, bool scanUp, uint8_t decay, __m128i& up, __m128i& r, __m128i& loss) {
    const WordJumps* draws = kSideDraws[scanUp ? 1 : 0];
    const __m128i state = broadcastState(s);
    up = drawsBit28(state, draws[0]);
    r = drawsMod3(state, draws[1]);
    loss = runLoss(kSideLoss[scanUp ? 1 : 0], s, decay);
}

inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Each lane takes the lane visited N visits before it (zeros into the first N), or
// the one visited N visits after it (zeros into the last N).
template <bool ScanUp, int N>
inline __m128i fromPrevious(__m128i a) {
    return ScanUp ? _mm_slli_si128(a, N) : _mm_srli_si128(a, N);
}
template <bool ScanUp, int N>
inline __m128i fromNext(__m128i a) {
    return ScanUp ? _mm_srli_si128(a, N) : _mm_slli_si128(a, N);
}

inline __m128i bitsSet(__m128i a, uint8_t bit) {
    const __m128i b = _mm_set1_epi8(char(bit));
    return _mm_cmpeq_epi8(_mm_and_si128(a, b), b);
}

// Hot cells of a run with cold ones among them: the k-th hot cell visited takes the
// draws that cell k of an all-hot run would, so the draws of an all-hot run reach
// their cells by moving each hot cell's lane towards the later visits by the number
// of cold cells visited before it. Those distances never decrease along the visits:
// packing them towards the earlier visits one bit at a time, lowest first, no two
// meet, and the way back, highest bit first, spreads any lane values.
struct RankSpread {
    __m128i moves[4];  // lanes whose distance has bit b, at their place before step b
};

template <bool ScanUp>
inline RankSpread rankSpread(__m128i hot) {
    __m128i before = fromPrevious<ScanUp, 1>(_mm_andnot_si128(hot, _mm_set1_epi8(1)));
    before = _mm_add_epi8(before, fromPrevious<ScanUp, 1>(before));
    before = _mm_add_epi8(before, fromPrevious<ScanUp, 2>(before));
    before = _mm_add_epi8(before, fromPrevious<ScanUp, 4>(before));
    before = _mm_add_epi8(before, fromPrevious<ScanUp, 8>(before));
    // Cold lanes carry no distance: an empty lane never moves.
    __m128i d = _mm_and_si128(before, hot);
    RankSpread t;
    t.moves[0] = bitsSet(d, 1);
    d = _mm_or_si128(_mm_andnot_si128(t.moves[0], d), fromNext<ScanUp, 1>(_mm_and_si128(t.moves[0], d)));
    t.moves[1] = bitsSet(d, 2);
    d = _mm_or_si128(_mm_andnot_si128(t.moves[1], d), fromNext<ScanUp, 2>(_mm_and_si128(t.moves[1], d)));
    t.moves[2] = bitsSet(d, 4);
    d = _mm_or_si128(_mm_andnot_si128(t.moves[2], d), fromNext<ScanUp, 4>(_mm_and_si128(t.moves[2], d)));
    t.moves[3] = bitsSet(d, 8);
    return t;
}

// Lane values of an all-hot run at the lanes of the hot cells that take them.
template <bool ScanUp>
inline __m128i spreadToHot(const RankSpread& t, __m128i a) {
    a = select(t.moves[3], fromPrevious<ScanUp, 8>(a), a);
    a = select(t.moves[2], fromPrevious<ScanUp, 4>(a), a);
    a = select(t.moves[1], fromPrevious<ScanUp, 2>(a), a);
    return select(t.moves[0], fromPrevious<ScanUp, 1>(a), a);
}

// The 16-bit count of set bits.
inline int bitCount16(uint32_t m) {
    m = m - ((m >> 1) & 0x5555u);
    m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
    m = (m + (m >> 4)) & 0x0F0Fu;
    return int((m + (m >> 8)) & 0x1Fu);
}

// Sixteen cells (rows low .. low + 15 of column x, every target inside the map) of a
// pass whose heat goes one row up or down, to column x + RSign r + HotCol; coldBits
// has a bit for each lane found cold at the load. A cell may send its heat to the
// next cell it visits in its own column, so the values are found as a chain first,
// from the draws the load's hot cells take; when the chain leaves a cell hot or cold
// other than at the load, its draws would differ: nothing is written and false is
// returned. Otherwise every target takes the write of the cell visited last among
// the (at most two) that hit it; a cold cell writes zero to its own column, behind.
// AllHot: no cell was cold at the load, and nothing is spread.
template <bool ScanUp, int RSign, int HotCol, bool AllHot>
inline __attribute__((always_inline)) bool sideRun(uint8_t* map, ptrdiff_t h, ptrdiff_t x, ptrdiff_t low, __m128i v,
                                                   uint32_t coldBits, uint8_t decay, uint32_t& state) {
    __m128i up, r, loss;
    sideRunDraws(state, ScanUp, decay, up, r, loss);
    constexpr int kOwnColumnR = -HotCol * RSign;  // the r that keeps the heat in column x
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i hot = ones;
    if constexpr (!AllHot) {
        const __m128i limit = _mm_set1_epi8(char(uint8_t(decay - 1)));
        hot = _mm_xor_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v), ones);
        const RankSpread t = rankSpread<ScanUp>(hot);
        // A cold cell writes behind it into its own column: the row below scanning up,
        // above scanning down.
        r = select(hot, spreadToHot<ScanUp>(t, r), _mm_set1_epi8(kOwnColumnR));
        up = ScanUp ? _mm_and_si128(spreadToHot<ScanUp>(t, up), hot)
                    : _mm_or_si128(spreadToHot<ScanUp>(t, up), _mm_xor_si128(hot, ones));
        loss = spreadToHot<ScanUp>(t, loss);
    }
    const __m128i ahead = _mm_and_si128(_mm_cmpeq_epi8(r, _mm_set1_epi8(kOwnColumnR)),
                                        ScanUp ? up : _mm_xor_si128(up, ones));
    // Each cell's heat when it is visited: hit ? (heat of the cell `span` visits
    // before) less `sent` : visited, saturating. Subtractions that saturate at zero
    // compose by adding what they take, so doubling the span four times resolves the
    // chains of all sixteen without a loop that waits on its own exit.
    __m128i hit = fromPrevious<ScanUp, 1>(ahead);
    __m128i sent = fromPrevious<ScanUp, 1>(loss);
    __m128i visited = v;
    auto resolve = [&](auto shift) {
        const __m128i hitBefore = shift(hit), visitedBefore = shift(visited), sentBefore = shift(sent);
        visited = select(hit, _mm_subs_epu8(visitedBefore, sent), visited);
        sent = select(hit, _mm_adds_epu8(sentBefore, sent), sent);
        hit = _mm_and_si128(hit, hitBefore);
    };
    resolve([](__m128i a) { return fromPrevious<ScanUp, 1>(a); });
    {
        // Chains of four cells or more are rare: the second doubling tells whether
        // any is left before the sums it would pass on are made.
        const __m128i hitBefore = fromPrevious<ScanUp, 2>(hit);
        visited = select(hit, _mm_subs_epu8(fromPrevious<ScanUp, 2>(visited), sent), visited);
        const __m128i longer = _mm_and_si128(hit, hitBefore);
        if (_mm_movemask_epi8(longer) != 0) {
            sent = select(hit, _mm_adds_epu8(fromPrevious<ScanUp, 2>(sent), sent), sent);
            hit = longer;
            resolve([](__m128i a) { return fromPrevious<ScanUp, 4>(a); });
            resolve([](__m128i a) { return fromPrevious<ScanUp, 8>(a); });
        }
    }
    const __m128i limit = _mm_set1_epi8(char(uint8_t(decay - 1)));
    if (uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(visited, limit), visited))) != coldBits) return false;
    const __m128i left = AllHot ? _mm_subs_epu8(visited, loss) : _mm_and_si128(_mm_subs_epu8(visited, loss), hot);
    // Lane j receives the up-write of lane j - 1 and the down-write of lane j + 1:
    // the senders' r as its complement (zero where a lane sends the other way, and
    // in the lane shifted in, so that no column matches there).
    const __m128i upTo = _mm_slli_si128(_mm_andnot_si128(r, up), 1);
    const __m128i downTo = _mm_srli_si128(_mm_xor_si128(_mm_or_si128(r, up), ones), 1);
    const __m128i belowValue = _mm_slli_si128(left, 1), aboveValue = _mm_srli_si128(left, 1);
    for (int c = 0; c < 3; ++c) {
        uint8_t* column = map + (x + RSign * c + HotCol) * h;
        const __m128i notC = _mm_set1_epi8(char(~c));
        const __m128i fromBelow = _mm_cmpeq_epi8(upTo, notC), fromAbove = _mm_cmpeq_epi8(downTo, notC);
        __m128i* target = reinterpret_cast<__m128i*>(column + low);
        // No cell of the run has written its own column's sixteen rows yet.
        const __m128i old = c == kOwnColumnR ? v : _mm_loadu_si128(target);
        // Scanning up the cell above is visited later, scanning down the one below.
        const __m128i result = ScanUp ? select(fromAbove, aboveValue, select(fromBelow, belowValue, old))
                                      : select(fromBelow, belowValue, select(fromAbove, aboveValue, old));
        _mm_storeu_si128(target, result);
    }
    // The two writes that leave the sixteen rows: the top lane's upwards and the
    // bottom lane's downwards.
    const uint32_t upBits = uint32_t(_mm_movemask_epi8(up));
    const uint32_t rEnds = uint32_t(_mm_extract_epi16(r, 7)) >> 8 | uint32_t(_mm_extract_epi16(r, 0)) << 8;
    const uint32_t leftEnds = uint32_t(_mm_extract_epi16(left, 7)) >> 8 | uint32_t(_mm_extract_epi16(left, 0)) << 8;
    if (upBits & 0x8000u) map[(x + RSign * ptrdiff_t(rEnds & 0xFFu) + HotCol) * h + low + 16] = uint8_t(leftEnds);
    if (!(upBits & 1u))
        map[(x + RSign * ptrdiff_t((rEnds >> 8) & 0xFFu) + HotCol) * h + low - 1] = uint8_t(leftEnds >> 8);
    const int steps = 3 * (AllHot ? 16 : 16 - bitCount16(coldBits));
    if (steps > 0) state = kJumps.a[steps - 1] * state + kJumps.c[steps - 1];
    return true;
}

// Sixteen cells, hot and cold mixed (rows low .. low + 15 of interior column x,
// every target inside the map), of a pass whose cells all write to the row behind
// them, which no cell still to come reads: which cells are hot is known at the load,
// so the draws of an all-hot run are spread to the hot cells. A hot cell moves its
// heat less its loss to one of three columns, a cold one clears one of those three.
// AllHot: no cell is cold, and nothing is spread.
template <bool ScanUp, int ColdRow, int ColdCol, int HotRow, int RSign, int HotCol, bool AllHot>
inline __attribute__((always_inline)) void behindRun(uint8_t* map, ptrdiff_t h, ptrdiff_t x, ptrdiff_t low,
                                                     __m128i v, uint32_t coldBits, uint8_t decay, uint32_t& state) {
    static_assert(HotRow == ColdRow, "cells write behind");
    constexpr int kColdR = (ColdCol - HotCol) * RSign;  // the r whose column the cold cells clear
    static_assert(kColdR >= 0 && kColdR <= 2, "a cold cell clears one of the hot cell's targets");
    __m128i r, loss;
    hotRunDraws(state, ScanUp, decay, r, loss);
    __m128i hot = _mm_set1_epi8(-1);
    if constexpr (!AllHot) {
        const __m128i limit = _mm_set1_epi8(char(uint8_t(decay - 1)));
        hot = _mm_xor_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v), hot);
        const RankSpread t = rankSpread<ScanUp>(hot);
        r = spreadToHot<ScanUp>(t, r);
        loss = spreadToHot<ScanUp>(t, loss);
    }
    const __m128i left = _mm_subs_epu8(v, loss);
    for (int c = 0; c < 3; ++c) {
        __m128i* target = reinterpret_cast<__m128i*>(map + (x + RSign * c + HotCol) * h + low + HotRow);
        __m128i chosen = _mm_cmpeq_epi8(r, _mm_set1_epi8(char(c)));
        if constexpr (!AllHot) chosen = _mm_and_si128(chosen, hot);
        __m128i result = select(chosen, left, _mm_loadu_si128(target));
        if (!AllHot && c == kColdR) result = _mm_and_si128(result, hot);
        _mm_storeu_si128(target, result);
    }
    const int steps = 2 * (AllHot ? 16 : 16 - bitCount16(coldBits));
    if (steps > 0) state = kJumps.a[steps - 1] * state + kJumps.c[steps - 1];
}

// Sixteen cells of a pass, hot and cold mixed (rows low .. low + 15 of column x,
// every target inside the map), in visit order without branches: where a chain
// makes cells hot or cold, which are hot is not known before the run, so each cell
// takes its draws from the state the cells before it left, but a cell's heat comes
// from the run's first load or, when the cell before it sent its heat into it, from
// a register.
template <bool ScanUp, int ColdRow, int ColdCol, int HotRow, int RSign, int HotCol>
void mixedRun(uint8_t* map, ptrdiff_t h, ptrdiff_t x, ptrdiff_t low, __m128i v, int32_t decay, uint32_t& state) {
    alignas(16) uint8_t values[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), v);
    uint8_t* const coldColumn = map + (x + ColdCol) * h;
    uint8_t* const targets[3] = {map + (x + HotCol) * h, map + (x + RSign + HotCol) * h,
                                 map + (x + 2 * RSign + HotCol) * h};
    constexpr bool kSide = HotRow == 0;
    constexpr int kFirst = kSide ? 1 : 0;  // the side draw comes first
    constexpr uint32_t kOwnColumnR = uint32_t(-HotCol * RSign);
    constexpr uint32_t kAheadBit = ScanUp ? 1u : 0u;  // bit 28 of the side draw: one row up
    uint32_t s = state;
    int32_t sent = -1;  // the heat the cell before sent into this one, or -1
    for (int k = 0; k < 16; ++k) {
        const ptrdiff_t y = ScanUp ? low + k : low + 15 - k;
        const int32_t value = kSide && sent >= 0 ? sent : int32_t(values[y - low]);
        const uint32_t upBit = kSide ? ((kJumps.a[0] * s + kJumps.c[0]) >> 28) & 1u : 0u;
        const uint32_t r = (kJumps.a[kFirst] * s + kJumps.c[kFirst]) % 3u;
        const uint32_t lossDraw = kJumps.a[kFirst + 1] * s + kJumps.c[kFirst + 1];
        const bool hot = value >= decay;
        int32_t left = value - (int32_t(lossDraw & 0xFFu) & decay);
        left = left < 0 ? 0 : left;
        uint8_t* const hotTarget = targets[r] + y + (kSide ? (upBit ? 1 : -1) : HotRow);
        uint8_t* const coldTarget = coldColumn + y + ColdRow;
        *(hot ? hotTarget : coldTarget) = uint8_t(hot ? left : 0);
        if constexpr (kSide) sent = hot && r == kOwnColumnR && upBit == kAheadBit ? left : -1;
        s = hot ? lossDraw : s;
    }
    state = s;
}

// Thirty-two cells in a row of one column, on the AVX2 path: the same runs as the
// sixteen above, twice as wide. Lane j belongs to row low + j, visited as cell
// j (scanning up) or 31 - j (scanning down); a cell drawing `perCell` times takes
// draws perCell x k + 1 .. perCell x k + perCell.
struct WideSteps {
    int steps[32];
};
constexpr WideSteps wideSteps(bool scanUp, int perCell, int draw) {
    WideSteps t{};
    for (int j = 0; j < 32; ++j) t.steps[j] = perCell * (scanUp ? j : 31 - j) + draw;
    return t;
}
// Thirty-two draws as whole words (see WordJumps), eight to a register, placed so
// that packing the four registers to bytes, which works on each 128-bit half apart,
// gives the lanes in order: word d of register g is lane 4g + d (d < 4) or
// 16 + 4g + d - 4.
struct WideWordJumps {
    alignas(32) uint32_t evenA[4][8];  // a' of words 0, 2, 4, 6 in those words
    alignas(32) uint32_t oddA[4][8];   // a' of words 1, 3, 5, 7 in words 0, 2, 4, 6
    alignas(32) uint32_t c[4][8];
};
constexpr WideWordJumps wideWordJumps(const WideSteps& t, uint32_t m, uint32_t bias) {
    WideWordJumps w{};
    for (int g = 0; g < 4; ++g)
        for (int d = 0; d < 8; ++d) {
            const int lane = (d < 4 ? 0 : 16) + 4 * g + (d & 3);
            const uint32_t a = kJumps.a[t.steps[lane] - 1] * m, c = kJumps.c[t.steps[lane] - 1] * m + bias;
            (d % 2 ? w.oddA : w.evenA)[g][d & 6] = a;
            w.c[g][d] = c;
        }
    return w;
}
struct WideLossBytes {
    alignas(32) uint8_t bytes[256][32];
};
constexpr WideLossBytes wideLossBytes(const WideSteps& t) {
    WideLossBytes b{};
    for (uint32_t s = 0; s < 256; ++s)
        for (int j = 0; j < 32; ++j) b.bytes[s][j] = uint8_t(kJumps.a[t.steps[j] - 1] * s + kJumps.c[t.steps[j] - 1]);
    return b;
}
// Draw tables of a scan direction: r (and up) jumps for both halves, loss bytes.
struct WideDraws {
    WideWordJumps up, r;
    WideLossBytes loss;
};
constexpr WideDraws wideDraws(bool scanUp, int perCell) {
    const bool side = perCell == 3;
    const WideSteps upSteps = wideSteps(scanUp, perCell, 1);
    const WideSteps rSteps = wideSteps(scanUp, perCell, side ? 2 : 1);
    const WideSteps lossSteps = wideSteps(scanUp, perCell, side ? 3 : 2);
    return {wideWordJumps(upSteps, 8, 0), wideWordJumps(rSteps, kThird, kSignBias), wideLossBytes(lossSteps)};
}
// [scanUp][side]
constexpr WideDraws kWideDraws[2][2] = {{wideDraws(false, 2), wideDraws(false, 3)},
                                        {wideDraws(true, 2), wideDraws(true, 3)}};

#define KRX_AVX2 __attribute__((target("avx2")))

KRX_AVX2 inline __m256i wideSelect(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }

// Words g of the draws of t from the state s (in every even word of `state`).
KRX_AVX2 inline __m256i wideDrawWords(__m256i state, const WideWordJumps& t, int g) {
    const __m256i even = _mm256_mul_epu32(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.evenA[g])), state);
    const __m256i odd = _mm256_mul_epu32(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.oddA[g])), state);
    const __m256i words = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    return _mm256_add_epi32(words, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.c[g])));
}

// The four registers of words as 32 bytes in lane order (see WideWordJumps).
KRX_AVX2 inline __m256i widePackWords(const __m256i (&w)[4]) {
    return _mm256_packs_epi16(_mm256_packs_epi32(w[0], w[1]), _mm256_packs_epi32(w[2], w[3]));
}

// r = draw mod 3 of the 32 lanes (see drawsMod3).
KRX_AVX2 inline __m256i wideR(uint32_t s, const WideWordJumps& t) {
    const __m256i state = _mm256_set1_epi32(int32_t(s));
    __m256i classes[4];
    for (int g = 0; g < 4; ++g) {
        const __m256i y = wideDrawWords(state, t, g);
        classes[g] = _mm256_add_epi32(_mm256_cmpgt_epi32(y, _mm256_set1_epi32(int32_t(0x55555555u ^ kSignBias))),
                                      _mm256_cmpgt_epi32(y, _mm256_set1_epi32(int32_t(0xAAAAAAAAu ^ kSignBias))));
    }
    const __m256i m = widePackWords(classes);
    return _mm256_add_epi8(m, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_setzero_si256(), m), _mm256_set1_epi8(3)));
}

// 0xFF where bit 28 of the draw is set (words made with m = 8).
KRX_AVX2 inline __m256i wideUp(uint32_t s, const WideWordJumps& t) {
    const __m256i state = _mm256_set1_epi32(int32_t(s));
    const __m256i w[4] = {wideDrawWords(state, t, 0), wideDrawWords(state, t, 1), wideDrawWords(state, t, 2),
                          wideDrawWords(state, t, 3)};
    return _mm256_cmpgt_epi8(_mm256_setzero_si256(), widePackWords(w));
}

// Lane j takes lane j - 1 (zero into lane 0), and lane j + 1 (zero into lane 31).
KRX_AVX2 inline __m256i wideFromBelow(__m256i a) {
    return _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, a, 0x08), 15);
}
KRX_AVX2 inline __m256i wideFromAbove(__m256i a) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(a, a, 0x81), a, 1);
}
// Each lane takes the lane visited just before it (zero into the first).
template <bool ScanUp>
KRX_AVX2 inline __m256i wideFromPrevious(__m256i a) {
    return ScanUp ? wideFromBelow(a) : wideFromAbove(a);
}

// Each lane takes the lane visited N visits before it (zeros into the first N).
template <bool ScanUp, int N>
KRX_AVX2 inline __m256i wideShiftFromPrevious(__m256i a) {
    if constexpr (ScanUp) {
        const __m256i lowIntoHigh = _mm256_permute2x128_si256(a, a, 0x08);
        if constexpr (N == 16) return lowIntoHigh;
        else return _mm256_alignr_epi8(a, lowIntoHigh, 16 - N);
    } else {
        const __m256i highIntoLow = _mm256_permute2x128_si256(a, a, 0x81);
        if constexpr (N == 16) return highIntoLow;
        else return _mm256_alignr_epi8(highIntoLow, a, N);
    }
}

// One doubling of the chain span (see sideRun).
template <bool ScanUp, int N>
KRX_AVX2 inline void wideResolve(__m256i& hit, __m256i& visited, __m256i& sent) {
    const __m256i hitBefore = wideShiftFromPrevious<ScanUp, N>(hit);
    const __m256i visitedBefore = wideShiftFromPrevious<ScanUp, N>(visited);
    const __m256i sentBefore = wideShiftFromPrevious<ScanUp, N>(sent);
    visited = wideSelect(hit, _mm256_subs_epu8(visitedBefore, sent), visited);
    sent = wideSelect(hit, _mm256_adds_epu8(sentBefore, sent), sent);
    hit = _mm256_and_si256(hit, hitBefore);
}

// Thirty-two cells (rows low .. low + 31 of interior column x, every target inside
// the map) visited at once when they are all cold or all hot; false (nothing
// written, no draw taken) when the run must be visited in smaller pieces.
template <bool ScanUp, int ColdRow, int ColdCol, int HotRow, int RSign, int HotCol>
KRX_AVX2 bool wideRun(uint8_t* map, ptrdiff_t h, ptrdiff_t x, ptrdiff_t low, int32_t decay, uint32_t& state) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + x * h + low));
    const __m256i limit = _mm256_set1_epi8(char(uint8_t(decay - 1)));
    const uint32_t coldBits = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, limit), v)));
    if (coldBits == 0xFFFFFFFFu) {
        // Cold cells clear cells visited before them (or in the previous column).
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(map + (x + ColdCol) * h + low + ColdRow), _mm256_setzero_si256());
        return true;
    }
    if (coldBits != 0) return false;
    constexpr bool kSide = HotRow == 0;
    const WideDraws& draws = kWideDraws[ScanUp ? 1 : 0][kSide ? 1 : 0];
    const uint32_t s = state;
    const __m256i r = wideR(s, draws.r);
    const __m256i loss = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(draws.loss.bytes[s & 0xFFu])),
                                          _mm256_set1_epi8(char(uint8_t(decay))));
    if constexpr (!kSide) {
        // Each cell writes the row behind it, which no cell still to come reads.
        const __m256i left = _mm256_subs_epu8(v, loss);
        for (int c = 0; c < 3; ++c) {
            __m256i* target = reinterpret_cast<__m256i*>(map + (x + RSign * c + HotCol) * h + low + HotRow);
            const __m256i chosen = _mm256_cmpeq_epi8(r, _mm256_set1_epi8(char(c)));
            _mm256_storeu_si256(target, wideSelect(chosen, left, _mm256_loadu_si256(target)));
        }
        state = kJumps.a[63] * s + kJumps.c[63];
        return true;
    } else {
        // As sideRun: the chain inside the column first, then the writes, the cell
        // visited last winning where two hit the same place.
        const __m256i up = wideUp(s, draws.up);
        constexpr int kOwnColumnR = -HotCol * RSign;
        const __m256i ahead = _mm256_and_si256(_mm256_cmpeq_epi8(r, _mm256_set1_epi8(kOwnColumnR)),
                                               ScanUp ? up : _mm256_xor_si256(up, _mm256_set1_epi8(-1)));
        // The chains by doubling spans, as in sideRun, five times for 32 cells.
        __m256i hit = wideFromPrevious<ScanUp>(ahead), sent = wideFromPrevious<ScanUp>(loss), visited = v;
        wideResolve<ScanUp, 1>(hit, visited, sent);
        wideResolve<ScanUp, 2>(hit, visited, sent);
        // Chains of four cells or more are rare (see sideRun).
        if (!_mm256_testz_si256(hit, hit)) {
            wideResolve<ScanUp, 4>(hit, visited, sent);
            wideResolve<ScanUp, 8>(hit, visited, sent);
            wideResolve<ScanUp, 16>(hit, visited, sent);
        }
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(visited, limit), visited)) != 0) return false;
        const __m256i left = _mm256_subs_epu8(visited, loss);
        const __m256i belowValue = wideFromBelow(left), aboveValue = wideFromAbove(left);
        // As in sideRun: the senders' r complemented, zero where nothing is sent.
        const __m256i upTo = wideFromBelow(_mm256_andnot_si256(r, up));
        const __m256i downTo = wideFromAbove(_mm256_xor_si256(_mm256_or_si256(r, up), _mm256_set1_epi8(-1)));
        for (int c = 0; c < 3; ++c) {
            const __m256i notC = _mm256_set1_epi8(char(~c));
            const __m256i fromBelow = _mm256_cmpeq_epi8(upTo, notC), fromAbove = _mm256_cmpeq_epi8(downTo, notC);
            __m256i* target = reinterpret_cast<__m256i*>(map + (x + RSign * c + HotCol) * h + low);
            const __m256i old = _mm256_loadu_si256(target);
            const __m256i result = ScanUp ? wideSelect(fromAbove, aboveValue, wideSelect(fromBelow, belowValue, old))
                                          : wideSelect(fromBelow, belowValue, wideSelect(fromAbove, aboveValue, old));
            _mm256_storeu_si256(target, result);
        }
        alignas(32) uint8_t bytes[3][32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[0]), left);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[1]), r);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[2]), up);
        if (bytes[2][31]) map[(x + RSign * bytes[1][31] + HotCol) * h + low + 32] = bytes[0][31];
        if (!bytes[2][0]) map[(x + RSign * bytes[1][0] + HotCol) * h + low - 1] = bytes[0][0];
        state = kJumps.a[95] * s + kJumps.c[95];
        return true;
    }
}
#undef KRX_AVX2
#endif

// The shape of one flow pass, as a tag type.
template <bool ScanUp, int ColdRow, int ColdCol, int HotRow, int RSign, int HotCol>
struct PassShape {};

// One flow pass. Targets are offsets in the row-packed map (an offset past either
// end of a row continues in the neighbouring row), relative to the visited position:
// cold cells clear ColdRow * W + ColdCol, hot cells move their heat, less a random
// loss, to HotRow * W + RSign * r + HotCol, where r = draw mod 3 and HotRow 0 means
// one row up or down chosen by bit 28 of a draw. Row 0 and the outer columns are
// never visited, and position 0 is never written.
template <bool ScanUp, int ColdRow, int ColdCol, int HotRow, int RSign, int HotCol>
void flowPass(uint8_t* heat, ptrdiff_t w, ptrdiff_t h, int32_t decay, uint32_t& state,
              PassShape<ScanUp, ColdRow, ColdCol, HotRow, RSign, HotCol>) {
    const ptrdiff_t size = w * h;
    const ptrdiff_t coldOffset = ColdRow * w + ColdCol;
    auto draw = [&state] {
        state = state * 1103515245u + 12345u;
        return state;
    };
    for (ptrdiff_t x = 1; x < w - 1; ++x) {
        for (ptrdiff_t i = 1; i < h; ++i) {
            const ptrdiff_t y = ScanUp ? i : h - i;
            const ptrdiff_t k = y * w + x;
            const int32_t v = heat[k];
            if (v < decay) {
                const ptrdiff_t c = k + coldOffset;
                if (c > 0 && c < size) heat[c] = 0;
                continue;
            }
            ptrdiff_t rowOffset = HotRow * w;
            if (HotRow == 0) rowOffset = ((draw() >> 28) & 1u) ? w : -w;
            const ptrdiff_t r = ptrdiff_t(draw() % 3u);
            const ptrdiff_t t = k + rowOffset + RSign * r + HotCol;
            if (t > 0 && t < size) {
                const int32_t loss = int32_t(draw() & 0xFFu) & decay;
                // loss <= Decay <= v for every Decay the setter accepts; a stored
                // Decay outside that range must not wrap the heat.
                const int32_t left = v - loss;
                heat[t] = uint8_t(left < 0 ? 0 : left);
            }
        }
    }
}

// The pass order, shared by both map layouts.

template <typename Run>
void forEachPass(int32_t direction, Run run) {
    // Fixed pass order; the north-moving passes scan down and the south-moving ones
    // up, so a cell written in the current column has already been visited.
    if (direction & kDirSouth) run(PassShape<true, -1, 0, -1, 1, -1>{});
    if (direction & kDirEast) run(PassShape<false, 1, 0, 0, 1, 0>{});
    if (direction & kDirWest) run(PassShape<true, -1, 0, 0, -1, 0>{});
    if (direction & kDirNorthEast) run(PassShape<false, 1, 0, 1, 1, 0>{});
    if (direction & kDirNorthWest) run(PassShape<false, 1, -1, 1, 1, -2>{});
    if (direction & kDirSouthEast) run(PassShape<true, -1, 0, -1, 1, 0>{});
    if (direction & kDirSouthWest) run(PassShape<true, -1, -1, -1, 1, -2>{});
    if (direction & kDirNorth) run(PassShape<false, 1, 0, 1, 1, -1>{});
    if (direction & kDirGlow) run(PassShape<true, -1, 0, 0, -1, 1>{});
}

// One flow pass over the column-stored map. Offsets of the row-packed map become
// cell coordinates: a column offset past either end of a row continues in the
// neighbouring row, and a target lies in the map when its row-packed index is in
// 1 .. W*H - 1.
template <bool ScanUp, int ColdRow, int ColdCol, int HotRow, int RSign, int HotCol>
void flowPassColumns(uint8_t* map, ptrdiff_t w, ptrdiff_t h, int32_t decay, uint32_t& state, bool wide,
                     PassShape<ScanUp, ColdRow, ColdCol, HotRow, RSign, HotCol>) {
    static_assert(ScanUp ? ColdRow == -1 : ColdRow == 1, "a cold cell clears a cell visited before it");
    auto inMap = [h](ptrdiff_t tx, ptrdiff_t ty) { return ty >= 0 && ty < h && (ty > 0 || tx > 0); };
    for (ptrdiff_t x = 1; x < w - 1; ++x) {
        uint8_t* const column = map + x * h;
        const ptrdiff_t coldX = x + ColdCol;
        uint8_t* const coldColumn = map + coldX * h;
        auto visit = [&](ptrdiff_t y) {
            const int32_t v = column[y];
            if (v < decay) {
                if (inMap(coldX, y + ColdRow)) coldColumn[y + ColdRow] = 0;
                return;
            }
            // The cell's two or three draws by independent jumps from the state, not
            // as a chain: the first picks the row (HotRow 0), then r, then the loss,
            // which is drawn only when the target lies in the map.
            constexpr int kFirst = HotRow == 0 ? 1 : 0;
            const uint32_t s = state;
            const uint32_t rDraw = kJumps.a[kFirst] * s + kJumps.c[kFirst];
            const uint32_t lossDraw = kJumps.a[kFirst + 1] * s + kJumps.c[kFirst + 1];
            ptrdiff_t dy = HotRow;
            if (HotRow == 0) dy = (((kJumps.a[0] * s + kJumps.c[0]) >> 28) & 1u) ? 1 : -1;
            const ptrdiff_t r = ptrdiff_t(rDraw % 3u);
            ptrdiff_t tx = x + RSign * r + HotCol, ty = y + dy;
            if (tx < 0) {
                tx += w;
                --ty;
            } else if (tx >= w) {
                tx -= w;
                ++ty;
            }
            if (inMap(tx, ty)) {
                const int32_t left = v - (int32_t(lossDraw & 0xFFu) & decay);
                map[tx * h + ty] = uint8_t(left < 0 ? 0 : left);
                state = lossDraw;
            } else {
                state = rDraw;
            }
        };
        // Away from the map's edges every hot cell draws twice and hits the map. When
        // hot and cold cells write only to the row towards the cells already visited,
        // no write of the column changes a cell still to be visited and no two cells
        // write the same place, so a run of hot cells is known in advance: hot cell k
        // of the run takes draws 2k + 1 and 2k + 2 after the current state, each an
        // independent jump instead of a chain of steps.
        constexpr bool kWritesBehind = HotRow == ColdRow;
        static_assert(kWritesBehind || HotRow == 0, "every pass writes behind or sends heat up or down");
        const bool interiorColumn = x >= 3 && x < w - 3;
        ptrdiff_t i = 1;  // visit number: row i (scanning up) or h - i (scanning down)
#if defined(__SSE2__)
        // Sixteen cold cells in a row only clear their sixteen targets, which were
        // all visited before them (or lie in the previous column): one test and one
        // store. A run with a hot cell is visited as sixteen at once, hot and cold
        // mixed too; only where a chain inside the column turns a cell hot or cold
        // one cell after the other without branches; near the map's edges cell by
        // cell.
        if (decay >= 1 && decay <= 256) {
            const __m128i limit = _mm_set1_epi8(char(uint8_t(decay - 1)));
            while (i + 16 <= h) {
                if (wide && interiorColumn && i + 32 <= h) {
                    const ptrdiff_t wideLow = ScanUp ? i : h - i - 31;
                    if (wideLow >= 1 && wideLow + 32 < h &&
                        wideRun<ScanUp, ColdRow, ColdCol, HotRow, RSign, HotCol>(map, h, x, wideLow, decay, state)) {
                        i += 32;
                        continue;
                    }
                }
                const ptrdiff_t low = ScanUp ? i : h - i - 15;
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + low));
                const int coldBits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v));
                if (coldBits == 0xFFFF && inMap(coldX, low + ColdRow) && inMap(coldX, low + 15 + ColdRow)) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(coldColumn + low + ColdRow), _mm_setzero_si128());
                    i += 16;
                    continue;
                }
                // Every target of the sixteen (rows low - 1 .. low + 16) inside the map.
                const bool interiorRows = low >= 1 && low + 16 < h;
                if (interiorColumn && interiorRows) {
                    if constexpr (HotRow == 0) {
                        const bool done =
                            coldBits == 0
                                ? sideRun<ScanUp, RSign, HotCol, true>(map, h, x, low, v, 0, uint8_t(decay), state)
                                : sideRun<ScanUp, RSign, HotCol, false>(map, h, x, low, v, uint32_t(coldBits),
                                                                        uint8_t(decay), state);
                        if (!done)
                            mixedRun<ScanUp, ColdRow, ColdCol, HotRow, RSign, HotCol>(map, h, x, low, v, decay, state);
                    } else {
                        if (coldBits == 0)
                            behindRun<ScanUp, ColdRow, ColdCol, HotRow, RSign, HotCol, true>(map, h, x, low, v, 0,
                                                                                            uint8_t(decay), state);
                        else
                            behindRun<ScanUp, ColdRow, ColdCol, HotRow, RSign, HotCol, false>(
                                map, h, x, low, v, uint32_t(coldBits), uint8_t(decay), state);
                    }
                    i += 16;
                    continue;
                }
                // The first cell visited scanning down lies in the top row, whose
                // targets may leave the map: alone, so that the runs after it are
                // interior.
                if (interiorColumn && !ScanUp && i == 1) {
                    visit(h - 1);
                    ++i;
                    continue;
                }
                for (int k = 0; k < 16; ++k, ++i) visit(ScanUp ? i : h - i);
            }
        }
#endif
        for (; i < h; ++i) visit(ScanUp ? i : h - i);
    }
}

}  // namespace

void propagateHeat(uint8_t* heatMap, int32_t width, int32_t height, int32_t direction, int32_t decay,
                   FilterRandom& random) {
    if (width < 3 || height < 2) return;  // no position is visited
    const ptrdiff_t w = width, h = height;
    uint32_t state = random.state();
    forEachPass(direction, [&](auto shape) { flowPass(heatMap, w, h, decay, state, shape); });
    random.setState(state);
}

void propagateHeatColumns(uint8_t* columns, int32_t width, int32_t height, int32_t direction, int32_t decay,
                          FilterRandom& random) {
    if (width < 3 || height < 2) return;
    const ptrdiff_t w = width, h = height;
    uint32_t state = random.state();
    const bool wide = avx2Enabled();
    forEachPass(direction, [&](auto shape) { flowPassColumns(columns, w, h, decay, state, wide, shape); });
    random.setState(state);
}

namespace {

// Four palette colours as the twelve bytes of four pixels.
inline void packFour(const uint32_t* palette, const uint8_t* heat, uint32_t words[3]) {
    const uint32_t p0 = palette[heat[0]], p1 = palette[heat[1]], p2 = palette[heat[2]], p3 = palette[heat[3]];
    words[0] = p0 | p1 << 24;
    words[1] = p1 >> 8 | p2 << 16;
    words[2] = p2 >> 16 | p3 << 8;
}

#if defined(__SSE2__)
// Sixteen pixels (48 bytes) of flames added onto the picture. Per byte the packed
// addition is: x = picture byte with its lowest bit cleared (green, red), sum x + p;
// a byte whose own sum reaches 256 saturates, green and red take the carry of the
// byte below them. Green and red sums of x and p are even, so a byte's carry does
// not depend on the carry it receives: the carries are found first, and a
// saturating add of x and p plus the received carry gives the byte.
void addFlamesSixteen(const uint8_t* src, const uint32_t* palette, const uint8_t* heat, uint8_t* dst) {
    // Assembled in registers: sixteen-byte loads of words just stored one by one
    // would wait for the stores to drain.
    uint32_t words[12];
    for (int i = 0; i < 4; ++i) packFour(palette, heat + 4 * i, words + 3 * i);
    // Byte i of the 48 is channel i mod 3; vector v starts at byte 16 v.
    const __m128i clear[3] = {_mm_setr_epi8(-1, -2, -2, -1, -2, -2, -1, -2, -2, -1, -2, -2, -1, -2, -2, -1),
                              _mm_setr_epi8(-2, -2, -1, -2, -2, -1, -2, -2, -1, -2, -2, -1, -2, -2, -1, -2),
                              _mm_setr_epi8(-2, -1, -2, -2, -1, -2, -2, -1, -2, -2, -1, -2, -2, -1, -2, -2)};
    const __m128i takesCarry[3] = {_mm_setr_epi8(0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0),
                                   _mm_setr_epi8(1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1),
                                   _mm_setr_epi8(1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1)};
    __m128i x[3], p[3], carry[3];
    for (int v = 0; v < 3; ++v) {
        x[v] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * v)), clear[v]);
        p[v] = _mm_setr_epi32(int32_t(words[4 * v]), int32_t(words[4 * v + 1]), int32_t(words[4 * v + 2]),
                              int32_t(words[4 * v + 3]));
        // Where the wrapping and the saturating sums differ, the byte carried.
        carry[v] = _mm_xor_si128(_mm_cmpeq_epi8(_mm_add_epi8(x[v], p[v]), _mm_adds_epu8(x[v], p[v])),
                                 _mm_set1_epi8(-1));
    }
    for (int v = 0; v < 3; ++v) {
        __m128i below = _mm_slli_si128(carry[v], 1);
        if (v > 0) below = _mm_or_si128(below, _mm_srli_si128(carry[v - 1], 15));
        const __m128i received = _mm_and_si128(below, takesCarry[v]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * v), _mm_adds_epu8(x[v], _mm_or_si128(p[v], received)));
    }
}
#endif

// Paints the rows, several pixels per step when `wide`; both ways give the same bytes.
void paintFlames(const uint8_t* heatMap, const uint32_t* palette, const uint8_t* in, uint8_t* out,
                 const FrameGeometry& g, bool showBackground, bool wide, int32_t rowBegin, int32_t rowEnd) {
    const int32_t w = g.width, stride = g.stride();
    for (int32_t y = std::max(rowBegin, 0); y < std::min(rowEnd, g.height); ++y) {
        const uint8_t* src = in + size_t(y) * stride;
        uint8_t* dst = out + size_t(y) * stride;
        const uint8_t* heat = heatMap + size_t(y) * w;
        int32_t x = 1;
        if (showBackground) {
#if defined(__SSE2__)
            if (wide)
                for (; x + 16 <= w - 1; x += 16) addFlamesSixteen(src + 3 * x, palette, heat + x, dst + 3 * x);
#endif
            // Clearing the lowest bit of green and red makes room for the carries out
            // of blue and green; each carry then fills its channel with ones.
            for (; x < w - 1; ++x)
                storePixel(dst + 3 * x, saturatingAdd(loadPixel(src + 3 * x), 0xFEFEFFu, palette[heat[x]], 0x01010100u));
        } else {
            if (wide)
                for (; x + 4 <= w - 1; x += 4) {
                    uint32_t words[3];
                    packFour(palette, heat + x, words);
                    for (int i = 0; i < 3; ++i) std::memcpy(dst + 3 * x + 4 * i, &words[i], 4);
                }
            for (; x < w - 1; ++x) storePixel(dst + 3 * x, palette[heat[x]]);
        }
        // The outer columns.
        for (int32_t edge : {0, w - 1}) {
            if (edge < 0) continue;
            uint8_t* p = dst + 3 * edge;
            p[0] = showBackground ? src[3 * edge] : 0;
            p[1] = showBackground ? src[3 * edge + 1] : 0;
            p[2] = showBackground ? src[3 * edge + 2] : 0;
        }
    }
}

}  // namespace

void renderFlames(const uint8_t* heatMap, const uint32_t* palette, const uint8_t* in, uint8_t* out,
                  const FrameGeometry& g, bool showBackground) {
    paintFlames(heatMap, palette, in, out, g, showBackground, false, 0, g.height);
}

void renderFlamesFast(const uint8_t* heatMap, const uint32_t* palette, const uint8_t* in, uint8_t* out,
                      const FrameGeometry& g, bool showBackground) {
    paintFlames(heatMap, palette, in, out, g, showBackground, true, 0, g.height);
}

void renderFlamesFastRows(const uint8_t* heatMap, const uint32_t* palette, const uint8_t* in, uint8_t* out,
                          const FrameGeometry& g, bool showBackground, int32_t rowBegin, int32_t rowEnd) {
    paintFlames(heatMap, palette, in, out, g, showBackground, true, rowBegin, rowEnd);
}

}  // namespace krx::fire
