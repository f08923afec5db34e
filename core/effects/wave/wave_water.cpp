#include "core/effects/wave/wave_water.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace krx::wave {

namespace {

constexpr std::array<int8_t, 256> makeShiftTable() {
    std::array<int8_t, 256> t{};
    for (int32_t i = 0; i < 256; ++i) t[size_t(i)] = static_cast<int8_t>(static_cast<uint8_t>(slopeSquare(i)));
    return t;
}
// The low bytes of the slope table: the only part of an entry a displacement uses.
constexpr std::array<int8_t, 256> kShiftForSlope = makeShiftTable();

inline int32_t clampIndex(int32_t v, int32_t last) { return v < 0 ? 0 : (v > last ? last : v); }

inline void copyPixel(uint8_t* dst, const uint8_t* src) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
}

// One pixel as a 32-bit move: also copies the byte after it.
inline void movePixelWide(uint8_t* dst, const uint8_t* src) {
    uint32_t v;
    std::memcpy(&v, src, 4);
    std::memcpy(dst, &v, 4);
}

}  // namespace

void disturbWater(const uint8_t* mask, int32_t frameWidth, int32_t* current, int32_t* previous, int32_t gw,
                  int32_t gh) {
    disturbWaterRows(mask, frameWidth, current, previous, gw, gh, 0, gh);
}

void disturbWaterRows(const uint8_t* mask, int32_t frameWidth, int32_t* current, int32_t* previous, int32_t gw,
                      int32_t gh, int32_t firstRow, int32_t endRow) {
    for (int32_t i = firstRow < 1 ? 1 : firstRow; i < endRow && i < gh - 1; ++i) {
        // Grid row i gathers pixel rows 2i - 1 and 2i.
        const uint8_t* lower = mask + size_t(2 * i - 1) * frameWidth;
        const uint8_t* upper = lower + frameWidth;
        int32_t* a = current + size_t(i) * gw;
        int32_t* b = previous + size_t(i) * gw;
        for (int32_t j = 1; j < gw - 1; ++j) {
            const int32_t m = lower[2 * j] + lower[2 * j + 1] + upper[2 * j] + upper[2 * j + 1];
            if (m > 0) a[j] = b[j] = m << kDisturbanceShift;
        }
    }
}

void stepWater(const int32_t* current, int32_t* previous, int32_t* work, int32_t gw, int32_t gh) {
    waveStepRows(current, previous, work, gw, gh, 0, gh);
    smoothStepRows(work, previous, gw, gh, 0, gh);
}

void waveStepRows(const int32_t* current, const int32_t* previous, int32_t* work, int32_t gw, int32_t gh,
                  int32_t firstRow, int32_t endRow) {
    for (int32_t i = firstRow < 1 ? 1 : firstRow; i < endRow && i < gh - 1; ++i) {
        const int32_t* up = current + size_t(i - 1) * gw;
        const int32_t* a = current + size_t(i) * gw;
        const int32_t* down = current + size_t(i + 1) * gw;
        const int32_t* b = previous + size_t(i) * gw;
        int32_t* c = work + size_t(i) * gw;
        for (int32_t j = 1; j < gw - 1; ++j) {
            const int32_t v = a[j] - b[j];
            const int32_t n = up[j - 1] + up[j] + up[j + 1] + a[j - 1] + a[j + 1] + down[j - 1] + down[j] + down[j + 1];
            // Arithmetic shifts: the damping and the division by 8 round toward minus infinity.
            c[j] = a[j] + v - (v >> kDampingShift) + ((n - 9 * a[j]) >> 3);
        }
    }
}

void smoothStepRows(const int32_t* work, int32_t* previous, int32_t gw, int32_t gh, int32_t firstRow, int32_t endRow) {
    for (int32_t i = firstRow < 1 ? 1 : firstRow; i < endRow && i < gh - 1; ++i) {
        const int32_t* up = work + size_t(i - 1) * gw;
        const int32_t* c = work + size_t(i) * gw;
        const int32_t* down = work + size_t(i + 1) * gw;
        int32_t* b = previous + size_t(i) * gw;
        for (int32_t j = 1; j < gw - 1; ++j) b[j] = (60 * c[j] + up[j] + down[j] + c[j - 1] + c[j + 1]) >> 6;
    }
}

void buildDisplacementMap(const int32_t* surface, int32_t gw, int32_t gh, int8_t* displacement) {
    buildDisplacementRows(surface, gw, gh, displacement, 0, gh);
}

void buildDisplacementRows(const int32_t* surface, int32_t gw, int32_t gh, int8_t* displacement, int32_t firstRow,
                           int32_t endRow) {
    constexpr int32_t slopeShift = kHeightPrecision - 1;
    for (int32_t i = firstRow; i < endRow && i < gh - 1; ++i) {
        const int32_t* a = surface + size_t(i) * gw;
        const int32_t* next = a + gw;
        int8_t* d = displacement + 2 * size_t(i) * gw;
        for (int32_t j = 0; j < gw - 1; ++j) {
            const int32_t sx = ((a[j] - a[j + 1]) >> slopeShift) & 255;
            const int32_t sy = ((a[j] - next[j]) >> slopeShift) & 255;
            d[2 * j] = kShiftForSlope[size_t(sx)];
            d[2 * j + 1] = kShiftForSlope[size_t(sy)];
        }
    }
}

void renderThroughWater(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const int8_t* displacement,
                        int32_t gw) {
    renderThroughWaterRows(in, out, g, displacement, gw, 0, g.height);
}

void renderThroughWaterRows(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const int8_t* displacement,
                            int32_t gw, int32_t firstRow, int32_t endRow) {
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const int32_t lastX = w - 1, lastY = h - 1;
    const int32_t blocks = w / 2;  // block columns; an odd last column is not one of them
    // A four-byte move reads one byte past its pixel. That byte lies inside the
    // input except after the last pixel of the last row of an unpadded frame.
    const bool unpaddedEnd = stride == 3 * w;
    auto pixelAt = [&](int32_t x, int32_t y) { return in + size_t(y) * stride + 3 * size_t(x); };
    for (int32_t by = firstRow; by < endRow && by < h; by += 2) {
        const int32_t i = by / 2;
        const int8_t* cell = displacement + 2 * size_t(i) * gw;
        // For an odd H the last block row is one pixel row high: its lower row and
        // the cell row below it (beyond the grid) are never touched.
        const bool hasLower = by + 1 < h;
        const int8_t* below = hasLower ? cell + 2 * size_t(gw) : nullptr;
        uint8_t* top = out + size_t(by) * stride;
        uint8_t* bottom = hasLower ? top + stride : nullptr;
        const uint8_t* inTop = pixelAt(0, by);
        // A block fetches its own pixels when its shift is 0 and its neighbours'
        // shifts halve to 0 (|shift| <= 1, the halving truncates toward zero).
        auto unshifted = [&](int32_t j) {
            return cell[2 * j] == 0 && cell[2 * j + 1] == 0 && uint32_t(cell[2 * j + 2] + 1) <= 2u &&
                   (!hasLower || uint32_t(below[2 * j + 1] + 1) <= 2u);
        };
        int32_t j = 0;
        while (j < blocks) {
            if (unshifted(j)) {
                int32_t end = j + 1;
                while (end < blocks && unshifted(end)) ++end;
                const size_t from = 6 * size_t(j), bytes = 6 * size_t(end - j);
                std::memcpy(top + from, inTop + from, bytes);
                if (hasLower) std::memcpy(bottom + from, inTop + stride + from, bytes);
                j = end;
                continue;
            }
            const int32_t bx = 2 * j;
            const int32_t dx = cell[2 * j], dy = cell[2 * j + 1];
            const int32_t dxr = cell[2 * j + 2];
            const int32_t xl = clampIndex(bx + dx, lastX);
            const int32_t xr = clampIndex((dx + dxr) / 2 + bx + 1, lastX);
            const int32_t yt = clampIndex(by + dy, lastY);
            const int32_t yb = hasLower ? clampIndex((dy + below[2 * j + 1]) / 2 + by + 1, lastY) : yt;
            uint8_t* dst = top + 6 * size_t(j);
            // Pixels are written left to right, so the byte a wide move spills into the
            // next pixel is rewritten by that pixel. The block's right pixel may spill
            // only into the next block or an odd last column, never into row padding.
            const bool wide = j + 1 < blocks || (w & 1);
            if (wide && !(unpaddedEnd && (yt == lastY || yb == lastY))) {
                movePixelWide(dst, pixelAt(xl, yt));
                movePixelWide(dst + 3, pixelAt(xr, yt));
                if (hasLower) {
                    movePixelWide(dst + stride, pixelAt(xl, yb));
                    movePixelWide(dst + stride + 3, pixelAt(xr, yb));
                }
            } else {
                copyPixel(dst, pixelAt(xl, yt));
                copyPixel(dst + 3, pixelAt(xr, yt));
                if (hasLower) {
                    copyPixel(dst + stride, pixelAt(xl, yb));
                    copyPixel(dst + stride + 3, pixelAt(xr, yb));
                }
            }
            ++j;
        }
        if (w & 1) {
            // The blocks end before the last column of an odd width; it shows the input.
            copyPixel(top + 3 * size_t(lastX), pixelAt(lastX, by));
            if (hasLower) copyPixel(bottom + 3 * size_t(lastX), pixelAt(lastX, by + 1));
        }
    }
}

}  // namespace krx::wave
