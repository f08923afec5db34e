// Entry points of KRXMtnFX.dll.
#include <windows.h>

#include "win/dshow/class_factory.h"

// The instance handle is stored at process attach, before any class object can be requested.
// Nothing is done per thread, so thread notifications are switched off.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        KrxSetModuleInstance(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) { return KrxDllGetClassObject(clsid, riid, ppv); }

STDAPI DllCanUnloadNow() { return KrxDllCanUnloadNow(); }
