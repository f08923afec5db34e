/*
 * Loads the filter module from the test program's own directory and gives the tests what they need
 * from it: class objects, filters, and properties read and written by name. Creation goes through
 * the exported DllGetClassObject to a class factory and on to a filter, so no COM registration is
 * involved. A property call turns the name into an id with GetIDsOfNames and then invokes it on
 * the same IDispatch. The module handle and the filter table are function statics, set up at first
 * use. Two objects registered with googletest during static initialisation join COM and clear the
 * stored settings as each test starts.
 */
#include "win/tests/filters/module_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

// The module's page and About class ids, defined here for the tests.
#include <initguid.h>

#include "win/module/class_ids.h"

namespace krxtest {

// Built on the first call and returned by reference, so a FilterInfo reference held by a test
// stays valid for the whole run.
const std::vector<FilterInfo>& AllFilters() {
    static const std::vector<FilterInfo> filters = {
        {"MotionScan", L"Quellin Video EFX Motion Scan Filter", &CLSID_KRXMotionScan, &IID_IKRXMotionScan, false,
         &CLSID_KRXMotionScanPropertyPage, &CLSID_KRXMotionScanAbout, "MotionScan"},
        {"Streak", L"Quellin Video EFX Streak Filter", &CLSID_KRXStreak, &IID_IKRXStreak, false,
         &CLSID_KRXStreakPropertyPage, &CLSID_KRXStreakAbout, "Streak"},
        {"Fire", L"Quellin Video EFX Fire Filter", &CLSID_KRXFire, &IID_IKRXFire, true,
         &CLSID_KRXFirePropertyPage, &CLSID_KRXFireAbout, "Fire"},
        {"Hologram", L"Quellin Video EFX Hologram Filter", &CLSID_KRXHologram, &IID_IKRXHologram, true,
         &CLSID_KRXHologramPropertyPage, &CLSID_KRXHologramAbout, "Hologram"},
        {"Particles", L"Quellin Video EFX Particles Filter", &CLSID_KRXParticles, &IID_IKRXParticles, false,
         &CLSID_KRXParticlesPropertyPage, &CLSID_KRXParticlesAbout, "Particles"},
        {"MotionMosaic", L"Quellin Video EFX Motion Mosaic Filter", &CLSID_KRXMotionMosaic, &IID_IKRXMotionMosaic, true,
         &CLSID_KRXMotionMosaicPropertyPage, &CLSID_KRXMotionMosaicAbout, "MotionMosaic"},
        {"MotionBlur", L"Quellin Video EFX Motion Blur Filter", &CLSID_KRXMotionBlur, &IID_IKRXMotionBlur, false,
         &CLSID_KRXMotionBlurPropertyPage, &CLSID_KRXMotionBlurAbout, "MotionBlur"},
        {"Wave", L"Quellin Video EFX Wave Filter", &CLSID_KRXWave, &IID_IKRXWave, false,
         &CLSID_KRXWavePropertyPage, &CLSID_KRXWaveAbout, "Wave"},
        {"Lightning", L"Quellin Video EFX Lightning Filter", &CLSID_KRXLightning, &IID_IKRXLightning, true,
         &CLSID_KRXLightningPropertyPage, &CLSID_KRXLightningAbout, "Lightning"},
        {"MotionEmboss", L"Quellin Video EFX Motion Emboss Filter", &CLSID_KRXMotionEmboss, &IID_IKRXMotionEmboss, true,
         &CLSID_KRXMotionEmbossPropertyPage, &CLSID_KRXMotionEmbossAbout, "MotionEmboss"},
        {"Ghost", L"Quellin Video EFX Ghost Filter", &CLSID_KRXGhost, &IID_IKRXGhost, true,
         &CLSID_KRXGhostPropertyPage, &CLSID_KRXGhostAbout, "Ghost"},
        {"Bright", L"Quellin Video EFX Brightness Filter", &CLSID_KRXBright, &IID_IKRXBright, true,
         &CLSID_KRXBrightPropertyPage, &CLSID_KRXBrightAbout, "Bright"},
        {"Predator", L"Quellin Video EFX Predator Filter", &CLSID_KRXPredator, &IID_IKRXPredator, true,
         &CLSID_KRXPredatorPropertyPage, &CLSID_KRXPredatorAbout, "Predator"},
    };
    return filters;
}

// The match is exact and case-sensitive. An unknown name fails the running test but doesn't stop
// it: the caller gets the first row, MotionScan, because a reference has to refer to something.
const FilterInfo& Filter(const char* effect) {
    for (const FilterInfo& f : AllFilters())
        if (std::strcmp(f.effect, effect) == 0) return f;
    ADD_FAILURE() << "no filter " << effect;
    return AllFilters().front();
}

namespace {

HMODULE Module() {
    // The lambda runs once per process. A failed load is remembered too: the handle stays null and
    // later calls don't try again.
    static HMODULE module = [] {
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string dir(path, n);
        dir = dir.substr(0, dir.find_last_of("\\/") + 1);
        return LoadLibraryA((dir + "KRXMtnFX.dll").c_str());
    }();
    return module;
}

template <class Fn>
Fn Export(const char* name) {
    HMODULE m = Module();
    // Null for a missing module as well as for a missing export; the two callers turn either into
    // E_FAIL. The step through void* avoids compiler warnings about casting between unlike
    // function types.
    return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

}  // namespace

HRESULT ModuleGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    auto fn = Export<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    return fn ? fn(clsid, riid, ppv) : E_FAIL;
}

HRESULT ModuleCanUnloadNow() {
    auto fn = Export<HRESULT(STDAPICALLTYPE*)()>("DllCanUnloadNow");
    return fn ? fn() : E_FAIL;
}

krx::ComPtr<IBaseFilter> CreateModuleFilter(REFCLSID clsid) {
    krx::ComPtr<IClassFactory> factory;
    krx::ComPtr<IBaseFilter> filter;
    // A failure at either step is not reported here; it shows as an empty pointer, which the
    // caller has to check.
    if (SUCCEEDED(ModuleGetClassObject(clsid, IID_IClassFactory, factory.OutVoid())))
        factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid());
    return filter;
}

namespace {

// Hands the IDispatch back along with the id, because an id has meaning only for the object that
// gave it out.
HRESULT DispatchId(IUnknown* filter, const wchar_t* name, krx::ComPtr<IDispatch>& dispatch, DISPID* id) {
    HRESULT hr = filter->QueryInterface(IID_IDispatch, dispatch.OutVoid());
    if (FAILED(hr)) return hr;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

}  // namespace

HRESULT PutProperty(IUnknown* filter, const wchar_t* name, const VARIANT& value) {
    krx::ComPtr<IDispatch> dispatch;
    DISPID id = 0;
    HRESULT hr = DispatchId(filter, name, dispatch, &id);
    if (FAILED(hr)) return hr;
    // A bitwise copy, needed because DISPPARAMS takes a non-const pointer. The caller still owns
    // whatever the VARIANT refers to, so it isn't cleared here.
    VARIANT arg = value;
    // Automation expects the new value of a property put as a named argument with this id.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&arg, &put, 1, 1};
    return InvokeMember(dispatch.Get(), id, DISPATCH_PROPERTYPUT, &params, nullptr);
}

HRESULT InvokeMember(IDispatch* dispatch, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    // Zeroed so that strings the member leaves unset are null, which SysFreeString ignores.
    EXCEPINFO error = {};
    if (result) VariantInit(result);
    HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, &error, nullptr);
    // A failing member reaches a late-bound caller as an exception carrying its result.
    if (hr == DISP_E_EXCEPTION) {
        hr = error.scode;
        // After DISP_E_EXCEPTION these three strings belong to the caller.
        SysFreeString(error.bstrSource);
        SysFreeString(error.bstrDescription);
        SysFreeString(error.bstrHelpFile);
    }
    return hr;
}

HRESULT GetProperty(IUnknown* filter, const wchar_t* name, VARIANT* value) {
    krx::ComPtr<IDispatch> dispatch;
    DISPID id = 0;
    HRESULT hr = DispatchId(filter, name, dispatch, &id);
    if (FAILED(hr)) return hr;
    // Reached only once the name is resolved; after a failed lookup the caller's VARIANT is left
    // untouched.
    VariantInit(value);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

VARIANT LongValue(long v) {
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_I4;
    var.lVal = v;
    return var;
}

VARIANT BoolValue(VARIANT_BOOL v) {
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_BOOL;
    var.boolVal = v;
    return var;
}

const char kSettingsKey[] = "SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Filters\\MotionFX";

// Takes the key and its whole subtree. If the key isn't there the call fails, and the ignored
// result makes repeated calls harmless.
void DeleteAllStoredSettings() { RegDeleteTreeA(HKEY_CURRENT_USER, kSettingsKey); }

long GetLongProperty(IUnknown* filter, const wchar_t* name) {
    VARIANT v;
    HRESULT hr = GetProperty(filter, name, &v);
    EXPECT_EQ(hr, S_OK) << "get " << name;
    // v may be uninitialised after a failed get, so it isn't read.
    if (FAILED(hr)) return 0x7FFFFFFF;
    if (v.vt == VT_BOOL) return v.boolVal;
    VARIANT asLong;
    VariantInit(&asLong);
    VariantChangeType(&asLong, &v, 0, VT_I4);
    return asLong.lVal;
}

}  // namespace krxtest

namespace {

// The test program's thread joins the multithreaded apartment for the whole run.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

::testing::Environment* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// Filters read their settings from the registry when created and write them back
// when released, and the test prefix keeps its registry between runs: every test
// starts with no stored settings, whatever ran before it.
class CleanSettingsKeys : public ::testing::EmptyTestEventListener {
    // Filters held in a test's local variables are released, and so stored, before the next test
    // starts; this then removes what they wrote.
    void OnTestStart(const ::testing::TestInfo&) override { krxtest::DeleteAllStoredSettings(); }
};

// The variable exists for its initialiser, which registers the listener before the tests run. The
// listener list takes ownership of the object.
const bool g_cleanKeys = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new CleanSettingsKeys);
    return true;
}();

}  // namespace
