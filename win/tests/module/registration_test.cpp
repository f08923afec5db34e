// What registering the module writes, read back through the platform's filter
// mapper, its system device enumerator, COM and the registry.
#include <gtest/gtest.h>

#include <thread>

#include "win/tests/module/module_support.h"

using namespace krxtest;

namespace {

// The merit expected of each filter in both categories and of the module's own category. The
// mapper test asks at this value and at one above it: 0x200000 has to list the filters and
// 0x200001 none, so a changed merit shows up there too.
constexpr DWORD kMerit = 0x200000;  // MERIT_DO_NOT_USE

// The filters of the module that the mapper lists for a pin connection from
// `inputType` (input pin needed) to `outputType` (output pin needed), at `merit` or above.
std::vector<CLSID> MatchingFilters(const GUID& inputType, const GUID& outputType, DWORD merit) {
    std::vector<CLSID> found;
    krx::ComPtr<IFilterMapper2> mapper;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               mapper.OutVoid()),
              S_OK);
    // The failed creation is already recorded above; returning here only keeps the null mapper
    // from being called.
    if (!mapper) return found;
    // The mapper reads its types as pairs of major type and subtype, and the count of 1 passed
    // with each array counts pairs, not GUIDs. GUID_NULL in the subtype's place matches any
    // subtype, so only the major type decides.
    const GUID in[] = {inputType, GUID_NULL};
    const GUID out[] = {outputType, GUID_NULL};
    krx::ComPtr<IEnumMoniker> monikers;
    // The first FALSE asks for an inexact match, which lets a pin registered with a null subtype
    // answer. The two TRUE values demand at least one input and one output pin, and the FALSE
    // between them says that the input need not be rendered.
    HRESULT hr = mapper->EnumMatchingFilters(monikers.Out(), 0, FALSE, merit, TRUE, 1, in, nullptr, nullptr, FALSE,
                                             TRUE, 1, out, nullptr, nullptr);
    // S_OK is expected even of a query that matches nothing: that shows in the number of filters
    // returned, not in the result code.
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return found;
    for (const ListedFilter& entry : ReadListedFilters(monikers.Get())) found.push_back(entry.clsid);
    return found;
}

// Every filter of the module listed in `category` (by the system device
// enumerator and in the registry) under its own class id and name; their
// descriptions in table order (fewer when one is missing).
std::vector<FilterData> ListedDescriptions(REFCLSID category) {
    const auto listed = ListCategory(category);
    // The sizes are compared as well as the single entries, because the loop below looks up only
    // the filters of the table and would not notice an extra one.
    EXPECT_EQ(listed.size(), ModuleFilters().size());
    std::vector<FilterData> descriptions;
    for (const ModuleClass& f : ModuleFilters()) {
        SCOPED_TRACE(testing::Message() << f.name);
        auto it = listed.find(GuidString(*f.clsid));
        if (it == listed.end()) {
            ADD_FAILURE() << "not listed";
            // The loop goes on, so one missing filter does not hide the state of the others. The
            // caller then gets a shorter vector and its own count fails too.
            continue;
        }
        EXPECT_EQ(it->second.friendlyName, f.name);
        // The enumerator reads what the registry holds.
        const std::wstring key = CategoryInstanceKey(category, *f.clsid);
        std::wstring name, clsid;
        std::vector<BYTE> bytes;
        EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, key, L"FriendlyName", &name));
        EXPECT_EQ(name, f.name);
        EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, key, L"CLSID", &clsid));
        EXPECT_EQ(clsid, GuidString(*f.clsid));
        EXPECT_TRUE(ReadBinary(HKEY_CLASSES_ROOT, key, L"FilterData", &bytes));
        // Comparing the raw bytes first means that what the callers check in the decoded
        // description holds for the registry's copy as well.
        EXPECT_TRUE(bytes == it->second.filterData);
        FilterData data;
        EXPECT_TRUE(DecodeFilterData(it->second.filterData, &data));
        // Added even when decoding failed, which is recorded above. The callers' count therefore
        // tells how many filters are listed, not how many could be decoded.
        descriptions.push_back(data);
    }
    return descriptions;
}

// Collects the module's registration keys and its version key into one map, so that two states of
// the registry can be compared with a single ==. An entry name that occurs under two keys is kept
// once, with the later value.
std::map<std::wstring, std::wstring> RegistrationSnapshot() {
    std::map<std::wstring, std::wstring> all;
    auto add = [&all](HKEY root, const std::wstring& path) {
        for (auto& entry : Snapshot(root, path)) all[entry.first] = entry.second;
    };
    for (const std::wstring& key : RegistrationKeys()) add(HKEY_CLASSES_ROOT, key);
    add(HKEY_LOCAL_MACHINE, kVersionKey);
    return all;
}

}  // namespace

TEST_F(Registered, EveryClassIsAnInProcessServerOfTheModule) {
    wchar_t full[MAX_PATH];
    // The expected path comes from the handle of the loaded module, so a registration that points
    // to another copy of the file fails.
    GetModuleFileNameW(BuiltModule().handle, full, MAX_PATH);
    for (const ModuleClass& c : ModuleClasses()) {
        SCOPED_TRACE(testing::Message() << GuidString(*c.clsid).c_str());
        std::wstring name, server, model;
        // The null value name stands for the key's default value, where COM keeps the class's
        // display name and, under InprocServer32, the server's path.
        EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(*c.clsid), nullptr, &name));
        EXPECT_EQ(name, c.name);
        EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(*c.clsid) + L"\\InprocServer32", nullptr, &server));
        // Windows paths do not depend on case, so a registered path that differs from the loader's
        // only in case is accepted.
        EXPECT_EQ(lstrcmpiW(server.c_str(), full), 0) << "registered server path";
        EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, ClassKey(*c.clsid) + L"\\InprocServer32", L"ThreadingModel", &model));
        // With "Both", COM creates the object directly in the caller's apartment, whether single-
        // or multi-threaded, instead of handing out a proxy.
        EXPECT_EQ(model, L"Both");
    }
}

TEST_F(Registered, EachFilterIsInTheDefaultCategoryWithItsTwoPins) {
    const std::vector<FilterData> descriptions = ListedDescriptions(CLSID_LegacyAmFilterCategory);
    // The helper has compared the listing with the module's table; the literal 13 also pins the
    // size of the table itself.
    EXPECT_EQ(descriptions.size(), 13u);
    for (const FilterData& data : descriptions) {
        EXPECT_EQ(data.merit, kMerit);
        // Fatal, because the lines below index both pins. The same goes for the type count, which
        // is checked before the first type is read.
        ASSERT_EQ(data.pins.size(), 2u);
        // "Input" then "Output": neither rendered, zero nor many; any video.
        EXPECT_EQ(data.pins[0].flags, 0u);
        // The whole flag word is compared, so any further flag beside the output bit fails.
        EXPECT_EQ(data.pins[1].flags, DWORD(REG_PINFLAG_B_OUTPUT));
        for (const PinData& pin : data.pins) {
            ASSERT_EQ(pin.types.size(), 1u);
            EXPECT_TRUE(pin.types[0].first == MEDIATYPE_Video);
            EXPECT_TRUE(pin.types[0].second == GUID_NULL);
        }
    }
}

TEST_F(Registered, EachFilterIsInTheModulesCategoryWithoutPins) {
    std::wstring name;
    DWORD merit = 0;
    // A category is itself an instance in the category of categories. The same key helper
    // therefore finds it, with the module's category in the place where a filter's class id stands
    // elsewhere.
    const std::wstring category = CategoryInstanceKey(CLSID_ActiveMovieCategories, CLSID_ZENTVideoProcessors);
    EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, category, L"FriendlyName", &name));
    EXPECT_EQ(name, L"ZENT Video Processors");
    EXPECT_TRUE(ReadDword(HKEY_CLASSES_ROOT, category, L"Merit", &merit));
    EXPECT_EQ(merit, kMerit);

    const std::vector<FilterData> descriptions = ListedDescriptions(CLSID_ZENTVideoProcessors);
    EXPECT_EQ(descriptions.size(), 13u);
    for (const FilterData& data : descriptions) {
        EXPECT_EQ(data.merit, kMerit);
        EXPECT_TRUE(data.pins.empty());
    }
    // Each instance is named by its class id string, so unregistration finds it.
    for (const ModuleClass& f : ModuleFilters())
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, CategoryInstanceKey(CLSID_ZENTVideoProcessors, *f.clsid)));
}

TEST_F(Registered, TheMapperOffersTheFiltersForVideoButAutomaticBuildingNever) {
    struct Case {
        const char* what;
        GUID input, output;
        DWORD merit;
        size_t expected;
    };
    const Case kCases[] = {
        {"video in, video out, at their merit", MEDIATYPE_Video, MEDIATYPE_Video, kMerit, 13},
        {"above MERIT_DO_NOT_USE, as the graph's own connection asks", MEDIATYPE_Video, MEDIATYPE_Video,
         kMerit + 1, 0},
        {"audio in: no pin takes it", MEDIATYPE_Audio, MEDIATYPE_Video, kMerit, 0},
        {"audio out: no pin offers it", MEDIATYPE_Video, MEDIATYPE_Audio, kMerit, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<CLSID> found = MatchingFilters(c.input, c.output, c.merit);
        // Each filter is registered in two categories, yet may be offered only once. A total of 13
        // together with one hit for each filter rules out both duplicates and strangers.
        EXPECT_EQ(found.size(), c.expected);
        for (const ModuleClass& f : ModuleFilters()) {
            // The size check has settled a case that expects nothing; the check below would demand
            // one hit for each filter.
            if (c.expected == 0) break;
            bool once = std::count(found.begin(), found.end(), *f.clsid) == 1;
            EXPECT_TRUE(once) << "listed once: " << GuidString(*f.clsid).c_str();
        }
    }
}

TEST_F(Registered, TheVersionValuesAndTheTypeLibraryAreRegistered) {
    std::wstring version, number;
    EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, kVersionKey, L"Version", &version));
    EXPECT_EQ(version, L"Release");
    EXPECT_TRUE(ReadString(HKEY_LOCAL_MACHINE, kVersionKey, L"VersionNumber", &number));
    EXPECT_EQ(number, L"2.0");

    // A script host finds the library by its id and the filters' interfaces in it.
    krx::ComPtr<ITypeLib> library;
    // Asks for version 1.0 in the neutral locale. The assertion is fatal because the loop calls
    // through the library pointer.
    ASSERT_EQ(LoadRegTypeLib(LIBID_KRXMotionFXLib, 1, 0, 0, library.Out()), S_OK);
    for (const IID* iid : LibraryInterfaces()) {
        SCOPED_TRACE(testing::Message() << GuidString(*iid).c_str());
        krx::ComPtr<ITypeInfo> info;
        EXPECT_EQ(library->GetTypeInfoOfGuid(*iid, info.Out()), S_OK);
        std::wstring owner;
        // The link has to hold in both directions: the library describes the interface, and the
        // interface's key names the library, which is how automation marshaling finds the
        // description.
        EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, L"Interface\\" + GuidString(*iid) + L"\\TypeLib", nullptr, &owner));
        EXPECT_EQ(owner, GuidString(LIBID_KRXMotionFXLib));
    }
    BSTR path = nullptr;
    // On success the path is a BSTR that the caller owns, hence the SysFreeString at the end.
    ASSERT_EQ(QueryPathOfRegTypeLib(LIBID_KRXMotionFXLib, 1, 0, 0, &path), S_OK);
    wchar_t full[MAX_PATH];
    GetModuleFileNameW(BuiltModule().handle, full, MAX_PATH);
    EXPECT_EQ(lstrcmpiW(path, full), 0);
    SysFreeString(path);
}

TEST_F(Registered, EveryClassIsCreatedByClassId) {
    for (const ModuleClass& c : ModuleClasses()) {
        SCOPED_TRACE(testing::Message() << c.name);
        krx::ComPtr<IUnknown> object;
        ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()), S_OK);
        // Creation alone would also succeed if two class ids led to each other's objects, so the
        // object is compared with its table entry.
        ExpectIsTheClass(object.Get(), c);
    }
}

TEST_F(Registered, RegisteringTwiceLeavesTheSameEntries) {
    const auto first = RegistrationSnapshot();
    // Two empty snapshots would be equal and prove nothing, so there must be entries before the
    // second registration.
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(BuiltModule().registerServer(), S_OK);
    const auto second = RegistrationSnapshot();
    // The map comparison reports only true or false; the sizes are compared separately so that a
    // failure shows both counts.
    EXPECT_EQ(second.size(), first.size());
    EXPECT_TRUE(second == first);
    EXPECT_EQ(ListCategory(CLSID_LegacyAmFilterCategory).size(), 13u);
    EXPECT_EQ(ListCategory(CLSID_ZENTVideoProcessors).size(), 13u);
}

TEST_F(Registered, UnregisteringRemovesWhatRegistrationWroteButTheCategoryAndTheSettings) {
    // A user's settings of one filter, as the filters keep them.
    const std::wstring settings = std::wstring(kSettingsKey) + L"\\Bright";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, settings.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD brightness = 123;
    RegSetValueExW(key, L"Brightness", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&brightness), 4);
    RegCloseKey(key);
    // ... and the host's module-wide value above them.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD sliceThreads = 3;
    RegSetValueExW(key, L"Slice Threads", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sliceThreads), 4);
    RegCloseKey(key);

    ASSERT_EQ(BuiltModule().unregisterServer(), S_OK);

    ExpectNothingOfTheModuleRegistered();
    krx::ComPtr<ITypeLib> library;
    EXPECT_NE(LoadRegTypeLib(LIBID_KRXMotionFXLib, 1, 0, 0, library.Out()), S_OK);
    // The load would also fail if the key had stayed behind with an unusable path, so the key of
    // version 1.0 is looked up directly.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + GuidString(LIBID_KRXMotionFXLib) + L"\\1.0"));
    for (const IID* iid : LibraryInterfaces())
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Interface\\" + GuidString(*iid))) << GuidString(*iid).c_str();

    // Kept: the category and the user's settings.
    std::wstring value;
    EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, CategoryInstanceKey(CLSID_ActiveMovieCategories, CLSID_ZENTVideoProcessors),
                           L"FriendlyName", &value));
    DWORD kept = 0;
    EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, settings, L"Brightness", &kept));
    EXPECT_EQ(kept, brightness);
    // Cleared so that a failed read compares 0 with 3 and not the 123 left from the read before.
    kept = 0;
    EXPECT_TRUE(ReadDword(HKEY_CURRENT_USER, kSettingsKey, L"Slice Threads", &kept));
    EXPECT_EQ(kept, sliceThreads);
    // The checks after the unregistering call are non-fatal, so this clean-up is reached even when
    // one of them fails. Only the subkey and the one value written above are removed; the settings
    // key itself stays, with whatever else it holds.
    DeleteTree(HKEY_CURRENT_USER, settings);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"Slice Threads");
        RegCloseKey(key);
    }
}

TEST(Registration, WorksFromAThreadThatNeverJoinedCom) {
    ASSERT_TRUE(BuiltModule().Loaded());
    CleanSlate();
    // Both start as failures, so a call that was never made cannot pass for a success.
    HRESULT registered = E_FAIL, unregistered = E_FAIL;
    // Nothing on this thread initializes COM before the calls, so the module has to manage without
    // the caller's help. Unregistering runs on the same thread and so meets whatever state
    // registering left there. The results are read only after the join and need no lock.
    std::thread([&] {
        registered = BuiltModule().registerServer();
        unregistered = BuiltModule().unregisterServer();
    }).join();
    EXPECT_EQ(registered, S_OK);
    EXPECT_EQ(unregistered, S_OK);
    // Leaves no entries for later tests, even if one of the two calls stopped half-way.
    CleanSlate();
}
