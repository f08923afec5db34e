// Registrations that fail part-way, and registrations and unregistrations in
// the wrong order or from a moved module.
#include <gtest/gtest.h>

#include <string>

#include "win/tests/module/module_support.h"
#include "win/tests/support/prompt_recorder.h"

using namespace krxtest;

namespace {

// {8E2B5D71-3C4A-4F09-A6D2-5B1E7C9F0A34}: served by no module.
const CLSID kUnservedClass = {0x8e2b5d71, 0x3c4a, 0x4f09, {0xa6, 0xd2, 0x5b, 0x1e, 0x7c, 0x9f, 0x0a, 0x34}};

// Gives the path in the ANSI form, because the recorded message text it is compared with is a
// narrow string. The string is built from the returned length, so it does not depend on a
// terminator in the buffer.
std::string ModulePathA(HMODULE module) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    return std::string(path, n);
}

// A key of the classes root that takes no lasting subkeys: the platform refuses
// to create a non-volatile key below a volatile one, so whatever registration
// writes under it fails. Gone with the wineserver at the latest.
class VolatileKey {
public:
    explicit VolatileKey(const std::wstring& path) : path_(path) {
        // A key left by an earlier run has to go first: RegCreateKeyExW opens an existing key and
        // ignores the volatile option, so a leftover non-volatile key would go on accepting
        // subkeys.
        DeleteTree(HKEY_CLASSES_ROOT, path_);
        HKEY key = nullptr;
        created_ = RegCreateKeyExW(HKEY_CLASSES_ROOT, path_.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                   nullptr, &key, nullptr) == ERROR_SUCCESS;
        if (!created_) return;
        HKEY child = nullptr;
        // Tries what a registration would do, creating a non-volatile subkey (options 0), so a
        // test can assert that the block works before it relies on it.
        refusesChildren_ = RegCreateKeyExW(key, L"probe", 0, nullptr, 0, KEY_WRITE, nullptr, &child, nullptr) !=
                           ERROR_SUCCESS;
        // Reached with a handle when the platform accepted the subkey; the probe is then removed
        // again so that it does not look like something a registration wrote.
        if (child) {
            RegCloseKey(child);
            RegDeleteKeyW(key, L"probe");
        }
        RegCloseKey(key);
    }
    // Volatile keys outlive the process that made them, so the key is deleted here. A test's
    // locals are destroyed before TearDown runs.
    ~VolatileKey() { DeleteTree(HKEY_CLASSES_ROOT, path_); }
    bool RefusesChildren() const { return created_ && refusesChildren_; }

private:
    std::wstring path_;
    bool created_ = false, refusesChildren_ = false;
};

bool AnyClassKey() {
    for (const ModuleClass& c : ModuleClasses())
        if (KeyExists(HKEY_CLASSES_ROOT, ClassKey(*c.clsid))) return true;
    return false;
}

// One of the two values is enough for true, so false means that neither exists as a string value.
bool VersionValuesPresent() {
    std::wstring value;
    return ReadString(HKEY_LOCAL_MACHINE, kVersionKey, L"Version", &value) ||
           ReadString(HKEY_LOCAL_MACHINE, kVersionKey, L"VersionNumber", &value);
}

// Looks for the version subkey and not for the library's own key, since the latter can exist with
// no version registered below it.
bool TypeLibraryRegistered() {
    return KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + GuidString(LIBID_KRXMotionFXLib) + L"\\1.0");
}

bool CategoryCreated() {
    return KeyExists(HKEY_CLASSES_ROOT, CategoryInstanceKey(CLSID_ActiveMovieCategories, CLSID_ZENTVideoProcessors));
}

// Nothing of a registration is left, the category included (which unregistration keeps).
void ExpectNothingRegistered(bool categoryKept) {
    EXPECT_FALSE(AnyClassKey());
    EXPECT_TRUE(ListCategory(CLSID_LegacyAmFilterCategory).empty());
    EXPECT_TRUE(ListCategory(CLSID_ZENTVideoProcessors).empty());
    EXPECT_FALSE(VersionValuesPresent());
    EXPECT_FALSE(TypeLibraryRegistered());
    // Compared in both directions: a category that appears unexpectedly fails just as one that is
    // missing. Callers pass true when a successful registration came before the unregistration.
    EXPECT_EQ(CategoryCreated(), categoryKept);
}

std::wstring RegisteredServer(REFCLSID clsid) {
    std::wstring server;
    // The result is not checked because an absent key or value leaves `server` empty, and the
    // tests read an empty string as "not registered".
    ReadString(HKEY_CLASSES_ROOT, ClassKey(clsid) + L"\\InprocServer32", nullptr, &server);
    return server;
}

class RegistrationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so the tests can call the module's exports
        // without checking the pointers again.
        ASSERT_TRUE(BuiltModule().Loaded());
        CleanSlate();
    }
    // Runs after a failed assertion too, so a test that stops half-way does not pass its keys on
    // to the next.
    void TearDown() override { CleanSlate(); }
};

}  // namespace

TEST_F(RegistrationFailure, AMapperThatCannotBeCreatedStopsBeforeAnythingIsWritten) {
    // The platform's class emulation sends the mapper's class to one nobody serves.
    ASSERT_EQ(CoTreatAsClass(CLSID_FilterMapper2, kUnservedClass), S_OK);
    krx::ComPtr<IFilterMapper2> mapper;
    // The error is taken from a direct attempt and not written as a constant; registerServer must
    // hand back the very same code.
    const HRESULT refused = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                             mapper.OutVoid());
    ASSERT_TRUE(FAILED(refused)) << "the emulation does not take effect";

    PromptRecorder prompts(BuiltModule().handle);
    ASSERT_TRUE(prompts.Installed());
    EXPECT_EQ(BuiltModule().registerServer(), refused);
    // The emulation is taken back before the checks, so they run with the mapper's class reachable
    // again. If an assertion above ends the test early, CleanSlate does this instead.
    CoTreatAsClass(CLSID_FilterMapper2, CLSID_NULL);
    ExpectNothingRegistered(false);
    EXPECT_TRUE(prompts.calls().empty());
}

TEST_F(RegistrationFailure, APlatformRegistrationThatFailsSkipsTheModuleCategoryOnly) {
    // The second entry's class key refuses its InprocServer32 subkey.
    const std::vector<ModuleClass>& entries = ModuleClasses();
    // The test needs a class before the blocked one, the blocked one itself, and at least one
    // after it for the loop below to check.
    ASSERT_GT(entries.size(), 2u);
    VolatileKey blocked(ClassKey(*entries[1].clsid));
    ASSERT_TRUE(blocked.RefusesChildren());
    PromptRecorder prompts(BuiltModule().handle);
    ASSERT_TRUE(prompts.Installed());

    // The platform's own error reaches the caller, although later steps of the registration still
    // run and succeed.
    EXPECT_EQ(BuiltModule().registerServer(), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    // Written up to the failure: the category and the first class ...
    EXPECT_TRUE(CategoryCreated());
    EXPECT_FALSE(RegisteredServer(*entries[0].clsid).empty());
    EXPECT_TRUE(RegisteredServer(*entries[1].clsid).empty());
    // Starts at 2 because the key of entry 1 does exist: it is the volatile one made above.
    // Missing keys from there on show that class registration stops at the first failure.
    for (size_t i = 2; i < entries.size(); ++i)
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(*entries[i].clsid))) << i;
    // Entry 0 is a filter and its class key was written, yet it is not listed: class keys and
    // category entries are separate steps.
    EXPECT_TRUE(ListCategory(CLSID_LegacyAmFilterCategory).empty());
    // ... no module-category registration, and still the version values and the library.
    EXPECT_TRUE(ListCategory(CLSID_ZENTVideoProcessors).empty());
    EXPECT_TRUE(VersionValuesPresent());
    EXPECT_TRUE(TypeLibraryRegistered());
    EXPECT_TRUE(prompts.calls().empty());
}

TEST_F(RegistrationFailure, ATypeLibraryThatCannotBeRegisteredIsReportedToTheUserOnly) {
    VolatileKey blocked(L"TypeLib\\" + GuidString(LIBID_KRXMotionFXLib));
    ASSERT_TRUE(blocked.RefusesChildren());
    PromptRecorder prompts(BuiltModule().handle);
    ASSERT_TRUE(prompts.Installed());

    // The failure is shown in a message box but does not change the result, so a caller that looks
    // at the HRESULT alone cannot notice it.
    EXPECT_EQ(BuiltModule().registerServer(), S_OK);
    const std::vector<PromptCall> shown = prompts.calls();
    // Fatal, because the lines below index shown[0].
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, PromptCall::MessageBox);
    EXPECT_EQ(shown[0].text, "Failed to register type library: " + ModulePathA(BuiltModule().handle));
    EXPECT_EQ(shown[0].caption, "Error");
    EXPECT_EQ(shown[0].command, UINT(MB_OK));
    EXPECT_EQ(shown[0].owner, nullptr);
    // Everything before the type library stands.
    EXPECT_EQ(ListCategory(CLSID_ZENTVideoProcessors).size(), 13u);
    EXPECT_TRUE(VersionValuesPresent());
}

TEST_F(RegistrationFailure, UnregisteringWhatWasNeverRegisteredSucceedsAndLeavesNothing) {
    PromptRecorder prompts(BuiltModule().handle);
    EXPECT_EQ(BuiltModule().unregisterServer(), S_OK);
    // The second call finds as little to remove as the first and must still not report an error.
    EXPECT_EQ(BuiltModule().unregisterServer(), S_OK) << "twice";
    // False, since no registration has run after SetUp's CleanSlate: unregistering must not create
    // the category either.
    ExpectNothingRegistered(false);
    // And the next registration is whole.
    EXPECT_EQ(BuiltModule().registerServer(), S_OK);
    EXPECT_EQ(ListCategory(CLSID_LegacyAmFilterCategory).size(), 13u);
    EXPECT_EQ(ListCategory(CLSID_ZENTVideoProcessors).size(), 13u);
    EXPECT_TRUE(TypeLibraryRegistered());
    EXPECT_TRUE(prompts.calls().empty());
}

TEST_F(RegistrationFailure, AMovedModuleUnregistersOrReregistersWhatItsOldPlaceRegistered) {
    const std::wstring dir = TestDirectory() + L"module-moves\\";
    const std::wstring before = dir + L"before\\KRXMtnFX.dll", after = dir + L"after\\KRXMtnFX.dll";
    // The results are ignored because the directories may remain from an earlier run; if one is
    // really missing, the asserted copy or move below fails.
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW((dir + L"before").c_str(), nullptr);
    CreateDirectoryW((dir + L"after").c_str(), nullptr);
    struct Case {
        const char* what;
        bool unregister;  // else register again from the new place
    };
    for (const Case c : {Case{"unregistered from the new place", true}, Case{"registered again there", false}}) {
        SCOPED_TRACE(c.what);
        CleanSlate();
        DeleteFileW(before.c_str());
        // MoveFileW does not replace an existing file, and the first case leaves its copy at
        // `after`, so without this the second case could not move its own.
        DeleteFileW(after.c_str());
        ASSERT_TRUE(CopyFileW(BuiltModulePath().c_str(), before.c_str(), FALSE));
        Module old = LoadModule(before);
        ASSERT_TRUE(old.Loaded());
        // A separate handle proves that the copy was loaded and not the module already in the
        // process, whose path would otherwise be the one registered.
        ASSERT_NE(old.handle, BuiltModule().handle);
        ASSERT_EQ(old.registerServer(), S_OK);
        // Compared without regard to case, as Windows paths are.
        EXPECT_EQ(lstrcmpiW(RegisteredServer(CLSID_KRXBright).c_str(), before.c_str()), 0);
        FreeLibrary(old.handle);
        ASSERT_TRUE(MoveFileW(before.c_str(), after.c_str()));

        Module moved = LoadModule(after);
        ASSERT_TRUE(moved.Loaded());
        if (c.unregister) {
            EXPECT_EQ(moved.unregisterServer(), S_OK);
            // The category stays, because the old place had registered fully and unregistration
            // keeps it.
            ExpectNothingRegistered(true);
        } else {
            EXPECT_EQ(moved.registerServer(), S_OK);
            for (const ModuleClass& m : ModuleClasses())
                EXPECT_EQ(lstrcmpiW(RegisteredServer(*m.clsid).c_str(), after.c_str()), 0);
            BSTR path = nullptr;
            // Asks for version 1.0 with locale 0. The returned string belongs to the caller and is
            // freed below.
            ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_KRXMotionFXLib, 1, 0, 0, &path), S_OK);
            EXPECT_EQ(lstrcmpiW(path, after.c_str()), 0);
            SysFreeString(path);
            EXPECT_EQ(ListCategory(CLSID_ZENTVideoProcessors).size(), 13u);
            EXPECT_EQ(moved.unregisterServer(), S_OK);
        }
        FreeLibrary(moved.handle);
    }
    // RemoveDirectoryW takes empty directories, so the file goes first and the parent last.
    // `before` is already empty, its file having been moved.
    DeleteFileW(after.c_str());
    RemoveDirectoryW((dir + L"before").c_str());
    RemoveDirectoryW((dir + L"after").c_str());
    RemoveDirectoryW(dir.c_str());
}
