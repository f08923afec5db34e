// Checks a module that was unpacked and registered elsewhere (the distribution
// archive in a fresh prefix): install_check.exe <path of the registered DLL>.
// The program has no module of its own beside it, so what COM creates can only
// come from the registered path.
#include <gtest/gtest.h>
#include <ole2.h>

#include "win/tests/module/module_support.h"

using namespace krxtest;

namespace {

std::wstring g_installed;

std::wstring ModuleOf(IUnknown* object) {
    HMODULE module = nullptr;
    // The object's first table of methods lies in the module that built it.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            *reinterpret_cast<LPCWSTR*>(object), &module))
        return std::wstring();
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, n);
}

}  // namespace

TEST(Installed, EveryClassIsCreatedFromTheUnpackedModule) {
    for (const ModuleClass& c : ModuleClasses()) {
        SCOPED_TRACE(testing::Message() << c.name);
        std::wstring server;
        EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(*c.clsid) + L"\\InprocServer32", nullptr, &server));
        EXPECT_EQ(lstrcmpiW(server.c_str(), g_installed.c_str()), 0);
        krx::ComPtr<IUnknown> object;
        ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()), S_OK);
        EXPECT_EQ(lstrcmpiW(ModuleOf(object.Get()).c_str(), g_installed.c_str()), 0);
        ExpectIsTheClass(object.Get(), c);
    }
}

TEST(Installed, TheFiltersAreListedInBothCategoriesAndTheLibraryIsTheUnpackedOne) {
    EXPECT_EQ(ListCategory(CLSID_LegacyAmFilterCategory).size(), ModuleFilters().size());
    EXPECT_EQ(ListCategory(CLSID_ZENTVideoProcessors).size(), ModuleFilters().size());
    BSTR path = nullptr;
    ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_KRXMotionFXLib, 1, 0, 0, &path), S_OK);
    EXPECT_EQ(lstrcmpiW(path, g_installed.c_str()), 0);
    SysFreeString(path);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: install_check.exe <registered KRXMtnFX.dll>\n");
        return 2;
    }
    wchar_t path[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH);
    g_installed = path;
    OleInitialize(nullptr);
    int result = RUN_ALL_TESTS();
    OleUninitialize();
    return result;
}
