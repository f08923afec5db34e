#include "core/effects/particles/particles_effect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

constexpr uint8_t kUnwritten = 0x5A;  // output picture bytes before a frame: shows any pixel left unwritten

// The particles frame written plainly from its definition: N history frames in a
// vector each, the write index counting down, and the generator formula inline.
struct ParticlesModel {
    ParticlesModel(const FrameGeometry& g, int32_t depth, uint32_t startState)
        : geometry(g), history(size_t(depth), std::vector<uint8_t>(g.frameBytes(), 0)), c(depth - 1), state(startState) {}

    Frame run(const Frame& in) {
        history[size_t(c)] = in.bytes();
        Frame out(geometry);
        const uint32_t n = uint32_t(history.size());
        for (int32_t y = 0; y < geometry.height; ++y)
            for (int32_t x = 0; x < geometry.width; ++x) {
                state = state * 1103515245u + 12345u;
                const uint32_t j = ((state >> 24) + uint32_t(c)) & (n - 1);
                const uint8_t* p = &history[j][size_t(y) * geometry.stride() + 3 * size_t(x)];
                out.set(x, y, {p[0], p[1], p[2]});
            }
        c = c == 0 ? int32_t(n) - 1 : c - 1;
        return out;
    }

    FrameGeometry geometry;
    std::vector<std::vector<uint8_t>> history;
    int32_t c;
    uint32_t state;
};

// Frame number k of a stream: every pixel says where it is and which frame it is
// (red = k + 1, so no input pixel is black).
Frame streamFrame(const FrameGeometry& g, int k) {
    Frame f(g);
    f.fillPositions(uint8_t(k + 1));
    return f;
}

Frame runEffect(ParticlesEffect& e, const Frame& in) {
    Frame out(in.geometry(), kUnwritten);
    e.processFrame(in.data(), out.data());
    return out;
}

TEST(Particles, NewKernelHasNoHistoryAndNoRebuildPending) {
    ParticlesEffect e;
    EXPECT_FALSE(e.rebuildPending());
    EXPECT_EQ(e.historyDepth(), 0);
}

TEST(Particles, SetterRules) {
    struct Case {
        int32_t value, stored;
    };
    const Case distortion[] = {
        {0, 1}, {1, 1}, {3, 3}, {6, 6}, {7, 6}, {9, 6},  // clamped to 1..6
        {-3, 1}, {INT32_MIN, 1}, {INT32_MAX, 6},
    };
    for (const Case& c : distortion) {
        ParticlesEffect e;
        EXPECT_EQ(e.setDistortion(c.value), SetResult::Ok);
        EXPECT_EQ(load(e.distortion), c.stored) << c.value;
        EXPECT_TRUE(e.rebuildPending()) << c.value;  // every set asks for a rebuild
    }
    const Case enabled[] = {{0, 0}, {1, 1}, {-1, 1}, {2, 1}, {INT32_MIN, 1}};
    for (const Case& c : enabled) {
        ParticlesEffect e;
        EXPECT_EQ(e.setEnabled(c.value), SetResult::Ok);
        EXPECT_EQ(load(e.enabled), c.stored) << c.value;
    }
}

TEST(Particles, HistoryDepthFromDistortion) {
    struct Case {
        int32_t distortion, depth;
    } cases[] = {
        {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 64},
        {0, 16}, {7, 16}, {9, 16}, {-1, 16}, {INT32_MAX, 16},  // only a direct load stores these
    };
    for (const Case& c : cases) EXPECT_EQ(ParticlesEffect::historyDepthFor(c.distortion), c.depth) << c.distortion;
}

TEST(Particles, UnclampedStoredDistortionGivesSixteenFrames) {
    ParticlesEffect e;
    store(e.distortion, 9);  // as the registry load leaves it: no guard, no flag
    EXPECT_FALSE(e.rebuildPending());
    ASSERT_TRUE(e.startStreaming({4, 3}));
    EXPECT_EQ(e.historyDepth(), 16);
    EXPECT_EQ(e.writeIndex(), 15);
    EXPECT_EQ(load(e.distortion), 9);  // reads back as stored
}

TEST(Particles, ChoicesFollowTheGenerator) {
    struct Case {
        int32_t distortion, w, h;
        uint32_t state;
    } cases[] = {
        {1, 5, 3, 0u},            // odd width: one padding byte per row
        {2, 33, 2, 0x12345678u},  // three padding bytes
        {3, 1, 1, 0xFFFFFFFFu},   // one pixel
        {4, 2, 5, 0xDEADBEEFu},   // two padding bytes, default depth
        {6, 7, 4, 0x80000000u},   // the deepest history
    };
    for (const Case& c : cases) {
        const FrameGeometry g{c.w, c.h};
        ParticlesEffect e;
        e.setDistortion(c.distortion);
        e.random().setState(c.state);
        ASSERT_TRUE(e.startStreaming(g));
        const int32_t n = int32_t(1) << c.distortion;
        ParticlesModel model(g, n, c.state);
        for (int k = 0; k < 2 * n + 3; ++k) {
            const Frame in = streamFrame(g, k);
            const Frame out = runEffect(e, in);
            EXPECT_EQ(out.bytes(), model.run(in).bytes()) << c.w << "x" << c.h << " N " << n << " frame " << k;
            EXPECT_TRUE(out.paddingUntouched());
            EXPECT_EQ(e.random().state(), model.state);
            EXPECT_EQ(e.writeIndex(), model.c);
        }
    }
}

TEST(Particles, FirstDrawsFromStateZero) {
    // From state 0 the first draw is 12345 (top byte 0, so j = c: the current
    // frame) and the second 0xD3DC167E (top byte 211).
    ParticlesEffect e;
    e.setDistortion(3);  // N = 8, c = 7 at the first frame
    ASSERT_TRUE(e.startStreaming({2, 1}));
    const Frame in = streamFrame({2, 1}, 0);
    const Frame out = runEffect(e, in);
    EXPECT_EQ(out.pixel(0, 0), in.pixel(0, 0));
    EXPECT_EQ(out.pixel(1, 0), (Bgr{0, 0, 0}));  // (211 + 7) & 7 = 2: a frame not yet arrived
    EXPECT_EQ(e.random().state(), 0xD3DC167Eu);
    EXPECT_EQ(e.writeIndex(), 6);
}

TEST(Particles, StillPictureIsUnchangedOnceTheHistoryIsFull) {
    for (int32_t distortion : {2, 6}) {
        const int32_t n = int32_t(1) << distortion;
        const FrameGeometry g{16, 9};
        ParticlesEffect e;
        e.setDistortion(distortion);
        ASSERT_TRUE(e.startStreaming(g));
        const Frame still = streamFrame(g, 199);
        size_t black = 0;
        for (int k = 0; k < n; ++k) {
            const Frame out = runEffect(e, still);
            for (int32_t y = 0; y < g.height; ++y)
                for (int32_t x = 0; x < g.width; ++x) {
                    const Bgr p = out.pixel(x, y);
                    if (p == Bgr{0, 0, 0})
                        ++black;
                    else
                        EXPECT_EQ(p, still.pixel(x, y)) << "frame " << k;
                }
            if (k == n - 1) {
                EXPECT_EQ(out.bytes(), still.bytes()) << "N " << n << ": every history frame holds the picture";
                EXPECT_TRUE(out.paddingUntouched());
            }
        }
        EXPECT_GT(black, 0u) << "N " << n << ": the first frames are speckled";
        EXPECT_EQ(runEffect(e, still).bytes(), still.bytes());
    }
}

TEST(Particles, FirstFrameWithTwoFramesIsHalfInputHalfBlack) {
    const FrameGeometry g{64, 64};
    ParticlesEffect e;
    e.setDistortion(1);
    e.random().setState(0x2468ACE1u);
    ASSERT_TRUE(e.startStreaming(g));
    const Frame in = streamFrame(g, 0);
    const Frame out = runEffect(e, in);
    ParticlesModel model(g, 2, 0x2468ACE1u);
    EXPECT_EQ(out.bytes(), model.run(in).bytes());
    int32_t fromInput = 0;
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) {
            const Bgr p = out.pixel(x, y);
            if (p == in.pixel(x, y))
                ++fromInput;
            else
                EXPECT_EQ(p, (Bgr{0, 0, 0}));
        }
    EXPECT_GT(fromInput, 4096 * 2 / 5);
    EXPECT_LT(fromInput, 4096 * 3 / 5);
}

TEST(Particles, DisabledFramesLeaveHistoryIndexAndGeneratorAlone) {
    const FrameGeometry g{5, 3};
    ParticlesEffect e;
    e.setDistortion(3);
    e.random().setState(77u);
    ASSERT_TRUE(e.startStreaming(g));
    ParticlesModel model(g, 8, 77u);
    int k = 0;
    for (; k < 3; ++k) {
        const Frame in = streamFrame(g, k);
        EXPECT_EQ(runEffect(e, in).bytes(), model.run(in).bytes());
    }
    e.setEnabled(0);
    for (int i = 0; i < 5; ++i) {
        const Frame in = streamFrame(g, 100 + i);
        Frame out(g, kUnwritten);
        out.bytes().assign(out.bytes().size(), 0x33);
        e.processFrame(in.data(), out.data());
        EXPECT_EQ(out.bytes(), in.bytes());  // the whole frame, padding included
        EXPECT_EQ(e.writeIndex(), 4);
        EXPECT_EQ(e.random().state(), model.state);
    }
    e.setEnabled(-1);
    for (; k < 20; ++k) {
        const Frame in = streamFrame(g, k);
        EXPECT_EQ(runEffect(e, in).bytes(), model.run(in).bytes()) << "frame " << k;
    }
}

TEST(Particles, DistortionChangeRebuildsAtTheNextEnabledFrame) {
    const FrameGeometry g{5, 4};
    ParticlesEffect e;
    e.setDistortion(2);
    ASSERT_TRUE(e.startStreaming(g));
    EXPECT_TRUE(e.rebuildPending());  // the start leaves the flag set
    ParticlesModel model(g, 4, e.random().state());
    int k = 0;
    for (; k < 6; ++k) {
        const Frame in = streamFrame(g, k);
        EXPECT_EQ(runEffect(e, in).bytes(), model.run(in).bytes());
        EXPECT_FALSE(e.rebuildPending());
    }

    e.setDistortion(1);
    EXPECT_EQ(e.historyDepth(), 4);  // the setter leaves the history to the streaming thread
    EXPECT_EQ(e.writeIndex(), model.c);
    e.setEnabled(0);
    const Frame passed = streamFrame(g, 50);
    EXPECT_EQ(runEffect(e, passed).bytes(), passed.bytes());
    EXPECT_TRUE(e.rebuildPending());  // disabled frames do not rebuild
    EXPECT_EQ(e.historyDepth(), 4);
    e.setEnabled(1);

    // A black two-frame history: only the current frame or black can show.
    model = ParticlesModel(g, 2, e.random().state());
    for (int i = 0; i < 4; ++i, ++k) {
        const Frame in = streamFrame(g, k);
        EXPECT_EQ(runEffect(e, in).bytes(), model.run(in).bytes()) << "frame " << k;
        EXPECT_EQ(e.historyDepth(), 2);
        EXPECT_EQ(e.writeIndex(), model.c);
    }

    // A direct store raises no flag: the depth waits for the next streaming start.
    store(e.distortion, 5);
    runEffect(e, streamFrame(g, k++));
    EXPECT_EQ(e.historyDepth(), 2);
    e.stopStreaming();
    ASSERT_TRUE(e.startStreaming(g));
    EXPECT_EQ(e.historyDepth(), 32);
    EXPECT_EQ(e.writeIndex(), 31);
}

TEST(Particles, SizeChangeBetweenStreams) {
    const FrameGeometry sizes[] = {{5, 3}, {33, 2}, {1, 1}, {2, 2}, {1, 2}, {321, 1}};
    ParticlesEffect e;
    e.setDistortion(2);
    for (const FrameGeometry& g : sizes) {
        ASSERT_TRUE(e.startStreaming(g));
        EXPECT_EQ(e.writeIndex(), 3);
        ParticlesModel model(g, 4, e.random().state());  // the generator carries on across streams
        for (int k = 0; k < 7; ++k) {
            const Frame in = streamFrame(g, k);
            const Frame out = runEffect(e, in);
            EXPECT_EQ(out.bytes(), model.run(in).bytes()) << g.width << "x" << g.height << " frame " << k;
            EXPECT_TRUE(out.paddingUntouched());
        }
        e.stopStreaming();
        EXPECT_EQ(e.historyDepth(), 0);
    }
}

TEST(Particles, HistoryTooLargeToAddressIsRefused) {
    const FrameGeometry cases[] = {
        {INT32_MAX, INT32_MAX},    // 24 x W wraps in the stride: a row would not fit it
        {100000000, INT32_MAX},    // 32 x stride x height does not fit in a size_t
    };
    for (const FrameGeometry& g : cases) {
        ParticlesEffect e;
        e.setDistortion(5);
        EXPECT_FALSE(e.startStreaming(g)) << g.width;
        EXPECT_EQ(e.historyDepth(), 0);
    }
}

}  // namespace
}  // namespace krx
