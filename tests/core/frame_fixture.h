#pragma once
// Small frames for kernel tests. A frame's padding bytes start as a sentinel so a
// test can see whether a kernel wrote outside the picture.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/frame/frame_geometry.h"

namespace krx::test {

constexpr uint8_t kPadding = 0xA5;

struct Bgr {
    uint8_t b, g, r;
    friend bool operator==(const Bgr& x, const Bgr& y) { return x.b == y.b && x.g == y.g && x.r == y.r; }
    friend std::ostream& operator<<(std::ostream& os, const Bgr& p) {
        return os << "(B " << int(p.b) << ", G " << int(p.g) << ", R " << int(p.r) << ")";
    }
};

class Frame {
public:
    Frame(int32_t w, int32_t h, uint8_t fill = 0) : g_{w, h}, bytes_(g_.frameBytes(), kPadding) {
        fillAll({fill, fill, fill});
    }
    explicit Frame(const FrameGeometry& g, uint8_t fill = 0) : Frame(g.width, g.height, fill) {}

    const FrameGeometry& geometry() const { return g_; }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    uint8_t* at(int32_t x, int32_t y) { return &bytes_[size_t(y) * g_.stride() + 3 * size_t(x)]; }
    const uint8_t* at(int32_t x, int32_t y) const { return &bytes_[size_t(y) * g_.stride() + 3 * size_t(x)]; }
    Bgr pixel(int32_t x, int32_t y) const {
        const uint8_t* p = at(x, y);
        return {p[0], p[1], p[2]};
    }
    void set(int32_t x, int32_t y, Bgr c) {
        uint8_t* p = at(x, y);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
    void fillAll(Bgr c) {
        for (int32_t y = 0; y < g_.height; ++y)
            for (int32_t x = 0; x < g_.width; ++x) set(x, y, c);
    }
    void fillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Bgr c) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) set(x, y, c);
    }
    // Blue = x, green = y, red = tag: every pixel says where it came from.
    void fillPositions(uint8_t tag) {
        for (int32_t y = 0; y < g_.height; ++y)
            for (int32_t x = 0; x < g_.width; ++x) set(x, y, {uint8_t(x), uint8_t(y), tag});
    }
    // True when every row padding byte still holds the sentinel.
    bool paddingUntouched() const {
        const int32_t s = g_.stride();
        for (int32_t y = 0; y < g_.height; ++y)
            for (int32_t i = 3 * g_.width; i < s; ++i)
                if (bytes_[size_t(y) * s + i] != kPadding) return false;
        return true;
    }

private:
    FrameGeometry g_;
    std::vector<uint8_t> bytes_;
};

}  // namespace krx::test
