#include "core/effects/fire/fire_kernel.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "core/common/packed_saturation.h"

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

// One flow pass. Targets are offsets in the row-packed map (an offset past either
// end of a row continues in the neighbouring row), relative to the visited position:
// cold cells clear ColdRow * W + ColdCol, hot cells move their heat, less a random
// loss, to HotRow * W + RSign * r + HotCol, where r = draw mod 3 and HotRow 0 means
// one row up or down chosen by bit 28 of a draw. Row 0 and the outer columns are
// never visited, and position 0 is never written.
template <bool ScanUp, int ColdRow, int ColdCol, int HotRow, int RSign, int HotCol>
void flowPass(uint8_t* heat, ptrdiff_t w, ptrdiff_t h, int32_t decay, uint32_t& state) {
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

}  // namespace

void propagateHeat(uint8_t* heatMap, int32_t width, int32_t height, int32_t direction, int32_t decay,
                   FilterRandom& random) {
    if (width < 3 || height < 2) return;  // no position is visited
    const ptrdiff_t w = width, h = height;
    uint32_t state = random.state();
    // Fixed pass order; the north-moving passes scan down and the south-moving ones
    // up, so a cell written in the current column has already been visited.
    if (direction & kDirSouth) flowPass<true, -1, 0, -1, 1, -1>(heatMap, w, h, decay, state);
    if (direction & kDirEast) flowPass<false, 1, 0, 0, 1, 0>(heatMap, w, h, decay, state);
    if (direction & kDirWest) flowPass<true, -1, 0, 0, -1, 0>(heatMap, w, h, decay, state);
    if (direction & kDirNorthEast) flowPass<false, 1, 0, 1, 1, 0>(heatMap, w, h, decay, state);
    if (direction & kDirNorthWest) flowPass<false, 1, -1, 1, 1, -2>(heatMap, w, h, decay, state);
    if (direction & kDirSouthEast) flowPass<true, -1, 0, -1, 1, 0>(heatMap, w, h, decay, state);
    if (direction & kDirSouthWest) flowPass<true, -1, -1, -1, 1, -2>(heatMap, w, h, decay, state);
    if (direction & kDirNorth) flowPass<false, 1, 0, 1, 1, -1>(heatMap, w, h, decay, state);
    if (direction & kDirGlow) flowPass<true, -1, 0, 0, -1, 1>(heatMap, w, h, decay, state);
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
