#pragma once
// The per-frame pieces of the Hologram effect on plain buffers: the 3 x 3 clean-up
// of the motion mask and the drawing of one row, the moving pixels as hologram
// colours over the background. Both work on any range of rows, so a frame can be
// drawn in bands; the row drawing takes the generator state its first moving pixel
// draws from and returns the state after its last.
#include <algorithm>
#include <cstdint>

#include "core/effects/hologram/byte_hue_rotation.h"

namespace krx::hologram {

// The colour of one moving pixel (b, g, r: the live pixel; br, gr, rr: the
// background behind it; n: the flicker amount) for a rotation within 0..360.
inline Rgb pixelColour(int32_t b, int32_t g, int32_t r, int32_t br, int32_t gr, int32_t rr, int32_t n, bool noiseRow,
                       int32_t hueDegrees) {
    int32_t vr, vg, vb;
    if (noiseRow) {
        // Noise rows weigh green twice as much again and lose the floor of 20, so the
        // band reads as a brighter, harsher stripe.
        const int32_t a = b + 4 * g + r + n;
        vr = std::min(std::max(((r + a) >> 1) - 100, 0) + (rr >> 1) + 10, 255);
        vg = std::min(std::max(((g + a) >> 1) - 100, 0) + (gr >> 1) + 10, 255);
        vb = std::min(((b + a) >> 2) + (br >> 1) + 40, 255);
    } else {
        // The floor of 20 (red, green) and the 40 on blue keep even a black object
        // dimly lit and tinted towards blue.
        const int32_t a = b + 2 * g + r + n;
        vr = std::min(std::max((((r >> 1) + a) >> 1) - 100, 20) + (rr >> 1), 255);
        vg = std::min(std::max(((g + a) >> 1) - 100, 20) + (gr >> 1), 255);
        vb = std::min(((b + a) >> 2) + (br >> 1) + 40, 255);
    }
    return rotateHueOfBytes(vr, vg, vb, hueDegrees);
}

// The cleaned mask of rows [rowBegin, rowEnd) (each within 1 .. H - 2), columns
// 1 .. W - 2: 255 where at least four of the nine mask bytes around the position
// move (mask bytes are 0 or 255), else 0. Nothing else of `filtered` is written.
void filterMaskRows(const uint8_t* mask, int32_t width, int32_t rowBegin, int32_t rowEnd, uint8_t* filtered);

// The moving pixels of one cleaned-mask row.
int32_t countMoving(const uint8_t* filteredRow, int32_t width);

// What one row is drawn from.
struct RowInputs {
    const uint8_t* live;        // the input frame row
    const uint8_t* background;  // the reference image row (3 x W bytes)
    const uint8_t* filtered;    // the cleaned mask row
    const int32_t* noiseTable;  // 256 flicker amounts
    int32_t width;
    bool noiseRow;
    int32_t hueDegrees;  // within 0..360
};

// Draws the row: the background everywhere, the hologram colour where the cleaned
// mask moves, each moving pixel (left to right) taking the next generator draw.
// Writes the 3 x W picture bytes of `out` only; returns the generator state after
// the row's draws. The live and background rows are read up to one byte past
// their 3 x W picture bytes, so each must have a row (or a byte) after it: every
// drawn row of a frame does.
uint32_t drawRow(const RowInputs& in, uint32_t state, uint8_t* out);

// The generator state `steps` draws after `state`.
uint32_t jumpGenerator(uint32_t state, uint64_t steps);

}  // namespace krx::hologram
