#include "core/effects/motion_scan/motion_scan_effect.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

constexpr int kScanLine = 0;   // what shownAt reports for a green scan-line pixel
constexpr int kUnknown = -1;   // neither a frame's pixel at this position nor the line

// Streams frames 1, 2, 3, ... whose pixels say where they lie and which frame
// they belong to (blue = x, green = memory row, red = frame number).
struct ScanRun {
    ScanRun(int32_t w, int32_t h, bool bottomUp = true) : geometry{w, h}, out(w, h), bottomUp_(bottomUp) {
        effect.setFrameSize(w, h);
        effect.setBottomUp(bottomUp);
    }
    void start() {
        ASSERT_TRUE(effect.startStreaming(geometry));
        frameNumber = 0;
    }
    void next(int count = 1) {
        for (int i = 0; i < count; ++i) {
            ++frameNumber;
            input = Frame(geometry);
            input.fillPositions(uint8_t(frameNumber));
            effect.processFrame(input.data(), out.data());
        }
    }
    void setRectangle(int32_t l, int32_t t, int32_t r, int32_t b) {
        // Right and Bottom first: an edge is normalised against the stored others.
        effect.setRight(r);
        effect.setBottom(b);
        effect.setLeft(l);
        effect.setTop(t);
        effect.setEffectAreaEnabled(1);
    }
    int32_t memoryRow(int32_t pictureRow) const { return bottomUp_ ? geometry.height - 1 - pictureRow : pictureRow; }
    // Which frame the output shows at column x of picture row y.
    int shownAt(int32_t x, int32_t pictureRow) const {
        const int32_t y = memoryRow(pictureRow);
        const Bgr p = out.pixel(x, y);
        if (p == Bgr{0, 255, 0}) return kScanLine;
        if (p.b != uint8_t(x) || p.g != uint8_t(y)) return kUnknown;
        return p.r;
    }

    FrameGeometry geometry;
    MotionScanEffect effect;
    Frame input{1, 1};
    Frame out;
    int frameNumber = 0;

private:
    bool bottomUp_;
};

TEST(MotionScan, OnOffSetters) {
    MotionScanEffect e;
    e.setEffectAreaEnabled(-1);  // VARIANT_TRUE
    EXPECT_EQ(load(e.effectAreaEnabled), 1);
    e.setShowScanLine(0);
    EXPECT_EQ(load(e.showScanLine), 0);
    e.setEnabled(3);
    EXPECT_EQ(load(e.enabled), 1);
    e.setEnabled(0);
    EXPECT_EQ(load(e.enabled), 0);
}

TEST(MotionScan, RectangleRule) {
    enum Edge { L, T, R, B };
    struct Case {
        int32_t w, h;
        int32_t l, t, r, b;  // stored before the call
        Edge edge;
        int32_t value;
        int32_t el, et, er, eb;  // stored after it
        const char* what;
    } cases[] = {
        {640, 480, 0, 0, 640, 1, L, 700, 639, 0, 640, 1, "Left beyond Right: one column before it"},
        {640, 480, 10, 0, 1, 1, R, 5, 4, 0, 5, 1, "Right before Left: Left moves to Right - 1"},
        {640, 480, 10, 0, 20, 1, R, 0, 0, 0, 0, 1, "Right 0: collapses"},
        {640, 480, 0, 0, 20, 1, R, -3, 0, 0, 0, 1, "Right negative: collapses"},
        {640, 480, 0, 0, 20, 1, R, INT32_MIN, 0, 0, 0, 1, "Right at the bottom of the range"},
        {640, 480, 10, 0, 20, 1, R, 1000, 10, 0, 640, 1, "Right beyond W: W"},
        {640, 480, 0, 0, 100, 1, L, -5, 0, 0, 100, 1, "Left negative: 0"},
        {640, 480, 0, 0, 640, 1, L, 639, 639, 0, 640, 1, "the last column"},
        {640, 480, 0, 0, 640, 1, L, INT32_MAX, 639, 0, 640, 1, "Left at the top of the range"},
        {640, 480, 0, 0, 1, 480, T, 500, 0, 479, 1, 480, "rows likewise, against H"},
        {640, 480, 0, 10, 1, 1, B, 5, 0, 4, 1, 5, "Bottom before Top"},
        {640, 480, 0, 900, 1, 1000, L, 0, 0, 479, 1, 480, "a column edge also normalises the rows"},
        {0, 0, 10, 0, 20, 1, L, 10, 0, 0, 0, 0, "W = 0: collapses"},
        {0, 0, 0, 0, 0, 0, R, 5, 0, 0, 0, 0, "W = 0: Right cannot open it"},
        // With Right 0 and a negative Left, the second step sets Right = Left + 1
        // without looking at W.
        {0, 0, 0, 0, 0, 0, L, -5, 0, 0, 1, 0, "negative Left against Right 0"},
    };
    for (const Case& c : cases) {
        MotionScanEffect e;
        e.setFrameSize(c.w, c.h);
        store(e.left, c.l);
        store(e.top, c.t);
        store(e.right, c.r);
        store(e.bottom, c.b);
        SetResult (MotionScanEffect::*setters[])(int32_t) = {&MotionScanEffect::setLeft, &MotionScanEffect::setTop,
                                                             &MotionScanEffect::setRight, &MotionScanEffect::setBottom};
        EXPECT_EQ((e.*setters[c.edge])(c.value), SetResult::Ok) << c.what;
        EXPECT_EQ(load(e.left), c.el) << c.what;
        EXPECT_EQ(load(e.top), c.et) << c.what;
        EXPECT_EQ(load(e.right), c.er) << c.what;
        EXPECT_EQ(load(e.bottom), c.eb) << c.what;
    }
}

TEST(MotionScan, LineIncrementRule) {
    struct Case {
        int32_t h, value, stored;
    } cases[] = {
        {480, 480, 479},        // H or more: H - 1
        {480, 1000, 479},       //
        {480, INT32_MAX, 479},  //
        {480, 479, 479},        // in range
        {480, 10, 10},          //
        {480, 0, 1},            // below 1: 1
        {480, INT32_MIN, 1},    //
        {3, 5, 2},              //
        {2, 5, 1},              // H - 1 is 1
        {1, 5, 1},              // H - 1 is 0: still never below 1
        {0, 5, 1},              // disconnected
        {0, 0, 1},              //
    };
    for (const Case& c : cases) {
        MotionScanEffect e;
        e.setFrameSize(640, c.h);
        e.setLineIncrement(c.value);
        EXPECT_EQ(load(e.lineIncrement), c.stored) << "H " << c.h << ", value " << c.value;
    }
    MotionScanEffect fresh;  // 1600 x 1600 until a connection says otherwise
    fresh.setLineIncrement(5000);
    EXPECT_EQ(load(fresh.lineIncrement), 1599);
}

TEST(MotionScan, DefaultsScanTheWholeFrameOneRowPerFrame) {
    ScanRun run(4, 6);
    run.start();
    for (int f = 1; f <= 9; ++f) {
        run.next();
        // Frame f refreshed picture row (f - 1) mod 6; the line marks row f mod 6.
        const int line = f % 6;
        for (int32_t y = 0; y < 6; ++y) {
            int expected = 1;  // the stream's first frame until the line passes
            for (int g = 1; g <= f; ++g)
                if ((g - 1) % 6 == y) expected = g;
            if (y == line) expected = kScanLine;
            for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(run.shownAt(x, y), expected) << "frame " << f << ", row " << y;
        }
    }
}

TEST(MotionScan, BandsOfTenOverTwentyFiveRows) {
    ScanRun run(3, 25);
    run.effect.setLineIncrement(10);
    run.start();
    struct Step {
        int32_t position;  // after the frame
        int rows0to9, rows10to19, rows20to24;
    } steps[] = {
        {10, 1, 1, 1},  // band 0..9
        {20, 1, 2, 1},  // band 10..19
        {0, 1, 2, 3},   // band 20..24: cut to 5 rows
        {10, 4, 2, 3},  // again from row 0
    };
    for (const Step& s : steps) {
        run.next();
        EXPECT_EQ(run.effect.scanPosition(), s.position) << run.frameNumber;
        for (int32_t y = 0; y < 25; ++y) {
            int expected = y < 10 ? s.rows0to9 : (y < 20 ? s.rows10to19 : s.rows20to24);
            if (y == s.position) expected = kScanLine;
            EXPECT_EQ(run.shownAt(1, y), expected) << "frame " << run.frameNumber << ", row " << y;
        }
    }
}

TEST(MotionScan, LineIncrementOfHMinusOneAlternates) {
    ScanRun run(2, 6);
    run.effect.setLineIncrement(6);
    ASSERT_EQ(load(run.effect.lineIncrement), 5);
    run.effect.setShowScanLine(0);
    run.start();
    run.next(2);  // frame 1: rows 0..4; frame 2: row 5 alone
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(run.shownAt(0, y), 1) << y;
    EXPECT_EQ(run.shownAt(0, 5), 2);
    run.next();  // rows 0..4 again
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(run.shownAt(0, y), 3) << y;
    EXPECT_EQ(run.shownAt(0, 5), 2);
    run.next();
    EXPECT_EQ(run.shownAt(0, 0), 3);
    EXPECT_EQ(run.shownAt(0, 5), 4);
}

TEST(MotionScan, EffectRectangleOnABottomUpFrame) {
    ScanRun run(320, 240);
    run.setRectangle(100, 50, 200, 150);
    ASSERT_EQ(load(run.effect.left), 100);
    ASSERT_EQ(load(run.effect.top), 50);
    ASSERT_EQ(load(run.effect.right), 200);
    ASSERT_EQ(load(run.effect.bottom), 150);
    run.start();
    run.next(3);
    // Picture row 50 is memory row 189; frames 1, 2, 3 refreshed picture rows
    // 50, 51, 52 and the line marks row 53.
    EXPECT_EQ(run.memoryRow(50), 189);
    EXPECT_EQ(run.memoryRow(149), 90);
    struct Probe {
        int32_t x, pictureRow;
        int expected;
    } probes[] = {
        {100, 50, 1}, {199, 50, 1}, {150, 51, 2}, {150, 52, 3},   // scanned
        {100, 53, kScanLine}, {199, 53, kScanLine}, {99, 53, 3}, {200, 53, 3},  // line inside the columns only
        {150, 54, 1}, {150, 149, 1},   // not yet scanned: the first frame
        {99, 50, 3}, {200, 149, 3},    // columns beside the rectangle are live
        {0, 0, 3}, {150, 49, 3}, {150, 150, 3}, {319, 239, 3},  // rows outside are live
    };
    for (const Probe& p : probes) EXPECT_EQ(run.shownAt(p.x, p.pictureRow), p.expected) << p.x << "," << p.pictureRow;

    run.next(97);  // frame 100 refreshes picture row 149, memory row 90
    EXPECT_EQ(run.shownAt(150, 149), 100);
    EXPECT_EQ(run.shownAt(150, 50), kScanLine);  // back at the top
    run.next();
    EXPECT_EQ(run.shownAt(150, 50), 101);
    EXPECT_EQ(run.shownAt(150, 149), 100);
}

TEST(MotionScan, TopDownFrameUsesMemoryRowsAsPictureRows) {
    ScanRun run(4, 5, /*bottomUp=*/false);
    run.start();
    run.next(2);
    EXPECT_EQ(run.memoryRow(1), 1);
    // Memory row 1 holds frame 2, memory row 2 the line.
    EXPECT_EQ(run.out.pixel(0, 1), (Bgr{0, 1, 2}));
    EXPECT_EQ(run.out.pixel(0, 2), (Bgr{0, 255, 0}));
    EXPECT_EQ(run.out.pixel(0, 4), (Bgr{0, 4, 1}));
}

TEST(MotionScan, ShowScanLineOffChangesOnlyTheLine) {
    ScanRun with(7, 9), without(7, 9);
    with.setRectangle(2, 1, 6, 8);
    without.setRectangle(2, 1, 6, 8);
    without.effect.setShowScanLine(0);
    with.start();
    without.start();
    for (int f = 0; f < 12; ++f) {
        with.next();
        without.next();
        const int32_t lineRow = 1 + with.effect.scanPosition();
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 7; ++x) {
                const bool onLine = y == lineRow && x >= 2 && x < 6;
                EXPECT_EQ(with.shownAt(x, y) == kScanLine, onLine) << x << "," << y;
                EXPECT_NE(without.shownAt(x, y), kScanLine) << x << "," << y;
                EXPECT_NE(without.shownAt(x, y), kUnknown) << x << "," << y;
                if (!onLine) {
                    EXPECT_EQ(with.shownAt(x, y), without.shownAt(x, y)) << x << "," << y;
                }
            }
    }
}

TEST(MotionScan, ChangingTheRectangleWhileStreaming) {
    ScanRun run(5, 20);
    run.effect.setShowScanLine(0);
    run.start();
    run.next(15);  // whole frame: rows 0..14 scanned, the position is 15
    ASSERT_EQ(run.effect.scanPosition(), 15);
    run.setRectangle(0, 0, 5, 10);  // h = 10: the position lies beyond it
    run.next();                     // frame 16 refreshes no band and restarts
    EXPECT_EQ(run.effect.scanPosition(), 0);
    for (int32_t y = 0; y < 10; ++y) EXPECT_EQ(run.shownAt(2, y), y + 1) << y;
    for (int32_t y = 10; y < 20; ++y) EXPECT_EQ(run.shownAt(2, y), 16) << y;
    run.next(3);  // rows 0, 1, 2
    EXPECT_EQ(run.shownAt(2, 0), 17);
    EXPECT_EQ(run.shownAt(2, 2), 19);
    EXPECT_EQ(run.shownAt(2, 3), 4);
    EXPECT_EQ(run.shownAt(2, 15), 19);

    // Back to the whole frame: rows 10..19 keep frame 19, their last live frame,
    // until the line reaches them.
    run.effect.setEffectAreaEnabled(0);
    run.next();  // row 3
    EXPECT_EQ(run.shownAt(2, 3), 20);
    for (int32_t y = 10; y < 20; ++y) EXPECT_EQ(run.shownAt(2, y), 19) << y;
}

TEST(MotionScan, CollapsedRectangleLeavesEverythingLive) {
    struct Case {
        int32_t right, bottom;
        const char* what;
    } cases[] = {
        {0, 5, "no columns"},
        {4, 0, "no rows"},
        {0, 0, "neither"},
    };
    for (const Case& c : cases) {
        ScanRun run(4, 6);
        run.effect.setRight(4);
        run.effect.setBottom(6);
        run.effect.setRight(c.right);
        run.effect.setBottom(c.bottom);
        run.effect.setEffectAreaEnabled(1);
        run.start();
        for (int f = 0; f < 3; ++f) {
            run.next();
            EXPECT_EQ(run.out.bytes(), run.input.bytes()) << c.what;  // no band, no line
        }
    }
}

TEST(MotionScan, DisabledFramesPassAndKeepTheScan) {
    ScanRun run(3, 8);
    run.start();
    run.next(3);
    run.effect.setEnabled(0);
    run.next(2);
    EXPECT_EQ(run.out.bytes(), run.input.bytes());
    EXPECT_EQ(run.effect.scanPosition(), 3);
    run.effect.setEnabled(1);
    run.next();  // frame 6 refreshes row 3; rows 0..2 as last scanned
    EXPECT_EQ(run.shownAt(0, 0), 1);
    EXPECT_EQ(run.shownAt(0, 2), 3);
    EXPECT_EQ(run.shownAt(0, 3), 6);
    EXPECT_EQ(run.shownAt(0, 4), kScanLine);
    EXPECT_EQ(run.shownAt(0, 5), 1);
}

TEST(MotionScan, FramesOfOtherSizesBetweenStreams) {
    MotionScanEffect e;
    // Edges stored for the 1600 x 1600 of a new filter, larger than the frames.
    e.setRight(1500);
    e.setBottom(1400);
    e.setLeft(2);
    e.setTop(1);
    e.setEffectAreaEnabled(1);
    e.setLineIncrement(3);
    struct Size {
        int32_t w, h;
    } sizes[] = {{5, 4}, {33, 7}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {5, 1}};
    for (const Size& s : sizes) {
        const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h);
        const FrameGeometry g{s.w, s.h};
        ASSERT_TRUE(e.startStreaming(g)) << name;
        EXPECT_EQ(e.scanPosition(), 0) << name;
        for (int f = 1; f <= 4; ++f) {
            Frame in(g), out(g);
            in.fillPositions(uint8_t(f));
            e.processFrame(in.data(), out.data());
            // The padding is copied along with the rows, never invented.
            EXPECT_TRUE(out.paddingUntouched()) << name;
            // Column 0 and the lowest picture row lie outside the clamped rectangle: live.
            EXPECT_EQ(out.pixel(0, s.h - 1), in.pixel(0, s.h - 1)) << name;
        }
        e.stopStreaming();
    }
}

TEST(MotionScan, LargestStoredValuesStayInsideTheFrame) {
    // Loads that bypass the setters only keep the edges non-negative and
    // LineIncrement at 1 or more.
    {
        ScanRun run(5, 4);
        store(run.effect.left, INT32_MAX);
        store(run.effect.right, INT32_MAX);
        store(run.effect.bottom, INT32_MAX);
        store(run.effect.lineIncrement, INT32_MAX);
        run.effect.setEffectAreaEnabled(1);
        run.start();
        run.next(3);
        // Every row is in the rectangle, but it has no columns: all live, no line.
        EXPECT_EQ(run.out.bytes(), run.input.bytes());
    }
    {
        ScanRun run(5, 4);
        store(run.effect.right, INT32_MAX);
        store(run.effect.bottom, INT32_MAX);
        store(run.effect.lineIncrement, INT32_MAX);
        run.effect.setEffectAreaEnabled(1);
        run.start();
        run.next(2);
        // The band covers the whole frame every time and the line stays at row 0.
        EXPECT_EQ(run.effect.scanPosition(), 0);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(run.shownAt(x, y), y == 0 ? kScanLine : 2) << x << "," << y;
        EXPECT_TRUE(run.out.paddingUntouched());
    }
}

TEST(MotionScan, SmallestFramesWithTheWholeFrameScanned) {
    for (int32_t h : {1, 2})
        for (int32_t w : {1, 2, 5}) {
            ScanRun run(w, h);
            run.effect.setLineIncrement(100);  // H - 1 or 1
            run.start();
            run.next(3);
            // One row: the line always sits on it. Two rows: bands of one row, the
            // line on the row the next frame refreshes.
            const int32_t lineRow = h == 1 ? 0 : 3 % 2;
            for (int32_t y = 0; y < h; ++y)
                EXPECT_EQ(run.shownAt(w - 1, y), y == lineRow ? kScanLine : 3) << w << "x" << h << " row " << y;
            EXPECT_TRUE(run.out.paddingUntouched());
        }
}

TEST(MotionScan, FittingOnConnection) {
    struct Case {
        int32_t l, t, r, b, w, h;
        int32_t el, et, er, eb;
        const char* what;
    } cases[] = {
        {600, 0, 1000, 1, 600, 400, 599, 0, 600, 1, "Left at W: W - 1; Right beyond W: W"},
        {10, 500, 300, 1600, 600, 400, 10, 399, 300, 400, "inside stays; rows likewise"},
        {10, 5, 20, 9, 0, 0, 0, 0, 0, 0, "disconnected size: nothing negative"},
    };
    for (const Case& c : cases) {
        MotionScanEffect e;
        store(e.left, c.l);
        store(e.top, c.t);
        store(e.right, c.r);
        store(e.bottom, c.b);
        store(e.lineIncrement, 1000);
        e.fitToConnection(c.w, c.h);
        EXPECT_EQ(load(e.left), c.el) << c.what;
        EXPECT_EQ(load(e.top), c.et) << c.what;
        EXPECT_EQ(load(e.right), c.er) << c.what;
        EXPECT_EQ(load(e.bottom), c.eb) << c.what;
        EXPECT_EQ(load(e.lineIncrement), 1000) << c.what;  // not re-fitted
    }
    // The connected size is the one the setters use from now on.
    MotionScanEffect e;
    e.fitToConnection(600, 400);
    e.setRight(5000);
    EXPECT_EQ(load(e.right), 600);
    e.setLineIncrement(5000);
    EXPECT_EQ(load(e.lineIncrement), 399);
}

}  // namespace
}  // namespace krx
