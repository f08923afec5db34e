#pragma once
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "core/frame/frame_geometry.h"

namespace krx {

// Whole-frame copy (stride x height bytes, row padding included).
inline void copyFrame(uint8_t* dst, const uint8_t* src, const FrameGeometry& g) {
    if (g.valid()) std::memcpy(dst, src, g.frameBytes());
}

// B + G + R of every pixel of a frame, into a row-packed map of W x H values.
void colourSums(const uint8_t* frame, const FrameGeometry& g, int16_t* sums);

// B + G + R of the first `width` pixels of one row (3 x width bytes read, width
// values written): the building block of the frame sums and of the motion masks.
void colourSumsRow(const uint8_t* row, int32_t width, int16_t* sums);

// 255 for every pixel of the first `width` whose three bytes are the same in rows a
// and b, 0 for the others (3 x width bytes read from each, width bytes written).
void samePixelsRow(const uint8_t* a, const uint8_t* b, int32_t width, uint8_t* same);

// Byte-plane transpose: src holds `rows` rows of `cols` bytes (no padding), dst
// receives `cols` rows of `rows` bytes, dst[c * rows + r] = src[r * cols + c]. Lets a
// kernel that walks a map column by column read it in memory order instead.
void transposeBytes(const uint8_t* src, int32_t rows, int32_t cols, uint8_t* dst);


// A zeroed working buffer of n elements, or null when it cannot be had. An empty
// region still gets a real block, so that null always means failure.
template <class T>
std::unique_ptr<T[]> allocateCleared(uint64_t n) {
    if (n == 0) n = 1;
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    std::unique_ptr<T[]> p(new (std::nothrow) T[size_t(n)]);
    if (p) std::memset(p.get(), 0, size_t(n) * sizeof(T));
    return p;
}

}  // namespace krx
