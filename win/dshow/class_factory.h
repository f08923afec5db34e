#pragma once
// Module support of an in-process server: the factory table the module
// defines, and the bodies of its DllGetClassObject and DllCanUnloadNow.
//
// The module defines, once:
//     CFactoryTemplate g_Templates[] = {
//         {L"Name", &CLSID_Thing, CThing::CreateInstance, &sudThing},
//         ...
//     };
//     int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
// and exports wrappers that call KrxDllGetClassObject and KrxDllCanUnloadNow.
#include "win/dshow/platform.h"

#include "win/dshow/com_object.h"
#include "win/dshow/setup_data.h"

// Allocates and constructs the object (aggregated when `outer` is given),
// sets *phr on failure (E_OUTOFMEMORY when the allocation failed) and returns
// it without a reference, or null.
typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);

struct CFactoryTemplate {
    const WCHAR* name;
    const CLSID* clsid;
    LPFNNewCOMObject create;
    const AMOVIESETUP_FILTER* setup;  // null for classes that are not filters

    bool IsClassID(REFCLSID id) const { return clsid && *clsid == id; }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The class object of a table entry: IClassFactory and IUnknown only (else
// E_NOINTERFACE), CLASS_E_CLASSNOTAVAILABLE for a class id outside the table.
HRESULT KrxDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// S_OK when no object of the module is alive and no class object is locked.
HRESULT KrxDllCanUnloadNow();

// Module handle, set by the module's DllMain on process attach.
void KrxSetModuleInstance(HINSTANCE instance);
HINSTANCE KrxModuleInstance();
