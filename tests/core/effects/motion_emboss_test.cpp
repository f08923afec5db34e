#include "core/effects/motion_emboss/motion_emboss_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/effects/motion_emboss/light_trig.h"
#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;
using Light = MotionEmbossEffect::LightTables;

Bgr grey(uint8_t v) { return {v, v, v}; }  // luminance (11 + 61 + 28) x v / 100 = v

TEST(MotionEmboss, ShadingExamples) {
    struct Case {
        int32_t angle, elevation, nx, ny, shade;
        const char* what;
    } cases[] = {
        {180, 90, 0, 0, 255, "defaults: a flat area"},
        {180, 90, 90, 0, 220, "defaults: a luminance step"},
        {180, 90, 765, 0, 50, "defaults: a black-to-white edge"},
        {0, 45, 0, 0, 180, "low light: flat"},
        {0, 45, 90, 0, 247, "low light: step facing the light"},
        {0, 45, -90, 0, 64, "low light: step facing away"},
        {0, 45, 0, 90, 155, "low light: step across the light"},
        {0, 45, -765, 0, 0, "low light: N . L below 0"},
        {180, 0, 0, 0, 0, "elevation 0: flat areas are black"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MotionEmbossEffect::shade(c.nx, c.ny, MotionEmbossEffect::buildLightTables(c.angle, c.elevation, 10)),
                  c.shade)
            << c.what;
}

TEST(MotionEmboss, LightTables) {
    const Light d = MotionEmbossEffect::buildLightTables(180, 90, 10);
    EXPECT_EQ(d.lz, 255.9);  // sin(90 degrees) rounds to exactly 1
    EXPECT_EQ(d.background, d.lz);
    EXPECT_EQ(d.nz, 153.0);
    EXPECT_EQ(d.nz2, 153.0 * 153.0);
    EXPECT_EQ(d.nzLz, 153.0 * 255.9);
    EXPECT_EQ(MotionEmbossEffect::buildLightTables(180, 90, 1).nz, 1530.0);
    EXPECT_EQ(MotionEmbossEffect::buildLightTables(180, 90, 100).nz, 15.0);
    const Light east = MotionEmbossEffect::buildLightTables(0, 0, 10);  // light along +x in the plane
    EXPECT_EQ(east.lx, 255.9);
    EXPECT_EQ(east.ly, 0.0);
    EXPECT_EQ(east.lz, 0.0);
}

// The platform's sine is only a yardstick here (it differs between C runtimes by
// an ulp or two); the exact cases below pin the routine's own rounding.
bool withinFewUlps(double a, double b) {
    if (std::fabs(a - b) <= 1e-15) return true;  // near a zero of the function
    for (int i = 0; i < 4 && a != b; ++i) a = std::nextafter(a, b);
    return a == b;
}

TEST(MotionEmboss, SineCosineOfTheLightAngles) {
    for (int32_t k = 0; k <= 360; ++k) {
        const double x = k * 0.017453292519943295;
        const SineCosine sc = sineCosine(x);
        EXPECT_TRUE(withinFewUlps(sc.sine, std::sin(x))) << k;
        EXPECT_TRUE(withinFewUlps(sc.cosine, std::cos(x))) << k;
    }
    // Where the rounded value is known exactly.
    struct Exact {
        int32_t degrees;
        bool sine;  // else the cosine
        double value;
    } exact[] = {{0, true, 0.0}, {0, false, 1.0}, {90, true, 1.0}, {180, false, -1.0}, {270, true, -1.0},
                 {360, false, 1.0}};
    for (const Exact& e : exact) {
        const SineCosine sc = sineCosine(e.degrees * 0.017453292519943295);
        EXPECT_EQ(e.sine ? sc.sine : sc.cosine, e.value) << e.degrees;
    }
}

TEST(MotionEmboss, SetterRules) {
    MotionEmbossEffect e;
    EXPECT_EQ(load(e.enabled), 1);
    EXPECT_EQ(load(e.embossp), 0);
    EXPECT_EQ(load(e.depth), 10);
    EXPECT_EQ(load(e.elevation), 90);
    EXPECT_EQ(load(e.lightAngle), 180);
    EXPECT_EQ(load(e.threshold), 50);
    using E = MotionEmbossEffect;
    struct Case {
        SetResult (E::*setter)(int32_t);
        std::atomic<int32_t> E::*field;
        int32_t value, stored;
    } cases[] = {
        {&E::setDepth, &E::depth, 0, 1},  // Nz = 1530
        {&E::setDepth, &E::depth, 101, 100},
        {&E::setLightAngle, &E::lightAngle, -5, 0},
        {&E::setLightAngle, &E::lightAngle, 361, 360},
        {&E::setElevation, &E::elevation, 200, 180},
        {&E::setElevation, &E::elevation, -1, 0},
        {&E::setThreshold, &E::threshold, 0, 1},
        {&E::setThreshold, &E::threshold, 101, 100},
        {&E::setEmbossp, &E::embossp, -1, 1},  // VARIANT_TRUE
        {&E::setNoReferenceFrame, &E::noReferenceFrame, 5, 1},
        {&E::setFirstFrameIsReference, &E::firstFrameIsReference, 0, 0},
        {&E::setEnabled, &E::enabled, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((e.*c.setter)(c.value), SetResult::Ok) << c.value;
        EXPECT_EQ(load(e.*c.field), c.stored) << c.value;
    }
}

// A grey background installed by the first frame; every test pixel below differs
// from it by more than T = 7.
struct EmbossRun {
    EmbossRun(int32_t w, int32_t h) : background(w, h), moving(w, h), out(w, h) {
        background.fillAll(grey(60));
        moving = background;
        effect.setThreshold(1);
    }
    void start() {
        ASSERT_TRUE(effect.startStreaming(background.geometry()));
        effect.processFrame(background.data(), out.data());
        EXPECT_EQ(out.bytes(), background.bytes());  // the reference frame passes unchanged
    }
    void run() { effect.processFrame(moving.data(), out.data()); }
    Frame background, moving, out;
    MotionEmbossEffect effect;
};

TEST(MotionEmboss, VerticalEdgesAtEveryHeight) {
    // Columns 0..2 grey `left`, 3..5 grey `right`: columns 2 and 3 see Nx = 3 x
    // (left - right), the others a flat neighbourhood; the outer columns repeat 1 and 4.
    struct Case {
        int32_t angle, elevation;
        uint8_t left, right;
        int32_t flat, edge;
        const char* what;
    } cases[] = {
        {180, 90, 130, 100, 255, 220, "defaults, Nx = 90"},
        {180, 90, 255, 0, 255, 50, "defaults, Nx = 765"},
        {0, 45, 130, 100, 180, 247, "Nx = 90"},
        {0, 45, 100, 130, 180, 64, "Nx = -90"},
        {0, 45, 0, 255, 180, 0, "Nx = -765"},
        {180, 0, 130, 100, 0, 0, "elevation 0"},
    };
    for (const Case& c : cases)
        for (int32_t h : {1, 2, 5}) {  // height 1: every window is (0, 0, 0), so Ny = 0
            EmbossRun run(6, h);
            run.effect.setLightAngle(c.angle);
            run.effect.setElevation(c.elevation);
            run.start();
            run.moving.fillRect(0, 0, 3, h, grey(c.left));
            run.moving.fillRect(3, 0, 6, h, grey(c.right));
            run.run();
            const int32_t expected[] = {c.flat, c.flat, c.edge, c.edge, c.flat, c.flat};
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < 6; ++x)
                    EXPECT_EQ(run.out.pixel(x, y), grey(uint8_t(expected[x])))
                        << c.what << ", height " << h << " at " << x << "," << y;
            EXPECT_TRUE(run.out.paddingUntouched());
        }
}

TEST(MotionEmboss, WindowRowsAreHeldAtTheLastRow) {
    // LightAngle 0, Elevation 45: flat 180, Ny = 90 gives 155. Output row r reads
    // rows r, r + 1, r + 2 (memory order), so a step between two rows shows on the
    // two output rows below it; near the top the window repeats row H - 1.
    struct Case {
        int32_t brightFrom;  // rows from here up are grey 130, below grey 100
        int32_t expected[5];
    } cases[] = {
        {2, {155, 155, 180, 180, 180}},  // rows 0 and 1 have the step in their window
        {4, {180, 180, 155, 155, 180}},  // row 3: window (3, 4, 4); row 4: (4, 4, 4) is flat
    };
    for (const Case& c : cases) {
        EmbossRun run(4, 5);
        run.effect.setLightAngle(0);
        run.effect.setElevation(45);
        run.start();
        run.moving.fillRect(0, 0, 4, c.brightFrom, grey(100));
        run.moving.fillRect(0, c.brightFrom, 4, 5, grey(130));
        run.run();
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(run.out.pixel(x, y), grey(uint8_t(c.expected[y]))) << c.brightFrom << ": " << x << "," << y;
    }
}

TEST(MotionEmboss, BumpMapScalesTheLivePixel) {
    EmbossRun run(5, 3);
    run.effect.setEmbossp(1);
    run.start();
    run.moving.fillAll({200, 100, 255});  // flat: shade 255
    run.run();
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(run.out.pixel(x, y), (Bgr{199, 99, 254})) << x << "," << y;
    EXPECT_TRUE(run.out.paddingUntouched());
    // A luminance step: grey 130 in columns 0..1, luminance 111 from column 2 on.
    run.moving.fillRect(0, 0, 2, 3, {130, 130, 130});
    run.moving.fillRect(2, 0, 5, 3, {200, 100, 100});  // luminance (2200 + 6100 + 2800) / 100 = 111
    run.effect.setEmbossp(0);
    run.run();
    // Column 1: Nx = 3 x (130 - 111) = 57; column 2: 3 x (130 - 111) as well.
    const int32_t shade57 = MotionEmbossEffect::shade(57, 0, MotionEmbossEffect::buildLightTables(180, 90, 10));
    EXPECT_EQ(run.out.pixel(1, 1), grey(uint8_t(shade57)));
    run.effect.setEmbossp(1);
    run.run();
    EXPECT_EQ(run.out.pixel(2, 1), (Bgr{uint8_t(200 * shade57 >> 8), uint8_t(100 * shade57 >> 8),
                                        uint8_t(100 * shade57 >> 8)}));
}

TEST(MotionEmboss, StillPixelsPassAndOuterColumnsRepeatTheirNeighbours) {
    EmbossRun run(5, 3);  // S = 16: one padding byte per row
    run.background.fillPositions(7);
    run.start();
    run.moving = run.background;
    run.run();
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 1; x < 4; ++x) EXPECT_EQ(run.out.pixel(x, y), run.moving.pixel(x, y)) << x << "," << y;
        EXPECT_EQ(run.out.pixel(0, y), run.moving.pixel(1, y)) << y;
        EXPECT_EQ(run.out.pixel(4, y), run.moving.pixel(3, y)) << y;
    }
    EXPECT_TRUE(run.out.paddingUntouched());
}

TEST(MotionEmboss, FramesNarrowerThanThreePixelsPass) {
    for (int32_t w : {1, 2})
        for (int32_t h : {1, 2, 3}) {
            EmbossRun run(w, h);
            run.effect.setFirstFrameIsReference(0);
            ASSERT_TRUE(run.effect.startStreaming(run.moving.geometry()));
            run.moving.fillPositions(200);
            run.effect.processFrame(run.moving.data(), run.out.data());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) EXPECT_EQ(run.out.pixel(x, y), run.moving.pixel(x, y));
            EXPECT_TRUE(run.out.paddingUntouched()) << w << "x" << h;
        }
}

TEST(MotionEmboss, WithoutReferenceBrightPixelsMove) {
    // Columns 0..2 bright (sum 600 > 350), 3..5 dark (sum 150): embossed where
    // bright, passed where dark; column 5 repeats column 4.
    for (bool noReferenceFrame : {false, true}) {
        Frame in(6, 3), out(6, 3);
        in.fillRect(0, 0, 3, 3, grey(200));
        in.fillRect(3, 0, 6, 3, grey(50));
        MotionEmbossEffect e;
        e.setNoReferenceFrame(noReferenceFrame);
        // With NoReferenceFrame the picture itself becomes the reference first;
        // without it nothing is installed and the sums stay cleared.
        e.setFirstFrameIsReference(noReferenceFrame);
        ASSERT_TRUE(e.startStreaming(in.geometry()));
        if (noReferenceFrame) {
            e.processFrame(in.data(), out.data());
            EXPECT_EQ(out.bytes(), in.bytes());
        }
        e.processFrame(in.data(), out.data());
        for (int32_t y = 0; y < 3; ++y) {
            EXPECT_EQ(out.pixel(0, y), grey(255)) << noReferenceFrame;
            EXPECT_EQ(out.pixel(1, y), grey(255)) << noReferenceFrame;
            EXPECT_EQ(out.pixel(3, y), grey(50)) << noReferenceFrame;
            EXPECT_EQ(out.pixel(5, y), grey(50)) << noReferenceFrame;
        }
    }
}

TEST(MotionEmboss, LightTablesFollowEverySetterCallAndRefresh) {
    EmbossRun run(4, 4);
    run.start();
    const Light defaults = MotionEmbossEffect::buildLightTables(180, 90, 10);
    const Light low = MotionEmbossEffect::buildLightTables(0, 45, 10);
    store(run.effect.lightAngle, 0);  // loads that bypass the setters
    store(run.effect.elevation, 45);
    run.run();
    EXPECT_EQ(run.effect.lightTables().lx, defaults.lx);
    run.effect.setDepth(10);  // unchanged value, still marks
    EXPECT_EQ(run.effect.lightTables().lx, defaults.lx);  // rebuilt by the next enabled frame
    run.run();
    EXPECT_EQ(run.effect.lightTables().lx, low.lx);
    EXPECT_EQ(run.effect.lightTables().nzLz, low.nzLz);
    store(run.effect.elevation, 0);
    run.effect.refreshDerived();
    run.effect.setEnabled(0);
    run.run();
    EXPECT_EQ(run.effect.lightTables().lz, low.lz);  // disabled frames keep the mark
    run.effect.setEnabled(1);
    run.run();
    EXPECT_EQ(run.effect.lightTables().lz, 0.0);
}

TEST(MotionEmboss, DisabledFramesPassAndRequestsWait) {
    EmbossRun run(5, 4);
    run.effect.setEnabled(0);
    ASSERT_TRUE(run.effect.startStreaming(run.background.geometry()));
    run.moving.fillAll(grey(200));
    run.run();
    EXPECT_EQ(run.out.bytes(), run.moving.bytes());
    EXPECT_TRUE(run.effect.motion().nextFramePending());
    run.effect.setEnabled(1);
    run.effect.processFrame(run.background.data(), run.out.data());  // installs and passes
    EXPECT_EQ(run.out.bytes(), run.background.bytes());
    run.run();
    EXPECT_EQ(run.out.pixel(2, 2), grey(255));
}

// ---------------------------------------------------------------------------
// The emboss frame written out plainly (luminance per access, explicit window
// rows), against which the kernel is compared on random frames and parameters.
struct PlainEmboss {
    void install(const Frame& f) {
        const int32_t w = f.geometry().width, h = f.geometry().height;
        sums.assign(size_t(w) * h, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = f.at(x, y);
                sums[size_t(y) * w + x] = int16_t(p[0] + p[1] + p[2]);
            }
    }
    void run(const Frame& in, Frame& out, int32_t threshold, bool noRef, bool bump, const Light& light) {
        const int32_t w = in.geometry().width, h = in.geometry().height, t = 7 * threshold;
        auto moves = [&](int32_t x, int32_t y) {
            const uint8_t* p = in.at(x, y);
            const int32_t d = p[0] + p[1] + p[2] - (noRef ? 0 : sums[size_t(y) * w + x]);
            return d > t || d < -t;
        };
        auto lum = [&](int32_t x, int32_t y) {
            const uint8_t* p = in.at(x, y);
            return (11 * p[0] + 61 * p[1] + 28 * p[2]) / 100;
        };
        for (int32_t r = 0; r < h; ++r) {
            if (w < 3) {
                for (int32_t x = 0; x < w; ++x) out.set(x, r, in.pixel(x, r));
                continue;
            }
            const int32_t top = r, mid = std::min(r + 1, h - 1), bot = std::min(r + 2, h - 1);
            for (int32_t x = 1; x < w - 1; ++x) {
                if (!moves(x, r)) {
                    out.set(x, r, in.pixel(x, r));
                    continue;
                }
                ++embossed;
                const int32_t nx = lum(x - 1, top) + lum(x - 1, mid) + lum(x - 1, bot) - lum(x + 1, top) -
                                   lum(x + 1, mid) - lum(x + 1, bot);
                const int32_t ny = lum(x - 1, bot) + lum(x, bot) + lum(x + 1, bot) - lum(x - 1, top) - lum(x, top) -
                                   lum(x + 1, top);
                int32_t s;
                if (nx == 0 && ny == 0) {
                    s = int32_t(light.background);
                } else {
                    const double nDotL = nx * light.lx + ny * light.ly + light.nzLz;
                    const int32_t n = int32_t(nDotL);
                    s = n < 0 ? 0 : int32_t(n / std::sqrt(double(nx * nx + ny * ny) + light.nz2));
                }
                const Bgr p = in.pixel(x, r);
                out.set(x, r, bump ? Bgr{uint8_t(p.b * s >> 8), uint8_t(p.g * s >> 8), uint8_t(p.r * s >> 8)}
                                   : grey(uint8_t(s)));
            }
            out.set(0, r, out.pixel(1, r));
            out.set(w - 1, r, out.pixel(w - 2, r));
        }
    }
    std::vector<int16_t> sums;
    int64_t embossed = 0;
};

TEST(MotionEmboss, MatchesPlainVersionOnRandomFrames) {
    const FrameGeometry sizes[] = {{1, 1}, {2, 3}, {3, 1}, {3, 2}, {4, 5}, {33, 7}, {16, 40}};
    uint32_t seed = 99;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    int64_t embossed = 0;
    for (const FrameGeometry& g : sizes) {
        MotionEmbossEffect effect;
        PlainEmboss plain;
        Frame background(g);
        for (auto& b : background.bytes()) b = uint8_t(next());
        ASSERT_TRUE(effect.startStreaming(g));
        Frame out(g);
        effect.processFrame(background.data(), out.data());  // installs and passes, padding included
        Frame expected = out;
        plain.install(background);
        for (int frame = 0; frame < 8; ++frame) {
            effect.setLightAngle(int32_t(next() % 361));
            effect.setElevation(int32_t(next() % 181));
            effect.setDepth(int32_t(next() % 100) + 1);
            effect.setEmbossp(int32_t(next() % 2));
            effect.setThreshold(int32_t(next() % 40) + 1);
            effect.setNoReferenceFrame(int32_t(next() % 5 == 0));
            // A gradient over most of the background, so normals of every size occur,
            // or on every other frame over a few scattered pixels, so that many rows
            // hold no motion at all.
            Frame in = background;
            const int32_t gx = int32_t(next() % 40), gy = int32_t(next() % 40);
            const bool sparse = frame % 2 == 1;
            for (int32_t y = 0; y < g.height; ++y)
                for (int32_t x = 0; x < g.width; ++x)
                    if (sparse ? next() % 40 == 0 : next() % 3 != 0) in.set(x, y, grey(uint8_t(gx * x + gy * y)));
            effect.processFrame(in.data(), out.data());
            plain.run(in, expected, load(effect.threshold), load(effect.noReferenceFrame) != 0,
                      load(effect.embossp) != 0,
                      MotionEmbossEffect::buildLightTables(load(effect.lightAngle), load(effect.elevation),
                                                           load(effect.depth)));
            ASSERT_EQ(out.bytes(), expected.bytes()) << g.width << "x" << g.height << " frame " << frame;
        }
        embossed += plain.embossed;
    }
    EXPECT_GT(embossed, 1000);  // the comparison covered many embossed pixels
}

}  // namespace
}  // namespace krx
