// The application's thread against the streaming thread, for every kernel, as the
// filter runs them: frames, stops and starts under the receive lock on one side;
// setters, SetReferenceFrame and loads that store values straight into the fields
// (then apply the range guards and refresh derived tables) on the other, with no
// lock. Each kernel runs on a small frame drawn on the streaming thread, and on a
// frame large enough to be drawn in row bands by four slice threads, whose pool
// the stops and starts end and make anew. Built under ThreadSanitizer, whose first
// report ends the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "core/effects/effect_catalog.h"
#include "core/settings/settings_codec.h"

namespace krx {
namespace {

struct Stream {
    FrameGeometry geometry;
    int32_t sliceThreads;
    int frames;
    int framesPerRestart;
    const char* name;
};
const Stream kStreams[] = {
    {{64, 48}, 1, 400, 25, "Small"},  // Lightning needs 42 x 42 at least
    {{640, 480}, 4, 24, 6, "Sliced"},  // the slicing minimum
};

// The frame content changes from frame to frame (a moving bright block on a grey
// ground), so motion effects find motion and draw.
void drawFrame(const FrameGeometry& g, std::vector<uint8_t>& f, int n) {
    const int32_t s = g.stride();
    const int32_t top = g.height * 10 / 48, bottom = g.height * 30 / 48;
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) {
            const bool block = (x - n) % g.width >= 0 && ((x + n) % 37) < 12 && y > top && y < bottom;
            uint8_t* p = &f[size_t(y) * s + 3 * size_t(x)];
            p[0] = block ? 250 : uint8_t(60 + x);
            p[1] = block ? 240 : uint8_t(70 + y);
            p[2] = block ? 230 : 80;
        }
}

class Races : public ::testing::TestWithParam<std::tuple<size_t, Stream>> {};

TEST_P(Races, ApplicationCallsAgainstFrames) {
    const Stream& stream = std::get<1>(GetParam());
    const FrameGeometry& g = stream.geometry;
    std::unique_ptr<EffectKernel> k = effectCatalog()[std::get<0>(GetParam())].create();
    SettingsAccess& settings = k->settings();
    k->connect(g.width, g.height, true);
    k->effect().setSliceThreads(stream.sliceThreads);
    std::mutex receiveLock;  // the filter's: one frame, or a start or stop
    {
        std::lock_guard<std::mutex> lock(receiveLock);
        ASSERT_TRUE(k->effect().startStreaming(g));
        ASSERT_EQ(k->effect().activeSliceThreads(), k->effect().drawsInBands() ? stream.sliceThreads : 1);
    }
    std::atomic<bool> done{false};
    std::atomic<int> framesRun{0};

    std::thread streaming([&] {
        std::vector<uint8_t> in(g.frameBytes()), out(g.frameBytes());
        for (int n = 0; n < stream.frames; ++n) {
            drawFrame(g, in, n);
            std::lock_guard<std::mutex> lock(receiveLock);
            k->effect().processFrame(in.data(), out.data());
            framesRun.fetch_add(1);
        }
        done = true;
    });

    // The application thread: every kind of call, over and over, until the
    // stream has ended; a stop and a start now and then, as the graph does them.
    std::vector<uint8_t> reference(g.frameBytes(), 0x40);
    uint32_t r = 12345;
    auto next = [&r] { return r = r * 1103515245u + 12345u; };
    int calls = 0, lastRestart = 0;
    while (!done) {
        const size_t i = next() % settings.size();
        switch (next() % 6) {
            case 0: settings.set(i, int32_t(next() % 300) - 50); break;
            case 1: {  // a registry or stream load: values stored past the setters
                std::vector<int32_t> values(settings.size());
                for (int32_t& v : values) v = int32_t(next() % 400) - 100;
                loadDirect(settings, values);
                break;
            }
            case 2: k->setReferenceFrame(reference.data(), int32_t(next()), int32_t(next() % 3), true); break;
            case 3: settings.set(0, 1); break;  // Enabled back on, so frames keep drawing
            case 4: (void)settings.held(i); break;
            default:
                if (framesRun.load() >= lastRestart + stream.framesPerRestart) {  // a few restarts per stream
                    lastRestart = framesRun.load();
                    std::lock_guard<std::mutex> lock(receiveLock);
                    k->effect().stopStreaming();
                    k->effect().startStreaming(g);
                }
                break;
        }
        ++calls;
        if (calls % 64 == 0) std::this_thread::yield();
        // On the large frames every call that stages a frame is costly under the
        // sanitizer: pause now and then so the stream keeps drawing frames.
        if (stream.sliceThreads > 1 && calls % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    streaming.join();
    {
        std::lock_guard<std::mutex> lock(receiveLock);
        k->effect().stopStreaming();
    }
    EXPECT_EQ(framesRun.load(), stream.frames);
    EXPECT_GT(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(AllKernels, Races,
                         ::testing::Combine(::testing::Range<size_t>(0, effectCatalog().size()),
                                            ::testing::ValuesIn(kStreams)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, Stream>>& p) {
                             return std::string(effectCatalog()[std::get<0>(p.param)].shortName) + "_" +
                                    std::get<1>(p.param).name;
                         });

}  // namespace
}  // namespace krx
