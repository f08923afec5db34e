#include "core/effects/bright/bright_effect.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/effects/bright/bright_draw.h"
#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

TEST(Bright, OffsetTable) {
    struct Case {
        int32_t brightness, offset;
    } cases[] = {{1000, 255}, {100, 26}, {2, 1}, {1, 0}, {-5, 0}, {-6, -1}, {-100, -25}, {-1000, -254}};
    for (const Case& c : cases) EXPECT_EQ(BrightEffect::brightnessOffset(c.brightness), c.offset) << c.brightness;
    // Values loaded from storage bypass the setter's range: no overflow.
    // (2147483647 x 255 + 500) / 1000 = 547608330485 / 1000.
    EXPECT_EQ(BrightEffect::brightnessOffset(INT32_MAX), 547608330);
}

TEST(Bright, SetterRules) {
    BrightEffect e;
    EXPECT_EQ(load(e.enabled), 1);
    EXPECT_EQ(load(e.threshold), 50);
    EXPECT_EQ(load(e.brightness), 100);
    e.setThreshold(0);
    EXPECT_EQ(load(e.threshold), 1);
    e.setThreshold(101);
    EXPECT_EQ(load(e.threshold), 100);
    EXPECT_EQ(e.setBrightness(1001), SetResult::InvalidArg);  // refused: the old value stays
    EXPECT_EQ(load(e.brightness), 100);
    EXPECT_EQ(e.setBrightness(-1000), SetResult::Ok);
    EXPECT_EQ(load(e.brightness), -1000);
    e.setEnabled(-1);
    EXPECT_EQ(load(e.enabled), 1);
    e.setFirstFrameIsReference(0);
    EXPECT_EQ(load(e.firstFrameIsReference), 0);
}

// Streams a background and then a frame with one moving square through the effect.
struct BrightRun {
    explicit BrightRun(int32_t w, int32_t h) : background(w, h), moving(w, h), out(w, h) {
        background.fillAll({41, 61, 81});
        moving = background;
        effect.setThreshold(1);  // T = 7: every test pixel below differs by more
    }
    void start() {
        effect.startStreaming(background.geometry());
        effect.processFrame(background.data(), out.data());
    }
    Frame background, moving, out;
    BrightEffect effect;
};

TEST(Bright, FirstFramePassesThenMovingPixelsAreAdjustedAndSwapped) {
    BrightRun run(6, 5);
    run.start();
    EXPECT_EQ(run.out.bytes(), run.background.bytes());  // the reference frame passes unchanged
    run.moving.set(2, 2, {10, 20, 30});
    run.effect.processFrame(run.moving.data(), run.out.data());
    EXPECT_EQ(run.out.pixel(2, 2), (Bgr{56, 46, 36}));  // D = 26, blue and red exchanged
    // Still pixels show the reference: the background with its lowest bits cleared.
    EXPECT_EQ(run.out.pixel(1, 2), (Bgr{40, 60, 80}));
    // Rows 0 and H - 1 show the reference as well.
    EXPECT_EQ(run.out.pixel(2, 0), (Bgr{40, 60, 80}));
    EXPECT_EQ(run.out.pixel(2, 4), (Bgr{40, 60, 80}));
    EXPECT_TRUE(run.out.paddingUntouched());
}

TEST(Bright, ExtremeBrightness) {
    struct Case {
        int32_t brightness;
        Bgr in, expected;
    } cases[] = {
        {1000, {200, 1, 0}, {255, 255, 255}},  // D = 255 saturates every channel
        {-1000, {255, 254, 200}, {0, 0, 1}},   // D = -254: only 255 survives, as 1
        {0, {10, 20, 30}, {30, 20, 10}},       // no change but the channel swap
        {1, {10, 20, 200}, {200, 20, 10}},
    };
    for (const Case& c : cases) {
        BrightRun run(4, 3);
        run.effect.setBrightness(c.brightness);
        run.start();
        run.moving.set(1, 1, c.in);
        run.effect.processFrame(run.moving.data(), run.out.data());
        EXPECT_EQ(run.out.pixel(1, 1), c.expected) << c.brightness;
    }
}

TEST(Bright, ShortFramesStayInsideTheirBuffers) {
    for (int32_t h : {1, 2})
        for (int32_t w : {1, 2, 5}) {
            BrightRun run(w, h);
            run.start();
            run.moving.fillAll({250, 250, 250});
            run.effect.processFrame(run.moving.data(), run.out.data());
            // No row between 0 and H - 1: every row shows the reference.
            EXPECT_EQ(run.out.pixel(0, 0), (Bgr{40, 60, 80})) << w << "x" << h;
            EXPECT_TRUE(run.out.paddingUntouched());
        }
}

TEST(Bright, OddWidthKeepsRowPadding) {
    BrightRun run(5, 4);
    run.start();
    run.moving.fillRect(0, 1, 5, 3, {0, 0, 255});
    run.effect.processFrame(run.moving.data(), run.out.data());
    EXPECT_EQ(run.out.pixel(4, 2), (Bgr{255, 26, 26}));
    EXPECT_TRUE(run.out.paddingUntouched());
}

TEST(Bright, DisabledFramesPassAndRequestsWait) {
    BrightRun run(4, 4);
    run.effect.setEnabled(0);
    run.start();
    run.moving.set(1, 1, {10, 20, 30});
    run.effect.processFrame(run.moving.data(), run.out.data());
    EXPECT_EQ(run.out.bytes(), run.moving.bytes());
    EXPECT_TRUE(run.effect.motion().nextFramePending());
    run.effect.setEnabled(1);
    run.effect.processFrame(run.background.data(), run.out.data());  // installs and passes
    EXPECT_EQ(run.out.bytes(), run.background.bytes());
    run.effect.processFrame(run.moving.data(), run.out.data());
    EXPECT_EQ(run.out.pixel(1, 1), (Bgr{56, 46, 36}));
}

TEST(Bright, WithoutReferenceStillPixelsShowTheClearedReference) {
    BrightRun run(4, 4);
    run.effect.setFirstFrameIsReference(0);
    run.effect.setThreshold(50);
    run.start();  // no request: the effect runs on the first frame already
    // Sum 183 is not above 350 against the cleared sums: still, so the cleared
    // reference image (black) shows.
    EXPECT_EQ(run.out.pixel(1, 1), (Bgr{0, 0, 0}));
}

// Random pictures, reference images and sums for comparing the fused drawing with
// the plain two-pass one. Every buffer has exactly its own size, so a read or write
// past any of them shows under the address sanitizer.
struct RandomScene {
    RandomScene(int32_t w, int32_t h, std::mt19937& rng, bool realisticSums)
        : g{w, h}, in(w, h), image(g.packedBytes()), sums(g.pixelCount()) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (uint8_t& b : in.bytes()) b = uint8_t(byte(rng));  // padding too: it must not matter
        for (uint8_t& b : image) b = uint8_t(byte(rng));
        // Either sums of the same kind as the reference's own (0..765, so near the
        // input's sums and both sides of the threshold occur) or any 16-bit value.
        std::uniform_int_distribution<int> sum(realisticSums ? 0 : -32768, realisticSums ? 765 : 32767);
        for (int16_t& s : sums) s = int16_t(sum(rng));
        // Copies of some input pixels' sums, give or take a little, put many
        // differences right at the threshold.
        std::uniform_int_distribution<int> near(-8, 8);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; x += 2) {
                const uint8_t* p = in.at(x, y);
                sums[size_t(y) * w + x] = int16_t(p[0] + p[1] + p[2] + near(rng));
            }
    }
    FrameGeometry g;
    Frame in;
    std::vector<uint8_t> image;
    std::vector<int16_t> sums;
};

TEST(Bright, FusedDrawingMatchesPlainDrawing) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int32_t> thresholdDist(1, 100), brightnessDist(-1000, 1000);
    for (int32_t h : {1, 2, 3, 7})
        for (int32_t w : {1, 2, 3, 5, 15, 16, 17, 33, 48, 321})
            for (int32_t round = 0; round < 6; ++round) {
                RandomScene scene(w, h, rng, round % 3 != 2);
                // Small thresholds make most pixels move, large ones most pixels still.
                const int32_t threshold = round == 0 ? 1 : round == 1 ? 100 : thresholdDist(rng);
                const int32_t offset = BrightEffect::brightnessOffset(brightnessDist(rng));
                Frame fast(w, h, 0x3C), plain(w, h, 0x3C);
                std::vector<uint8_t> mask(scene.g.pixelCount());
                drawBrightness(scene.in.data(), fast.data(), scene.g, scene.image.data(), scene.sums.data(), threshold,
                               offset);
                drawBrightnessPlain(scene.in.data(), plain.data(), scene.g, scene.image.data(), scene.sums.data(),
                                    threshold, offset, mask.data());
                ASSERT_EQ(fast.bytes(), plain.bytes())
                    << w << "x" << h << " threshold " << threshold << " offset " << offset;
                EXPECT_TRUE(fast.paddingUntouched());
                // Drawn in place, over its own input, the picture is the same.
                Frame inPlace = scene.in;
                drawBrightness(inPlace.data(), inPlace.data(), scene.g, scene.image.data(), scene.sums.data(),
                               threshold, offset);
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(inPlace.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
            }
}

TEST(Bright, FusedDrawingMatchesPlainDrawingAtExtremeSettings) {
    // Offsets beyond +-255 and thresholds outside 1..100 arrive through direct loads
    // that bypass the setters; both drawings must still agree.
    std::mt19937 rng(7);
    struct Case {
        int32_t threshold, offset;
    } cases[] = {
        {1, 255}, {1, -254}, {100, 0}, {0, 26}, {-3, 26}, {1000, -25}, {5000, 300}, {-5000, -300},
    };
    for (const Case& c : cases)
        for (int32_t w : {16, 33}) {
            RandomScene scene(w, 4, rng, true);
            Frame fast(w, 4), plain(w, 4);
            std::vector<uint8_t> mask(scene.g.pixelCount());
            drawBrightness(scene.in.data(), fast.data(), scene.g, scene.image.data(), scene.sums.data(), c.threshold,
                           c.offset);
            drawBrightnessPlain(scene.in.data(), plain.data(), scene.g, scene.image.data(), scene.sums.data(),
                                c.threshold, c.offset, mask.data());
            EXPECT_EQ(fast.bytes(), plain.bytes()) << w << " threshold " << c.threshold << " offset " << c.offset;
        }
}

TEST(Bright, EffectDrawsAsThePlainDrawingAgainstItsReference) {
    std::mt19937 rng(99);
    for (int32_t brightness : {-300, 300})
        for (int32_t w : {5, 37}) {
            const int32_t h = 6;
            RandomScene background(w, h, rng, true), moving(w, h, rng, true);
            BrightEffect effect;
            effect.setThreshold(20);
            effect.setBrightness(brightness);
            Frame out(w, h);
            effect.startStreaming(background.g);
            effect.processFrame(background.in.data(), out.data());  // installs the reference, passes the frame
            Frame plain = out;  // padding included: the drawing leaves it as the pass-through wrote it
            effect.processFrame(moving.in.data(), out.data());
            std::vector<uint8_t> mask(background.g.pixelCount());
            const MotionReference& ref = effect.motion();
            drawBrightnessPlain(moving.in.data(), plain.data(), background.g, ref.referenceImage(),
                                ref.referenceSums(), 20, BrightEffect::brightnessOffset(brightness), mask.data());
            EXPECT_EQ(out.bytes(), plain.bytes()) << w << " brightness " << brightness;
        }
}

}  // namespace
}  // namespace krx
