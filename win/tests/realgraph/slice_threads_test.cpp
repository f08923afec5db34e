// The host's "Slice Threads" value in real graphs: the module reads it from the
// registry at every streaming start, the threads it asks for exist while the
// graph is paused or running and are gone once it stops, and whatever the count,
// every filter delivers the bytes it delivers on one thread.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "win/tests/filters/module_fixture.h"
#include "win/tests/support/graph_support.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

constexpr char kSliceThreads[] = "Slice Threads";

// The value as a host leaves it: set for the test, and afterwards put back as it
// was (or removed when there was none).
class SliceThreadsValue {
public:
    SliceThreadsValue() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
        DWORD bytes = sizeof(saved_);
        had_ = RegQueryValueExA(key, kSliceThreads, nullptr, &savedType_, saved_, &bytes) == ERROR_SUCCESS;
        savedBytes_ = bytes;
        RegCloseKey(key);
    }
    ~SliceThreadsValue() {
        if (had_)
            Write(savedType_, saved_, savedBytes_);
        else
            Remove();
    }
    SliceThreadsValue(const SliceThreadsValue&) = delete;
    SliceThreadsValue& operator=(const SliceThreadsValue&) = delete;

    void Set(DWORD threads) { Write(REG_DWORD, reinterpret_cast<const BYTE*>(&threads), sizeof(threads)); }
    void Write(DWORD type, const BYTE* data, DWORD bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, kSliceThreads, 0, type, data, bytes), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void Remove() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
        RegDeleteValueA(key, kSliceThreads);
        RegCloseKey(key);
    }

private:
    bool had_ = false;
    DWORD savedType_ = 0, savedBytes_ = 0;
    BYTE saved_[256] = {};
};

// Threads of this process, as the platform lists them, but `excluded`.
int ProcessThreads(DWORD excluded = 0) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != excluded) ++count;
    CloseHandle(snapshot);
    return count;
}

// The processors a stream may use, from the platform rather than from the core.
int Processors() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    const int n = int(info.dwNumberOfProcessors);
    return n < 1 ? 1 : n > 64 ? 64 : n;
}

// Worker threads a stream of frames at least 640x480 starts for `threads` drawing
// threads (0: one per processor); never more than the processors.
int WorkersFor(int threads) {
    const int n = threads <= 0 || threads > Processors() ? Processors() : threads;
    return n - 1;
}

// A textured still background; from frame 1 on a bright block crosses it, and a
// second one moves down, so motion touches rows of every band.
std::vector<BYTE> MovingFrame(LONG w, LONG h, int index) {
    const LONG stride = krx::FrameGeometry::strideFor(w, 24);
    std::vector<BYTE> f(size_t(stride) * h, 0);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            BYTE* p = &f[size_t(y) * stride + 3 * x];
            const bool across = index > 0 && x >= 40 * index && x < 40 * index + w / 4 && y >= h / 3 && y < h / 3 + h / 4;
            const bool down = index > 0 && x >= w / 2 && x < w / 2 + 60 && y >= 50 * index && y < 50 * index + 90;
            if (across || down) {
                p[0] = BYTE(230 + ((x + y) & 15));
                p[1] = BYTE(200 - (y & 31));
                p[2] = BYTE(240 + (x & 7));
            } else {
                p[0] = BYTE(40 + ((x / 16 + y / 16) & 1) * 60 + (x & 7));
                p[1] = BYTE(60 + (y * 3 & 63));
                p[2] = BYTE(50 + (x * 5 & 63));
            }
        }
    return f;
}

// The effect between the host kit's source and sink, in a graph of the platform.
// One filter object for every stream, so the value is seen to be read per start.
class SlicedGraph {
public:
    SlicedGraph(REFCLSID clsid, LONG w, LONG h, int frames) : effect_(CreateModuleFilter(clsid)) {
        PushSourceSettings s;
        s.frameCount = frames;
        s.producer = [this, w, h](PushFrame& f) {
            sourceThread_ = GetCurrentThreadId();
            const std::vector<BYTE> frame = MovingFrame(w, h, f.index);
            if (long(frame.size()) > f.capacity) return E_FAIL;
            std::memcpy(f.data, frame.data(), frame.size());
            f.actualLength = long(frame.size());
            return S_OK;
        };
        source_ = MakeSource(Rgb24Type(w, h), s);
        sink_ = MakeSink();
        EXPECT_EQ(graph_.Add(source_.filter.Get(), L"source"), S_OK);
        EXPECT_EQ(graph_.Add(effect_.Get(), L"effect"), S_OK);
        EXPECT_EQ(graph_.Add(sink_.filter.Get(), L"sink"), S_OK);
        ComPtr<IPin> in, out;
        EXPECT_EQ(effect_->FindPin(L"In", in.Out()), S_OK);
        EXPECT_EQ(effect_->FindPin(L"Out", out.Out()), S_OK);
        EXPECT_EQ(graph_.ConnectDirect(source_.object->OutputPin(), in.Get()), S_OK);
        EXPECT_EQ(graph_.ConnectDirect(out.Get(), sink_.object->InputPin()), S_OK);
    }

    // Pauses and waits until every frame has gone through the effect.
    void PauseThroughAllFrames() {
        sink_.object->Clear();
        ASSERT_EQ(graph_.Pause(), S_OK);
        ASSERT_TRUE(source_.object->WaitUntilDone(kWaitMs));
        ASSERT_TRUE(sink_.object->WaitForEndOfStream(kWaitMs));
    }
    // Threads of the process but the source's, which may still be on its way out
    // after its last frame.
    int Threads() const { return ProcessThreads(sourceThread_); }
    HRESULT Run() { return graph_.Run(); }
    HRESULT Stop() { return graph_.Stop(); }

    std::vector<std::vector<BYTE>> Frames() const {
        std::vector<std::vector<BYTE>> frames;
        for (const RecordedSample& r : sink_.object->Samples()) frames.push_back(r.bytes);
        return frames;
    }

private:
    TestGraph graph_;
    ComPtr<IBaseFilter> effect_;
    Held<CPushSource> source_;
    Held<CRecordingSink> sink_;
    std::atomic<DWORD> sourceThread_{0};
};

// Threads more than the stopped graph had, while paused and while running, and
// after the stop.
struct StreamThreads {
    int paused = 0;
    int running = 0;
    int stopped = 0;
};

// One stream through the graph, counting the process's threads on the way. The
// source's own thread has ended when the counts are taken.
StreamThreads CountedStream(SlicedGraph& g) {
    StreamThreads t;
    const int before = g.Threads();
    g.PauseThroughAllFrames();
    t.paused = g.Threads() - before;
    EXPECT_TRUE(SUCCEEDED(g.Run()));
    t.running = g.Threads() - before;
    EXPECT_EQ(g.Stop(), S_OK);
    t.stopped = g.Threads() - before;
    return t;
}

// ---- the value: what each form of it starts

struct ValueCase {
    const char* name;
    DWORD type;      // REG_NONE: no value at all
    DWORD value;
    DWORD bytes;     // of `value` written
    int threads;     // drawing threads expected (0: one per processor)
};

const ValueCase kValueCases[] = {
    {"absent", REG_NONE, 0, 0, 0},
    {"zero", REG_DWORD, 0, 4, 0},
    {"one_is_off", REG_DWORD, 1, 4, 1},
    {"two", REG_DWORD, 2, 4, 2},
    {"four", REG_DWORD, 4, 4, 4},
    {"above_the_processors", REG_DWORD, 1000, 4, 0},
    {"all_bits", REG_DWORD, 0xFFFFFFFFu, 4, 0},
    {"a_string_is_no_count", REG_SZ, '4', 2, 0},
    {"a_short_binary_is_no_count", REG_BINARY, 4, 2, 0},
};

class SliceThreadsValueForms : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SliceThreadsValueForms, StartTheirThreadsWhileStreamingAndNoneOnceStopped) {
    const ValueCase& c = GetParam();
    SliceThreadsValue value;
    if (c.type == REG_NONE)
        value.Remove();
    else
        value.Write(c.type, reinterpret_cast<const BYTE*>(&c.value), c.bytes);
    SlicedGraph g(CLSID_KRXBright, 640, 480, 3);
    const StreamThreads t = CountedStream(g);
    EXPECT_EQ(t.paused, WorkersFor(c.threads));
    EXPECT_EQ(t.running, WorkersFor(c.threads));
    EXPECT_EQ(t.stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(Values, SliceThreadsValueForms, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& p) { return std::string(p.param.name); });

TEST(SliceThreads, FramesBelow640x480AreDrawnOnTheStreamingThreadAtAnyValue) {
    SliceThreadsValue value;
    struct Small {
        LONG w, h;
    };
    // One pixel short of the area in either direction, and far below it.
    for (const Small s : {Small{639, 480}, Small{640, 479}, Small{320, 240}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        for (DWORD threads : {DWORD(0), DWORD(4)}) {
            value.Set(threads);
            SlicedGraph g(CLSID_KRXBright, s.w, s.h, 3);
            const StreamThreads t = CountedStream(g);
            EXPECT_EQ(t.paused, 0) << threads;
            EXPECT_EQ(t.stopped, 0) << threads;
        }
    }
}

TEST(SliceThreads, AValueChangedBetweenStreamsCountsFromTheNextStart) {
    SliceThreadsValue value;
    value.Set(1);
    SlicedGraph g(CLSID_KRXGhost, 640, 480, 3);
    EXPECT_EQ(CountedStream(g).paused, 0);

    value.Set(4);
    const int stopped = g.Threads();
    g.PauseThroughAllFrames();
    EXPECT_EQ(g.Threads() - stopped, WorkersFor(4));
    // Changed while the stream goes on: the stream keeps its threads.
    value.Set(1);
    ASSERT_TRUE(SUCCEEDED(g.Run()));
    EXPECT_EQ(g.Threads() - stopped, WorkersFor(4));
    ASSERT_EQ(g.Stop(), S_OK);
    EXPECT_EQ(g.Threads() - stopped, 0);

    // ... and the next start takes the new value.
    EXPECT_EQ(CountedStream(g).paused, 0);
    value.Remove();
    EXPECT_EQ(CountedStream(g).paused, WorkersFor(0));
}

// ---- every filter: the same bytes at every count

class SlicedOutput : public ::testing::TestWithParam<size_t> {
protected:
    const FilterInfo& Info() const { return AllFilters()[GetParam()]; }
};

// An odd width (padded rows) and an odd height, so that no band is a neat share.
constexpr LONG kW = 641, kH = 481;
constexpr int kFrames = 8;

// A new filter for every stream: the effects' random sequences run on from one
// stream to the next, so only first streams are comparable.
TEST_P(SlicedOutput, IsTheOneThreadOutputWithTheValueAbsentOneAndFour) {
    SliceThreadsValue value;
    struct Count {
        const char* name;
        bool absent;
        DWORD threads;
    };
    std::vector<std::vector<BYTE>> oneThread;
    for (const Count c : {Count{"1", false, 1}, Count{"absent", true, 0}, Count{"4", false, 4}}) {
        SCOPED_TRACE(std::string("Slice Threads ") + c.name);
        if (c.absent)
            value.Remove();
        else
            value.Set(c.threads);
        SlicedGraph g(*Info().clsid, kW, kH, kFrames);
        // The threads were there to draw with: the comparison is not of two
        // single-threaded streams. Motion Scan and Lightning, whose frames cost
        // about a copy, start none.
        const std::string effect = Info().effect;
        const bool sliced = effect != "MotionScan" && effect != "Lightning";
        EXPECT_EQ(CountedStream(g).paused, sliced ? WorkersFor(int(c.threads)) : 0);
        const std::vector<std::vector<BYTE>> frames = g.Frames();
        ASSERT_EQ(frames.size(), size_t(kFrames));
        if (c.threads == 1) {
            oneThread = frames;
            continue;
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].size(), oneThread[i].size());
            size_t differing = 0, first = 0;
            for (size_t b = 0; b < frames[i].size(); ++b)
                if (frames[i][b] != oneThread[i][b] && differing++ == 0) first = b;
            EXPECT_EQ(differing, 0u) << "frame " << i << ", first at byte " << first << " (row "
                                     << first / krx::FrameGeometry::strideFor(kW, 24) << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFilters, SlicedOutput, ::testing::Range<size_t>(0, 13),
                         [](const ::testing::TestParamInfo<size_t>& p) { return std::string(AllFilters()[p.param].effect); });

}  // namespace
