#pragma once
// Writers for what the demo leaves behind: PNG pictures and uncompressed AVI clips.
#include <cstdint>
#include <string>
#include <vector>

namespace krx::demo {

// A top-down RGB picture, 3 bytes per pixel in R, G, B order.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Converts a bottom-up 24-bit BGR frame (rows at `stride`) into a picture.
Picture pictureFromFrame(const uint8_t* frame, int32_t width, int32_t height, int32_t stride);
// Copies `src` scaled down by `factor` (box filter) into `dst` at (x, y).
void blitScaled(const Picture& src, int factor, Picture& dst, int32_t x, int32_t y);

bool writePng(const std::string& path, const Picture& picture);

// An uncompressed 24-bit AVI: frames are bottom-up BGR, rows padded to four bytes.
class AviWriter {
public:
    AviWriter(int32_t width, int32_t height, int32_t framesPerSecond);
    void addFrame(const uint8_t* frame);
    bool write(const std::string& path) const;

private:
    int32_t width_, height_, fps_;
    uint32_t frameBytes_;
    std::vector<std::vector<uint8_t>> frames_;
};

}  // namespace krx::demo
