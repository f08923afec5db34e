#include "core/effects/ghost/ghost_effect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

// A background whose bytes are multiples of 4, so neither the reference (lowest
// bit cleared) nor the ghost's darkening (two lowest bits cleared) alters them:
// blue = 8x + 16, green = 8y + 4, red = 200. Up to 29 x 31 pixels.
void fillGrid(Frame& f) {
    for (int32_t y = 0; y < f.geometry().height; ++y)
        for (int32_t x = 0; x < f.geometry().width; ++x) f.set(x, y, {uint8_t(8 * x + 16), uint8_t(8 * y + 4), 200});
}
Bgr grid(int32_t x, int32_t y) { return {uint8_t(8 * x + 16), uint8_t(8 * y + 4), 200}; }

// A pixel whose colour sum lies far from every grid sum.
constexpr Bgr kMover{0, 0, 0};

// Streams a background (installed as the reference by the first frame) and then
// frames derived from it.
struct GhostRun {
    GhostRun(int32_t w, int32_t h) : background(w, h), frame(w, h), out(w, h) {
        fillGrid(background);
        frame = background;
        effect.setThreshold(1);  // T = 7
    }
    void start() {
        effect.startStreaming(background.geometry());
        effect.processFrame(background.data(), out.data());
    }
    void run() { effect.processFrame(frame.data(), out.data()); }
    Frame background, frame, out;
    GhostEffect effect;
};

TEST(Ghost, SetterRulesAndDefaults) {
    GhostEffect e;
    EXPECT_EQ(load(e.enabled), 1);
    EXPECT_EQ(load(e.firstFrameIsReference), 1);
    EXPECT_EQ(load(e.threshold), 50);
    struct Case {
        int32_t in, stored;
    } thresholds[] = {{0, 1}, {500, 100}, {-7, 1}, {1, 1}, {100, 100}, {37, 37}};
    for (const Case& c : thresholds) {
        EXPECT_EQ(e.setThreshold(c.in), SetResult::Ok);
        EXPECT_EQ(load(e.threshold), c.stored) << c.in;
    }
    e.setEnabled(-1);  // VARIANT_TRUE
    EXPECT_EQ(load(e.enabled), 1);
    e.setEnabled(0);
    EXPECT_EQ(load(e.enabled), 0);
    e.setFirstFrameIsReference(7);
    EXPECT_EQ(load(e.firstFrameIsReference), 1);
}

TEST(Ghost, StillSceneShowsTheReferenceEverywhere) {
    Frame background(6, 5), out(6, 5);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) background.set(x, y, {uint8_t(2 * x + 1), uint8_t(2 * y + 1), 0x81});
    GhostEffect e;
    e.startStreaming(background.geometry());
    e.processFrame(background.data(), out.data());
    EXPECT_EQ(out.bytes(), background.bytes());  // the installing frame passes unchanged
    for (int frame = 0; frame < 3; ++frame) {
        e.processFrame(background.data(), out.data());
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x)
                EXPECT_EQ(out.pixel(x, y), (Bgr{uint8_t(2 * x), uint8_t(2 * y), 0x80})) << x << "," << y;
    }
}

TEST(Ghost, MovingPixelShowsTheShiftedDarkenedBackground) {
    GhostRun run(6, 4);
    run.background.set(2, 1, {10, 20, 30});
    run.background.set(3, 1, {40, 50, 60});
    run.frame = run.background;
    run.start();
    run.frame.set(1, 1, kMover);
    run.run();
    EXPECT_EQ(run.out.pixel(1, 1), (Bgr{20, 28, 40}));
    EXPECT_EQ(run.out.pixel(2, 1), (Bgr{10, 20, 30}));  // its still neighbour shows the background
}

TEST(Ghost, ColourChannelsRotateAndTwoBitsAreCleared) {
    GhostRun run(4, 3);
    run.start();
    // A colour reference: every reference byte is already even.
    ASSERT_EQ(run.effect.motion().setReferenceFrame(nullptr, 0x102030, kRefUseColor, true), RequestResult::Accepted);
    run.run();
    EXPECT_EQ(run.out.bytes(), run.frame.bytes());  // the installing frame passes unchanged
    run.frame.fillAll({0x33, 0x20, 0x10});  // sum 99 against 96: still
    run.frame.set(1, 1, {0xFF, 0xFF, 0xFF});
    run.run();
    EXPECT_EQ(run.out.pixel(0, 1), (Bgr{0x30, 0x20, 0x10}));
    EXPECT_EQ(run.out.pixel(1, 1), (Bgr{0x20, 0x10, 0x30}));  // blue from green, green from red, red from blue

    Frame odd(4, 3);
    odd.fillAll({0x37, 0x2B, 0x1F});
    run.effect.motion().setReferenceFrame(odd.data(), 0, kRefUseBuffer, true);
    run.run();  // installs (0x36, 0x2A, 0x1E)
    run.frame.fillAll({0x36, 0x2A, 0x1E});
    run.frame.set(2, 1, {0xFF, 0xFF, 0xFF});
    run.run();
    EXPECT_EQ(run.out.pixel(1, 1), (Bgr{0x36, 0x2A, 0x1E}));
    EXPECT_EQ(run.out.pixel(2, 1), (Bgr{0x28, 0x1C, 0x34}));
}

TEST(Ghost, LastColumnReadsTheNextBackgroundRow) {
    GhostRun run(5, 4);  // S = 16: one padding byte per row
    run.start();
    run.frame.set(4, 1, kMover);
    run.frame.set(4, 2, kMover);
    run.frame.set(0, 2, kMover);
    run.run();
    // Green and red of pixel 0 and blue of pixel 1 of the row above in memory.
    EXPECT_EQ(run.out.pixel(4, 1), (Bgr{uint8_t(grid(0, 2).g), 200, uint8_t(grid(1, 2).b)}));
    EXPECT_EQ(run.out.pixel(4, 2), (Bgr{uint8_t(grid(0, 3).g), 200, uint8_t(grid(1, 3).b)}));
    EXPECT_EQ(run.out.pixel(0, 2), (Bgr{uint8_t(grid(1, 2).g), 200, uint8_t(grid(2, 2).b)}));
    EXPECT_EQ(run.out.pixel(3, 2), grid(3, 2));
    EXPECT_TRUE(run.out.paddingUntouched());
}

TEST(Ghost, OnePixelWideNeverReadsPastTheBackground) {
    GhostRun run(1, 4);
    run.start();
    run.frame.fillAll(kMover);
    run.run();
    // Row 1 still finds its bytes in rows 2 and 3; row 2 would need the byte past
    // the image for its red, which is taken as 0.
    EXPECT_EQ(run.out.pixel(0, 1), (Bgr{uint8_t(grid(0, 2).g), 200, uint8_t(grid(0, 3).b)}));
    EXPECT_EQ(run.out.pixel(0, 2), (Bgr{uint8_t(grid(0, 3).g), 200, 0}));
    EXPECT_EQ(run.out.pixel(0, 0), grid(0, 0));
    EXPECT_EQ(run.out.pixel(0, 3), grid(0, 3));
    EXPECT_TRUE(run.out.paddingUntouched());

    run.frame = run.background;  // still again: the background shows in row 2 as well
    run.run();
    EXPECT_EQ(run.out.pixel(0, 2), grid(0, 2));
}

TEST(Ghost, RowsOutsideTheGhostShowTheReference) {
    for (int32_t h : {1, 2, 3})
        for (int32_t w : {1, 2, 5}) {
            GhostRun run(w, h);
            run.start();
            run.frame.fillAll(kMover);
            std::memset(run.out.data(), 0x77, size_t(3) * w);  // stale content in row 0
            run.run();
            for (int32_t x = 0; x < w; ++x) {
                EXPECT_EQ(run.out.pixel(x, 0), grid(x, 0)) << w << "x" << h;
                EXPECT_EQ(run.out.pixel(x, h - 1), grid(x, h - 1)) << w << "x" << h;
            }
            EXPECT_TRUE(run.out.paddingUntouched()) << w << "x" << h;
        }
}

TEST(Ghost, DisabledFramesPassAndRequestsWait) {
    GhostRun run(4, 4);
    run.effect.setEnabled(0);
    run.start();
    run.frame.set(1, 1, kMover);
    run.run();
    EXPECT_EQ(run.out.bytes(), run.frame.bytes());
    EXPECT_TRUE(run.effect.motion().nextFramePending());
    run.effect.setEnabled(1);
    run.effect.processFrame(run.background.data(), run.out.data());  // installs and passes
    EXPECT_EQ(run.out.bytes(), run.background.bytes());
    EXPECT_FALSE(run.effect.motion().nextFramePending());
    run.run();
    EXPECT_EQ(run.out.pixel(1, 1), (Bgr{uint8_t(grid(2, 1).g), 200, uint8_t(grid(3, 1).b)}));
}

TEST(Ghost, WithoutAReferenceTheClearedBackgroundShows) {
    GhostRun run(5, 4);
    run.effect.setFirstFrameIsReference(0);
    run.start();  // no request: the ghost runs on the first frame already
    run.frame.set(2, 2, kMover);
    run.run();
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(run.out.pixel(x, y), (Bgr{0, 0, 0})) << x << "," << y;
}

TEST(Ghost, GeometryChangesBetweenStreams) {
    GhostRun first(7, 5);
    first.start();
    first.effect.stopStreaming();
    // The same effect streams a narrower picture: the last column now is x = 2.
    Frame background(3, 4), frame(3, 4), out(3, 4);
    fillGrid(background);
    frame = background;
    first.effect.startStreaming(background.geometry());
    first.effect.processFrame(background.data(), out.data());
    frame.set(2, 1, kMover);
    first.effect.processFrame(frame.data(), out.data());
    EXPECT_EQ(out.pixel(2, 1), (Bgr{uint8_t(grid(0, 2).g), 200, uint8_t(grid(1, 2).b)}));
    EXPECT_EQ(out.pixel(1, 1), grid(1, 1));
    EXPECT_TRUE(out.paddingUntouched());
}

}  // namespace
}  // namespace krx
