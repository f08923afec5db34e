#include "demo_clip.h"

#include <cmath>
#include <cstddef>

#include "core/frame/frame_geometry.h"

namespace krx::demo {

namespace {

struct Rgb8 {
    uint8_t r, g, b;
};

// A sky-to-meadow gradient with a brick wall and some texture, all still.
Rgb8 background(int32_t x, int32_t yTop) {
    if (yTop < 90) {
        const int v = 150 + yTop / 2;
        return {uint8_t(90 + yTop / 3), uint8_t(140 + yTop / 4), uint8_t(v > 255 ? 255 : v)};
    }
    if (yTop < 170) {  // the wall: bricks 32 x 16 with mortar joints, alternate rows offset
        const int row = (yTop - 90) / 16;
        const int bx = (x + (row & 1) * 16) % 32, by = (yTop - 90) % 16;
        if (bx < 2 || by < 2) return {170, 165, 150};
        const int shade = ((x * 7 + yTop * 13) % 23);
        return {uint8_t(120 + shade), uint8_t(45 + shade / 2), uint8_t(35)};
    }
    const int grass = ((x * 31 + yTop * 17) % 29);
    return {uint8_t(40 + grass), uint8_t(110 + grass * 2), uint8_t(35)};
}

bool insideBall(int32_t x, int32_t y, double cx, double cy, double r) {
    const double dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}

}  // namespace

void renderClipFrame(int index, uint8_t* frame) {
    const FrameGeometry g{kClipWidth, kClipHeight};
    const int32_t stride = g.stride();
    // A walker (tall box) crosses from the left, a ball bounces from the right, a
    // small square drifts along the top; all enter after the first ten frames.
    const double t = index - 10;
    const double walkerX = -40 + t * 3.0, walkerTop = 110;
    const double ballX = kClipWidth + 30 - t * 2.6;
    const double ballY = 150 - std::fabs(std::sin(t * 0.12)) * 80;
    const double squareX = t * 2.0 - 20, squareY = 40 + std::sin(t * 0.2) * 10;
    for (int32_t yTop = 0; yTop < kClipHeight; ++yTop) {
        uint8_t* row = frame + size_t(kClipHeight - 1 - yTop) * stride;
        for (int32_t x = 0; x < kClipWidth; ++x) {
            Rgb8 c = background(x, yTop);
            if (t >= 0) {
                if (x >= walkerX && x < walkerX + 30 && yTop >= walkerTop && yTop < walkerTop + 100) {
                    const bool head = yTop < walkerTop + 22;
                    c = head ? Rgb8{240, 205, 170} : Rgb8{uint8_t(225 + (yTop % 8) * 4), 235, 120};
                }
                if (insideBall(x, yTop, ballX, ballY, 18)) c = {250, 220, 40};
                if (x >= squareX && x < squareX + 16 && yTop >= squareY && yTop < squareY + 16) c = {250, 250, 250};
            }
            row[3 * x] = c.b;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.r;
        }
        for (int32_t i = 3 * kClipWidth; i < stride; ++i) row[i] = 0;
    }
}

}  // namespace krx::demo
