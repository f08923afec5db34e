#pragma once
// What the module's registration tests share: the module's exports, the classes
// the module must register, registry reading, and the decoded form of a filter's
// registered FilterData.
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KRXMotionFX.h"
#include "win/dshow/com_ptr.h"
#include "win/module/class_ids.h"

namespace krxtest {

enum class ClassKind { Filter, Page, About };

struct ModuleClass {
    const wchar_t* name;  // the factory table's name, registered as the class key's default value
    const CLSID* clsid;
    ClassKind kind;
    const wchar_t* pageTitle = nullptr;  // filters: the title of their property page
};

// The interfaces of the module's type library, each registered with it.
const std::vector<const IID*>& LibraryInterfaces();

// Every class of the module in factory-table order: each filter, then its page and its About entry.
const std::vector<ModuleClass>& ModuleClasses();
std::vector<ModuleClass> ModuleFilters();

// ---- the module under test: loaded by path, its four exports ----
struct Module {
    HMODULE handle = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
    HRESULT(STDAPICALLTYPE* registerServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* unregisterServer)() = nullptr;
    bool Loaded() const { return handle && getClassObject && canUnloadNow && registerServer && unregisterServer; }
};
Module LoadModule(const std::wstring& path);
// KRXMtnFX.dll next to the test program, loaded once for the run.
const Module& BuiltModule();
std::wstring BuiltModulePath();
std::wstring TestDirectory();  // the directory of the test program, with a trailing backslash

// ---- registry ----
std::wstring GuidString(REFGUID id);
bool KeyExists(HKEY root, const std::wstring& path);
// The REG_SZ value (`name` null: the default value); false when absent or of another type.
bool ReadString(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring* value);
bool ReadDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* value);
bool ReadBinary(HKEY root, const std::wstring& path, const wchar_t* name, std::vector<BYTE>* value);
void DeleteTree(HKEY root, const std::wstring& path);
// Every key and value under `path`, as "subkey|value" -> "type:bytes"; empty when absent.
std::map<std::wstring, std::wstring> Snapshot(HKEY root, const std::wstring& path);

// Registry paths of what registration writes.
std::wstring ClassKey(REFCLSID clsid);                               // CLSID\{id}
std::wstring CategoryInstanceKey(REFCLSID category, REFCLSID id);    // CLSID\{category}\Instance\{id}
// Every key of the classes root that registration writes to (the category's included).
std::vector<std::wstring> RegistrationKeys();
extern const wchar_t kVersionKey[];                                  // under HKEY_LOCAL_MACHINE
extern const wchar_t kSettingsKey[];                                 // under HKEY_CURRENT_USER

// ---- FilterData, as the platform's mapper stores a filter's description ----
struct PinData {
    DWORD flags = 0;  // REG_PINFLAG_B_*
    std::vector<std::pair<GUID, GUID>> types;  // major, minor
};
struct FilterData {
    DWORD version = 0;
    DWORD merit = 0;
    std::vector<PinData> pins;
};
// False when the bytes are not a well-formed description.
bool DecodeFilterData(const std::vector<BYTE>& bytes, FilterData* data);

// A filter's registration in one category, as the system device enumerator lists it.
struct ListedFilter {
    std::wstring friendlyName;
    CLSID clsid = CLSID_NULL;
    std::vector<BYTE> filterData;
};
// The entries of an enumeration whose class id is one of the module's.
std::vector<ListedFilter> ReadListedFilters(IEnumMoniker* monikers);
// The module's entries of `category` (system device enumerator), keyed by class id string.
std::map<std::wstring, ListedFilter> ListCategory(REFCLSID category);

// A filter of the module answers IBaseFilter with its own class id; a page IPropertyPage.
void ExpectIsTheClass(IUnknown* object, const ModuleClass& c);

// Nothing of the module is registered where this process looks: no class key, no
// class that COM creates, no entry in either category, no version values.
void ExpectNothingOfTheModuleRegistered();

// Removes every trace of a registration of the module, the category included,
// so that each test starts from a machine that never saw it.
void CleanSlate();

// Tests that start with the module registered from its build directory and leave
// nothing of it behind.
class Registered : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(BuiltModule().Loaded());
        CleanSlate();
        ASSERT_EQ(BuiltModule().registerServer(), S_OK);
    }
    void TearDown() override { CleanSlate(); }
};

}  // namespace krxtest
