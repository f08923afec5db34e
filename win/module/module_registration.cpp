// DllRegisterServer and DllUnregisterServer of KRXMtnFX.dll: the platform
// registration of the factory table, plus what the module adds of its own — the
// filter category "ZENT Video Processors", a second registration of every filter
// there, the version values and the type library.
#include <windows.h>

#include <string>

#include "KRXMotionFX.h"
#include "win/dshow/class_factory.h"
#include "win/dshow/com_ptr.h"
#include "win/dshow/registration.h"
#include "win/module/class_ids.h"
#include "win/module/factory_table.h"
#include "win/module/version.h"

namespace {

const WCHAR kCategoryName[] = L"ZENT Video Processors";
const WCHAR kVersionKey[] = L"SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Filters\\MotionFX";

HRESULT CreateMapper(krx::ComPtr<IFilterMapper2>& mapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            mapper.OutVoid());
}

// The module-category registration of one filter: no pins, and the class id
// string as instance name, so that unregistration finds it by the default name.
HRESULT RegisterInModuleCategory(IFilterMapper2* mapper, const CFactoryTemplate& entry) {
    REGFILTER2 description = {};
    description.dwVersion = 1;
    description.dwMerit = kKrxFilterMerit;
    description.cPins = 0;
    description.rgPins = nullptr;
    const std::wstring instance = KrxGuidString(*entry.clsid);
    IMoniker* moniker = nullptr;
    HRESULT hr = mapper->RegisterFilter(*entry.clsid, entry.name, &moniker, &CLSID_ZENTVideoProcessors,
                                        instance.c_str(), &description);
    if (moniker) moniker->Release();
    return hr;
}

void WriteVersionValues() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    auto set = [key](const WCHAR* name, const WCHAR* value) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       DWORD((lstrlenW(value) + 1) * sizeof(WCHAR)));
    };
    set(L"Version", KRX_VERSION_NAME);
    set(L"VersionNumber", KRX_VERSION_NUMBER);
    RegCloseKey(key);
}

void RemoveVersionValues() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, L"Version");
    RegDeleteValueW(key, L"VersionNumber");
    RegCloseKey(key);
}

// Each module takes back only its own registration of the library: the 64-bit one
// registered it for 64-bit Windows, and the 32-bit one's may stand beside it.
constexpr SYSKIND kTypeLibSysKind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;

// The library's interface keys are one set for both process kinds, and taking
// back one module's registration of the library removes them. When the other
// module's registration still stands, it is written once more, keys included.
void KeepTheOtherModulesLibrary() {
    const std::wstring key = L"TypeLib\\" + KrxGuidString(LIBID_KRXMotionFXLib) + L"\\1.0\\0\\" +
                             (kTypeLibSysKind == SYS_WIN64 ? L"win32" : L"win64");
    WCHAR path[MAX_PATH];
    DWORD size = sizeof(path);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size) == ERROR_SUCCESS)
        KrxRegisterTypeLibrary(path, false);
}

void RemoveTypeLibrary() {
    if (SUCCEEDED(UnRegisterTypeLib(LIBID_KRXMotionFXLib, 1, 0, 0, kTypeLibSysKind))) return;
    // Removing a library reads it from its registered file. When the module was
    // moved since it registered, that file is gone; pointing the registration at
    // this module first lets it go.
    BSTR registeredPath = nullptr;
    if (FAILED(QueryPathOfRegTypeLib(LIBID_KRXMotionFXLib, 1, 0, 0, &registeredPath))) return;
    SysFreeString(registeredPath);
    if (SUCCEEDED(KrxRegisterTypeLibrary(KrxModulePath().c_str(), false)))
        UnRegisterTypeLib(LIBID_KRXMotionFXLib, 1, 0, 0, kTypeLibSysKind);
}

}  // namespace

STDAPI DllRegisterServer() {
    KrxScopedComInit com;
    krx::ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CreateMapper(mapper);
    if (FAILED(hr)) return hr;
    hr = mapper->CreateCategory(CLSID_ZENTVideoProcessors, kKrxFilterMerit, kCategoryName);
    if (FAILED(hr)) return hr;

    const HRESULT registered = AMovieDllRegisterServer2(TRUE);
    if (SUCCEEDED(registered)) {
        for (int i = 0; i < g_cTemplates; ++i) {
            if (!g_Templates[i].setup) continue;
            hr = RegisterInModuleCategory(mapper.Get(), g_Templates[i]);
            if (FAILED(hr)) return hr;  // nothing further is written
        }
    }
    mapper.Reset();
    WriteVersionValues();
    KrxRegisterTypeLibrary(KrxModulePath().c_str(), true);
    return registered;
}

STDAPI DllUnregisterServer() {
    KrxScopedComInit com;
    const HRESULT unregistered = AMovieDllRegisterServer2(FALSE);
    if (SUCCEEDED(unregistered)) {
        krx::ComPtr<IFilterMapper2> mapper;
        if (SUCCEEDED(CreateMapper(mapper))) {
            for (int i = 0; i < g_cTemplates; ++i) {
                if (!g_Templates[i].setup) continue;
                mapper->UnregisterFilter(&CLSID_ZENTVideoProcessors, KrxGuidString(*g_Templates[i].clsid).c_str(),
                                         *g_Templates[i].clsid);
            }
        }
    }
    RemoveVersionValues();
    RemoveTypeLibrary();
    KeepTheOtherModulesLibrary();
    return unregistered;
}
