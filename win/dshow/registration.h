#pragma once
// Self-registration support of an in-process server built on the factory table
// (class_factory.h): the COM class keys of every entry, the DirectShow filter
// registrations of the entries that carry a setup record, and the type library.
#include "win/dshow/platform.h"

#include <string>

// Registers (TRUE) or removes (FALSE) the module's classes.
// Registering writes, for every table entry, HKCR\CLSID\{id} with the entry's
// name, InprocServer32 with this module's path and ThreadingModel "Both", and
// then registers every setup record in the default DirectShow filter category
// through IFilterMapper2. The first failure is returned; what was written before
// it stays, and a later registration overwrites it.
// Removing takes the setup records' filters out of the default category first and
// then the class keys; entries that are not registered count as removed.
// COM is initialised on the calling thread for the call when it is not already.
HRESULT AMovieDllRegisterServer2(BOOL doRegister);

// This module's own file path, or an empty string when it cannot be read.
std::wstring KrxModulePath();

// Loads the type library of the file at `path` and registers it (no help
// directory). When that fails and `showErrors` is set, tells the user with the
// "Failed to register type library: %s" message box. Returns the load or the
// registration result.
HRESULT KrxRegisterTypeLibrary(const WCHAR* path, bool showErrors);

// Shows a message box with an OK button and no owner: the one imported call
// (user32's MessageBoxA) through which the module's registration and help speak to
// the user, which a test replaces in the module's import table to observe and
// dismiss it.
void KrxShowMessage(const char* text, const char* caption);

// Joins COM on the calling thread for the lifetime of the object when the thread
// has not joined it yet: regsvr32 and installers call the registration entries on
// threads that may not have, and the filter mapper needs it.
class KrxScopedComInit {
public:
    KrxScopedComInit() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~KrxScopedComInit() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    KrxScopedComInit(const KrxScopedComInit&) = delete;
    KrxScopedComInit& operator=(const KrxScopedComInit&) = delete;

private:
    HRESULT hr_;  // RPC_E_CHANGED_MODE: the thread is in the other apartment, which serves as well
};

// The registry string form of a class id: braced, 38 characters.
std::wstring KrxGuidString(REFGUID id);
