// Every filter of the module between the platform's own filters: an uncompressed
// AVI file (odd width, so its rows are padded) read by File Source (Async) and the
// AVI Splitter, the effect, then Sample Grabber and Null Renderer. What arrives
// must be byte for byte what the project's own push source and recording sink
// give for the same frames; and the graph must also build itself around the
// effect (intelligent Render), seek back while running and pause and run again
// on its clock.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <qedit.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win/demo/image_files.h"
#include "win/tests/filters/module_fixture.h"
#include "win/tests/support/graph_support.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

const CLSID kSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
const CLSID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

constexpr LONG kW = 65, kH = 49;  // 195 bytes of pixels, rows of 196
constexpr LONG kStride = ((kW * 24 + 31) >> 3) & ~3;
constexpr int kFrames = 12;
constexpr int kFps = 25;
constexpr REFERENCE_TIME kFrameTime = 10000000 / kFps;

// A textured still scene with a bright square moving across it.
std::vector<BYTE> SceneFrame(int index) {
    std::vector<BYTE> f(size_t(kStride) * kH, 0);
    for (LONG y = 0; y < kH; ++y)
        for (LONG x = 0; x < kW; ++x) {
            BYTE* p = &f[size_t(y) * kStride + 3 * x];
            const bool square = index > 0 && x >= 3 * index && x < 3 * index + 14 && y >= 12 && y < 30;
            p[0] = square ? 250 : BYTE(50 + (x & 7) * 5);
            p[1] = square ? 235 : BYTE(60 + (y & 7) * 5);
            p[2] = square ? 225 : BYTE(70 + ((x + y) & 3) * 9);
        }
    return f;
}

const std::wstring& ClipPath() {
    static const std::wstring path = [] {
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        const std::string file = std::string(dir) + "krx_realgraph_clip.avi";
        krx::demo::AviWriter avi(kW, kH, kFps);
        for (int i = 0; i < kFrames; ++i) avi.addFrame(SceneFrame(i).data());
        EXPECT_TRUE(avi.write(file));
        return std::wstring(file.begin(), file.end());
    }();
    return path;
}

struct Grabbed {
    REFERENCE_TIME start = 0;
    std::vector<BYTE> bytes;
};

// Sample Grabber's callback: a copy of every sample, on the streaming thread.
class Grabber : public ISampleGrabberCB {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(ISampleGrabberCB))) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on the test's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        Grabbed g;
        REFERENCE_TIME stop = 0;
        if (FAILED(sample->GetTime(&g.start, &stop))) g.start = -1;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        g.bytes.assign(p, p + sample->GetActualDataLength());
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(std::move(g));
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, long) override { return E_NOTIMPL; }

    std::vector<Grabbed> Frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Grabbed> frames_;
};

ComPtr<IBaseFilter> Create(REFCLSID clsid) {
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.OutVoid()), S_OK);
    return f;
}

ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.Out());
    ComPtr<IPin> pin;
    while (pins && pins->Next(1, pin.Out(), nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == direction) return pin;
    }
    return ComPtr<IPin>();
}

// The effect's output for the clip through the project's own source and sink:
// what the real graph must deliver.
std::vector<std::vector<BYTE>> ExpectedFrames(const FilterInfo& info) {
    TestGraph graph;
    ComPtr<IBaseFilter> effect = CreateModuleFilter(*info.clsid);
    PushSourceSettings s;
    s.frameCount = kFrames;
    s.producer = [](PushFrame& f) {
        const std::vector<BYTE> frame = SceneFrame(f.index);
        std::memcpy(f.data, frame.data(), frame.size());
        f.actualLength = long(frame.size());
        return S_OK;
    };
    Held<CPushSource> source = MakeSource(Rgb24Type(kW, kH), s);
    Held<CRecordingSink> sink = MakeSink();
    graph.Add(source.filter.Get(), L"source");
    graph.Add(effect.Get(), L"effect");
    graph.Add(sink.filter.Get(), L"sink");
    EXPECT_EQ(graph.ConnectDirect(source.object->OutputPin(), PinOf(effect.Get(), PINDIR_INPUT).Get()), S_OK);
    EXPECT_EQ(graph.ConnectDirect(PinOf(effect.Get(), PINDIR_OUTPUT).Get(), sink.object->InputPin()), S_OK);
    EXPECT_EQ(graph.Run(), S_OK);
    EXPECT_TRUE(sink.object->WaitForEndOfStream(kWaitMs));
    graph.Stop();
    std::vector<std::vector<BYTE>> frames;
    for (const RecordedSample& r : sink.object->Samples()) frames.push_back(r.bytes);
    return frames;
}

// File Source (Async) -> AVI Splitter, the effect added to the graph.
struct FileGraph {
    explicit FileGraph(const FilterInfo& info) : effect(CreateModuleFilter(*info.clsid)) {
        reader = Create(CLSID_AsyncReader);
        splitter = Create(CLSID_AviSplitter);
        ComPtr<IFileSourceFilter> file;
        reader->QueryInterface(IID_IFileSourceFilter, file.OutVoid());
        EXPECT_EQ(file->Load(ClipPath().c_str(), nullptr), S_OK);
        EXPECT_EQ(graph.Add(reader.Get(), L"file"), S_OK);
        EXPECT_EQ(graph.Add(splitter.Get(), L"splitter"), S_OK);
        EXPECT_EQ(graph.Add(effect.Get(), L"effect"), S_OK);
        EXPECT_EQ(graph.ConnectDirect(PinOf(reader.Get(), PINDIR_OUTPUT).Get(), PinOf(splitter.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        video = PinOf(splitter.Get(), PINDIR_OUTPUT);
        EXPECT_TRUE(video.Get() != nullptr);
    }
    // ... -> effect -> Sample Grabber -> Null Renderer.
    void AddGrabberAndRenderer() {
        grabberFilter = Create(kSampleGrabber);
        renderer = Create(kNullRenderer);
        EXPECT_EQ(graph.Add(grabberFilter.Get(), L"grabber"), S_OK);
        EXPECT_EQ(graph.Add(renderer.Get(), L"null"), S_OK);
        ComPtr<ISampleGrabber> sg;
        grabberFilter->QueryInterface(__uuidof(ISampleGrabber), sg.OutVoid());
        ASSERT_TRUE(sg.Get() != nullptr);
        sg->SetBufferSamples(FALSE);
        sg->SetCallback(&grabber, 0);
        ASSERT_EQ(graph.ConnectDirect(video.Get(), PinOf(effect.Get(), PINDIR_INPUT).Get()), S_OK);
        ASSERT_EQ(graph.ConnectDirect(PinOf(effect.Get(), PINDIR_OUTPUT).Get(), PinOf(grabberFilter.Get(), PINDIR_INPUT).Get()),
                  S_OK);
        ASSERT_EQ(graph.ConnectDirect(PinOf(grabberFilter.Get(), PINDIR_OUTPUT).Get(), PinOf(renderer.Get(), PINDIR_INPUT).Get()),
                  S_OK);
    }
    void WithoutClock() {
        ComPtr<IMediaFilter> mf;
        graph.Builder()->QueryInterface(IID_IMediaFilter, mf.OutVoid());
        mf->SetSyncSource(nullptr);
    }
    ~FileGraph() { graph.Stop(); }

    TestGraph graph;
    ComPtr<IBaseFilter> effect, reader, splitter, grabberFilter, renderer;
    ComPtr<IPin> video;
    Grabber grabber;
};

// The frames of one pass through the clip, in order, each at the input size and
// equal to what the project's sink recorded.
void ExpectClip(const std::vector<Grabbed>& got, size_t first, const std::vector<std::vector<BYTE>>& expected) {
    ASSERT_EQ(got.size() - first, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Grabbed& g = got[first + i];
        EXPECT_EQ(g.start, REFERENCE_TIME(i) * kFrameTime);
        ASSERT_EQ(g.bytes.size(), size_t(kStride) * kH);
        // The picture bytes of every row; the row padding is not part of the
        // picture (the platform's splitter leaves whatever its buffer held there).
        size_t differing = 0, firstDiff = 0;
        for (LONG y = 0; y < kH; ++y)
            for (LONG b = y * kStride; b < y * kStride + 3 * kW; ++b)
                if (g.bytes[size_t(b)] != expected[i][size_t(b)] && differing++ == 0) firstDiff = size_t(b);
        EXPECT_EQ(differing, 0u) << "first at byte " << firstDiff << ": " << int(g.bytes[firstDiff]) << " instead of "
                                 << int(expected[i][firstDiff]);
    }
}

class RealGraph : public ::testing::TestWithParam<size_t> {
protected:
    const FilterInfo& Info() const { return AllFilters()[GetParam()]; }
};

TEST_P(RealGraph, FileThroughSplitterEffectGrabberAndNullRendererGivesTheProjectsFrames) {
    const std::vector<std::vector<BYTE>> expected = ExpectedFrames(Info());
    ASSERT_EQ(expected.size(), size_t(kFrames));
    FileGraph g(Info());
    g.AddGrabberAndRenderer();
    // The splitter announces the file's own format: the effect takes it as it is.
    AM_MEDIA_TYPE mt = {};
    ASSERT_EQ(PinOf(g.effect.Get(), PINDIR_INPUT)->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_RGB24));
    EXPECT_EQ(Header(mt).biWidth, kW);
    EXPECT_EQ(Header(mt).biHeight, kH);
    CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk) mt.pUnk->Release();
    g.WithoutClock();
    ASSERT_TRUE(SUCCEEDED(g.graph.Run()));
    EXPECT_TRUE(g.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
    g.graph.Stop();
    ExpectClip(g.grabber.Frames(), 0, expected);
}

TEST_P(RealGraph, PauseAndRunOnTheGraphClockLoseAndRepeatNothing) {
    const std::vector<std::vector<BYTE>> expected = ExpectedFrames(Info());
    FileGraph g(Info());
    g.AddGrabberAndRenderer();
    ASSERT_TRUE(SUCCEEDED(g.graph.Run()));
    bool complete = false;
    for (int cycle = 0; cycle < 40 && !complete; ++cycle) {
        Sleep(45);
        ASSERT_TRUE(SUCCEEDED(g.graph.Pause()));
        Sleep(20);
        ASSERT_TRUE(SUCCEEDED(g.graph.Run()));
        complete = g.graph.WaitForEvent(EC_COMPLETE, 5);
    }
    if (!complete) complete = g.graph.WaitForEvent(EC_COMPLETE, kWaitMs);
    EXPECT_TRUE(complete);
    g.graph.Stop();
    ExpectClip(g.grabber.Frames(), 0, expected);
}

TEST_P(RealGraph, SeekBackToTheStartWhileRunningPlaysTheClipAgain) {
    FileGraph g(Info());
    g.AddGrabberAndRenderer();
    ASSERT_TRUE(SUCCEEDED(g.graph.Run()));
    for (int i = 0; i < 200 && g.grabber.Count() < 4; ++i) Sleep(10);
    ASSERT_GE(g.grabber.Count(), 4u);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(g.graph.Builder()->QueryInterface(IID_IMediaSeeking, seeking.OutVoid()), S_OK);
    LONGLONG zero = 0;
    ASSERT_EQ(seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    EXPECT_TRUE(g.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
    g.graph.Stop();
    // After the seek the whole clip comes again, from its first frame, every
    // frame at the input size.
    const std::vector<Grabbed> got = g.grabber.Frames();
    size_t restart = 0;
    for (size_t i = 1; i < got.size(); ++i)
        if (got[i].start == 0) restart = i;
    ASSERT_GT(restart, 0u);
    ASSERT_EQ(got.size() - restart, size_t(kFrames));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].bytes.size(), size_t(kStride) * kH);
    for (size_t i = restart; i < got.size(); ++i) EXPECT_EQ(got[i].start, REFERENCE_TIME(i - restart) * kFrameTime);
}

TEST_P(RealGraph, RenderOfTheSplitterOutputGoesThroughTheEffectAlreadyInTheGraph) {
    FileGraph g(Info());
    const HRESULT rendered = g.graph.Builder()->Render(g.video.Get());
    ASSERT_EQ(rendered, S_OK);
    ComPtr<IPin> peer;
    ASSERT_EQ(g.video->ConnectedTo(peer.Out()), S_OK);
    PIN_INFO pi = {};
    peer->QueryPinInfo(&pi);
    EXPECT_EQ(pi.pFilter, g.effect.Get());
    if (pi.pFilter) pi.pFilter->Release();
    ComPtr<IPin> downstream;
    EXPECT_EQ(PinOf(g.effect.Get(), PINDIR_OUTPUT)->ConnectedTo(downstream.Out()), S_OK);
    // The renderer's window stays hidden: nothing waits for a person or a window
    // manager.
    ComPtr<IVideoWindow> window;
    if (SUCCEEDED(g.graph.Builder()->QueryInterface(IID_IVideoWindow, window.OutVoid()))) window->put_AutoShow(OAFALSE);
    g.WithoutClock();
    ASSERT_TRUE(SUCCEEDED(g.graph.Run()));
    EXPECT_TRUE(g.graph.WaitForEvent(EC_COMPLETE, kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(AllFilters, RealGraph, ::testing::Range<size_t>(0, 13),
                         [](const ::testing::TestParamInfo<size_t>& p) { return std::string(AllFilters()[p.param].effect); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
