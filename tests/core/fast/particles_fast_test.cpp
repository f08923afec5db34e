// The fast Particles kernel (choices that land on frames holding the input colour
// read the input) against the plain kernel: same bytes for every frame of random
// streams in which parts of the picture stay still for a while, change, and return.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/effects/particles/particles_effect.h"

namespace krx {
namespace {

struct Stream {
    FrameGeometry g;
    std::vector<uint8_t> frame;
    std::mt19937 rng;

    Stream(int32_t w, int32_t h, uint32_t seed) : g{w, h}, frame(g.frameBytes(), 0), rng(seed) {}

    // Repaints a random rectangle (sometimes black, like the empty history) and
    // sometimes a single pixel or a single byte of one.
    const uint8_t* next() {
        std::uniform_int_distribution<int32_t> xs(0, g.width - 1), ys(0, g.height - 1), kind(0, 5);
        const int32_t x0 = xs(rng), y0 = ys(rng);
        const int32_t x1 = std::uniform_int_distribution<int32_t>(x0, g.width - 1)(rng);
        const int32_t y1 = std::uniform_int_distribution<int32_t>(y0, g.height - 1)(rng);
        const int k = kind(rng);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) {
                uint8_t* p = &frame[size_t(y) * g.stride() + 3 * size_t(x)];
                if (k == 0) {
                    p[0] = p[1] = p[2] = 0;
                } else if (k == 1) {
                    p[rng() % 3] ^= 1;  // one byte differs
                    break;
                } else {
                    p[0] = uint8_t(rng()), p[1] = uint8_t(rng()), p[2] = uint8_t(rng());
                }
            }
        return frame.data();
    }
};

TEST(ParticlesFast, EqualsPlainKernelFrameByFrame) {
    struct Case {
        int32_t w, h, distortion;
    } cases[] = {{1, 1, 1}, {3, 2, 2}, {15, 4, 6}, {16, 3, 3}, {17, 5, 4}, {33, 7, 1}, {50, 6, 5}, {64, 9, 6}};
    for (const Case& c : cases) {
        ParticlesEffect fast, plain;
        plain.useReferenceKernel(true);
        for (ParticlesEffect* e : {&fast, &plain}) {
            e->setDistortion(c.distortion);
            e->random().setState(0x1234567u + uint32_t(c.w));
            ASSERT_TRUE(e->startStreaming(FrameGeometry{c.w, c.h}));
        }
        Stream stream(c.w, c.h, uint32_t(c.w * 31 + c.h));
        const size_t bytes = stream.g.frameBytes();
        std::vector<uint8_t> earlier = stream.frame;
        for (int frame = 0; frame < 160; ++frame) {
            // Now and then the stream is paused, switched off, or the depth changes.
            if (frame == 60)
                for (ParticlesEffect* e : {&fast, &plain}) e->setDistortion(c.distortion % 6 + 1);
            const bool off = frame % 37 == 36;
            for (ParticlesEffect* e : {&fast, &plain}) e->setEnabled(off ? 0 : 1);
            // Mostly a changing stream; now and then the same frame again, or a frame
            // from a while ago, so that pixels return to colours they had before.
            const uint8_t* in = frame % 5 == 0 ? stream.frame.data() : frame % 7 == 3 ? earlier.data() : stream.next();
            if (frame % 11 == 0) earlier = stream.frame;
            std::vector<uint8_t> a(bytes, 0xA5), b(bytes, 0xA5);
            fast.processFrame(in, a.data());
            plain.processFrame(in, b.data());
            ASSERT_EQ(a, b) << c.w << "x" << c.h << " distortion " << c.distortion << " frame " << frame;
            ASSERT_EQ(fast.random().state(), plain.random().state());
            ASSERT_EQ(fast.writeIndex(), plain.writeIndex());
        }
        // A new stream starts from a black history again.
        for (ParticlesEffect* e : {&fast, &plain}) {
            e->stopStreaming();
            ASSERT_TRUE(e->startStreaming(FrameGeometry{c.w, c.h}));
        }
        for (int frame = 0; frame < 20; ++frame) {
            const uint8_t* in = stream.next();
            std::vector<uint8_t> a(bytes, 0xA5), b(bytes, 0xA5);
            fast.processFrame(in, a.data());
            plain.processFrame(in, b.data());
            ASSERT_EQ(a, b) << c.w << "x" << c.h << " after restart, frame " << frame;
        }
    }
}

}  // namespace
}  // namespace krx
