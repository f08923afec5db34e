#pragma once
// The per-frame pieces of the Fire effect on plain buffers: the flame palette, the
// heat feeding, the heat flow and the render. The heat map is row-packed (W entries
// per row, bottom row first), so map position k = y * W + x belongs to frame pixel
// (x, y).
#include <cstddef>
#include <cstdint>

#include "core/common/filter_random.h"
#include "core/frame/frame_geometry.h"

namespace krx::fire {

constexpr int32_t kPaletteSize = 256;

// Direction bits of the DIRECTION property.
enum Direction : int32_t {
    kDirNorth = 1,
    kDirSouth = 2,
    kDirEast = 4,
    kDirWest = 8,
    kDirNorthEast = 16,
    kDirNorthWest = 32,
    kDirSouthEast = 64,
    kDirSouthWest = 128,
    kDirGlow = 256,
    kAllDirections = 0x1FF,
};

// Palette entries hold red in byte 2, green in byte 1 and blue in byte 0, with the
// lowest bit of red and green cleared so that the render's packed addition has room
// for the carries out of blue and green.
inline uint32_t packFlame(int32_t r, int32_t g, int32_t b) {
    return (uint32_t(r & 0xFE) << 16) | (uint32_t(g & 0xFE) << 8) | uint32_t(b);
}

// Builds the 256 flame colours: the first `gradientCount` entries follow a hue
// gradient that starts at `hueBase` and darkens towards entry 0, the rest brighten
// towards white, red first. A count of 0 or less (only from stored settings) has no
// gradient: entry 0 stays black and the bright ramp starts from black, as with a
// count of 1.
void buildFlamePalette(int32_t gradientCount, double hueBase, uint32_t* palette);

// Moving pixels feed heat. Fire-like: every pixel of the mask but the top row.
// Burn-like: only where the mask changes from the row below (the outline), in the
// inner columns and below the top row.
void feedHeat(uint8_t* heatMap, const uint8_t* mask, int32_t width, int32_t height, bool fireLike);

// The same feeding from the frame itself: the mask of each row (against the
// reference sums, or against black when they are null) is made while the row is in
// cache, into `rowMasks` (2 x W bytes), instead of a whole-frame mask first. The
// heat comes out as computeMotionMask followed by feedHeat.
void feedHeatFromFrame(uint8_t* heatMap, const uint8_t* frame, const FrameGeometry& g, const int16_t* referenceSums,
                       int32_t threshold, bool fireLike, uint8_t* rowMasks);
// The same for the rows [rowBegin, rowEnd) alone (bands of a frame fed side by
// side, each with rowMasks of its own); the feeding of the whole frame is that of
// all its bands.
void feedHeatFromFrameRows(uint8_t* heatMap, const uint8_t* frame, const FrameGeometry& g,
                           const int16_t* referenceSums, int32_t threshold, bool fireLike, uint8_t* rowMasks,
                           int32_t rowBegin, int32_t rowEnd);

// One step of heat flow in every direction set in `direction`, in the fixed pass
// order south, east, west, north-east, north-west, south-east, south-west, north,
// glow. Each pass works in place and draws from `random` in scan order.
void propagateHeat(uint8_t* heatMap, int32_t width, int32_t height, int32_t direction, int32_t decay,
                   FilterRandom& random);

// The same flow on the heat map stored column by column: map position y * W + x
// lives at columns[x * H + y] (see transposeBytes), so the passes, which visit the map
// a column at a time, read it in memory order. Map, draws and generator state come
// out as propagateHeat's.
void propagateHeatColumns(uint8_t* columns, int32_t width, int32_t height, int32_t direction, int32_t decay,
                          FilterRandom& random);

// Paints the inner columns through the palette, over black or (showBackground) added
// onto the input picture with per-channel saturation. Columns 0 and W - 1 take no part
// in the heat flow; they show the input picture (showBackground) or black, so the
// output never holds stale buffer content. Row padding is not written.
void renderFlames(const uint8_t* heatMap, const uint32_t* palette, const uint8_t* in, uint8_t* out,
                  const FrameGeometry& g, bool showBackground);

// The same picture as renderFlames, several pixels per step (SSE2 where built).
void renderFlamesFast(const uint8_t* heatMap, const uint32_t* palette, const uint8_t* in, uint8_t* out,
                      const FrameGeometry& g, bool showBackground);
// renderFlamesFast for the rows [rowBegin, rowEnd) alone.
void renderFlamesFastRows(const uint8_t* heatMap, const uint32_t* palette, const uint8_t* in, uint8_t* out,
                          const FrameGeometry& g, bool showBackground, int32_t rowBegin, int32_t rowEnd);

}  // namespace krx::fire
