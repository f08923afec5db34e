// Soak of every filter of the module in a real graph (push source -> filter ->
// recording sink under the platform's filter graph manager):
//
//   for each filter: N run/pause/stop cycles, with R reconnections at other frame
//   sizes spread over them, while a second thread keeps calling the filter's
//   setters (late-bound, any value), SetReferenceFrame in every mode and the
//   settings members (memory block, registry load and commit, persisted stream).
//
// It fails (exit code 1) when
// - a graph call or a wait does not return within the time limit (a deadlock);
// - the sink did not see every frame that the filter accepted while running;
// - the module still counts live objects after the last release
//   (DllCanUnloadNow is not S_OK);
// - heap bytes, private bytes or the handle count grew between cycle 100 and
//   the last one;
// - creating and releasing the filter outside a graph leaks handles.
//
//   krx_soak.exe [--cycles=1000] [--reconnections=50] [--only=Fire]
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KRXMotionFX.h"
#include "core/effects/effect_catalog.h"
#include "win/tests/filters/module_fixture.h"
#include "win/tests/support/graph_support.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

constexpr DWORD kCallLimitMs = 10000;  // any graph call or wait beyond this is a hang
// Growth allowed across the last cycles, measured stopped: the other thread's
// calls hold a few small blocks at any moment, private bytes move in pages, and
// Wine's own threads open a handle now and then. A leak of 20 bytes a cycle
// shows in the heap figure, a frame buffer a cycle in every figure.
// The heap slack counts blocks: a 64-bit process's blocks and their headers are
// about twice the size.
constexpr SIZE_T kHeapSlack = (16u << 10) * (sizeof(void*) / 4);
constexpr SIZE_T kPrivateBytesSlack = 512u << 10;
constexpr DWORD kHandleSlack = 2;

struct Size {
    LONG w, h;
};
// Odd widths pad their rows; all are large enough for Lightning (42 x 42).
const Size kSizes[] = {{64, 48}, {65, 49}, {43, 42}, {97, 55}, {160, 120}, {42, 60}, {123, 45}};
const LONG kMaxFrameBytes = 160 * 4 * 120;

// ---- the watchdog: every guarded call must return in time ----
std::atomic<ULONGLONG> g_callStarted{0};
std::atomic<const char*> g_callName{nullptr};

template <class F>
auto Guarded(const char* what, F&& f) {
    g_callName = what;
    g_callStarted = GetTickCount64();
    auto r = f();
    g_callStarted = 0;
    return r;
}

void Watchdog(std::atomic<bool>& done) {
    while (!done) {
        Sleep(200);
        const ULONGLONG t = g_callStarted;
        if (t && GetTickCount64() - t > kCallLimitMs) {
            std::printf("FAIL: %s did not return within %lu ms\n", g_callName.load(), kCallLimitMs);
            std::fflush(stdout);
            ExitProcess(2);
        }
    }
}

struct Figures {
    SIZE_T privateBytes = 0;
    SIZE_T heapBytes = 0;  // busy blocks of the process's heaps
    DWORD handles = 0;
};

// The bytes allocated from every heap of the process: finer than private bytes,
// which move in whole pages and segments.
SIZE_T HeapBytesInUse() {
    HANDLE heaps[64];
    const DWORD n = GetProcessHeaps(64, heaps);
    SIZE_T busy = 0;
    for (DWORD i = 0; i < n && i < 64; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY e = {};
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += e.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

// Handles of this process as the system lists them; for platforms whose
// GetProcessHandleCount answers 0.
DWORD HandlesListedBySystem() {
    struct Entry {
        ULONG ownerPid;
        BYTE type, flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    struct List {
        ULONG count;
        Entry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    static const Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return 0;
    constexpr ULONG kSystemHandleInformation = 16;
    std::vector<char> buffer(1 << 20);
    ULONG needed = 0;
    while (query(kSystemHandleInformation, buffer.data(), ULONG(buffer.size()), &needed) != 0) {
        if (buffer.size() >= (64u << 20)) return 0;
        buffer.resize(buffer.size() * 2);
    }
    const List* list = reinterpret_cast<const List*>(buffer.data());
    DWORD mine = 0;
    for (ULONG i = 0; i < list->count; ++i) mine += list->entries[i].ownerPid == GetCurrentProcessId();
    return mine;
}

Figures Measure() {
    Figures f;
    PROCESS_MEMORY_COUNTERS_EX pmc = {};
    pmc.cb = sizeof(pmc);
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc)))
        f.privateBytes = pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;  // the same count where both exist
    f.heapBytes = HeapBytesInUse();
    GetProcessHandleCount(GetCurrentProcess(), &f.handles);
    if (f.handles == 0) f.handles = HandlesListedBySystem();
    return f;
}

// SetReferenceFrame through the vtable of the filter's own dual interface.
template <class I>
HRESULT CallSetReference(IUnknown* filter, unsigned char* buffer, long colour, REFERENCE_FRAME mode) {
    ComPtr<I> dual;
    HRESULT hr = filter->QueryInterface(__uuidof(I), dual.OutVoid());
    return SUCCEEDED(hr) ? dual->SetReferenceFrame(buffer, colour, mode) : hr;
}

using SetReferenceCall = HRESULT (*)(IUnknown*, unsigned char*, long, REFERENCE_FRAME);
SetReferenceCall SetReferenceFor(const char* effect) {
    const std::string e = effect;
    if (e == "Bright") return CallSetReference<IKRXBright>;
    if (e == "Fire") return CallSetReference<IKRXFire>;
    if (e == "Ghost") return CallSetReference<IKRXGhost>;
    if (e == "Predator") return CallSetReference<IKRXPredator>;
    if (e == "Hologram") return CallSetReference<IKRXHologram>;
    if (e == "MotionEmboss") return CallSetReference<IKRXMotionEmboss>;
    if (e == "MotionMosaic") return CallSetReference<IKRXMotionMosaic>;
    if (e == "Lightning") return CallSetReference<IKRXLightning>;
    return nullptr;
}

// The application's thread: setters by name with values in and outside their
// ranges, and reference requests, until told to stop.
class SettingsChanger {
public:
    SettingsChanger(IBaseFilter* filter, const FilterInfo& info)
        : filter_(filter), parameters_(krx::findEffect(info.effect)->parameters),
          setReference_(SetReferenceFor(info.effect)), reference_(kMaxFrameBytes, 0x60) {
        for (const krx::EffectParameter& p : parameters_)
            names_.push_back(std::wstring(p.property, p.property + std::strlen(p.property)));
        thread_ = std::thread([this] { Loop(); });
    }
    ~SettingsChanger() { Stop(); }
    void Stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long Calls() const { return calls_; }
    long Failures() const { return unexpected_; }

private:
    void Loop() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        uint32_t r = 2463534242u;
        auto next = [&r] { return r = r * 1103515245u + 12345u; };
        while (!done_) {
            const uint32_t pick = next() % 10;
            if (pick == 0 && setReference_) {
                const REFERENCE_FRAME mode = REFERENCE_FRAME(next() % 3);
                setReference_(filter_, reference_.data(), long(next()), mode);
            } else if (pick == 1) {
                StoredForms(next);
            } else {
                const size_t i = next() % names_.size();
                const long v = long(next() % 900) - 100;
                const bool onOff = parameters_[i].kind == krx::SettingKind::OnOff;
                HRESULT hr = onOff ? PutProperty(filter_, names_[i].c_str(), BoolValue((v & 1) ? VARIANT_TRUE : VARIANT_FALSE))
                                   : PutProperty(filter_, names_[i].c_str(), LongValue(v));
                // Enabled on most of the time, so most frames run the effect.
                if (i == 0) PutProperty(filter_, names_[0].c_str(), BoolValue(VARIANT_TRUE));
                if (hr != S_OK && hr != E_INVALIDARG) ++unexpected_;
            }
            ++calls_;
            if (calls_ % 16 == 0) Sleep(1);
        }
        CoUninitialize();
    }

    // The settings members: a memory block written, one value changed and loaded
    // back through the setters; now and then the registry load and commit and a
    // persisted stream saved and loaded (the loads that store values directly).
    template <class Next>
    void StoredForms(Next& next) {
        ComPtr<IKRQCommon> common;
        if (FAILED(filter_->QueryInterface(IID_IKRQCommon, common.OutVoid()))) {
            ++unexpected_;
            return;
        }
        long size = 0;
        char block[256] = {};
        if (common->WriteToMemory(nullptr, &size) != S_OK || size <= 0 || size > long(sizeof(block)) ||
            common->WriteToMemory(block, &size) != S_OK) {
            ++unexpected_;
            return;
        }
        const long at = long(next() % uint32_t(size / 4)) * 4;
        const int32_t v = int32_t(next() % 900) - 100;
        std::memcpy(block + at, &v, 4);
        const HRESULT loaded = common->LoadFromMemory(block);
        if (loaded != S_OK && loaded != E_INVALIDARG) ++unexpected_;
        switch (next() % 16) {
            case 0:
                if (common->LoadSettings() != S_OK) ++unexpected_;
                break;
            case 1:
                if (common->CommitSettings() != S_OK) ++unexpected_;
                break;
            case 2: {
                ComPtr<IPersistStream> persist;
                ComPtr<IStream> stream;
                if (FAILED(filter_->QueryInterface(IID_IPersistStream, persist.OutVoid())) ||
                    FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()))) {
                    ++unexpected_;
                    break;
                }
                const LARGE_INTEGER start = {};
                if (persist->Save(stream.Get(), FALSE) != S_OK || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) ||
                    persist->Load(stream.Get()) != S_OK)
                    ++unexpected_;
                break;
            }
            default:
                break;
        }
    }

    IBaseFilter* filter_;
    const std::vector<krx::EffectParameter>& parameters_;  // the filter's settings table
    std::vector<std::wstring> names_;
    SetReferenceCall setReference_;
    std::vector<unsigned char> reference_;
    std::atomic<bool> done_{false};
    std::atomic<long> calls_{0};
    std::atomic<long> unexpected_{0};
    std::thread thread_;
};

struct FilterResult {
    bool ok = true;
    long frames = 0;
    long calls = 0;
    double seconds = 0;
    Figures at100, atEnd;
    long churnHandles = 0;
};

bool Check(bool condition, const FilterInfo& f, int cycle, const char* what, FilterResult& result) {
    if (!condition) {
        std::printf("FAIL %s, cycle %d: %s\n", f.effect, cycle, what);
        result.ok = false;
    }
    return condition;
}

// Filter objects created and released outside any graph (the platform's graph
// manager keeps a handle per graph of its own, so graphs are left out here).
void ChurnObjects(const FilterInfo& f, FilterResult& result) {
    auto once = [&] {
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        if (filter) PutProperty(filter.Get(), L"Enabled", BoolValue(VARIANT_TRUE));
    };
    once();  // first use: type library, class object
    const Figures before = Measure();
    for (int i = 0; i < 50; ++i) once();
    result.churnHandles = long(Measure().handles) - long(before.handles);
    Check(result.churnHandles <= long(kHandleSlack), f, 0, "creating and releasing the filter leaks handles", result);
    Check(ModuleCanUnloadNow() == S_OK, f, 0, "DllCanUnloadNow is not S_OK after releasing the filters", result);
}

FilterResult SoakOne(const FilterInfo& f, int cycles, int reconnections) {
    FilterResult result;
    ChurnObjects(f, result);
    const auto t0 = std::chrono::steady_clock::now();
    {
        TestGraph graph;
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        if (!Check(filter.Get() != nullptr, f, 0, "filter not created", result)) return result;
        PushSourceSettings settings;
        settings.frameCount = 3;
        settings.bufferCount = 2;
        settings.bufferSize = kMaxFrameBytes;
        CMediaType type = Rgb24Type(kSizes[0].w, kSizes[0].h);
        settings.producer = PatternProducer(type);
        Held<CPushSource> source = MakeSource(type, settings);
        Held<CRecordingSink> sink = MakeSink();
        ComPtr<IPin> in, out;
        filter->FindPin(L"In", in.Out());
        filter->FindPin(L"Out", out.Out());
        graph.Add(source.filter.Get(), L"source");
        graph.Add(filter.Get(), L"effect");
        graph.Add(sink.filter.Get(), L"sink");
        auto connect = [&] {
            return SUCCEEDED(graph.ConnectDirect(source.object->OutputPin(), in.Get())) &&
                   SUCCEEDED(graph.ConnectDirect(out.Get(), sink.object->InputPin()));
        };
        if (!Check(connect(), f, 0, "first connection failed", result)) return result;

        SettingsChanger changer(filter.Get(), f);
        const int reconnectEvery = reconnections > 0 ? std::max(1, cycles / reconnections) : cycles + 1;
        int sizeIndex = 0;
        for (int c = 1; c <= cycles && result.ok; ++c) {
            sink.object->Clear();
            // Even cycles play a short stream to its end; odd ones are stopped
            // while frames are still coming. The longer stream is bounded, so a
            // cycle whose stop comes late under load leaves no more behind in the
            // harness's own records than any other.
            const bool toTheEnd = c % 2 == 0;
            source.object->SetFrameCount(toTheEnd ? 3 : 64);
            Check(Guarded("Run", [&] { return graph.Run(); }) == S_OK, f, c, "Run failed", result);
            if (toTheEnd) {
                Check(Guarded("wait for end of stream", [&] { return sink.object->WaitForEndOfStream(kCallLimitMs); }),
                      f, c, "no end of stream", result);
            } else {
                Check(Guarded("wait for frames", [&] { return sink.object->WaitForSamples(2, kCallLimitMs); }), f, c,
                      "frames stopped coming", result);
            }
            Guarded("Pause", [&] { return graph.Pause(); });
            Guarded("Stop", [&] { return graph.Stop(); });
            Check(Guarded("source's end", [&] { return source.object->WaitUntilDone(kCallLimitMs); }), f, c,
                  "the source's thread did not end", result);
            long accepted = 0;
            for (HRESULT hr : source.object->DeliveryResults()) accepted += hr == S_OK;
            const long seen = long(sink.object->SampleCount());
            if (accepted != seen) {
                std::printf("FAIL %s, cycle %d: the filter accepted %ld frames, the sink saw %ld\n", f.effect, c,
                            accepted, seen);
                result.ok = false;
            }
            if (toTheEnd) Check(seen == 3, f, c, "a short stream lost frames", result);
            result.frames += seen;

            if (c % reconnectEvery == 0 && c < cycles) {
                sizeIndex = (sizeIndex + 1) % int(sizeof(kSizes) / sizeof(kSizes[0]));
                graph.Disconnect(source.object->OutputPin());
                graph.Disconnect(in.Get());
                graph.Disconnect(out.Get());
                graph.Disconnect(sink.object->InputPin());
                type = Rgb24Type(kSizes[sizeIndex].w, kSizes[sizeIndex].h);
                source.object->SetOfferedType(type);
                Check(Guarded("reconnect", [&] { return connect(); }), f, c, "reconnection failed", result);
            }
            // Measured stopped, with the sink's copies dropped: what stays is what
            // the cycles left behind.
            if (c == 100 || c == cycles) {
                sink.object->Clear();
                (c == 100 ? result.at100 : result.atEnd) = Measure();
            }
        }
        // The other thread's calls must return too: its last one ends the join.
        Guarded("the settings thread's last call", [&] {
            changer.Stop();
            return 0;
        });
        result.calls = changer.Calls();
        Check(changer.Failures() == 0, f, cycles, "a setter or settings member failed unexpectedly", result);
        graph.Stop();
        graph.Remove(filter.Get());
    }
    // Everything of this filter is released: the module holds no object.
    Check(ModuleCanUnloadNow() == S_OK, f, cycles, "DllCanUnloadNow is not S_OK after the last release", result);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (cycles >= 200) {
        Check(result.atEnd.privateBytes <= result.at100.privateBytes + kPrivateBytesSlack, f, cycles,
              "private bytes grew after cycle 100", result);
        Check(result.atEnd.heapBytes <= result.at100.heapBytes + kHeapSlack, f, cycles,
              "heap bytes grew after cycle 100", result);
        Check(result.atEnd.handles <= result.at100.handles + kHandleSlack, f, cycles,
              "the handle count grew after cycle 100", result);
    }
    return result;
}

int IntArg(int argc, char** argv, const char* name, int fallback) {
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0) return std::atoi(argv[i] + n);
    return fallback;
}

const char* StrArg(int argc, char** argv, const char* name) {
    const size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, n) == 0) return argv[i] + n;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const int cycles = IntArg(argc, argv, "--cycles=", 1000);
    const int reconnections = IntArg(argc, argv, "--reconnections=", 50);
    const char* only = StrArg(argc, argv, "--only=");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::atomic<bool> done{false};
    std::thread watchdog(Watchdog, std::ref(done));

    std::printf("%d cycles, %d reconnections per filter\n", cycles, reconnections);
    std::printf("%-13s %6s %6s %5s %11s %10s %7s %11s %10s %7s %5s\n", "filter", "frames", "calls", "s",
                "private@100", "heap@100", "handles", "private@end", "heap@end", "handles", "churn");
    bool ok = true;
    for (const FilterInfo& f : AllFilters()) {
        if (only && std::strcmp(only, f.effect) != 0) continue;
        const FilterResult r = SoakOne(f, cycles, reconnections);
        std::printf("%-13s %6ld %6ld %5.1f %11lu %10lu %7lu %11lu %10lu %7lu %5ld\n", f.effect, r.frames, r.calls,
                    r.seconds, (unsigned long)r.at100.privateBytes, (unsigned long)r.at100.heapBytes, r.at100.handles,
                    (unsigned long)r.atEnd.privateBytes, (unsigned long)r.atEnd.heapBytes, r.atEnd.handles,
                    r.churnHandles);
        std::fflush(stdout);
        ok = ok && r.ok;
    }
    done = true;
    watchdog.join();
    CoUninitialize();
    std::printf(ok ? "soak passed\n" : "soak FAILED\n");
    return ok ? 0 : 1;
}
