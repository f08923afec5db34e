// The filters of the module streaming in real graphs: the reference cycle, stop
// and restart, requests between frames, and the connection overrides.
#include <gtest/gtest.h>

#include <cstring>

#include "win/tests/support/graph_support.h"
#include "win/tests/filters/module_fixture.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

constexpr LONG kW = 64, kH = 48;  // large enough for Lightning, rows padded to four bytes
const LONG kStride = ((kW * 24 + 31) >> 3) & ~3;

// A still textured scene and the same scene with a bright square that moves right.
std::vector<BYTE> SceneFrame(int index) {
    std::vector<BYTE> f(size_t(kStride) * kH, 0);
    for (LONG y = 0; y < kH; ++y)
        for (LONG x = 0; x < kW; ++x) {
            BYTE* p = &f[size_t(y) * kStride + 3 * x];
            p[0] = BYTE(60 + (x & 7) * 4);
            p[1] = BYTE(70 + (y & 7) * 4);
            p[2] = BYTE(80);
            if (index > 0 && x >= 8 + 2 * index && x < 24 + 2 * index && y >= 16 && y < 32) {
                p[0] = 250;
                p[1] = 240;
                p[2] = 230;
            }
        }
    return f;
}

// source -> module filter -> sink, with a producer that plays SceneFrame(i).
struct EffectRun {
    EffectRun(const FilterInfo& info, int frames, LONG w = kW, LONG h = kH)
        : filter(CreateModuleFilter(*info.clsid)) {
        PushSourceSettings settings;
        settings.frameCount = frames;
        settings.producer = [this](PushFrame& f) {
            if (beforeFrame) beforeFrame(f.index);
            const std::vector<BYTE> frame = SceneFrame(still ? 0 : f.index);
            std::memcpy(f.data, frame.data(), std::min(frame.size(), size_t(f.actualLength)));
            return S_OK;
        };
        source = MakeSource(Rgb24Type(w, h), settings);
        sink = MakeSink();
        EXPECT_EQ(graph.Add(source.filter.Get(), L"source"), S_OK);
        EXPECT_EQ(graph.Add(filter.Get(), L"effect"), S_OK);
        EXPECT_EQ(graph.Add(sink.filter.Get(), L"sink"), S_OK);
        filter->FindPin(L"In", in.Out());
        filter->FindPin(L"Out", out.Out());
    }
    HRESULT Connect() {
        HRESULT hr = graph.ConnectDirect(source.object->OutputPin(), in.Get());
        if (FAILED(hr)) return hr;
        return graph.ConnectDirect(out.Get(), sink.object->InputPin());
    }
    std::vector<RecordedSample> Play() {
        sink.object->Clear();
        EXPECT_EQ(graph.Run(), S_OK);
        EXPECT_TRUE(sink.object->WaitForEndOfStream(kWaitMs));
        graph.Stop();
        return sink.object->Samples();
    }

    TestGraph graph;
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> in, out;
    Held<CPushSource> source;
    Held<CRecordingSink> sink;
    std::function<void(int)> beforeFrame;
    bool still = false;  // every frame is the empty scene
};

}  // namespace

TEST(Streaming, EveryReferenceFilterPassesItsReferenceFrameThenDrawsTheEffect) {
    for (const FilterInfo& f : AllFilters()) {
        if (!f.hasReference) continue;
        SCOPED_TRACE(f.effect);
        EffectRun run(f, 4);
        ASSERT_EQ(run.Connect(), S_OK);
        const std::vector<RecordedSample> out = run.Play();
        ASSERT_EQ(out.size(), 4u);
        EXPECT_TRUE(out[0].bytes == SceneFrame(0));  // installs the reference, passes unchanged
        // Lightning's bolts are random; every other effect changes the moving square.
        if (std::string(f.effect) != "Lightning") {
            EXPECT_FALSE(out[2].bytes == SceneFrame(2));
        }
    }
}

TEST(Streaming, BrightnessShowsTheBackgroundAndTheAdjustedObject) {
    EffectRun run(Filter("Bright"), 3);
    ASSERT_EQ(run.Connect(), S_OK);
    const std::vector<RecordedSample> out = run.Play();
    ASSERT_EQ(out.size(), 3u);
    const std::vector<BYTE> scene = SceneFrame(0);
    const BYTE* got = out[2].bytes.data();
    // Inside the square (x 12..27 on frame 2): (250, 240, 230) + 26, red and blue exchanged.
    const BYTE* moving = got + 20 * kStride + 3 * 20;
    EXPECT_EQ(moving[0], 255);
    EXPECT_EQ(moving[1], 255);
    EXPECT_EQ(moving[2], 255);
    // Outside: the reference, the first frame with the lowest bits cleared.
    const size_t still = size_t(40) * kStride + 3 * 50;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(got[still + c], scene[still + c] & 0xFE);
}

TEST(Streaming, EveryFilterStreamsAgainAfterAStop) {
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        EffectRun run(f, 3);
        ASSERT_EQ(run.Connect(), S_OK);
        const std::vector<RecordedSample> first = run.Play();
        const std::vector<RecordedSample> second = run.Play();
        ASSERT_EQ(first.size(), 3u);
        ASSERT_EQ(second.size(), 3u);
        // A new stream takes a new reference from its first frame.
        if (f.hasReference) {
            EXPECT_TRUE(second[0].bytes == SceneFrame(0));
        }
    }
}

TEST(Streaming, GhostRepeatsItselfAfterARestart) {
    EffectRun run(Filter("Ghost"), 3);
    ASSERT_EQ(run.Connect(), S_OK);
    std::vector<RecordedSample> first = run.Play();
    std::vector<RecordedSample> second = run.Play();
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_TRUE(first[2].bytes == second[2].bytes);
}

TEST(Streaming, StreakAveragesItsFrameHistory) {
    EffectRun run(Filter("Streak"), 5);
    run.still = true;
    ASSERT_EQ(run.Connect(), S_OK);
    const std::vector<RecordedSample> out = run.Play();
    ASSERT_EQ(out.size(), 5u);
    const std::vector<BYTE> scene = SceneFrame(0);
    const size_t p = size_t(20) * kStride + 3 * 30;
    // From a black history each frame adds an eighth: one eighth on the first four
    // frames, two eighths on the fifth.
    EXPECT_EQ(out[0].bytes[p], scene[p] >> 3);
    EXPECT_EQ(out[3].bytes[p], scene[p] >> 3);
    EXPECT_EQ(out[4].bytes[p], 2 * (scene[p] >> 3));
}

TEST(Streaming, ParticlesFillTheirHistory) {
    EffectRun run(Filter("Particles"), 4);
    ASSERT_EQ(PutProperty(run.filter.Get(), L"Distortion", LongValue(1)), S_OK);  // two frames
    run.still = true;
    ASSERT_EQ(run.Connect(), S_OK);
    const std::vector<RecordedSample> out = run.Play();
    ASSERT_EQ(out.size(), 4u);
    // Once two frames have arrived every choice lands on a copy of the scene.
    EXPECT_FALSE(out[0].bytes == SceneFrame(0));
    EXPECT_TRUE(out[2].bytes == SceneFrame(0));
    EXPECT_TRUE(out[3].bytes == SceneFrame(0));
}

TEST(Streaming, NextFrameRequestWaitsWhileDisabled) {
    EffectRun run(Filter("Bright"), 5);
    ASSERT_EQ(PutProperty(run.filter.Get(), L"FirstFrameIsReference", BoolValue(VARIANT_FALSE)), S_OK);
    ASSERT_EQ(PutProperty(run.filter.Get(), L"Enabled", BoolValue(VARIANT_FALSE)), S_OK);
    ComPtr<IKRXBright> bright;
    ASSERT_EQ(run.filter->QueryInterface(IID_IKRXBright, bright.OutVoid()), S_OK);
    ASSERT_EQ(bright->SetReferenceFrame(nullptr, 0, REF_USENEXTFRAME), S_OK);
    run.beforeFrame = [&](int index) {
        if (index == 2) bright->put_Enabled(VARIANT_TRUE);  // the third frame is the first enabled one
    };
    ASSERT_EQ(run.Connect(), S_OK);
    const std::vector<RecordedSample> out = run.Play();
    ASSERT_EQ(out.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(out[i].bytes == SceneFrame(i)) << i;  // disabled, then installing
    EXPECT_FALSE(out[3].bytes == SceneFrame(3));
}

TEST(Streaming, SetReferenceFrameFromABufferWhileStreaming) {
    EffectRun run(Filter("Bright"), 3);
    ComPtr<IKRXBright> bright;
    ASSERT_EQ(run.filter->QueryInterface(IID_IKRXBright, bright.OutVoid()), S_OK);
    ASSERT_EQ(PutProperty(run.filter.Get(), L"FirstFrameIsReference", BoolValue(VARIANT_FALSE)), S_OK);
    std::vector<BYTE> grey(size_t(kStride) * kH, 0x81);
    ASSERT_EQ(run.Connect(), S_OK);
    // Connected but stopped: no staging frame yet.
    EXPECT_EQ(bright->SetReferenceFrame(grey.data(), 0, REF_USEBUFFER), S_FALSE);
    HRESULT requested = E_FAIL;
    run.beforeFrame = [&](int index) {
        if (index == 1) requested = bright->SetReferenceFrame(grey.data(), 0, REF_USEBUFFER);
    };
    const std::vector<RecordedSample> out = run.Play();
    EXPECT_EQ(requested, S_OK);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[1].bytes == SceneFrame(1));  // the frame that installs it passes
    // Still pixels now show the grey reference: 0x81 with the lowest bit cleared.
    EXPECT_EQ(out[2].bytes[size_t(40) * kStride + 3 * 50], 0x80);
}

TEST(Connection, LightningRefusesFramesUnder42Pixels) {
    struct Case {
        LONG w, h;
        bool accepted;
    } cases[] = {{41, 48, false}, {48, 41, false}, {42, 42, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w * 1000 + c.h);
        EffectRun run(Filter("Lightning"), 1, c.w, c.h);
        EXPECT_EQ(SUCCEEDED(run.graph.ConnectDirect(run.source.object->OutputPin(), run.in.Get())), c.accepted);
    }
}

TEST(Connection, PredatorLimitsItsDisplacementsToTheFrame) {
    EffectRun run(Filter("Predator"), 1, 320, 240);
    ASSERT_EQ(PutProperty(run.filter.Get(), L"HorizontalPixels", LongValue(640)), S_OK);
    ASSERT_EQ(PutProperty(run.filter.Get(), L"VerticalPixels", LongValue(300)), S_OK);
    ASSERT_EQ(run.Connect(), S_OK);
    EXPECT_EQ(GetLongProperty(run.filter.Get(), L"HorizontalPixels"), 320);
    EXPECT_EQ(GetLongProperty(run.filter.Get(), L"VerticalPixels"), 240);
    EXPECT_EQ(PutProperty(run.filter.Get(), L"HorizontalPixels", LongValue(321)), E_INVALIDARG);
    EXPECT_EQ(PutProperty(run.filter.Get(), L"VerticalPixels", LongValue(240)), S_OK);
}

TEST(Connection, MotionScanFitsItsRectangleIntoTheFrame) {
    EffectRun run(Filter("MotionScan"), 1, 600, 48);
    ASSERT_EQ(PutProperty(run.filter.Get(), L"Right", LongValue(800)), S_OK);
    ASSERT_EQ(PutProperty(run.filter.Get(), L"Left", LongValue(600)), S_OK);
    ASSERT_EQ(PutProperty(run.filter.Get(), L"Bottom", LongValue(100)), S_OK);
    ASSERT_EQ(run.Connect(), S_OK);
    EXPECT_EQ(GetLongProperty(run.filter.Get(), L"Left"), 599);
    EXPECT_EQ(GetLongProperty(run.filter.Get(), L"Right"), 600);
    EXPECT_EQ(GetLongProperty(run.filter.Get(), L"Bottom"), 48);
    EXPECT_EQ(PutProperty(run.filter.Get(), L"LineIncrement", LongValue(1000)), S_OK);
    EXPECT_EQ(GetLongProperty(run.filter.Get(), L"LineIncrement"), 47);
}

TEST(Streaming, FiltersWithoutAReferenceStream) {
    // Motion Blur and Wave pass their first frame; Particles and Streak start from a
    // black history; Motion Scan starts from the first frame.
    struct Case {
        const char* effect;
        bool firstFramePasses;
    } cases[] = {{"MotionBlur", true}, {"Wave", true}, {"MotionScan", false}, {"Particles", false}, {"Streak", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        EffectRun run(Filter(c.effect), 3);
        ASSERT_EQ(run.Connect(), S_OK);
        const std::vector<RecordedSample> out = run.Play();
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].bytes == SceneFrame(0), c.firstFramePasses);
    }
}
