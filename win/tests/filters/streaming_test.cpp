// The filters of the module streaming in real graphs: the reference cycle, stop
// and restart, requests between frames, and the connection overrides.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "win/tests/support/graph_support.h"
#include "win/tests/filters/module_fixture.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

constexpr LONG kW = 64, kH = 48;  // large enough for Lightning, rows padded to four bytes
const LONG kStride = ((kW * 24 + 31) >> 3) & ~3;

struct Bgr {
    BYTE b, g, r;
};
// Sums to 720: moves against the scene (sums 210..266) at the default Threshold.
constexpr Bgr kBrightSquare{250, 240, 230};

// A still textured scene and the same scene with a square of `square` that moves right.
std::vector<BYTE> SceneFrame(int index, Bgr square = kBrightSquare) {
    std::vector<BYTE> f(size_t(kStride) * kH, 0);
    for (LONG y = 0; y < kH; ++y)
        for (LONG x = 0; x < kW; ++x) {
            BYTE* p = &f[size_t(y) * kStride + 3 * x];
            p[0] = BYTE(60 + (x & 7) * 4);
            p[1] = BYTE(70 + (y & 7) * 4);
            p[2] = BYTE(80);
            if (index > 0 && x >= 8 + 2 * index && x < 24 + 2 * index && y >= 16 && y < 32) {
                p[0] = square.b;
                p[1] = square.g;
                p[2] = square.r;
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
            const std::vector<BYTE> frame = SceneFrame(still ? 0 : f.index, square);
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
    Bgr square = kBrightSquare;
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
    // The worked example of the effect: (B, G, R) = (10, 20, 30) at Brightness 100
    // (D = 26) is written as (56, 46, 36). Its sum of 60 lies 150 or more below the
    // scene's, so Threshold 10 (T = 70) sees it move.
    run.square = Bgr{10, 20, 30};
    ASSERT_EQ(PutProperty(run.filter.Get(), L"Threshold", LongValue(10)), S_OK);
    ASSERT_EQ(run.Connect(), S_OK);
    const std::vector<RecordedSample> out = run.Play();
    ASSERT_EQ(out.size(), 3u);
    const std::vector<BYTE> scene = SceneFrame(0);
    const BYTE* got = out[2].bytes.data();
    // Inside the square (x 12..27 on frame 2): each channel + 26, red and blue exchanged.
    const BYTE* moving = got + 20 * kStride + 3 * 20;
    EXPECT_EQ(moving[0], 56);
    EXPECT_EQ(moving[1], 46);
    EXPECT_EQ(moving[2], 36);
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

TEST(Connection, ARefusedAttemptBeforeAGoodConnectionKeepsTheFrameSizeSettings) {
    // Intelligent connect offers types one after another; a refused one is no
    // disconnection. Each value is set after the refused attempt, checked against
    // the frame-size rules of an unconnected filter (1600 x 1600 for Motion Scan,
    // 640 x 480 for Predator), and must survive the good connection at 640 x 480.
    struct Case {
        const char* effect;
        const wchar_t* property;
        long value;
    } cases[] = {
        {"MotionScan", L"LineIncrement", 100},     // 1 once the refused attempt zeroed the frame size
        {"Predator", L"HorizontalPixels", 600},
        {"Predator", L"VerticalPixels", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        EffectRun run(Filter(c.effect), 1, 640, 480);
        ASSERT_EQ(run.source.object->SetOfferedType(VideoType(MEDIASUBTYPE_RGB32, 640, 480, 32)), S_OK);
        EXPECT_TRUE(FAILED(run.graph.ConnectDirect(run.source.object->OutputPin(), run.in.Get())));

        EXPECT_EQ(PutProperty(run.filter.Get(), c.property, LongValue(c.value)), S_OK);
        EXPECT_EQ(GetLongProperty(run.filter.Get(), c.property), c.value) << "after the refused attempt";
        ASSERT_EQ(run.source.object->SetOfferedType(Rgb24Type(640, 480)), S_OK);
        ASSERT_EQ(run.Connect(), S_OK);
        EXPECT_EQ(GetLongProperty(run.filter.Get(), c.property), c.value) << "after the good connection";
    }
}

TEST(Streaming, WorkingBuffersThatCannotBeAllocatedFailThePause) {
    // Streak keeps 32 frames; 32 frames of 8192 x 6000 (4.7 GB) are more than a
    // 32-bit address space holds, while one frame still connects. In a 64-bit
    // process the history fits the address space and only the machine decides.
    if (sizeof(void*) > 4) GTEST_SKIP() << "needs a 32-bit address space";
    EffectRun run(Filter("Streak"), 0, 8192, 6000);
    ASSERT_EQ(run.Connect(), S_OK);
    EXPECT_EQ(run.filter->Pause(), E_OUTOFMEMORY);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(run.filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_TRUE(FAILED(run.graph.Pause()));
    EXPECT_EQ(run.graph.Stop(), S_OK);
}

TEST(Streaming, EveryFilterSurvivesRunStopCyclesWithSettersRacing) {
    // One setter per filter that the streaming thread has to notice: derived
    // tables, histories, reference requests and frame-size rules.
    struct Case {
        const char* effect;
        const wchar_t* property;
    } cases[] = {
        {"Bright", L"Brightness"},      {"Fire", L"ColorsOffset"},    {"Ghost", L"Threshold"},
        {"Predator", L"HorizontalPixels"}, {"Hologram", L"Noise"},    {"MotionBlur", L"Hue"},
        {"MotionEmboss", L"LightAngle"}, {"MotionMosaic", L"SquareSize"}, {"MotionScan", L"LineIncrement"},
        {"Particles", L"Distortion"},   {"Streak", L"HeavyMode"},     {"Lightning", L"NoReferenceFrame"},
        {"Wave", L"WaveSpeed"},
    };
    constexpr int kCyclesPerFilter = 40;  // 520 in all
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        EffectRun run(Filter(c.effect), 4);
        ASSERT_EQ(run.Connect(), S_OK);
        std::atomic<bool> done{false};
        std::atomic<int> setterFailures{0};
        std::thread setter([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (long i = 0; !done; ++i) {
                HRESULT hr = PutProperty(run.filter.Get(), c.property, LongValue(1 + (i & 1)));
                if (hr != S_OK && hr != E_INVALIDARG) ++setterFailures;
                hr = PutProperty(run.filter.Get(), L"Enabled", BoolValue((i & 2) ? VARIANT_FALSE : VARIANT_TRUE));
                if (hr != S_OK) ++setterFailures;
            }
            CoUninitialize();
        });
        int failures = 0;
        for (int i = 0; i < kCyclesPerFilter; ++i) {
            if (FAILED(run.graph.Run())) ++failures;
            if (i % 4 == 0) run.source.object->WaitUntilDone(kWaitMs);  // a few streams end, most are cut short
            if (FAILED(run.graph.Stop())) ++failures;
        }
        done = true;
        setter.join();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(setterFailures, 0);
        // Still a working filter afterwards.
        ASSERT_EQ(PutProperty(run.filter.Get(), L"Enabled", BoolValue(VARIANT_TRUE)), S_OK);
        EXPECT_EQ(run.Play().size(), 4u);
    }
}
