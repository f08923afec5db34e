#include "win/pages/user_prompts.h"

#include <shellapi.h>

#include <atomic>
#include <string>

namespace krx::win {

namespace {

// The HTML Help control, loaded on first use from the server path registered for
// its class, or by its file name.
HWND WINAPI PlatformHtmlHelp(HWND owner, LPCSTR file, UINT command, DWORD_PTR data) {
    using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);
    static HtmlHelpFn entry = [] () -> HtmlHelpFn {
        char path[MAX_PATH] = "";
        LONG size = sizeof(path);
        HMODULE control = nullptr;
        if (RegQueryValueA(HKEY_CLASSES_ROOT, "CLSID\\{ADB880A6-D8FF-11CF-9377-00AA003B7A11}\\InprocServer32", path,
                           &size) == ERROR_SUCCESS &&
            path[0])
            control = LoadLibraryA(path);
        if (!control) control = LoadLibraryA("hhctrl.ocx");
        if (!control) return nullptr;
        return reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(control, "HtmlHelpA")));
    }();
    return entry ? entry(owner, file, command, data) : nullptr;
}

const KrxUserPrompts kPlatform = {MessageBoxA, ShellExecuteA, PlatformHtmlHelp};
std::atomic<const KrxUserPrompts*> g_prompts{&kPlatform};
KrxUserPrompts g_replacement;

}  // namespace

const KrxUserPrompts& UserPrompts() { return *g_prompts.load(std::memory_order_acquire); }
const KrxUserPrompts& PlatformUserPrompts() { return kPlatform; }

}  // namespace krx::win

extern "C" void KrxSetUserPrompts(const KrxUserPrompts* prompts) {
    using namespace krx::win;
    if (!prompts) {
        g_prompts.store(&kPlatform, std::memory_order_release);
        return;
    }
    // A copy, so the caller's table may go away; missing calls stay the platform's.
    KrxUserPrompts copy = *prompts;
    if (!copy.messageBox) copy.messageBox = kPlatform.messageBox;
    if (!copy.shellExecute) copy.shellExecute = kPlatform.shellExecute;
    if (!copy.htmlHelp) copy.htmlHelp = kPlatform.htmlHelp;
    g_prompts.store(&kPlatform, std::memory_order_release);
    g_replacement = copy;
    g_prompts.store(&g_replacement, std::memory_order_release);
}
