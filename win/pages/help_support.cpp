#include "win/pages/help_support.h"

#include <shellapi.h>

#include <mutex>
#include <set>
#include <vector>

#include "KRXMotionFX.h"
#include "core/help/help_locator.h"
#include "win/dshow/class_factory.h"
#include "win/dshow/com_ptr.h"
#include "win/dshow/registration.h"

namespace krx::win {

namespace {

constexpr UINT kDisplayTopic = 0;  // the viewer's display-topic command

// The HTML Help control, loaded on first use from the server path registered for
// its class, or by its file name; null when it cannot be loaded.
HMODULE HelpControl() {
    static const HMODULE control = [] {
        char path[MAX_PATH] = "";
        LONG size = sizeof(path);
        HMODULE loaded = nullptr;
        if (RegQueryValueA(HKEY_CLASSES_ROOT, "CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32", path,
                           &size) == ERROR_SUCCESS &&
            path[0])
            loaded = LoadLibraryA(path);
        return loaded ? loaded : LoadLibraryA("hhctrl.ocx");
    }();
    return control;
}

void OpenHelpTopic(const std::string& fileAndTopic) {
    HMODULE control = HelpControl();
    if (!control) return;
    // The entry point is asked of the control at each display rather than kept: the
    // lookup is cheap, and a host that watches the module's imports sees every display.
    using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);
    auto entry = reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(control, "HtmlHelpA")));
    if (entry) entry(GetDesktopWindow(), fileAndTopic.c_str(), kDisplayTopic, 0);
}

class Win32HelpPlatform final : public help::HelpPlatform {
public:
    bool readHelpPath(std::string* path) override {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHelpKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        std::vector<char> value(help::kHelpPathBufferBytes);
        DWORD type = 0, size = DWORD(value.size());
        LONG status = RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
        if (status == ERROR_MORE_DATA) {
            // Longer than the buffer: read it whole, then keep what the buffer holds.
            value.resize(size);
            status = RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
        }
        RegCloseKey(key);
        if (status != ERROR_SUCCESS || type != REG_SZ) return false;
        *path = help::helpPathFromValue(value.data(), std::min<size_t>(size, value.size()));
        return true;
    }
    std::string moduleDirectory() override {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(KrxModuleInstance(), path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return {};
        std::string p(path, n);
        const size_t slash = p.find_last_of("\\/");
        return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    }
    bool fileExists(const std::string& path) override {
        return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    void openCompiledTopic(const std::string& fileAndTopic) override {
        OpenHelpTopic(fileAndTopic);
    }
    void openDocument(const std::string& path) override {
        // The shell's "open" on the file itself: no command line is ever built.
        ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    void showMessage(const std::string& caption, const std::string& text) override {
        KrxShowMessage(text.c_str(), caption.c_str());
    }
};

// Attached to the frame as its user data while a page is active.
constexpr DWORD kHookMarker = 0x4B524846;  // "FHRK"
struct HelpHookRecord {
    DWORD marker;
    char name[260];
    HWND page;
    WNDPROC previousProc;
    LONG_PTR previousUserData;
};
static_assert(sizeof(void*) != 4 || sizeof(HelpHookRecord) == 276, "the record's 32-bit layout");

// Records this module attached, so that a frame's foreign user data is never read
// as one of them.
std::mutex g_recordsLock;
std::set<const HelpHookRecord*> g_records;

HelpHookRecord* AttachedRecord(HWND frame) {
    auto* record = reinterpret_cast<HelpHookRecord*>(GetWindowLongPtrW(frame, GWLP_USERDATA));
    std::lock_guard<std::mutex> lock(g_recordsLock);
    if (!record || !g_records.count(record) || record->marker != kHookMarker) return nullptr;
    return record;
}

LRESULT CALLBACK HelpHookProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    HelpHookRecord* record = AttachedRecord(frame);
    if (!record) return 0;
    if (message == WM_HELP) {
        ShowHelp(record->name);
        return 1;
    }
    return CallWindowProcW(record->previousProc, frame, message, wParam, lParam);
}

}  // namespace

int HelpLocator(const std::string& name) {
    Win32HelpPlatform platform;
    return help::locateHelp(name, platform);
}

void ShowHelp(const std::string& name) {
    if (HelpLocator(name) != help::kHelpOpened)
        KrxShowMessage("Can't find help file.", name.c_str());
}

LPOLESTR PageHelpFileName(const std::string& name) {
    const std::string file = help::helpNames(name).pageHelpFile;
    const int chars = MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, nullptr, 0);
    if (chars <= 0) return nullptr;
    auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc(size_t(chars) * sizeof(WCHAR)));
    if (wide) MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, chars);
    return wide;
}

HRESULT InstallHelpHook(HWND page, const std::string& name) {
    HWND frame = page ? GetParent(page) : nullptr;
    if (!frame) return S_OK;  // a page shown on its own has no frame to hook
    if (AttachedRecord(frame)) return S_OK;
    auto* record = new (std::nothrow) HelpHookRecord{};
    if (!record) return E_OUTOFMEMORY;
    record->marker = kHookMarker;
    lstrcpynA(record->name, name.c_str(), int(sizeof(record->name)));
    record->page = page;
    {
        std::lock_guard<std::mutex> lock(g_recordsLock);
        g_records.insert(record);
    }
    record->previousUserData = SetWindowLongPtrW(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
    record->previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HelpHookProc)));
    return S_OK;
}

void RemoveHelpHook(HWND page) {
    HWND frame = page ? GetParent(page) : nullptr;
    if (!frame) return;
    HelpHookRecord* record = AttachedRecord(frame);
    if (!record) return;
    SetWindowLongPtrW(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->previousProc));
    SetWindowLongPtrW(frame, GWLP_USERDATA, record->previousUserData);
    {
        std::lock_guard<std::mutex> lock(g_recordsLock);
        g_records.erase(record);
    }
    delete record;
}

bool QueryFilterName(IUnknown* object, std::string* name) {
    if (!object) return false;
    ComPtr<IKRXFilterName> named;
    if (FAILED(object->QueryInterface(IID_IKRXFilterName, named.OutVoid())) || !named) return false;
    BSTR wide = nullptr;
    if (FAILED(named->FilterName(&wide)) || !wide) return false;
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    bool ok = bytes > 0;
    if (ok) {
        std::string text(size_t(bytes), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide, -1, &text[0], bytes, nullptr, nullptr);
        text.resize(size_t(bytes) - 1);
        *name = text;
    }
    SysFreeString(wide);
    return ok;
}

}  // namespace krx::win
