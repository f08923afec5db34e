#include "core/effects/bright/bright_effect.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace krx
