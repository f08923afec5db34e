#pragma once
// IDispatch for the dual interfaces, backed by the module's own type library.
#include <windows.h>
#include <oaidl.h>

namespace krx::win {

// One cached type info of an interface, loaded from the module's type library on
// first use and released with its owner.
class TypeInfoCache {
public:
    explicit TypeInfoCache(REFIID iid) : iid_(iid) {}
    ~TypeInfoCache();
    TypeInfoCache(const TypeInfoCache&) = delete;
    TypeInfoCache& operator=(const TypeInfoCache&) = delete;

    HRESULT Get(ITypeInfo** typeInfo);  // no reference added

    // The four IDispatch members for an interface pointer of this type.
    HRESULT GetTypeInfoCount(UINT* count);
    HRESULT GetTypeInfo(UINT index, ITypeInfo** typeInfo);
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);
    HRESULT Invoke(void* self, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excepInfo, UINT* argErr);

private:
    IID iid_;
    ITypeInfo* typeInfo_ = nullptr;
};

}  // namespace krx::win
