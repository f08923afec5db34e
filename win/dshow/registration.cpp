/*
 * Writes and removes the registry entries that let COM and DirectShow find the module's classes,
 * driven by the factory table. AMovieDllRegisterServer2 joins COM, then hands over to Register or
 * Unregister, which work through the table in two passes: class keys, and filter mapper entries
 * for templates with a setup record. The passes run in opposite order for the two directions, and
 * both stop at the first failure without rolling back. KrxRegisterTypeLibrary stands apart from
 * this and deals with the type library alone.
 */
#include "win/dshow/registration.h"

#include <cstdio>
#include <vector>

#include "win/dshow/class_factory.h"
#include "win/dshow/com_ptr.h"

namespace {

// For example, ERROR_ACCESS_DENIED (5) becomes 0x80070005.
HRESULT FromWin32(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

// A null name writes the key's default value. The size is in bytes and includes the terminator:
// "Both" takes (4 + 1) * 2 = 10.
LONG SetString(HKEY key, const WCHAR* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(WCHAR)));
}

std::wstring ClassKeyName(REFCLSID clsid) { return L"CLSID\\" + KrxGuidString(clsid); }

HRESULT WriteClassKey(const CFactoryTemplate& entry, const std::wstring& modulePath) {
    HKEY classKey = nullptr;
    LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, ClassKeyName(*entry.clsid).c_str(), 0, nullptr, 0,
                                 KEY_WRITE, nullptr, &classKey, nullptr);
    if (error != ERROR_SUCCESS) return FromWin32(error);
    HKEY serverKey = nullptr;
    error = SetString(classKey, nullptr, entry.name);
    // Each step runs only while error is still ERROR_SUCCESS, so the first failure falls through
    // to the closing calls and is the one returned.
    if (error == ERROR_SUCCESS)
        error = RegCreateKeyExW(classKey, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &serverKey, nullptr);
    if (error == ERROR_SUCCESS) {
        error = SetString(serverKey, nullptr, modulePath);
        if (error == ERROR_SUCCESS) error = SetString(serverKey, L"ThreadingModel", L"Both");
        RegCloseKey(serverKey);
    }
    RegCloseKey(classKey);
    return FromWin32(error);
}

HRESULT RemoveClassKey(const CFactoryTemplate& entry) {
    // Deletes the key together with its InprocServer32 subkey; a key that is already absent counts
    // as removed, so unregistering can be repeated.
    LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKeyName(*entry.clsid).c_str());
    return error == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(error);
}

HRESULT RegisterInDefaultCategory(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& setup) {
    REGFILTER2 description = {};
    // Version 1 tells the mapper to read the pins as REGFILTERPINS, the type behind
    // AMOVIESETUP_PIN.
    description.dwVersion = 1;
    description.dwMerit = setup.dwMerit;
    description.cPins = setup.nPins;
    description.rgPins = setup.lpPin;
    // No instance name: the mapper names the instance after the class id.
    return mapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                  &description);
}

HRESULT RemoveFromDefaultCategory(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& setup) {
    HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup.clsID);
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

HRESULT Register(const std::wstring& modulePath) {
    for (int i = 0; i < g_cTemplates; ++i) {
        HRESULT hr = WriteClassKey(g_Templates[i], modulePath);
        if (FAILED(hr)) return hr;
    }
    krx::ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  mapper.OutVoid());
    if (FAILED(hr)) return hr;
    // The loop condition ends the pass at the first failure, which is then still in hr for the
    // return. Entries without a setup record get a class key only.
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i)
        if (g_Templates[i].setup) hr = RegisterInDefaultCategory(mapper.Get(), *g_Templates[i].setup);
    return hr;
}

HRESULT Unregister() {
    krx::ComPtr<IFilterMapper2> mapper;
    // The mapper is created before anything is deleted, so a failure here leaves the registration
    // untouched.
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  mapper.OutVoid());
    if (FAILED(hr)) return hr;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].setup) continue;
        hr = RemoveFromDefaultCategory(mapper.Get(), *g_Templates[i].setup);
        if (FAILED(hr)) return hr;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        hr = RemoveClassKey(g_Templates[i]);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

std::wstring KrxGuidString(REFGUID id) {
    // The braced form has 38 characters plus the terminator. StringFromGUID2 counts the terminator
    // in its result, so 39 becomes a string of length 38.
    WCHAR text[39];
    int n = StringFromGUID2(id, text, 39);
    return n > 0 ? std::wstring(text, size_t(n - 1)) : std::wstring();
}

std::wstring KrxModulePath() {
    // Long paths are rare but legal; grow until the whole name fits.
    std::vector<WCHAR> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(KrxModuleInstance(), buffer.data(), DWORD(buffer.size()));
        if (n == 0) return std::wstring();
        // A truncated name returns n equal to the buffer size, so only a smaller n is a complete
        // path. The buffer doubles from 260 through 520 and 1040 up to 33280, where the search
        // gives up.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768) return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

HRESULT AMovieDllRegisterServer2(BOOL doRegister) {
    // Declared first so that it is destroyed last: the mapper pointers inside Register and
    // Unregister are released before COM is left.
    KrxScopedComInit com;
    if (!doRegister) return Unregister();
    const std::wstring path = KrxModulePath();
    // The fallback code keeps this a failure when no last error is set, since
    // HRESULT_FROM_WIN32(0) would be S_OK.
    if (path.empty()) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INVALID_NAME);
    return Register(path);
}

void KrxShowMessage(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

HRESULT KrxRegisterTypeLibrary(const WCHAR* path, bool showErrors) {
    krx::ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLib(path, library.Out());
    if (SUCCEEDED(hr)) hr = RegisterTypeLib(library.Get(), const_cast<LPOLESTR>(path), nullptr);
    if (FAILED(hr) && showErrors) {
        // The user reads the path in the system code page.
        int size = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
        // With a length of -1 the size includes the terminator. A failed conversion gives 0, and
        // the single zero byte then stands as an empty path.
        std::vector<char> ansiPath(size_t(size > 0 ? size : 1), '\0');
        if (size > 0) WideCharToMultiByte(CP_ACP, 0, path, -1, ansiPath.data(), size, nullptr, nullptr);
        // The 64 extra bytes cover the 33 characters of fixed text before the path.
        std::vector<char> text(ansiPath.size() + 64);
        std::snprintf(text.data(), text.size(), "Failed to register type library: %s", ansiPath.data());
        KrxShowMessage(text.data(), "Error");
    }
    return hr;
}
