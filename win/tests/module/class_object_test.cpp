// The module's class objects, straight from its DllGetClassObject, its unload rule,
// and the entry points it offers a host.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "win/tests/module/module_support.h"

using namespace krxtest;

namespace {

// {5C0F7E42-9A6B-4D1E-8B37-2E4F6A1D9C03}: a class of no table.
const CLSID CLSID_Unknown = {0x5c0f7e42, 0x9a6b, 0x4d1e, {0x8b, 0x37, 0x2e, 0x4f, 0x6a, 0x1d, 0x9c, 0x03}};

}  // namespace

TEST(ClassObjects, EveryEntryHasOneAndNoOtherClassDoes) {
    const Module& module = BuiltModule();
    ASSERT_TRUE(module.Loaded());
    for (const ModuleClass& c : ModuleClasses()) {
        SCOPED_TRACE(testing::Message() << c.name);
        // Whatever is created here is released at the end of its turn of the loop. The unload test
        // depends on that: it begins by expecting a module with no objects alive.
        krx::ComPtr<IClassFactory> factory;
        ASSERT_EQ(module.getClassObject(*c.clsid, IID_IClassFactory, factory.OutVoid()), S_OK);
        krx::ComPtr<IUnknown> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.OutVoid()), S_OK);
        // A class object has to answer for IUnknown as well, not only for the factory interface.
        krx::ComPtr<IUnknown> unknown;
        EXPECT_EQ(module.getClassObject(*c.clsid, IID_IUnknown, unknown.OutVoid()), S_OK);
    }
    struct Case {
        const char* what;
        const CLSID* clsid;
        HRESULT expected;
    };
    // Real identifiers of other kinds are tried beside the unknown one, since a lookup must go by
    // the class table and not by whether the module knows the GUID.
    const Case kCases[] = {
        {"a class id in no table", &CLSID_Unknown, CLASS_E_CLASSNOTAVAILABLE},
        {"the module's category is no class", &CLSID_ZENTVideoProcessors, CLASS_E_CLASSNOTAVAILABLE},
        {"the type library id is no class", &LIBID_KRXMotionFXLib, CLASS_E_CLASSNOTAVAILABLE},
        {"an interface id is no class", &IID_IKRXBright, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        krx::ComPtr<IClassFactory> factory;
        EXPECT_EQ(module.getClassObject(*c.clsid, IID_IClassFactory, factory.OutVoid()), c.expected);
        // A refusal must also leave the caller's pointer null, not just return the error.
        EXPECT_FALSE(factory);
    }
}

TEST(ClassObjects, TheModuleUnloadsOnlyWithoutObjectsAndLocks) {
    const Module& module = BuiltModule();
    ASSERT_TRUE(module.Loaded());
    ASSERT_EQ(module.canUnloadNow(), S_OK) << "an earlier test left an object alive";
    krx::ComPtr<IClassFactory> factory;
    ASSERT_EQ(module.getClassObject(CLSID_KRXFire, IID_IClassFactory, factory.OutVoid()), S_OK);
    krx::ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // With the factory gone, the filter and the server lock are the two things left that hold the
    // module.
    factory.Reset();

    struct Step {
        const char* what;
        void (*act)(krx::ComPtr<IBaseFilter>&, const Module&);
        HRESULT expected;
    };
    // The steps build on one another and share the filter, so their order matters. The lambdas
    // capture nothing, because they convert to plain function pointers; the filter and the module
    // are passed in instead.
    const Step kSteps[] = {
        {"a filter alive and the server locked", [](krx::ComPtr<IBaseFilter>&, const Module&) {}, S_FALSE},
        {"the filter released, the server still locked",
         [](krx::ComPtr<IBaseFilter>& f, const Module&) { f.Reset(); }, S_FALSE},
        {"the lock taken back through a new class object",
         [](krx::ComPtr<IBaseFilter>&, const Module& m) {
             krx::ComPtr<IClassFactory> again;
             ASSERT_EQ(m.getClassObject(CLSID_KRXGhost, IID_IClassFactory, again.OutVoid()), S_OK);
             // The lock was taken through the factory of another class, so the count must belong
             // to the whole module and not to one class object.
             ASSERT_EQ(again->LockServer(FALSE), S_OK);
         },
         S_OK},
        {"another filter alive",
         [](krx::ComPtr<IBaseFilter>& f, const Module& m) {
             krx::ComPtr<IClassFactory> again;
             ASSERT_EQ(m.getClassObject(CLSID_KRXWave, IID_IClassFactory, again.OutVoid()), S_OK);
             ASSERT_EQ(again->CreateInstance(nullptr, IID_IBaseFilter, f.OutVoid()), S_OK);
         },
         S_FALSE},
        {"and released", [](krx::ComPtr<IBaseFilter>& f, const Module&) { f.Reset(); }, S_OK},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        // An ASSERT inside a step leaves only that step's lambda, so the check after it still
        // runs.
        s.act(filter, module);
        EXPECT_EQ(module.canUnloadNow(), s.expected);
    }
    // Pages count as the filters do.
    krx::ComPtr<IClassFactory> pages;
    ASSERT_EQ(module.getClassObject(CLSID_KRXBrightAbout, IID_IClassFactory, pages.OutVoid()), S_OK);
    krx::ComPtr<IUnknown> about;
    ASSERT_EQ(pages->CreateInstance(nullptr, IID_IUnknown, about.OutVoid()), S_OK);
    // Released so that the page alone keeps the module loaded.
    pages.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_FALSE) << "an About page alive";
    about.Reset();
    EXPECT_EQ(module.canUnloadNow(), S_OK);
}

namespace {

// The export directory of a loaded module: its exported names, and how many entries
// (named or by ordinal only) the address table holds; false when there is none.
bool ReadExports(HMODULE module, std::set<std::string>* names, DWORD* entries) {
    // The handle of a loaded module is the address of its image, so the offsets in the headers can
    // be added to it directly.
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The null test comes first, because the next one already reads from the image.
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress) return false;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    // Walks the named exports only. One exported by ordinal has no name here but still takes a
    // place in the address table: four names with five entries would betray it.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names->insert(reinterpret_cast<const char*>(base + nameOffsets[i]));
    *entries = exports->NumberOfFunctions;
    return true;
}

}  // namespace

TEST(ModuleExports, TheFourComServerEntriesAndNothingElse) {
    const Module& module = BuiltModule();
    ASSERT_TRUE(module.Loaded());
    std::set<std::string> names;
    DWORD entries = 0;
    ASSERT_TRUE(ReadExports(module.handle, &names, &entries));
    const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(entries, 4u) << "an entry exported by ordinal only";
}
