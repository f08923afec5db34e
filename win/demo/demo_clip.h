#pragma once
// The demo clip, generated in code: a textured still background with a few objects
// moving across it. The first frames show the empty scene, so the motion filters
// take it as their reference.
#include <cstdint>
#include <vector>

namespace krx::demo {

constexpr int32_t kClipWidth = 320;
constexpr int32_t kClipHeight = 240;
constexpr int kClipFrames = 125;           // five seconds
constexpr int64_t kFrameTime = 400000;     // 25 frames per second, in 100 ns units

// Renders frame `index` as a bottom-up 24-bit frame (rows padded to four bytes).
void renderClipFrame(int index, uint8_t* frame);

}  // namespace krx::demo
