/*
 * Measures how many frames per second each effect passes in a real graph, once with one drawing
 * thread and once with the default count, and writes the table to the console and a text file. The
 * settings are kept in the registry under the current user, so SettingsAside must be in place
 * before the first filter is created and must outlive the last. One Scene is rendered up front and
 * shared by all runs, so the producer only copies memory while the time is taken. A run without an
 * effect comes first and shows the cost of the pipeline itself.
 */
#include "graph_fps.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "demo_graph.h"
#include "win/dshow/com_ptr.h"

namespace krx::demo {

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
// 1920 pixels give 5760 bytes, which is already a multiple of four, so these rows have no padding.
constexpr int32_t kStride = ((kWidth * 24 + 31) >> 3) & ~3;
constexpr int kMovingFrames = 16;
// Only stamped into the media type: the graphs run without a clock, so it does not limit the
// measured rate.
constexpr int64_t kFrameTime = 400000;

const wchar_t kFiltersKey[] = L"SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Filters\\MotionFX";
// Where the user's settings wait while the demo measures the defaults; a run
// that ended early leaves them there, and the next run puts them back first.
const wchar_t kAsideKey[] = L"SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Filters\\MotionFX (set aside by the demo)";

bool KeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Replaces the key `to` by a copy of `from`.
bool CopyKey(const wchar_t* from, const wchar_t* to) {
    // RegCopyTreeW adds to what the target already holds, so the target is deleted first;
    // otherwise values that `from` lacks would survive in the copy.
    RegDeleteTreeW(HKEY_CURRENT_USER, to);
    HKEY source = nullptr, target = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, from, 0, KEY_READ, &source) != ERROR_SUCCESS) return false;
    bool copied = false;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, to, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr) ==
        ERROR_SUCCESS) {
        // With no subkey named, the values and subkeys of `source` itself are copied.
        copied = RegCopyTreeW(source, nullptr, target) == ERROR_SUCCESS;
        RegCloseKey(target);
    }
    RegCloseKey(source);
    return copied;
}

// The filters' stored settings and the host's "Slice Threads" value are set aside
// for the measurements, so every filter starts at its defaults, and come back
// afterwards exactly as they were.
class SettingsAside {
public:
    SettingsAside() {
        // Has to come before the copy below, because CopyKey clears its target and would wipe the
        // settings left there by the earlier run.
        if (KeyExists(kAsideKey)) PutBack();
        if (KeyExists(kFiltersKey)) {
            if (!CopyKey(kFiltersKey, kAsideKey)) return;
            aside_ = true;
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, kFiltersKey);
        ok_ = true;
    }
    ~SettingsAside() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kFiltersKey);
        if (aside_) PutBack();
    }
    SettingsAside(const SettingsAside&) = delete;
    SettingsAside& operator=(const SettingsAside&) = delete;
    bool Ok() const { return ok_; }

    // 0: no value, one drawing thread per processor.
    void SetSliceThreads(DWORD threads) {
        // The key is created if needed, since the constructor has deleted it. The value must be
        // written before the filter is created, as MeasureGraphFps does.
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kFiltersKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return;
        if (threads)
            RegSetValueExW(key, L"Slice Threads", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&threads), sizeof(threads));
        else
            RegDeleteValueW(key, L"Slice Threads");
        RegCloseKey(key);
    }

private:
    static void PutBack() {
        // The set-aside key is deleted only once it has been copied back, so after a failed copy
        // the next run can still restore from it.
        if (CopyKey(kAsideKey, kFiltersKey)) RegDeleteTreeW(HKEY_CURRENT_USER, kAsideKey);
    }
    bool aside_ = false, ok_ = false;
};

// The benchmarks' kind of scene: a textured still background, then an object of
// a quarter of the frame crossing it.
class Scene {
public:
    Scene() : background_(size_t(kStride) * kHeight) {
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                // Pixels are stored as blue, green, red, and row 0 is the bottom of the picture.
                uint8_t* p = &background_[size_t(y) * kStride + 3 * size_t(x)];
                // The background stays within 40 to 107 in blue, 60 to 123 in green and 50 to 113
                // in red. The object below starts at 200, 165 and 220, so it differs from any
                // background pixel by at least 93 + 42 + 107 = 242 in colour sum.
                p[0] = uint8_t(40 + ((x / 16 + y / 16) & 1) * 60 + (x & 7));
                p[1] = uint8_t(60 + (y * 3 & 63));
                p[2] = uint8_t(50 + (x * 5 & 63));
            }
        // Half the width by half the height, 960 x 540, is a quarter of the frame; starting at row
        // 270 centres it vertically.
        const int32_t ow = kWidth / 2, oh = kHeight / 2, y0 = kHeight / 4;
        for (int i = 0; i < kMovingFrames; ++i) {
            std::vector<uint8_t> f = background_;
            // Moves 64 pixels a frame, from 0 to 960. In the last frame the right edge is exactly
            // 1920, so the object never runs over the end of a row.
            const int32_t x0 = (kWidth - ow) * i / (kMovingFrames - 1);
            for (int32_t y = y0; y < y0 + oh; ++y)
                for (int32_t x = x0; x < x0 + ow; ++x) {
                    uint8_t* p = &f[size_t(y) * kStride + 3 * size_t(x)];
                    p[0] = uint8_t(200 + ((x + y) & 31));
                    p[1] = uint8_t(180 - (y & 15));
                    p[2] = uint8_t(220 + (x & 15));
                }
            moving_.push_back(std::move(f));
        }
    }
    // Frame 0 is the still background (the motion filters' reference).
    const uint8_t* Frame(int index) const {
        // The moving frames repeat without the still one: index 1 and index 17 both give
        // moving_[0].
        return index == 0 ? background_.data() : moving_[size_t(index - 1) % moving_.size()].data();
    }

private:
    std::vector<uint8_t> background_;
    std::vector<std::vector<uint8_t>> moving_;
};

// Frames per second from the first frame's arrival to the last one's: the start
// of the stream (working buffers, threads) is not part of the rate.
HRESULT TimedRun(const Scene& scene, IBaseFilter* effect, int frames, double* fps) {
    PushSourceSettings settings;
    settings.frameCount = frames;
    settings.producer = [&scene](PushFrame& f) {
        std::memcpy(f.data, scene.Frame(f.index), size_t(f.actualLength));
        return S_OK;
    };
    std::vector<RecordedSample> samples;
    // The samples come without their bytes, so copying large frames in the sink does not weigh on
    // the rate.
    const HRESULT hr = PlayGraph(Rgb24VideoType(kWidth, kHeight, kFrameTime), settings, effect, false, samples);
    if (FAILED(hr)) return hr;
    // PlayGraph succeeds only with exactly `frames` samples, so with at least one frame asked for,
    // front and back exist. With 60 frames the rate covers 59 intervals.
    const double seconds = std::chrono::duration<double>(samples.back().arrival - samples.front().arrival).count();
    *fps = seconds > 0 ? double(samples.size() - 1) / seconds : 0;
    return S_OK;
}

// Creates a new filter for each run, so no state is carried over from one thread count to the
// next.
HRESULT EffectRun(const Scene& scene, const CLSID& clsid, int frames, double* fps) {
    ComPtr<IBaseFilter> filter;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutVoid());
    if (FAILED(hr)) return hr;
    return TimedRun(scene, filter.Get(), frames, fps);
}

// Limits the count to 1 to 64. The result is only printed in the table's heading; it does not set
// how many threads a filter uses.
int Processors() {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    const int n = int(info.dwNumberOfProcessors);
    return n < 1 ? 1 : n > 64 ? 64 : n;
}

// A `many` of 0 gives the short row, as for the run without an effect. Milliseconds per frame are
// 1000 / fps: 100 fps with one thread and 400 with many print 10.00 ms, 2.50 ms and 4.00x. The
// widths match those of the heading.
std::string Row(const char* label, double one, double many) {
    char line[160];
    if (many > 0)
        std::snprintf(line, sizeof(line), "%-15s %8.1f %8.2f   %8.1f %8.2f   %6.2fx\n", label, one, 1000.0 / one, many,
                      1000.0 / many, many / one);
    else
        std::snprintf(line, sizeof(line), "%-15s %8.1f %8.2f\n", label, one, 1000.0 / one);
    return line;
}

}  // namespace

int MeasureGraphFps(const std::string& outDir, const std::vector<FpsEffect>& effects, int frames) {
    // Declared first, so it is destroyed last, after the scene and every filter, whichever way the
    // function returns.
    SettingsAside settings;
    if (!settings.Ok()) {
        std::fprintf(stderr, "graph fps: cannot set the stored settings aside\n");
        return 1;
    }
    const Scene scene;
    const int processors = Processors();
    char head[600];
    const std::string defaultCount = "default, " + std::to_string(processors) + " threads";
    std::snprintf(head, sizeof(head),
                  "Real graphs at %dx%d, %s module: push source -> filter -> sink (no rendering, no copies kept),\n"
                  "%d frames of a moving scene (a quarter of the frame moving), every effect at its defaults.\n"
                  "The rate runs from the first frame's arrival at the sink to the last one's.\n\n"
                  "%-15s %17s   %17s\n"
                  "%-15s %8s %8s   %8s %8s   %7s\n",
                  kWidth, kHeight, sizeof(void*) == 8 ? "x86-64" : "i686", frames, "", "1 thread", defaultCount.c_str(),
                  "effect", "fps", "ms", "fps", "ms", "speed-up");
    std::string table = head;
    int failures = 0;

    double pipeline = 0;
    HRESULT hr = TimedRun(scene, nullptr, frames, &pipeline);
    if (SUCCEEDED(hr)) {
        table += Row("(no effect)", pipeline, 0);
    } else {
        std::fprintf(stderr, "graph fps without an effect: failed (0x%08lX)\n", static_cast<unsigned long>(hr));
        ++failures;
    }
    for (const FpsEffect& e : effects) {
        double one = 0, many = 0;
        // Each thread count is stored just before its run. The value is removed again even if the
        // first run failed, so the next effect does not depend on this one.
        settings.SetSliceThreads(1);
        hr = EffectRun(scene, *e.clsid, frames, &one);
        settings.SetSliceThreads(0);
        if (SUCCEEDED(hr)) hr = EffectRun(scene, *e.clsid, frames, &many);
        if (FAILED(hr)) {
            std::fprintf(stderr, "graph fps of %s: failed (0x%08lX)\n", e.label, static_cast<unsigned long>(hr));
            ++failures;
            continue;
        }
        table += Row(e.label, one, many);
    }
    std::fputs(table.c_str(), stdout);
    const std::string path = outDir + "/graph_fps.txt";
    // The table is already on the console by now, so a file that cannot be opened only adds one to
    // the failures.
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(table.c_str(), f);
        std::fclose(f);
    } else {
        ++failures;
    }
    std::printf("graph fps     %s\n", path.c_str());
    return failures;
}

}  // namespace krx::demo
