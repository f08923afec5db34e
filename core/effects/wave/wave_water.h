#pragma once
// The water surface of the Wave effect, on plain buffers. The surface runs at half
// the frame's resolution: cell (i, j) of a grid of GW = W / 2 + 1 columns and
// GH = H / 2 + 1 rows is entry i x GW + j, and its heights are 32-bit fixed point
// with 16 bits of precision. The border cells (row 0, row GH - 1, column 0,
// column GW - 1) are never written, so the water is held flat along the frame's
// edges.
#include <cstdint>

#include "core/frame/frame_geometry.h"

namespace krx::wave {

constexpr int32_t kHeightPrecision = 16;
constexpr int32_t kDisturbanceScale = 2;
constexpr int32_t kDampingShift = 8;
// A disturbed cell's height is its mask sum shifted by this many bits (10).
constexpr int32_t kDisturbanceShift = kHeightPrecision + kDisturbanceScale - 8;

constexpr int32_t gridWidth(int32_t frameWidth) { return frameWidth / 2 + 1; }
constexpr int32_t gridHeight(int32_t frameHeight) { return frameHeight / 2 + 1; }

// Entry t of the slope table: s x |s| with s = t read as a signed byte.
constexpr int32_t slopeSquare(int32_t t) {
    const int32_t s = t < 128 ? t : t - 256;
    return s * (s < 0 ? -s : s);
}

// The pixel shift for a slope index: the low byte of its slope-table entry as a
// signed byte. Slopes beyond 11 wrap around in the byte (12 gives 144, read -112).
inline int8_t displacementForSlope(int32_t t) { return static_cast<int8_t>(static_cast<uint8_t>(slopeSquare(t & 255))); }

// Every interior cell whose 2 x 2 block of mask pixels (columns 2j, 2j + 1 of rows
// 2i - 1, 2i) holds motion is pushed to the mask sum x 1024 on both surfaces, so
// it starts from that height with no velocity.
void disturbWater(const uint8_t* mask, int32_t frameWidth, int32_t* current, int32_t* previous, int32_t gw,
                  int32_t gh);
// The same for grid rows [firstRow, endRow) only.
void disturbWaterRows(const uint8_t* mask, int32_t frameWidth, int32_t* current, int32_t* previous, int32_t gw,
                      int32_t gh, int32_t firstRow, int32_t endRow);

// One simulation step: the damped wave equation on the eight-neighbour stencil into
// `work`, then a smoothing of `work` (60/64 of each cell, 1/64 of each of its four
// direct neighbours) into `previous`. The caller swaps the roles of `current` and
// `previous` afterwards, so the smoothed surface becomes the current one.
void stepWater(const int32_t* current, int32_t* previous, int32_t* work, int32_t gw, int32_t gh);
// The two halves of a step for grid rows [firstRow, endRow): each row of a half
// reads its neighbours' rows of the half before, so every row of the wave half
// must be done before any row is smoothed, and the other way round.
void waveStepRows(const int32_t* current, const int32_t* previous, int32_t* work, int32_t gw, int32_t gh,
                  int32_t firstRow, int32_t endRow);
void smoothStepRows(const int32_t* work, int32_t* previous, int32_t gw, int32_t gh, int32_t firstRow, int32_t endRow);

// The (dx, dy) pixel shifts of cells (i, j), i = 0..GH - 2, j = 0..GW - 2, from the
// slopes of the surface towards the next column and the next row. The last grid
// row and column are not written (they stay as cleared at streaming start).
void buildDisplacementMap(const int32_t* surface, int32_t gw, int32_t gh, int8_t* displacement);
void buildDisplacementRows(const int32_t* surface, int32_t gw, int32_t gh, int8_t* displacement, int32_t firstRow,
                           int32_t endRow);

// The output frame seen through the water: each 2 x 2 block of pixels fetches its
// pixels from positions shifted by its cell's displacement (the right and lower
// pixels by the average with the neighbouring cell's), clamped to the frame. For
// an odd W the block loop ends before column W - 1, which is copied from the
// input. Row padding is not written.
void renderThroughWater(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const int8_t* displacement,
                        int32_t gw);
// The same for the pixel rows [firstRow, endRow), firstRow even (whole blocks).
void renderThroughWaterRows(const uint8_t* in, uint8_t* out, const FrameGeometry& g, const int8_t* displacement,
                            int32_t gw, int32_t firstRow, int32_t endRow);

}  // namespace krx::wave
