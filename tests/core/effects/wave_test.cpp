#include "core/effects/wave/wave_effect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/effects/wave/wave_water.h"
#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

// Row padding of the input frames: distinct from the fixture's sentinel, so an
// output whose padding still holds the sentinel was not written there.
constexpr uint8_t kInputPadding = 0x11;

void markInputPadding(Frame& f) {
    const FrameGeometry& g = f.geometry();
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t i = 3 * g.width; i < g.stride(); ++i) f.bytes()[size_t(y) * g.stride() + i] = kInputPadding;
}

bool samePixels(const Frame& a, const Frame& b) {
    const FrameGeometry& g = a.geometry();
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x)
            if (!(a.pixel(x, y) == b.pixel(x, y))) return false;
    return true;
}

bool allZero(const int32_t* surface, int32_t gw, int32_t gh) {
    for (int32_t k = 0; k < gw * gh; ++k)
        if (surface[k] != 0) return false;
    return true;
}

TEST(Wave, SettersClamp) {
    struct Case {
        SetResult (WaveEffect::*setter)(int32_t);
        std::atomic<int32_t> WaveEffect::*field;
        int32_t value, stored;
    } cases[] = {
        {&WaveEffect::setWaveSpeed, &WaveEffect::waveSpeed, 0, 1},
        {&WaveEffect::setWaveSpeed, &WaveEffect::waveSpeed, 20, 10},
        {&WaveEffect::setWaveSpeed, &WaveEffect::waveSpeed, 10, 10},
        {&WaveEffect::setWaveSpeed, &WaveEffect::waveSpeed, INT32_MIN, 1},
        {&WaveEffect::setThreshold, &WaveEffect::threshold, 0, 1},
        {&WaveEffect::setThreshold, &WaveEffect::threshold, 101, 100},
        {&WaveEffect::setThreshold, &WaveEffect::threshold, 55, 55},
        {&WaveEffect::setEnabled, &WaveEffect::enabled, -1, 1},  // VARIANT_TRUE
        {&WaveEffect::setEnabled, &WaveEffect::enabled, 7, 1},
        {&WaveEffect::setEnabled, &WaveEffect::enabled, 0, 0},
    };
    for (const Case& c : cases) {
        WaveEffect e;
        EXPECT_EQ((e.*c.setter)(c.value), SetResult::Ok);  // these setters never refuse
        EXPECT_EQ(load(e.*c.field), c.stored) << c.value;
    }
}

TEST(Wave, SlopeTableAndDisplacements) {
    struct Case {
        int32_t index, square, shift;
    } cases[] = {
        {0, 0, 0},       {1, 1, 1},
        {2, 4, 4},       {11, 121, 121},  // the largest slope whose square fits a signed byte
        {12, 144, -112},                  // 144 wrapped into a signed byte
        {127, 127 * 127, 1},              // 16129 = 0x3F01
        {128, -128 * 128, 0},             // -16384 = 0x...C000
        {129, -127 * 127, -1},            // 0x...C0FF
        {245, -121, -121},                // s = -11
        {255, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wave::slopeSquare(c.index), c.square) << c.index;
        EXPECT_EQ(wave::displacementForSlope(c.index), c.shift) << c.index;
    }
}

TEST(Wave, ThresholdAgainstPreviousFrame) {
    // Default Threshold 70: T = 490. A change of exactly T is no motion.
    struct Case {
        uint8_t before;  // grey level of the first frame
        Bgr after;
        uint8_t mask;
    } cases[] = {
        {0, {163, 163, 164}, 0},    // sum 0 -> 490: exactly T
        {0, {163, 164, 164}, 255},  // 0 -> 491
        {200, {36, 37, 37}, 0},     // 600 -> 110: exactly -T
        {200, {36, 36, 37}, 255},   // 600 -> 109
        {100, {100, 100, 100}, 0},  // unchanged
    };
    for (const Case& c : cases) {
        WaveEffect e;
        Frame a(4, 4, c.before), b(4, 4, c.before), out(4, 4);
        b.set(1, 2, c.after);
        ASSERT_TRUE(e.startStreaming(a.geometry()));
        e.processFrame(a.data(), out.data());
        e.processFrame(b.data(), out.data());
        EXPECT_EQ(e.motionMask()[2 * 4 + 1], c.mask) << int(c.before) << " -> " << c.after;
        EXPECT_EQ(e.motionMask()[0], 0);
    }
}

TEST(Wave, StoredThresholdsOutsideTheSetterRange) {
    // Loads that bypass the setter may store any Threshold.
    struct Case {
        int32_t threshold;
        uint8_t mask;  // for every pixel of a frame that changed from 0 to 255
    } cases[] = {
        {INT32_MAX, 0},  // T beyond any difference: nothing moves
        {110, 0},        // T = 770 > 765
        {109, 255},      // T = 763
        {-1, 255},       // d > T or d < -T holds for every d
        {INT32_MIN, 255},
    };
    for (const Case& c : cases) {
        WaveEffect e;
        store(e.threshold, c.threshold);
        Frame black(6, 6, 0), white(6, 6, 255), out(6, 6);
        ASSERT_TRUE(e.startStreaming(black.geometry()));
        e.processFrame(black.data(), out.data());
        e.processFrame(white.data(), out.data());
        for (int32_t k = 0; k < 36; ++k) ASSERT_EQ(e.motionMask()[k], c.mask) << c.threshold << " pixel " << k;
    }
}

TEST(Wave, StillPictureStaysEqualToTheInput) {
    WaveEffect e;
    e.setWaveSpeed(10);
    Frame in(33, 21), out(33, 21);
    in.fillPositions(9);
    ASSERT_TRUE(e.startStreaming(in.geometry()));
    for (int frame = 0; frame < 4; ++frame) {
        e.processFrame(in.data(), out.data());
        EXPECT_TRUE(samePixels(out, in)) << frame;
    }
    EXPECT_TRUE(allZero(e.currentSurface(), e.gridWidth(), e.gridHeight()));
    EXPECT_TRUE(allZero(e.previousSurface(), e.gridWidth(), e.gridHeight()));
}

TEST(Wave, SingleChangedPixelRaisesOneCellAndTheFirstStepSpreadsIt) {
    WaveEffect e;
    e.setWaveSpeed(1);
    Frame still(24, 26), moved(24, 26), out(24, 26);
    still.fillPositions(0);
    moved.fillPositions(0);
    moved.set(10, 11, {255, 255, 255});  // sum 21 -> 765
    ASSERT_TRUE(e.startStreaming(still.geometry()));
    const int32_t gw = e.gridWidth(), gh = e.gridHeight();
    ASSERT_EQ(gw, 13);
    ASSERT_EQ(gh, 14);
    e.processFrame(still.data(), out.data());
    e.processFrame(moved.data(), out.data());

    // Column 10 belongs to grid column 5 (pixels 10, 11), row 11 to grid row 6
    // (pixels 11, 12): that cell is raised to 255 x 1024. After the step and the
    // swap, the previous surface is the raised one.
    const int32_t h = 255 * 1024;
    auto at = [gw](const int32_t* s, int32_t i, int32_t j) { return s[i * gw + j]; };
    for (int32_t i = 0; i < gh; ++i)
        for (int32_t j = 0; j < gw; ++j)
            EXPECT_EQ(at(e.previousSurface(), i, j), (i == 6 && j == 5) ? h : 0) << i << "," << j;

    // The step, on a surface that was raised on both A and B (no velocity): the
    // cell itself h + ((-9h) >> 3), its eight neighbours h >> 3, nothing else.
    const int32_t raised = h + ((-9 * h) >> 3), neighbour = h >> 3;
    ASSERT_EQ(raised, -32640);
    ASSERT_EQ(neighbour, 32640);
    for (int32_t i = 0; i < gh; ++i)
        for (int32_t j = 0; j < gw; ++j) {
            const int32_t di = i - 6, dj = j - 5;
            int32_t expected = 0;
            if (di == 0 && dj == 0)
                expected = raised;
            else if (di >= -1 && di <= 1 && dj >= -1 && dj <= 1)
                expected = neighbour;
            EXPECT_EQ(at(e.workSurface(), i, j), expected) << i << "," << j;
        }

    // The smoothing: 60/64 of each cell and 1/64 of each direct neighbour.
    struct Cell {
        int32_t i, j, value;
    } smoothed[] = {
        {6, 5, (60 * raised + 4 * neighbour) >> 6},                        // -28560
        {6, 4, (60 * neighbour + 2 * neighbour + raised) >> 6},            // direct neighbour: 31110
        {5, 4, (60 * neighbour + 2 * neighbour) >> 6},                     // diagonal neighbour: 31620
        {6, 3, neighbour >> 6},                                            // two columns away: 510
        {4, 4, neighbour >> 6},                                            // above the diagonal: 510
        {4, 3, 0},                                                         // out of reach
        {6, 7, neighbour >> 6},
    };
    EXPECT_EQ(smoothed[0].value, -28560);
    EXPECT_EQ(smoothed[1].value, 31110);
    EXPECT_EQ(smoothed[2].value, 31620);
    for (const Cell& c : smoothed) EXPECT_EQ(at(e.currentSurface(), c.i, c.j), c.value) << c.i << "," << c.j;
    // The water stays flat along the border.
    for (int32_t j = 0; j < gw; ++j) EXPECT_EQ(at(e.currentSurface(), 0, j), 0);
    for (int32_t i = 0; i < gh; ++i) EXPECT_EQ(at(e.currentSurface(), i, gw - 1), 0);

    // The frame is seen through that surface. Cell (6, 5): (-28560 - 31110) >> 15
    // is slope index -2, a shift of -4 both ways; its right and lower neighbours
    // are 31110 - 510 apart from theirs, index 0. So block (10, 12) fetches from
    // 4 columns and 4 rows back, its right column and upper row from half of that.
    struct Fetch {
        int32_t x, y, fromX, fromY;
    } fetches[] = {{10, 12, 6, 8}, {11, 12, 9, 8}, {10, 13, 6, 11}, {11, 13, 9, 11}, {0, 0, 0, 0}, {23, 25, 23, 25}};
    for (const Fetch& f : fetches) EXPECT_EQ(out.pixel(f.x, f.y), moved.pixel(f.fromX, f.fromY)) << f.x << "," << f.y;

    // The next frame (nothing changes any more) keeps the ripple moving outward.
    e.processFrame(moved.data(), out.data());
    EXPECT_NE(at(e.currentSurface(), 6, 2), 0);
}

TEST(Wave, DisplacementMapFromSlopes) {
    // A 4 x 3 grid. Slope index = (height difference >> 15) AND 255.
    const int32_t gw = 4, gh = 3;
    std::vector<int32_t> a(gw * gh, 0);
    auto A = [&](int32_t i, int32_t j) -> int32_t& { return a[size_t(i * gw + j)]; };
    A(0, 0) = 40 << 15;
    A(0, 1) = 29 << 15;               // dx(0, 0): index 11 -> 121
    A(1, 0) = 28 << 15;               // dy(0, 0): index 12 -> -112
    A(0, 2) = (29 << 15) + (1 << 15);  // dx(0, 1): index -1 & 255 = 255 -> -1
    A(1, 1) = (29 << 15) - ((1 << 15) - 1);  // dy(0, 1): below one step of slope -> 0
    A(1, 2) = 256 << 15;              // dx(1, 1): index -228 & 255 = 28 -> 784 & 255 = 16
    std::vector<int8_t> map(2 * gw * gh, 77);
    wave::buildDisplacementMap(a.data(), gw, gh, map.data());
    auto dx = [&](int32_t i, int32_t j) { return int32_t(map[size_t(2 * (i * gw + j))]); };
    auto dy = [&](int32_t i, int32_t j) { return int32_t(map[size_t(2 * (i * gw + j) + 1)]); };
    EXPECT_EQ(dx(0, 0), 121);
    EXPECT_EQ(dy(0, 0), -112);
    EXPECT_EQ(dx(0, 1), -1);
    EXPECT_EQ(dy(0, 1), 0);
    EXPECT_EQ(dx(1, 1), 16);
    // The last row and the last column are not written.
    for (int32_t j = 0; j < gw; ++j) EXPECT_EQ(dx(gh - 1, j), 77);
    for (int32_t i = 0; i < gh; ++i) EXPECT_EQ(dy(i, gw - 1), 77);
}

// A hand-made displacement map for the renderer: (dx, dy) per cell.
struct Map {
    Map(int32_t frameW, int32_t frameH)
        : gw(wave::gridWidth(frameW)), gh(wave::gridHeight(frameH)), cells(2 * size_t(gw) * gh, 0) {}
    void set(int32_t i, int32_t j, int8_t dx, int8_t dy) {
        cells[2 * size_t(i * gw + j)] = dx;
        cells[2 * size_t(i * gw + j) + 1] = dy;
    }
    int32_t gw, gh;
    std::vector<int8_t> cells;
};

TEST(Wave, RenderingFetchesThroughTheMapWithClamping) {
    // 6 x 5: three block columns, three block rows, the last one pixel row high.
    Frame in(6, 5), out(6, 5);
    in.fillPositions(1);
    Map map(6, 5);
    ASSERT_EQ(map.gw, 4);
    ASSERT_EQ(map.gh, 3);
    map.set(0, 0, 121, 0);   // far beyond the right edge
    map.set(0, 2, -112, 0);  // far beyond the left edge
    map.set(1, 1, -3, 1);
    map.set(2, 0, 0, -1);    // the one-row block row at the top of the frame
    map.set(2, 1, 0, -2);    // dyb of cell (1, 1)
    wave::renderThroughWater(in.data(), out.data(), in.geometry(), map.cells.data(), map.gw);

    struct Case {
        int32_t x, y, fromX, fromY;
    } cases[] = {
        {0, 0, 5, 0},  // bx + 121 clamped to W - 1
        {1, 0, 5, 0},  // (121 + 0) / 2 + 1 = 61, clamped
        {0, 1, 5, 1},  // lower row: dy and dyb are 0
        {2, 0, 2, 0},  // a flat cell
        {4, 0, 0, 0},  // 4 - 112 clamped to 0
        {5, 0, 0, 0},  // (-112 + 0) / 2 + 5 = -51, clamped
        {2, 2, 0, 3},  // 2 - 3 clamped; row 2 + 1
        {3, 2, 2, 3},  // (-3 + 0) / 2 truncates to -1: 3 - 1
        {2, 3, 0, 3},  // (1 - 2) / 2 truncates to 0: row 3
        {3, 3, 2, 3},
        {0, 4, 0, 3},  // the last pixel row comes from the last block row's cell
        {1, 4, 1, 3},
        {5, 4, 5, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(out.pixel(c.x, c.y), in.pixel(c.fromX, c.fromY)) << c.x << "," << c.y;
    EXPECT_TRUE(out.paddingUntouched());
}

TEST(Wave, OddWidthLastColumnIsTheInputColumn) {
    Frame in(5, 4), out(5, 4);
    in.fillPositions(2);
    Map map(5, 4);
    // Cell (0, 2) belongs to column 4, which the blocks do not cover; it only
    // enters as dxr of the block at columns 2, 3.
    map.set(0, 2, -100, 3);
    map.set(1, 2, -100, 3);
    wave::renderThroughWater(in.data(), out.data(), in.geometry(), map.cells.data(), map.gw);
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(out.pixel(4, y), in.pixel(4, y)) << y;
    EXPECT_EQ(out.pixel(3, 0), in.pixel(0, 0));  // (0 - 100) / 2 + 3 = -47, clamped
    EXPECT_EQ(out.pixel(2, 0), in.pixel(2, 0));
    EXPECT_TRUE(out.paddingUntouched());
}

// The rendering rule written plainly, one fetch per pixel: the reference the
// kernel's renderer is compared with.
void renderPlainly(const Frame& in, Frame& out, const Map& map) {
    const int32_t w = in.geometry().width, h = in.geometry().height;
    auto cx = [&](int32_t x) { return x < 0 ? 0 : (x > w - 1 ? w - 1 : x); };
    auto cy = [&](int32_t y) { return y < 0 ? 0 : (y > h - 1 ? h - 1 : y); };
    auto dx = [&](int32_t i, int32_t j) { return int32_t(map.cells[2 * size_t(i * map.gw + j)]); };
    auto dy = [&](int32_t i, int32_t j) { return int32_t(map.cells[2 * size_t(i * map.gw + j) + 1]); };
    for (int32_t by = 0; by < h; by += 2)
        for (int32_t bx = 0; bx < w - 1; bx += 2) {
            const int32_t i = by / 2, j = bx / 2;
            const int32_t xl = cx(bx + dx(i, j)), xr = cx((dx(i, j) + dx(i, j + 1)) / 2 + bx + 1);
            const int32_t yt = cy(by + dy(i, j));
            out.set(bx, by, in.pixel(xl, yt));
            out.set(bx + 1, by, in.pixel(xr, yt));
            if (by + 1 < h) {
                const int32_t yb = cy((dy(i, j) + dy(i + 1, j)) / 2 + by + 1);
                out.set(bx, by + 1, in.pixel(xl, yb));
                out.set(bx + 1, by + 1, in.pixel(xr, yb));
            }
        }
    if (w % 2)
        for (int32_t y = 0; y < h; ++y) out.set(w - 1, y, in.pixel(w - 1, y));
}

TEST(Wave, RendererMatchesThePlainRuleOnRandomMaps) {
    std::mt19937 rng(20240611);
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 3}, {4, 4}, {5, 5},
                 {6, 5}, {8, 7}, {33, 9}, {64, 21}, {321, 6}};  // 4, 8, 64: rows without padding
    for (const Size& s : sizes)
        for (int round = 0; round < 4; ++round) {
            Frame in(s.w, s.h), fast(s.w, s.h), plain(s.w, s.h);
            for (uint8_t& b : in.bytes()) b = uint8_t(rng());
            Map map(s.w, s.h);
            for (int8_t& c : map.cells) {
                // Mostly flat or nearly flat water, with some steep and extreme cells.
                const uint32_t kind = rng() % 8;
                c = kind < 3 ? 0 : (kind < 6 ? int8_t(int32_t(rng() % 3) - 1) : int8_t(rng()));
            }
            wave::renderThroughWater(in.data(), fast.data(), in.geometry(), map.cells.data(), map.gw);
            renderPlainly(in, plain, map);
            EXPECT_EQ(fast.bytes(), plain.bytes()) << s.w << "x" << s.h << " round " << round;
        }
}

TEST(Wave, SmallAndOddFramesStayInsideTheirBuffers) {
    struct Size {
        int32_t w, h;
        bool flat;  // no interior grid cell: the water cannot move
    } sizes[] = {
        {1, 1, true}, {2, 1, true}, {1, 2, true}, {2, 2, true},  {5, 1, true},   {1, 5, true},
        {3, 9, true}, {9, 3, true}, {5, 5, false}, {33, 2, true}, {33, 7, false}, {6, 5, false},
    };
    for (const Size& s : sizes) {
        const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h);
        WaveEffect e;
        e.setWaveSpeed(10);
        e.setThreshold(1);
        Frame a(s.w, s.h), b(s.w, s.h);
        a.fillPositions(0);
        b.fillAll({250, 240, 230});
        markInputPadding(a);
        markInputPadding(b);
        ASSERT_TRUE(e.startStreaming(a.geometry())) << name;
        Frame first(s.w, s.h);
        e.processFrame(a.data(), first.data());
        EXPECT_EQ(first.bytes(), a.bytes()) << name;  // passes whole, padding included
        for (int frame = 0; frame < 6; ++frame) {
            const Frame& in = frame % 2 ? a : b;
            Frame out(s.w, s.h);
            e.processFrame(in.data(), out.data());
            EXPECT_TRUE(out.paddingUntouched()) << name;
            if (s.flat) {
                EXPECT_TRUE(samePixels(out, in)) << name;
            }
            if (s.w % 2) {
                for (int32_t y = 0; y < s.h; ++y) EXPECT_EQ(out.pixel(s.w - 1, y), in.pixel(s.w - 1, y)) << name;
            }
        }
        if (!s.flat) {
            EXPECT_FALSE(allZero(e.currentSurface(), e.gridWidth(), e.gridHeight())) << name;
        }
    }
}

TEST(Wave, DisabledFramesFreezeTheWaterAndKeepTheComparisonBase) {
    WaveEffect e;
    Frame a(16, 16, 30), b(16, 16, 30), c(16, 16), out(16, 16);
    b.fillRect(4, 4, 10, 10, {255, 255, 255});
    c.fillPositions(5);
    ASSERT_TRUE(e.startStreaming(a.geometry()));
    e.processFrame(a.data(), out.data());
    e.processFrame(b.data(), out.data());
    const int32_t cells = e.gridWidth() * e.gridHeight();
    const std::vector<int32_t> water(e.currentSurface(), e.currentSurface() + cells);
    ASSERT_FALSE(allZero(water.data(), e.gridWidth(), e.gridHeight()));

    e.setEnabled(0);
    e.processFrame(c.data(), out.data());
    EXPECT_EQ(out.bytes(), c.bytes());
    EXPECT_EQ(std::vector<int32_t>(e.currentSurface(), e.currentSurface() + cells), water);

    // Compared with b, the last enabled frame, not with c: nothing moves.
    e.setEnabled(1);
    e.processFrame(b.data(), out.data());
    for (int32_t k = 0; k < 16 * 16; ++k) ASSERT_EQ(e.motionMask()[k], 0) << k;
}

TEST(Wave, FirstEnabledFrameAfterARestartPassesUnchanged) {
    WaveEffect e;
    e.setWaveSpeed(3);
    Frame a(20, 14, 10), b(20, 14, 10), out(20, 14);
    b.fillRect(6, 4, 14, 10, {250, 250, 250});
    ASSERT_TRUE(e.startStreaming(a.geometry()));
    for (int frame = 0; frame < 5; ++frame) e.processFrame((frame % 2 ? b : a).data(), out.data());
    ASSERT_FALSE(allZero(e.currentSurface(), e.gridWidth(), e.gridHeight()));
    e.stopStreaming();
    e.processFrame(b.data(), out.data());  // no buffers: the frame passes through
    EXPECT_EQ(out.bytes(), b.bytes());

    // The next stream has another size and starts from flat water.
    e.setEnabled(0);
    Frame x(13, 9), y(13, 9);
    x.fillPositions(3);
    y.fillPositions(3);
    y.fillRect(2, 2, 10, 7, {255, 255, 255});
    ASSERT_TRUE(e.startStreaming(x.geometry()));
    Frame out2(13, 9);
    e.processFrame(y.data(), out2.data());  // disabled: passes, the flag stays raised
    EXPECT_TRUE(e.firstFramePending());
    e.setEnabled(1);
    e.processFrame(x.data(), out2.data());
    EXPECT_EQ(out2.bytes(), x.bytes());
    EXPECT_FALSE(e.firstFramePending());
    EXPECT_TRUE(allZero(e.currentSurface(), e.gridWidth(), e.gridHeight()));
    e.processFrame(x.data(), out2.data());
    EXPECT_TRUE(samePixels(out2, x));
}

TEST(Wave, NoGeometryMeansNoBuffers) {
    WaveEffect e;
    EXPECT_FALSE(e.startStreaming(FrameGeometry{0, 0}));
    EXPECT_EQ(e.currentSurface(), nullptr);
}

}  // namespace
}  // namespace krx
