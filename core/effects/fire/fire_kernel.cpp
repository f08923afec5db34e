#include "core/effects/fire/fire_kernel.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/common/packed_saturation.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

namespace {

// Jumps of the generator: state_{k+j+1} = a[j] x state_k + c[j] (mod 2^32).
struct GeneratorJumps {
    uint32_t a[32], c[32];
};

constexpr GeneratorJumps makeJumps() {
    GeneratorJumps j{};
    uint32_t a = 1, c = 0;
    for (int i = 0; i < 32; ++i) {
        a = a * 1103515245u;
        c = c * 1103515245u + 12345u;
        j.a[i] = a;
        j.c[i] = c;
    }
    return j;
}

constexpr GeneratorJumps kJumps = makeJumps();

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
void flowPassColumns(uint8_t* map, ptrdiff_t w, ptrdiff_t h, int32_t decay, uint32_t& state,
                     PassShape<ScanUp, ColdRow, ColdCol, HotRow, RSign, HotCol>) {
    static_assert(ScanUp ? ColdRow == -1 : ColdRow == 1, "a cold cell clears a cell visited before it");
    auto draw = [&state] {
        state = state * 1103515245u + 12345u;
        return state;
    };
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
            ptrdiff_t dy = HotRow;
            if (HotRow == 0) dy = ((draw() >> 28) & 1u) ? 1 : -1;
            const ptrdiff_t r = ptrdiff_t(draw() % 3u);
            ptrdiff_t tx = x + RSign * r + HotCol, ty = y + dy;
            if (tx < 0) {
                tx += w;
                --ty;
            } else if (tx >= w) {
                tx -= w;
                ++ty;
            }
            if (inMap(tx, ty)) {
                const int32_t loss = int32_t(draw() & 0xFFu) & decay;
                const int32_t left = v - loss;
                map[tx * h + ty] = uint8_t(left < 0 ? 0 : left);
            }
        };
        // Away from the map's edges every hot cell draws twice and hits the map. When
        // hot and cold cells write only to the row towards the cells already visited,
        // no write of the column changes a cell still to be visited and no two cells
        // write the same place, so a run of hot cells is known in advance: hot cell k
        // of the run takes draws 2k + 1 and 2k + 2 after the current state, each an
        // independent jump instead of a chain of steps.
        constexpr bool kWritesBehind = HotRow == ColdRow;
        const bool interiorColumn = x >= 3 && x < w - 3;
        auto visitHotRun = [&](ptrdiff_t first, int count) {
            const uint32_t s = state;
            for (int k = 0; k < count; ++k) {
                const ptrdiff_t y = ScanUp ? first + k : h - first - k;
                const uint32_t rDraw = kJumps.a[2 * k] * s + kJumps.c[2 * k];
                const uint32_t lossDraw = kJumps.a[2 * k + 1] * s + kJumps.c[2 * k + 1];
                const ptrdiff_t tx = x + RSign * ptrdiff_t(rDraw % 3u) + HotCol;
                const int32_t left = int32_t(column[y]) - (int32_t(lossDraw & 0xFFu) & decay);
                map[tx * h + y + HotRow] = uint8_t(left < 0 ? 0 : left);
            }
            state = kJumps.a[2 * count - 1] * s + kJumps.c[2 * count - 1];
        };
        ptrdiff_t i = 1;  // visit number: row i (scanning up) or h - i (scanning down)
#if defined(__SSE2__)
        // Sixteen cold cells in a row only clear their sixteen targets, which were
        // all visited before them (or lie in the previous column): one test and one
        // store. A run with a hot cell is visited cell by cell, or as sixteen at once.
        if (decay >= 1 && decay <= 256) {
            const __m128i limit = _mm_set1_epi8(char(uint8_t(decay - 1)));
            while (i + 16 <= h) {
                const ptrdiff_t low = ScanUp ? i : h - i - 15;
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + low));
                const int coldBits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v));
                if (coldBits == 0xFFFF && inMap(coldX, low + ColdRow) && inMap(coldX, low + 15 + ColdRow)) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(coldColumn + low + ColdRow), _mm_setzero_si128());
                    i += 16;
                    continue;
                }
                if (kWritesBehind && interiorColumn && low >= 2 && low + 15 < h - 2) {
                    if (coldBits == 0) {
                        visitHotRun(i, 16);
                        i += 16;
                        continue;
                    }
                    // Bit j of coldBits belongs to row low + j, visited as cell j
                    // (scanning up) or 15 - j (scanning down) of the sixteen.
                    for (int q = 0; q < 4; ++q, i += 4) {
                        const int nibble = ScanUp ? (coldBits >> (4 * q)) & 15 : (coldBits >> (12 - 4 * q)) & 15;
                        if (nibble == 0)
                            visitHotRun(i, 4);
                        else
                            for (int k = 0; k < 4; ++k) visit(ScanUp ? i + k : h - i - k);
                    }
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
    forEachPass(direction, [&](auto shape) { flowPassColumns(columns, w, h, decay, state, shape); });
    random.setState(state);
}

void renderFlames(const uint8_t* heatMap, const uint32_t* palette, const uint8_t* in, uint8_t* out,
                  const FrameGeometry& g, bool showBackground) {
    const int32_t w = g.width, stride = g.stride();
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* src = in + size_t(y) * stride;
        uint8_t* dst = out + size_t(y) * stride;
        const uint8_t* heat = heatMap + size_t(y) * w;
        if (showBackground) {
            for (int32_t x = 1; x < w - 1; ++x) {
                // Clearing the lowest bit of green and red makes room for the carries
                // out of blue and green; each carry then fills its channel with ones.
                storePixel(dst + 3 * x, saturatingAdd(loadPixel(src + 3 * x), 0xFEFEFFu, palette[heat[x]], 0x01010100u));
            }
        } else {
            for (int32_t x = 1; x < w - 1; ++x) storePixel(dst + 3 * x, palette[heat[x]]);
        }
        // The outer columns.
        for (int32_t x : {0, w - 1}) {
            if (x < 0) continue;
            uint8_t* p = dst + 3 * x;
            if (showBackground) {
                p[0] = src[3 * x];
                p[1] = src[3 * x + 1];
                p[2] = src[3 * x + 2];
            } else {
                p[0] = p[1] = p[2] = 0;
            }
        }
    }
}

}  // namespace krx::fire
