#pragma once
// The module under test, loaded from the file next to the test program, and the
// table of its thirteen filters.
#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "KRXMotionFX.h"
#include "win/dshow/com_ptr.h"

namespace krxtest {

struct FilterInfo {
    const char* effect;  // for test names
    const wchar_t* name;
    const CLSID* clsid;
    const IID* iid;
    bool hasReference;  // SetReferenceFrame and FirstFrameIsReference
    const CLSID* page;   // its property page
    const CLSID* about;  // its About entry
    const char* settingsKey;  // subkey of kSettingsKey
};

const std::vector<FilterInfo>& AllFilters();
const FilterInfo& Filter(const char* effect);

// Loads KRXMtnFX.dll once per process.
HRESULT ModuleGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
HRESULT ModuleCanUnloadNow();
krx::ComPtr<IBaseFilter> CreateModuleFilter(REFCLSID clsid);

// Late-bound property access through the filter's IDispatch. A member's failure
// comes back as the member's own result.
HRESULT PutProperty(IUnknown* filter, const wchar_t* name, const VARIANT& value);
HRESULT GetProperty(IUnknown* filter, const wchar_t* name, VARIANT* value);
// One late-bound call with IID_NULL; a failing member's exception comes back as
// the member's own result.
HRESULT InvokeMember(IDispatch* dispatch, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);
VARIANT LongValue(long v);
VARIANT BoolValue(VARIANT_BOOL v);
// The value of a long or VARIANT_BOOL property as a long (-1 for VARIANT_TRUE).
long GetLongProperty(IUnknown* filter, const wchar_t* name);

// The filters' settings keys under HKEY_CURRENT_USER (without the trailing
// backslash); each filter's own key is this, a backslash and its subkey.
extern const char kSettingsKey[];
// Removes every filter's stored settings (done before each test of the program).
void DeleteAllStoredSettings();

}  // namespace krxtest
