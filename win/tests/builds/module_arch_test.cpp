// What must differ between the i686 and the x86-64 module.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include "KRXMotionFX.h"
#include "win/dshow/com_ptr.h"

namespace {

std::wstring ModulePath() {
    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"KRXMtnFX.dll";
}

}  // namespace

// A 64-bit host reads the 64-bit description of the interfaces (pointer-sized
// arguments, vtable offsets) and registration files it under win64.
TEST(ModuleArch, TypeLibraryIsDescribedForThisProcessKind) {
    krx::ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(ModulePath().c_str(), library.Out()), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_KRXMotionFXLib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    library->ReleaseTLibAttr(attr);
}
