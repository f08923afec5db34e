#pragma once
#include <cstddef>
#include <cstdint>

namespace krx {

// Size of the connected video. Frames are bottom-up (row 0 is the lowest line of
// the picture) and 24-bit rows are padded to a multiple of four bytes; pixel
// (x, y) lies at byte y * stride() + 3 * x and holds blue, green, red.
struct FrameGeometry {
    int32_t width = 0;
    int32_t height = 0;

    static constexpr int32_t strideFor(int32_t width, int32_t bitCount) {
        return static_cast<int32_t>(((static_cast<uint32_t>(width) * static_cast<uint32_t>(bitCount) + 31u) >> 3) & ~3u);
    }
    int32_t stride() const { return strideFor(width, 24); }
    int32_t stride8() const { return strideFor(width, 8); }
    size_t pixelCount() const { return valid() ? size_t(width) * size_t(height) : 0; }
    size_t frameBytes() const { return valid() ? size_t(stride()) * size_t(height) : 0; }
    size_t packedBytes() const { return 3 * pixelCount(); }
    // A geometry whose frames the kernels can address: sizes come from media types,
    // and one whose byte count does not fit comfortably in 32 bits is not processed.
    bool valid() const {
        return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
               uint64_t(strideFor(width, 24)) * uint64_t(height) <= kMaxFrameBytes;
    }
    static constexpr int32_t kMaxSide = 32768;
    static constexpr uint64_t kMaxFrameBytes = uint64_t(1) << 30;

    friend bool operator==(const FrameGeometry& a, const FrameGeometry& b) {
        return a.width == b.width && a.height == b.height;
    }
    friend bool operator!=(const FrameGeometry& a, const FrameGeometry& b) { return !(a == b); }
};

}  // namespace krx
