#include "core/frame/frame_geometry.h"

#include <gtest/gtest.h>

#include "core/common/colour_math.h"
#include "core/common/filter_random.h"
#include "core/common/packed_saturation.h"

namespace krx {
namespace {

TEST(FrameGeometry, StrideRoundsRowsUpToFourBytes) {
    struct Case {
        int32_t width, stride24, stride8;
    } cases[] = {
        {1, 4, 4},      // one pixel still takes a whole word
        {2, 8, 4},
        {5, 16, 8},     // 15 picture bytes plus one padding byte
        {33, 100, 36},
        {320, 960, 320},
        {321, 964, 324},  // the 321 x 240 example: 231360-byte frames
    };
    for (const Case& c : cases) {
        FrameGeometry g{c.width, 240};
        EXPECT_EQ(g.stride(), c.stride24) << c.width;
        EXPECT_EQ(g.stride8(), c.stride8) << c.width;
    }
    EXPECT_EQ((FrameGeometry{321, 240}.frameBytes()), 231360u);
    EXPECT_FALSE((FrameGeometry{0, 0}.valid()));
    EXPECT_EQ((FrameGeometry{0, 0}.frameBytes()), 0u);
    // Sizes from a media type that no frame buffer could hold are not processed.
    EXPECT_FALSE((FrameGeometry{-5, 10}.valid()));
    EXPECT_FALSE((FrameGeometry{40000, 10}.valid()));
    EXPECT_FALSE((FrameGeometry{30000, 30000}.valid()));
    EXPECT_TRUE((FrameGeometry{1920, 1080}.valid()));
}

TEST(FilterRandom, StartsAtZeroAndFollowsTheCongruence) {
    FilterRandom rng;
    EXPECT_EQ(rng.state(), 0u);
    EXPECT_EQ(rng.next(), 12345u);
    EXPECT_EQ(rng.next(), 12345u * 1103515245u + 12345u);
}

TEST(PackedSaturation, EachCarrySaturatesItsOwnByte) {
    // Fire's ShowBackground rule: the entry (R 234, G 130, B 16) added onto pixels.
    const uint32_t entry = (234u << 16) | (130u << 8) | 16u;
    auto add = [&](uint32_t bgr) { return saturatingAdd(bgr, 0xFEFEFF, entry, 0x01010100) & 0xFFFFFF; };
    EXPECT_EQ(add((30u << 16) | (20u << 8) | 10u), (255u << 16) | (150u << 8) | 26u);
    EXPECT_EQ(add((31u << 16) | (21u << 8) | 250u), (255u << 16) | (151u << 8) | 255u);
    EXPECT_EQ(add(0), entry);
}

TEST(MulDiv, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(mulDiv(40, 255, 190), 54);   // 53.68
    EXPECT_EQ(mulDiv(-25, 60, 40), -38);  // -37.5
    EXPECT_EQ(mulDiv(25, 60, 40), 38);
    EXPECT_EQ(mulDiv(1, 1, 0), -1);
}

TEST(HueRotation, HologramColourExamples) {
    // (vR, vG, vB) = (150, 175, 190): Hue 0 gives (R 150, G 176, B 190), Hue 120
    // gives (R 190, G 150, B 176).
    Rgb a = rotateHue({150, 175, 190}, 0);
    EXPECT_EQ(a.r, 150);
    EXPECT_EQ(a.g, 176);
    EXPECT_EQ(a.b, 190);
    Rgb b = rotateHue({150, 175, 190}, 120);
    EXPECT_EQ(b.r, 190);
    EXPECT_EQ(b.g, 150);
    EXPECT_EQ(b.b, 176);
    Rgb grey = rotateHue({77, 77, 77}, 200);
    EXPECT_EQ(grey.r, 77);
    EXPECT_EQ(grey.b, 77);
}

}  // namespace
}  // namespace krx
