// The demo host: plays the generated clip through every effect filter of
// KRXMtnFX.dll in a real filter graph and leaves pictures and clips to look at.
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo_clip.h"
#include "demo_graph.h"
#include "graph_fps.h"
#include "image_files.h"
#include "label_font.h"
#include "page_shots.h"
#include "KRXMotionFX.h"
#include "win/dshow/com_ptr.h"
#include "win/hostkit/push_source.h"
#include "win/hostkit/recording_sink.h"

namespace {

using krx::ComPtr;
using namespace krx::demo;

// A property to set before the filter runs. The VARIANT holds a plain number or flag, so it can be
// copied by value and needs no VariantClear.
struct DemoSetting {
    const wchar_t* property;
    VARIANT value;
};

VARIANT Long(long v) {
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_I4;
    var.lVal = v;
    return var;
}
// VARIANT_TRUE is -1, not 1, so the flag is mapped and not cast.
VARIANT Bool(bool v) {
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_BOOL;
    var.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return var;
}

// One filter to show. `name` also goes into messages and to the page pictures, and `label` into
// the frame rate table.
struct DemoEffect {
    const char* name;   // of its clip file
    const char* label;  // on the contact sheet
    const CLSID* clsid;
    std::vector<DemoSetting> settings;  // beyond the defaults, for a livelier picture
};

// The order here is the order of the contact sheet's rows, the page pictures and the frame rate
// table.
std::vector<DemoEffect> Effects() {
    // The clip's objects differ from the scenery by a few hundred in colour sum, so
    // the motion filters run with a lower threshold than their default.
    const DemoSetting sensitive = {L"Threshold", Long(20)};
    return {
        {"Brightness", "Brightness", &CLSID_KRXBright, {sensitive, {L"Brightness", Long(400)}}},
        {"Fire", "Fire", &CLSID_KRXFire, {sensitive, {L"ShowBackground", Bool(true)}}},
        {"Ghost", "Ghost", &CLSID_KRXGhost, {sensitive}},
        {"Predator", "Predator", &CLSID_KRXPredator, {}},
        {"Hologram", "Hologram", &CLSID_KRXHologram, {sensitive, {L"Hue", Long(60)}}},
        {"MotionBlur", "Motion Blur", &CLSID_KRXMotionBlur, {sensitive, {L"Interval", Long(1)}}},
        {"MotionEmboss", "Motion Emboss", &CLSID_KRXMotionEmboss, {sensitive}},
        {"MotionMosaic", "Motion Mosaic", &CLSID_KRXMotionMosaic, {sensitive}},
        {"MotionScan", "Motion Scan", &CLSID_KRXMotionScan, {{L"LineIncrement", Long(2)}}},
        {"Particles", "Particles", &CLSID_KRXParticles, {}},
        {"Streak", "Streak", &CLSID_KRXStreak, {}},
        {"Lightning", "Lightning", &CLSID_KRXLightning, {sensitive}},
        {"Wave", "Wave", &CLSID_KRXWave, {sensitive}},
    };
}

// Sets a property by name through the filter's dual interface.
HRESULT SetProperty(IBaseFilter* filter, const wchar_t* name, VARIANT value) {
    ComPtr<IDispatch> dispatch;
    HRESULT hr = filter->QueryInterface(IID_IDispatch, dispatch.OutVoid());
    if (FAILED(hr)) return hr;
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    // The name is looked up at run time, so a misspelt property shows up as a failed HRESULT here
    // and not when the demo is built.
    hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // A property put must pass its new value as an argument named DISPID_PROPERTYPUT; the two ones
    // below count the arguments and the named ones among them.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &put, 1, 1};
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                            nullptr);
}

// Runs the clip through one filter and returns the processed frames.
HRESULT RunThrough(IBaseFilter* effect, const std::vector<std::vector<uint8_t>>& clip,
                   std::vector<std::vector<uint8_t>>& processed) {
    PushSourceSettings settings;
    settings.frameCount = int(clip.size());
    // The clip is captured by reference, so it must outlive the graph, which PlayGraph stops
    // before it returns. Each clip frame must hold at least actualLength bytes; for this clip both
    // sides come to 960 x 240 = 230400.
    settings.producer = [&clip](PushFrame& f) {
        std::memcpy(f.data, clip[size_t(f.index)].data(), size_t(f.actualLength));
        return S_OK;
    };
    std::vector<RecordedSample> samples;
    const HRESULT hr =
        PlayGraph(Rgb24VideoType(kClipWidth, kClipHeight, kFrameTime), settings, effect, true, samples);
    if (FAILED(hr)) return hr;
    // Appends, so `processed` must come in empty for its indexes to match those of the clip.
    for (const RecordedSample& s : samples) processed.push_back(s.bytes);
    return S_OK;
}

// Takes the module from the folder of the running program, whatever the current directory is:
// C:\demo\host.exe gives C:\demo\KRXMtnFX.dll. Without a separator, npos + 1 wraps to 0 and the
// bare file name is left.
std::wstring ModulePath() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1) + L"KRXMtnFX.dll";
}

// True when every filter's class names `module` as its server.
bool RegisteredFrom(const std::wstring& module, const std::vector<DemoEffect>& effects) {
    // One class that is missing or served from another path is enough for false, and the caller
    // then registers the whole module.
    for (const DemoEffect& e : effects) {
        // A GUID as text takes 38 characters and a terminating null, so 40 are enough.
        wchar_t id[40];
        StringFromGUID2(*e.clsid, id, 40);
        const std::wstring key = std::wstring(L"CLSID\\") + id + L"\\InprocServer32";
        wchar_t server[MAX_PATH] = {};
        // The size is counted in bytes, not characters.
        LONG size = sizeof(server);
        if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), server, &size) != ERROR_SUCCESS) return false;
        // Windows paths do not depend on case, so a registration spelt differently in case still
        // counts as this module.
        if (lstrcmpiW(server, module.c_str()) != 0) return false;
    }
    return true;
}

// Runs the system's regsvr32 silently on `module`; true when it reports success.
bool RunRegsvr32(const std::wstring& module, bool unregister) {
    // The quotes keep a path with spaces together as one argument.
    std::wstring command = std::wstring(L"regsvr32.exe /s ") + (unregister ? L"/u " : L"") + L"\"" + module + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so an exit code that cannot be read is not taken for success.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode == 0;
}

// Registers the module for the run unless it already is, and then takes back only
// what the run itself registered.
class RunRegistration {
public:
    RunRegistration(const std::wstring& module, const std::vector<DemoEffect>& effects) : module_(module) {
        if (RegisteredFrom(module, effects)) {
            ok_ = true;
            return;
        }
        // Both flags follow the result: a failed registration leaves registered_ false, and the
        // destructor then has nothing to undo.
        ok_ = registered_ = RunRegsvr32(module, false);
    }
    ~RunRegistration() {
        if (registered_ && !RunRegsvr32(module_, true))
            std::fprintf(stderr, "could not unregister KRXMtnFX.dll\n");
    }
    // A copy would unregister the module a second time.
    RunRegistration(const RunRegistration&) = delete;
    RunRegistration& operator=(const RunRegistration&) = delete;
    bool Ok() const { return ok_; }

private:
    std::wstring module_;
    bool ok_ = false, registered_ = false;
};

// The class objects of the registered module, as a host obtains them.
HRESULT STDAPICALLTYPE RegisteredClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    // Has the signature of DllGetClassObject, so the page pictures can take it as a function
    // pointer while COM finds the module through the registry.
    return CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, riid, ppv);
}

// Renders the clip once, plays it through each effect, then saves the page pictures and measures
// the frame rates. A failure in one effect is counted and the rest still run; the result is 0 when
// nothing failed and 2 otherwise, which leaves 1 for a demo that could not start.
int RunDemo(const std::string& outDir, const std::vector<DemoEffect>& effects, int fpsFrames) {
    // Must agree with the row size in Rgb24VideoType and in renderClipFrame: 320 pixels give 960
    // bytes, with no padding.
    const int32_t stride = ((kClipWidth * 24 + 31) >> 3) & ~3;
    std::vector<std::vector<uint8_t>> clip(kClipFrames, std::vector<uint8_t>(size_t(stride) * kClipHeight));
    AviWriter inputAvi(kClipWidth, kClipHeight, 25);
    for (int i = 0; i < kClipFrames; ++i) {
        renderClipFrame(i, clip[size_t(i)].data());
        inputAvi.addFrame(clip[size_t(i)].data());
    }
    const std::string inputPath = outDir + "/input.avi";
    inputAvi.write(inputPath);

    // Contact sheet: the clip in the first row, each effect in a row below, six
    // moments of the clip across, at half size.
    const int moments[] = {12, 30, 48, 66, 84, 110};
    const int thumbW = kClipWidth / 2, thumbH = kClipHeight / 2, gap = 4;
    // Each cell is a thumbnail plus one gap, with one more gap at the far edge. With thumbnails of
    // 160 x 120 the width is 6 x 164 + 4 = 988; 13 effects and the input row make the height 14 x
    // 124 + 4 = 1740.
    Picture sheet{6 * (thumbW + gap) + gap, int32_t(effects.size() + 1) * (thumbH + gap) + gap, {}};
    sheet.rgb.assign(size_t(sheet.width) * sheet.height * 3, 24);
    // Reads frames up to index 110, so a row needs at least 111 of them. Processed clips meet this
    // because PlayGraph fails unless all 125 frames arrive.
    auto placeRow = [&](int row, const std::vector<std::vector<uint8_t>>& frames) {
        for (int c = 0; c < 6; ++c)
            blitScaled(pictureFromFrame(frames[size_t(moments[c])].data(), kClipWidth, kClipHeight, stride), 2,
                       sheet, gap + c * (thumbW + gap), gap + row * (thumbH + gap));
    };
    auto label = [&](int row, const std::string& text) {
        drawLabel(sheet, gap + 3, gap + row * (thumbH + gap) + 3, text, 1);
    };
    placeRow(0, clip);
    label(0, "Input");

    int failures = 0;
    for (size_t e = 0; e < effects.size(); ++e) {
        const DemoEffect& effect = effects[e];
        ComPtr<IBaseFilter> filter;
        HRESULT hr = CoCreateInstance(*effect.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      filter.OutVoid());
        // After the first failure the remaining settings are passed over, and so is the run, so hr
        // still holds the first error when it is reported.
        for (const DemoSetting& s : effect.settings)
            if (SUCCEEDED(hr)) hr = SetProperty(filter.Get(), s.property, s.value);
        std::vector<std::vector<uint8_t>> processed;
        if (SUCCEEDED(hr)) hr = RunThrough(filter.Get(), clip, processed);
        if (FAILED(hr)) {
            std::fprintf(stderr, "%s: failed (0x%08lX)\n", effect.name, static_cast<unsigned long>(hr));
            ++failures;
            // The effect's row stays in the sheet as plain background, so the rows below keep
            // their places.
            continue;
        }
        AviWriter avi(kClipWidth, kClipHeight, 25);
        for (const auto& f : processed) avi.addFrame(f.data());
        const std::string path = outDir + "/" + effect.name + ".avi";
        avi.write(path);
        // Row 0 is the input, so effect 0 goes into row 1.
        placeRow(int(e) + 1, processed);
        label(int(e) + 1, effect.label);
        std::printf("%-13s %s\n", effect.name, path.c_str());
    }
    const std::string sheetPath = outDir + "/contact_sheet.png";
    writePng(sheetPath, sheet);
    std::printf("clip          %s\ncontact sheet %s\n", inputPath.c_str(), sheetPath.c_str());

    std::vector<PageShotFilter> pageShots;
    // Passes on pointers held by `effects`, which main keeps alive for the whole run.
    for (const DemoEffect& e : effects) pageShots.push_back({e.name, e.clsid});
    failures += SavePageScreenshots(RegisteredClassObject, pageShots, outDir + "/pages");

    std::vector<FpsEffect> timed;
    for (const DemoEffect& e : effects) timed.push_back({e.label, e.clsid});
    failures += MeasureGraphFps(outDir, timed, fpsFrames);
    return failures == 0 ? 0 : 2;
}

}  // namespace

// krx_demo [output folder] [--fps-frames=N]: N frames per timed graph (60).
int main(int argc, char** argv) {
    std::string outDir = ".";
    int fpsFrames = 60;
    // Any argument without the option's prefix is taken as the output folder, and the last one
    // wins. The 13 is the length of "--fps-frames=".
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--fps-frames=", 13) == 0)
            fpsFrames = std::atoi(argv[i] + 13);
        else
            outDir = argv[i];
    }
    // A rate needs the time between two arrivals. This also catches text that is not a number, for
    // which atoi gives 0.
    if (fpsFrames < 2) {
        std::fprintf(stderr, "--fps-frames needs at least 2 frames\n");
        return 1;
    }
    // The result is ignored because the folder may already exist. Only the last level of the path
    // is created.
    CreateDirectoryA(outDir.c_str(), nullptr);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;

    const std::vector<DemoEffect> effects = Effects();
    // The graphs take the filters by class id, as any host does.
    int result = 1;
    {
        // The inner block ends the registration after RunDemo has released its filters and before
        // COM is closed.
        RunRegistration registration(ModulePath(), effects);
        if (!registration.Ok()) {
            std::fprintf(stderr, "cannot register KRXMtnFX.dll\n");
        } else {
            result = RunDemo(outDir, effects, fpsFrames);
        }
    }
    CoUninitialize();
    return result;
}
