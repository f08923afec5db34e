#pragma once
// Replaces one function that a loaded module imports from a system DLL, for the
// lifetime of the hook object. The module's message boxes (and any other call a
// test must observe instead of leaving it to wait for a person) go through their
// import table, so a test swaps the entry for a recorder and the real call never
// happens.
#include <windows.h>

namespace krxtest {

class ImportHook {
public:
    // `dll` is the imported library's name as the import table spells it
    // (compared without case), `function` the imported name.
    ImportHook(HMODULE module, const char* dll, const char* function, void* replacement);
    ~ImportHook();
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    // False when the module does not import the function by that name.
    bool Installed() const { return slot_ != nullptr; }

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

}  // namespace krxtest
