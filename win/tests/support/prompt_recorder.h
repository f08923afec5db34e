#pragma once
// What a loaded module shows a person or starts outside its own windows, recorded
// instead: its message boxes, its shell opens and its displays of the compiled-help
// viewer. The module reaches them through its imports (MessageBoxA, ShellExecuteA,
// and GetProcAddress for the viewer's entry point, which it asks of the viewer's
// control when it shows a topic), so the recorder replaces those import entries
// for its lifetime; nothing waits for a person and no browser starts.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "win/tests/support/import_hook.h"

namespace krxtest {

// One call the module would have made.
struct PromptCall {
    enum Kind { MessageBox, ShellExecute, HtmlHelp } kind;
    HWND owner;
    std::string text;     // message text, file to open, or "file.chm::/topic"
    std::string caption;  // message caption, or the shell verb
    std::string extra;    // shell parameters ("<null>" when none)
    UINT command;         // message box type, show command, or help command
};

// One recorder at a time (the calls land in one list of the test program).
class PromptRecorder {
public:
    // With `realHelpViewer` the module's displays of the viewer stay the platform's own.
    explicit PromptRecorder(HMODULE module, bool realHelpViewer = false);
    ~PromptRecorder();
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;

    // False when one of the module's imports could not be replaced (a call would
    // then reach a person).
    bool Installed() const;
    std::vector<PromptCall> calls() const;
    void clear();

private:
    ImportHook messageBox_, shellExecute_;
    std::unique_ptr<ImportHook> viewerEntry_;  // none with the real viewer
};

}  // namespace krxtest
