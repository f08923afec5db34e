/*
 * Loads the DLL under test and reads back what its registration wrote, both from the registry and
 * through the system device enumerator. The class table is the centre: the filter list, the key
 * paths, the selection of enumerated entries and the per-class checks are all derived from it.
 * Registry paths are built from GuidString and handed to the readers, while ListCategory returns
 * raw FilterData bytes that DecodeFilterData can take apart. One loaded module is shared for the
 * whole run, and CleanSlate unregisters through it before deleting leftovers key by key. COM must
 * be initialised on the calling thread before the helpers that create objects are used.
 */
#include "win/tests/module/module_support.h"

#include <cstdio>
#include <cstring>

namespace krxtest {

// The table holds 13 groups of three, 39 entries, so the filter of group g is at 3 * g, its page
// at 3 * g + 1 and its About entry at 3 * g + 2. Tests index into it and rely on this order. It is
// built on the first call and lives to the end of the run, so references into it stay valid.
const std::vector<ModuleClass>& ModuleClasses() {
    using K = ClassKind;
    // Entries without a fourth member keep a null pageTitle. The last two titles are spelled with
    // a small "settings", unlike the others.
    static const std::vector<ModuleClass> classes = {
        {L"Quellin Video EFX Motion Scan Filter", &CLSID_KRXMotionScan, K::Filter, L"Motion Scan Settings"},
        {L"Quellin Video EFX Motion Scan Filter Property Page", &CLSID_KRXMotionScanPropertyPage, K::Page},
        {L"About Quellin Video EFX Motion Scan Filter", &CLSID_KRXMotionScanAbout, K::About},
        {L"Quellin Video EFX Streak Filter", &CLSID_KRXStreak, K::Filter, L"Streak Settings"},
        {L"Quellin Video EFX Streak Filter Property Page", &CLSID_KRXStreakPropertyPage, K::Page},
        {L"About Quellin Video EFX Streak Filter", &CLSID_KRXStreakAbout, K::About},
        {L"Quellin Video EFX Fire Filter", &CLSID_KRXFire, K::Filter, L"Fire Settings"},
        {L"Quellin Video EFX Fire Filter Property Page", &CLSID_KRXFirePropertyPage, K::Page},
        {L"About Quellin Video EFX Fire Filter", &CLSID_KRXFireAbout, K::About},
        {L"Quellin Video EFX Hologram Filter", &CLSID_KRXHologram, K::Filter, L"Hologram Settings"},
        {L"Quellin Video EFX Hologram Filter Property Page", &CLSID_KRXHologramPropertyPage, K::Page},
        {L"About Quellin Video EFX Hologram Filter", &CLSID_KRXHologramAbout, K::About},
        {L"Quellin Video EFX Particles Filter", &CLSID_KRXParticles, K::Filter, L"Particles Settings"},
        {L"Quellin Video EFX Particles Filter Property Page", &CLSID_KRXParticlesPropertyPage, K::Page},
        {L"About Quellin Video EFX Particles Filter", &CLSID_KRXParticlesAbout, K::About},
        {L"Quellin Video EFX Motion Mosaic Filter", &CLSID_KRXMotionMosaic, K::Filter, L"Motion Mosaic Settings"},
        {L"Quellin Video EFX Motion Mosaic Filter Property Page", &CLSID_KRXMotionMosaicPropertyPage, K::Page},
        {L"About Quellin Video EFX Motion Mosaic Filter", &CLSID_KRXMotionMosaicAbout, K::About},
        {L"Quellin Video EFX Motion Blur Filter", &CLSID_KRXMotionBlur, K::Filter, L"Motion Blur Settings"},
        {L"Quellin Video EFX Motion Blur Filter Property Page", &CLSID_KRXMotionBlurPropertyPage, K::Page},
        {L"About Quellin Video EFX Motion Blur Filter", &CLSID_KRXMotionBlurAbout, K::About},
        {L"Quellin Video EFX Wave Filter", &CLSID_KRXWave, K::Filter, L"Wave Settings"},
        {L"Quellin Video EFX Wave Filter Property Page", &CLSID_KRXWavePropertyPage, K::Page},
        {L"About Quellin Video EFX Wave Filter", &CLSID_KRXWaveAbout, K::About},
        {L"Quellin Video EFX Lightning Filter", &CLSID_KRXLightning, K::Filter, L"Lightning Settings"},
        {L"Quellin Video EFX Lightning Filter Property Page", &CLSID_KRXLightningPropertyPage, K::Page},
        {L"About Quellin Video EFX Lightning Filter", &CLSID_KRXLightningAbout, K::About},
        {L"Quellin Video EFX Motion Emboss Filter", &CLSID_KRXMotionEmboss, K::Filter, L"Motion Emboss Settings"},
        {L"Quellin Video EFX Motion Emboss Filter Property Page", &CLSID_KRXMotionEmbossPropertyPage, K::Page},
        {L"About Quellin Video EFX Motion Emboss Filter", &CLSID_KRXMotionEmbossAbout, K::About},
        {L"Quellin Video EFX Ghost Filter", &CLSID_KRXGhost, K::Filter, L"Ghost Settings"},
        {L"Quellin Video EFX Ghost Filter Property Page", &CLSID_KRXGhostPropertyPage, K::Page},
        {L"About Quellin Video EFX Ghost Filter", &CLSID_KRXGhostAbout, K::About},
        {L"Quellin Video EFX Brightness Filter", &CLSID_KRXBright, K::Filter, L"Brightness settings"},
        {L"Quellin Video EFX Brightness Filter Property Page", &CLSID_KRXBrightPropertyPage, K::Page},
        // Entries 35 and 38 are named "... Filter Filter", and registered so.
        {L"About Quellin Video EFX Brightness Filter Filter", &CLSID_KRXBrightAbout, K::About},
        {L"Quellin Video EFX Predator Filter", &CLSID_KRXPredator, K::Filter, L"Predator settings"},
        {L"Quellin Video EFX Predator Filter Property Page", &CLSID_KRXPredatorPropertyPage, K::Page},
        {L"About Quellin Video EFX Predator Filter Filter", &CLSID_KRXPredatorAbout, K::About},
    };
    return classes;
}

// Sixteen interfaces: one for each of the 13 filters, a second one for Motion Blur, and the two
// common ones. RegistrationKeys turns each into an Interface key, so an interface added to the
// library belongs here too, or CleanSlate will not delete its key itself.
const std::vector<const IID*>& LibraryInterfaces() {
    static const std::vector<const IID*> interfaces = {
        &IID_IKRXMotionScan, &IID_IKRXStreak, &IID_IKRXFire, &IID_IKRXHologram, &IID_IKRXParticles,
        &IID_IKRXMotionMosaic, &IID_IKRXMotionBlur1, &IID_IKRXMotionBlur, &IID_IKRXWave, &IID_IKRXLightning,
        &IID_IKRXMotionEmboss, &IID_IKRXGhost, &IID_IKRXBright, &IID_IKRXPredator, &IID_IKRQCommon1, &IID_IKRQCommon,
    };
    return interfaces;
}

// Returns copies, 13 at present, in table order. Their pointers refer to literals and global class
// ids, so they stay valid on their own.
std::vector<ModuleClass> ModuleFilters() {
    std::vector<ModuleClass> filters;
    for (const ModuleClass& c : ModuleClasses())
        if (c.kind == ClassKind::Filter) filters.push_back(c);
    return filters;
}

const wchar_t kVersionKey[] = L"SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Filters\\MotionFX";
// The same path as kVersionKey; the root key they are used with is what tells them apart.
const wchar_t kSettingsKey[] = L"SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Filters\\MotionFX";

// ---- module ----

std::wstring TestDirectory() {
    wchar_t path[MAX_PATH];
    // A null module stands for the running program, not for the DLL under test.
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    // Keeps the last separator: for C:\t\a.exe it is at index 4, and the first 5 characters,
    // C:\t\, are returned. Without a separator, npos + 1 wraps to 0 and the result is empty.
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::wstring BuiltModulePath() { return TestDirectory() + L"KRXMtnFX.dll"; }

// The caller owns the load: Module has no destructor that frees the library, so a module that is
// to be unloaded needs an explicit FreeLibrary.
Module LoadModule(const std::wstring& path) {
    Module m;
    m.handle = LoadLibraryW(path.c_str());
    if (!m.handle) return m;
    // An export that is not found leaves its pointer null. The handle is then still set, which is
    // why callers test Loaded() and not the handle.
    auto get = [&m](const char* name) { return reinterpret_cast<void*>(GetProcAddress(m.handle, name)); };
    m.getClassObject = reinterpret_cast<decltype(m.getClassObject)>(get("DllGetClassObject"));
    m.canUnloadNow = reinterpret_cast<decltype(m.canUnloadNow)>(get("DllCanUnloadNow"));
    m.registerServer = reinterpret_cast<decltype(m.registerServer)>(get("DllRegisterServer"));
    m.unregisterServer = reinterpret_cast<decltype(m.unregisterServer)>(get("DllUnregisterServer"));
    return m;
}

const Module& BuiltModule() {
    // Loaded on the first call and kept until the process ends. A failed load is kept as well and
    // not tried again.
    static const Module module = LoadModule(BuiltModulePath());
    return module;
}

// ---- registry ----

std::wstring GuidString(REFGUID id) {
    // The text form with braces has 38 characters and a terminator, so 40 is enough. The braces
    // are part of the registry paths built from it.
    wchar_t text[40];
    return StringFromGUID2(id, text, 40) ? std::wstring(text) : std::wstring();
}

std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + GuidString(clsid); }

std::wstring CategoryInstanceKey(REFCLSID category, REFCLSID id) {
    return L"CLSID\\" + GuidString(category) + L"\\Instance\\" + GuidString(id);
}

bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    // A key that exists but cannot be opened for reading counts as absent.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

namespace {

// Shared by the typed readers, which check the type themselves. What `type` and `data` hold is
// meaningful when the function returns true.
bool ReadValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* type, std::vector<BYTE>* data) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    // With no buffer the call reports the type and the size in bytes; the second call then fetches
    // the data into a buffer of that size.
    LONG error = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (error == ERROR_SUCCESS) {
        data->assign(size, 0);
        error = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
        // The second call sets `size` to what it really delivered, so the vector is cut to match.
        data->resize(size);
    }
    RegCloseKey(key);
    return error == ERROR_SUCCESS;
}

// Adds one map entry for each value and subkey, then descends. A DWORD of 1 named Count under A
// becomes "A|Count" -> "4:01000000": the type number, then the stored bytes in hex, low byte
// first. The default value has an empty name, so its entry ends in "|".
void SnapshotInto(HKEY key, const std::wstring& prefix, std::map<std::wstring, std::wstring>& out) {
    for (DWORD i = 0;; ++i) {
        // A value name has at most 16383 characters, so with the terminator none is too long for
        // this buffer.
        wchar_t name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::vector<BYTE> data(size);
        // The first call replaced the capacity with the length of the name, without its
        // terminator; the capacity must be restored or the second call finds the buffer too small.
        nameLength = 16384;
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size);
        std::wstring text = std::to_wstring(type) + L":";
        for (DWORD b = 0; b < size; ++b) {
            wchar_t hex[4];
            std::swprintf(hex, 4, L"%02X", data[b]);
            text += hex;
        }
        out[prefix + L"|" + name] = text;
    }
    for (DWORD i = 0;; ++i) {
        // Key names are limited to 255 characters, plus the terminator.
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        // A subkey that cannot be opened is left out, and the enumeration goes on with the next.
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        out[prefix + L"\\" + name] = L"key";
        SnapshotInto(sub, prefix + L"\\" + name, out);
        RegCloseKey(sub);
    }
}

}  // namespace

bool ReadString(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring* value) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // An expandable string (REG_EXPAND_SZ) is refused too. On failure `value` keeps what it had.
    if (!ReadValue(root, path, name, &type, &data) || type != REG_SZ) return false;
    // The registry stores a byte count that may or may not include a terminator. "1.0" stored with
    // one is 8 bytes, so 4 characters are copied, and the loop below trims them to 3.
    value->assign(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!value->empty() && value->back() == L'\0') value->pop_back();
    return true;
}

bool ReadDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD* value) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // The size is checked as well as the type, because the registry does not force a REG_DWORD
    // value to be 4 bytes long.
    if (!ReadValue(root, path, name, &type, &data) || type != REG_DWORD || data.size() != 4) return false;
    std::memcpy(value, data.data(), 4);
    return true;
}

bool ReadBinary(HKEY root, const std::wstring& path, const wchar_t* name, std::vector<BYTE>* value) {
    DWORD type = 0;
    // The bytes are read straight into `value`, so it can be changed even when the type is wrong
    // and the result is false.
    return ReadValue(root, path, name, &type, value) && type == REG_BINARY;
}

// Removes the key itself with everything below it. A missing key is no concern of the callers, so
// the result is dropped.
void DeleteTree(HKEY root, const std::wstring& path) { RegDeleteTreeW(root, path.c_str()); }

std::map<std::wstring, std::wstring> Snapshot(HKEY root, const std::wstring& path) {
    std::map<std::wstring, std::wstring> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    // The key itself gets an entry, which tells an existing empty key (one entry) from an absent
    // one (an empty map).
    out[path] = L"key";
    SnapshotInto(key, path, out);
    RegCloseKey(key);
    return out;
}

// ---- FilterData ----

bool DecodeFilterData(const std::vector<BYTE>& bytes, FilterData* data) {
    // Each read is checked against the end of the bytes, so a truncated description ends in false
    // and not in a read past the buffer.
    auto dword = [&bytes](size_t at, DWORD* v) {
        if (at + 4 > bytes.size()) return false;
        std::memcpy(v, bytes.data() + at, 4);
        return true;
    };
    // GUIDs are stored apart from the pins and types, which refer to them by offset from the start
    // of the bytes. Offset 0 would be the header, so it serves as "none" and gives GUID_NULL.
    auto guidAt = [&bytes](DWORD offset, GUID* g) {
        if (offset == 0) {
            *g = GUID_NULL;
            return true;
        }
        if (size_t(offset) + sizeof(GUID) > bytes.size()) return false;
        std::memcpy(g, bytes.data() + offset, sizeof(GUID));
        return true;
    };
    DWORD pinCount = 0;
    if (!dword(0, &data->version) || !dword(4, &data->merit) || !dword(8, &pinCount)) return false;
    data->pins.clear();
    // The header takes 16 bytes, of which the first 12 are used here; the pins follow directly.
    size_t at = 16;
    for (DWORD p = 0; p < pinCount; ++p) {
        // A pin: signature "<n>pi3", flags, instances, type count, medium count, category offset.
        DWORD signature = 0, typeCount = 0, mediumCount = 0, unused = 0;
        PinData pin;
        // The field at +8, the instances, is passed over. The one at +20 is read for its bounds
        // check: once it succeeds, all 24 bytes of the pin are known to be there, the signature
        // compared below included.
        if (!dword(at, &signature) || !dword(at + 4, &pin.flags) || !dword(at + 12, &typeCount) ||
            !dword(at + 16, &mediumCount) || !dword(at + 20, &unused))
            return false;
        // The first byte of the signature varies from pin to pin, so the comparison starts at the
        // second.
        if (std::memcmp(bytes.data() + at + 1, "pi3", 3) != 0) return false;
        // Types follow their pin, then the mediums. A first pin at 16 with one type and two
        // mediums has its type at 40; the type ends at 56, the mediums take 8 bytes, and the next
        // pin starts at 64.
        at += 24;
        for (DWORD t = 0; t < typeCount; ++t) {
            // A type: signature "<n>ty3", reserved, offsets of the major and the minor type.
            DWORD majorOffset = 0, minorOffset = 0;
            if (!dword(at + 8, &majorOffset) || !dword(at + 12, &minorOffset)) return false;
            if (std::memcmp(bytes.data() + at + 1, "ty3", 3) != 0) return false;
            std::pair<GUID, GUID> type;
            if (!guidAt(majorOffset, &type.first) || !guidAt(minorOffset, &type.second)) return false;
            pin.types.push_back(type);
            at += 16;
        }
        // Mediums are not decoded; each takes a 4-byte offset that has to be skipped to reach the
        // next pin.
        at += 4 * size_t(mediumCount);
        data->pins.push_back(pin);
    }
    return true;
}

std::vector<ListedFilter> ReadListedFilters(IEnumMoniker* monikers) {
    std::vector<ListedFilter> listed;
    for (;;) {
        krx::ComPtr<IMoniker> moniker;
        // Next returns S_FALSE at the end, which is a success code, so the comparison is with
        // S_OK.
        if (monikers->Next(1, moniker.Out(), nullptr) != S_OK) break;
        krx::ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid()))) continue;
        ListedFilter entry;
        VARIANT v;
        // An empty variant lets the property bag choose the type it returns. VariantClear sets it
        // back to empty, so the same variable serves for the following reads.
        VariantInit(&v);
        if (FAILED(bag->Read(L"CLSID", &v, nullptr)) || v.vt != VT_BSTR) continue;
        CLSIDFromString(v.bstrVal, &entry.clsid);
        VariantClear(&v);
        bool ours = false;
        // The legacy category also lists filters of the platform and of other software; those that
        // are not in the class table are dropped.
        for (const ModuleClass& c : ModuleClasses()) ours = ours || *c.clsid == entry.clsid;
        if (!ours) continue;
        // A missing name or missing data leaves that member empty but keeps the entry, so a test
        // can still see that the filter is listed.
        if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) entry.friendlyName = v.bstrVal;
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(L"FilterData", &v, nullptr)) && v.vt == (VT_ARRAY | VT_UI1)) {
            void* bytes = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(v.parray, &bytes))) {
                entry.filterData.assign(static_cast<BYTE*>(bytes),
                                        static_cast<BYTE*>(bytes) + v.parray->rgsabound[0].cElements);
                // The array must be unlocked before the VariantClear below, which does not destroy
                // an array that is still locked.
                SafeArrayUnaccessData(v.parray);
            }
        }
        VariantClear(&v);
        listed.push_back(entry);
    }
    return listed;
}

std::map<std::wstring, ListedFilter> ListCategory(REFCLSID category) {
    std::map<std::wstring, ListedFilter> listed;
    krx::ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                devices.OutVoid())))
        return listed;
    krx::ComPtr<IEnumMoniker> monikers;
    // For a category that is empty or does not exist the call returns S_FALSE and no enumerator.
    // Testing with FAILED would let the null pointer through to the loop.
    if (devices->CreateClassEnumerator(category, monikers.Out(), 0) != S_OK) return listed;
    // Keyed by class id, so two entries of the same class count once and the later one stays. The
    // sizes the tests compare are therefore numbers of distinct classes.
    for (const ListedFilter& entry : ReadListedFilters(monikers.Get())) listed[GuidString(entry.clsid)] = entry;
    return listed;
}

void ExpectIsTheClass(IUnknown* object, const ModuleClass& c) {
    // Pages and About entries take the same branch: both must answer IPropertyPage.
    if (c.kind != ClassKind::Filter) {
        EXPECT_TRUE(krx::ComPtr<IUnknown>(object).As<IPropertyPage>(IID_IPropertyPage)) << "a page";
        return;
    }
    krx::ComPtr<IBaseFilter> filter = krx::ComPtr<IUnknown>(object).As<IBaseFilter>(IID_IBaseFilter);
    // Fatal for this function alone: it returns before the null pointer is used, while the calling
    // test goes on.
    ASSERT_TRUE(filter) << "a filter";
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == *c.clsid);
}

void ExpectNothingOfTheModuleRegistered() {
    for (const ModuleClass& c : ModuleClasses()) {
        SCOPED_TRACE(testing::Message() << c.name);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(*c.clsid)));
        krx::ComPtr<IUnknown> object;
        // The exact code matters: another error could mean that the class is still registered but
        // its module fails to load.
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()),
                  REGDB_E_CLASSNOTREG);
    }
    EXPECT_TRUE(ListCategory(CLSID_LegacyAmFilterCategory).empty());
    EXPECT_TRUE(ListCategory(CLSID_ZENTVideoProcessors).empty());
    std::wstring value;
    EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kVersionKey, L"Version", &value));
    EXPECT_FALSE(ReadString(HKEY_LOCAL_MACHINE, kVersionKey, L"VersionNumber", &value));
}

// Gives 97 paths at present: two for each of the 39 classes, three for the category and the type
// library, and 16 interfaces. Pages and About entries get a path in the legacy category too,
// although just filters are listed there; deleting a key that does not exist does no harm.
std::vector<std::wstring> RegistrationKeys() {
    std::vector<std::wstring> keys;
    for (const ModuleClass& c : ModuleClasses()) {
        keys.push_back(ClassKey(*c.clsid));
        keys.push_back(CategoryInstanceKey(CLSID_LegacyAmFilterCategory, *c.clsid));
    }
    // Deleting this key as a tree takes the filters' entries in the module's own category with it,
    // so they need no paths of their own.
    keys.push_back(ClassKey(CLSID_ZENTVideoProcessors));
    keys.push_back(CategoryInstanceKey(CLSID_ActiveMovieCategories, CLSID_ZENTVideoProcessors));
    keys.push_back(L"TypeLib\\" + GuidString(LIBID_KRXMotionFXLib));
    for (const IID* iid : LibraryInterfaces()) keys.push_back(L"Interface\\" + GuidString(*iid));
    return keys;
}

void CleanSlate() {
    // The module's own unregistration runs first, while the keys it looks for still exist. If the
    // module did not load, the deletions below still run.
    if (BuiltModule().Loaded()) BuiltModule().unregisterServer();
    // What unregistration leaves on purpose, and what a failed test may have left.
    for (const std::wstring& key : RegistrationKeys()) DeleteTree(HKEY_CLASSES_ROOT, key);
    // A test that sent the mapper's class elsewhere and did not get to take it back.
    CoTreatAsClass(CLSID_FilterMapper2, CLSID_NULL);
    HKEY key = nullptr;
    // Opened and not created, so cleaning does not itself leave a key behind. Just the two version
    // values are removed; the key and whatever else it holds stay.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, L"Version");
        RegDeleteValueW(key, L"VersionNumber");
        RegCloseKey(key);
    }
}

}  // namespace krxtest
