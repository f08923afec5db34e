#pragma once
// What the pages show or start outside their own windows: message boxes, documents
// opened by the shell, the compiled-help viewer. One table of calls, so that a host
// (a test program) can observe and answer them instead of a person.
#include <windows.h>

extern "C" {
struct KrxUserPrompts {
    int(WINAPI* messageBox)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
    HINSTANCE(WINAPI* shellExecute)(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                    INT show);
    // The viewer's topic-display entry point: owner, "file.chm::/topic", command, data.
    HWND(WINAPI* htmlHelp)(HWND owner, LPCSTR file, UINT command, DWORD_PTR data);
};

// Replaces the table (null: the platform's own calls again). Exported by the module.
void KrxSetUserPrompts(const KrxUserPrompts* prompts);
}

namespace krx::win {

const KrxUserPrompts& UserPrompts();
// The platform's calls, for a replacement that passes some of them on.
const KrxUserPrompts& PlatformUserPrompts();

}  // namespace krx::win
