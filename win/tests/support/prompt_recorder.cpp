/*
 * Points a module's prompt imports at replacement functions that append each call to one list and
 * return at once. The replacements are plain functions without an object, so the list is global,
 * and a mutex guards it against calls from several threads. The list outlives its recorder and is
 * emptied when the next one is constructed.
 */
#include "win/tests/support/prompt_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace krxtest {

namespace {

std::mutex g_callsLock;
std::vector<PromptCall> g_calls;
std::atomic<bool> g_recording{false};

void Record(PromptCall call) {
    std::lock_guard<std::mutex> lock(g_callsLock);
    g_calls.push_back(std::move(call));
}

int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    Record({PromptCall::MessageBox, owner, text ? text : "", caption ? caption : "", "", type});
    return IDOK;
}

HINSTANCE WINAPI RecordShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, INT show) {
    // Null verbs and parameters become "<null>", so a test can tell them from empty strings.
    Record({PromptCall::ShellExecute, owner, file ? file : "", verb ? verb : "<null>",
            parameters ? parameters : "<null>", UINT(show)});
    // ShellExecute reports success by a value above 32.
    return reinterpret_cast<HINSTANCE>(42);  // success for the shell
}

HWND WINAPI RecordHtmlHelp(HWND owner, LPCSTR file, UINT command, DWORD_PTR) {
    Record({PromptCall::HtmlHelp, owner, file ? file : "", "", "", command});
    return nullptr;
}

// The module's own lookups pass through (this program's import is untouched);
// the viewer's topic-display entry point is the recorder.
FARPROC WINAPI RecordingGetProcAddress(HMODULE module, LPCSTR name) {
    // The name can be an ordinal instead of a pointer, which strcmp must not read, so that test
    // comes first.
    if (!IS_INTRESOURCE(name) && std::strcmp(name, "HtmlHelpA") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RecordHtmlHelp));
    return GetProcAddress(module, name);
}

}  // namespace

PromptRecorder::PromptRecorder(HMODULE module, bool realHelpViewer)
    : messageBox_(module, "user32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordMessageBox)),
      shellExecute_(module, "shell32.dll", "ShellExecuteA", reinterpret_cast<void*>(&RecordShellExecute)) {
    // The exchange sets the flag and yields its old value in one step; ADD_FAILURE marks the test
    // failed but lets it continue.
    if (g_recording.exchange(true)) ADD_FAILURE() << "two prompt recorders at once";
    if (!realHelpViewer)
        viewerEntry_ = std::make_unique<ImportHook>(module, "kernel32.dll", "GetProcAddress",
                                                    reinterpret_cast<void*>(&RecordingGetProcAddress));
    clear();
    if (!Installed()) ADD_FAILURE() << "the module's prompts cannot be recorded";
}

PromptRecorder::~PromptRecorder() { g_recording = false; }

bool PromptRecorder::Installed() const {
    // A null viewerEntry_ means the real viewer was requested, so it does not count as a failure.
    return messageBox_.Installed() && shellExecute_.Installed() && (!viewerEntry_ || viewerEntry_->Installed());
}

std::vector<PromptCall> PromptRecorder::calls() const {
    // The copy is made under the lock, so the caller can read it while the module keeps recording.
    std::lock_guard<std::mutex> lock(g_callsLock);
    return g_calls;
}

void PromptRecorder::clear() {
    std::lock_guard<std::mutex> lock(g_callsLock);
    g_calls.clear();
}

}  // namespace krxtest
