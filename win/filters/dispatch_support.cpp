/*
 * Answers IDispatch calls from the type library embedded in the module itself. The other members
 * go through Get, which loads the type info on first use and then lends out the cached pointer;
 * only GetTypeInfoCount needs no load.
 */
#include "win/filters/dispatch_support.h"

#include <oleauto.h>

#include "win/dshow/class_factory.h"

namespace krx::win {

TypeInfoCache::~TypeInfoCache() {
    if (typeInfo_) typeInfo_->Release();
}

HRESULT TypeInfoCache::Get(ITypeInfo** typeInfo) {
    if (!typeInfo_) {
        WCHAR path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(KrxModuleInstance(), path, MAX_PATH);
        // A result of MAX_PATH means the path was truncated.
        if (n == 0 || n >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
        ITypeLib* lib = nullptr;
        HRESULT hr = LoadTypeLib(path, &lib);
        if (FAILED(hr)) return hr;
        ITypeInfo* info = nullptr;
        hr = lib->GetTypeInfoOfGuid(iid_, &info);
        lib->Release();
        if (FAILED(hr)) return hr;
        // Threads may load at the same time; the exchange stores a pointer only while the cache is
        // still null, so one reference is kept.
        if (InterlockedCompareExchangePointer(reinterpret_cast<void**>(&typeInfo_), info, nullptr) != nullptr)
            info->Release();  // another thread cached it first
    }
    *typeInfo = typeInfo_;
    return S_OK;
}

HRESULT TypeInfoCache::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TypeInfoCache::GetTypeInfo(UINT index, ITypeInfo** typeInfo) {
    if (!typeInfo) return E_POINTER;
    *typeInfo = nullptr;
    // Only index 0 exists, matching the count of 1.
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    ITypeInfo* info = nullptr;
    HRESULT hr = Get(&info);
    if (FAILED(hr)) return hr;
    // Get adds no reference, but this caller receives one to release.
    info->AddRef();
    *typeInfo = info;
    return S_OK;
}

HRESULT TypeInfoCache::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, DISPID* ids) {
    ITypeInfo* info = nullptr;
    HRESULT hr = Get(&info);
    if (FAILED(hr)) return hr;
    return info->GetIDsOfNames(names, count, ids);
}

HRESULT TypeInfoCache::Invoke(void* self, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excepInfo, UINT* argErr) {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = Get(&info);
    if (FAILED(hr)) return hr;
    // self must point to the interface that iid_ names, because the call lands on its vtable.
    return info->Invoke(self, id, flags, params, result, excepInfo, argErr);
}

}  // namespace krx::win
