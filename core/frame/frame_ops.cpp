#include "core/frame/frame_ops.h"

namespace krx {

void colourSums(const uint8_t* frame, const FrameGeometry& g, int16_t* sums) {
    const int32_t w = g.width, s = g.stride();
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* row = frame + size_t(y) * s;
        int16_t* out = sums + size_t(y) * w;
        for (int32_t x = 0; x < w; ++x)
            out[x] = int16_t(row[3 * x] + row[3 * x + 1] + row[3 * x + 2]);
    }
}

void packFrame(const uint8_t* frame, const FrameGeometry& g, uint8_t* packed) {
    const size_t rowBytes = size_t(3) * g.width;
    for (int32_t y = 0; y < g.height; ++y)
        std::memcpy(packed + y * rowBytes, frame + size_t(y) * g.stride(), rowBytes);
}

}  // namespace krx
