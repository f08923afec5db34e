#pragma once
// One fixed clip and one list of effect settings that every way of running the
// kernels is held to: the Windows filters in a graph (both module builds), the
// kernels through the catalog, the GStreamer elements and krxfx. Standard library
// only, so the Windows test programs and the Linux hosts' tests share it.
#include <cstdint>
#include <vector>

namespace krx::equality {

// Odd width, so every row carries a padding byte. Lightning wants 42 x 42 or more
// and takes only a bolt longer than 20 pixels on a moving object.
constexpr int kWidth = 101, kHeight = 61;
constexpr int kFrames = 40;  // more than Streak's history of 32 frames
constexpr int kStride = (kWidth * 3 + 3) & ~3;

// Frame `index` as the filters receive it: rows bottom-up, blue green red, each row
// padded with zeros to 4 bytes. A still scene with texture in all three colours and
// a smooth slope (reliefs for Motion Emboss), then from frame 1 a tall bright bar
// moving right and a dark square moving up and left. The bar is taller than a bolt
// must be long.
inline std::vector<uint8_t> clipFrame(int index) {
    std::vector<uint8_t> f(size_t(kStride) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &f[size_t(y) * kStride + 3 * size_t(x)];
            const uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
            p[0] = uint8_t(40 + 2 * x + (h >> 28));
            p[1] = uint8_t(50 + 3 * y + ((h >> 24) & 15));
            p[2] = uint8_t(90 + ((x + y) & 31));
            if (index == 0) continue;
            const int sx = 2 * index % kWidth, bx = kWidth - 1 - index, by = index % kHeight;
            if (x >= sx && x < sx + 14 && y >= 12 && y < 46) {
                p[0] = 250;
                p[1] = 235;
                p[2] = 220;
            } else if (x >= bx - 8 && x < bx && y >= by && y < by + 9) {
                p[0] = p[1] = p[2] = 8;
            }
        }
    return f;
}

// A property as the filter's dual interface names it, with the value put to it
// before the filter is connected; on/off properties take 0 or 1.
struct Setting {
    const char* property;
    int32_t value;
    bool onOff;
};

struct Case {
    const char* name;    // the digest lines' first word
    const char* effect;  // the catalog's short name, any case
    std::vector<Setting> settings;
};

inline const std::vector<Case>& cases() {
    static constexpr Setting Sensitive = {"Threshold", 20, false};
    static const std::vector<Case> all = {
        {"Bright", "Bright", {Sensitive, {"Brightness", 400, false}}},
        {"Bright.darker", "Bright", {Sensitive, {"Brightness", -300, false}}},
        {"Fire", "Fire", {Sensitive, {"ShowBackground", 1, true}}},
        {"Fire.burn-all-directions", "Fire",
         {Sensitive, {"Fire", 0, true}, {"DIRECTION", 511, false}, {"GradientLevel", 80, false},
          {"ColorsOffset", 100, false}, {"Decay", 40, false}}},
        {"Fire.no-reference", "Fire", {{"NoReferenceFrame", 1, true}, {"Threshold", 60, false}}},
        {"Ghost", "Ghost", {Sensitive}},
        {"Predator", "Predator", {Sensitive}},
        {"Predator.right-down", "Predator",
         {Sensitive, {"HorizontalPixels", 3, false}, {"VerticalPixels", 7, false},
          {"HorizontalDirection", 1, false}, {"VerticalDirection", 1, false}}},
        {"Hologram", "Hologram", {Sensitive, {"Hue", 60, false}}},
        {"Hologram.noise", "Hologram", {Sensitive, {"LineNoise", 0, true}, {"Noise", 40, false}}},
        {"Hologram.no-reference", "Hologram", {{"NoReferenceFrame", 1, true}, {"Hue", 300, false}}},
        {"MotionBlur", "MotionBlur", {Sensitive, {"Interval", 1, false}}},
        {"MotionBlur.hue", "MotionBlur", {Sensitive, {"Hue", 200, false}, {"Interval", 3, false}}},
        {"MotionEmboss", "MotionEmboss", {Sensitive}},
        {"MotionEmboss.bump", "MotionEmboss",
         {Sensitive, {"Embossp", 1, true}, {"LightAngle", 45, false}, {"Elevation", 30, false},
          {"Depth", 40, false}}},
        {"MotionEmboss.no-reference", "MotionEmboss",
         {{"NoReferenceFrame", 1, true}, {"LightAngle", 300, false}, {"Elevation", 150, false}}},
        {"MotionMosaic", "MotionMosaic", {Sensitive}},
        {"MotionMosaic.squares", "MotionMosaic", {Sensitive, {"SquareSize", 5, false}}},
        {"MotionScan", "MotionScan", {{"LineIncrement", 2, false}}},
        {"MotionScan.area", "MotionScan",
         {{"EffectAreaEnabled", 1, true}, {"Left", 5, false}, {"Top", 3, false}, {"Right", 50, false},
          {"Bottom", 40, false}, {"ShowScanLine", 0, true}, {"LineIncrement", 3, false}}},
        {"Particles", "Particles", {}},
        {"Particles.distorted", "Particles", {{"Distortion", 6, false}}},
        {"Streak", "Streak", {}},
        {"Streak.heavy", "Streak", {{"HeavyMode", 1, true}}},
        {"Lightning", "Lightning", {Sensitive}},
        {"Lightning.no-reference", "Lightning", {{"NoReferenceFrame", 1, true}, {"Threshold", 60, false}}},
        {"Wave", "Wave", {Sensitive}},
        {"Wave.fast", "Wave", {Sensitive, {"WaveSpeed", 7, false}}},
    };
    return all;
}

// FNV-1a over a frame's bytes, padding included: the digest of the digest lines.
inline uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

}  // namespace krx::equality
