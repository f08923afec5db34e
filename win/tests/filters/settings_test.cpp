// The four stored forms of every filter's settings with the platform's own
// registry, profile functions, caller memory and COM streams. Every test starts
// with no stored settings (module_fixture.cpp removes the keys before each test).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win/tests/filters/filter_settings.h"
#include "win/tests/filters/module_fixture.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

// The block sizes a caller sees, 4 bytes per setting.
long BlockSize(const char* effect) {
    // Literal sizes, not counted from SettingsOf, so they check the module independently: Bright
    // has four settings and 16 bytes, Fire ten and 40. A filter added to AllFilters needs a row
    // here too, otherwise the lookup fails the test and returns 0.
    const struct {
        const char* effect;
        long bytes;
    } sizes[] = {{"Bright", 16},    {"Fire", 40},       {"Ghost", 12},        {"Predator", 28}, {"Hologram", 28},
                 {"MotionBlur", 16}, {"MotionEmboss", 32}, {"MotionMosaic", 20}, {"MotionScan", 32},
                 {"Particles", 8},  {"Streak", 8},      {"Lightning", 16},    {"Wave", 12}};
    for (const auto& s : sizes)
        if (std::strcmp(s.effect, effect) == 0) return s.bytes;
    ADD_FAILURE() << effect;
    return 0;
}

// ---- the registry

std::string KeyOf(const FilterInfo& f) { return std::string(kSettingsKey) + "\\" + f.settingsKey; }

// Creates the filter's key if it is missing. Call it before the filter is created or before
// LoadSettings, since those are the moments the registry is read. Negative settings are passed as
// DWORD(-20), which keeps the bit pattern that reads back as -20. A failed ASSERT leaves this
// helper, not the calling test.
void StoreDword(const FilterInfo& f, const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, KeyOf(f).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

// Type and length are passed separately so that a test can store values that are not four-byte
// DWORDs.
void StoreRaw(const FilterInfo& f, const char* name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, KeyOf(f).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
}

// The defaults describe a missing value. A value of 0 therefore doesn't prove that something is
// stored; present does.
struct RegistryValue {
    bool present = false;
    DWORD type = 0;
    DWORD bytes = 0;
    int32_t value = 0;
};

RegistryValue ReadStored(const FilterInfo& f, const char* name) {
    RegistryValue v;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyOf(f).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return v;
    // Larger than a DWORD, so that a stored value of up to 16 bytes would be read and its real
    // width show up in bytes.
    BYTE data[16] = {};
    v.bytes = sizeof(data);
    v.present = RegQueryValueExA(key, name, nullptr, &v.type, data, &v.bytes) == ERROR_SUCCESS;
    std::memcpy(&v.value, data, 4);
    RegCloseKey(key);
    return v;
}

// Opens without creating, so asking leaves the registry as it was.
bool KeyExists(const FilterInfo& f) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyOf(f).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// ---- the settings as the dual interface shows them

// Gives every setting a value other than its default through the setters: on/off
// settings flipped, numbers moved by a different step each (so no two settings
// share a value by accident), falling back to a step of one where a setter refuses.
void ChangeEverySetting(IUnknown* filter, const FilterInfo& f) {
    const std::vector<StoredSetting>& rows = SettingsOf(f);
    for (size_t i = 0; i < rows.size(); ++i) {
        const StoredSetting& s = rows[i];
        SCOPED_TRACE(std::string(f.effect) + "." + std::string(s.property.begin(), s.property.end()));
        if (s.onOff) {
            // The opposite of the default: a nonzero absent value is put as off, a zero one as on.
            ASSERT_EQ(PutProperty(filter, s.property.c_str(), BoolValue(s.absent ? VARIANT_FALSE : VARIANT_TRUE)),
                      S_OK);
            continue;
        }
        // Row 2 with a default of 50 is tried as 50 + 1 + 2 = 53, and as 51 if the setter refuses
        // 53. A setter that clamps still returns S_OK and is not tried again.
        if (PutProperty(filter, s.property.c_str(), LongValue(s.absent + 1 + long(i))) != S_OK) {
            ASSERT_EQ(PutProperty(filter, s.property.c_str(), LongValue(s.absent + 1)), S_OK);
        }
    }
    // Motion Scan's Left and Top come before Right and Bottom, and an edge is kept
    // inside the rectangle: against the default Right and Bottom of 1 they stay 0,
    // here and in any load (which runs in the same order) into a new filter.
    const std::vector<long> now = Snapshot(filter, f), absent = Absent(f);
    // S_OK from a setter doesn't prove that the value moved, since it may have been clamped back
    // to the default. Reading everything back makes sure the round trip has something to carry.
    for (size_t i = 0; i < now.size(); ++i) {
        const bool pinned = std::strcmp(f.effect, "MotionScan") == 0 && (i == 3 || i == 4);
        if (!pinned) {
            EXPECT_NE(now[i], absent[i]) << f.effect << " row " << i;
        }
    }
}

// The returned pointer holds its own reference. Used as a temporary, as in
// Common(x)->LoadFromMemory(...), it lives until the end of that statement. A failed query fails
// the test and gives an empty pointer.
ComPtr<IKRQCommon> Common(IUnknown* filter) {
    ComPtr<IKRQCommon> common;
    EXPECT_EQ(filter->QueryInterface(IID_IKRQCommon, common.OutVoid()), S_OK);
    return common;
}

// ---- INI files

std::wstring TempIni(const wchar_t* name) {
    // Removes what an earlier run may have left, so the returned path names no file until a test
    // writes one. Each test passes a different name and so doesn't meet another's file.
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring path = std::wstring(dir) + L"krx_settings_" + name + L".ini";
    DeleteFileW(path.c_str());
    return path;
}

// Converts character by character without a code page, so it is meant for ASCII text.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The keys of a section in file order, as "key=value".
std::vector<std::string> SectionLines(const std::wstring& file, const wchar_t* section) {
    // The profile function returns strings that each end in a null, and n leaves out the final
    // extra null. For A=1 and B=2 the strings start at offsets 0 and 4, n is 8, and the walk stops
    // at offset 8. A missing section gives an empty list.
    char buffer[4096] = {};
    const DWORD n = GetPrivateProfileSectionA(Narrow(section).c_str(), buffer, sizeof(buffer), Narrow(file).c_str());
    std::vector<std::string> lines;
    for (const char* p = buffer; p < buffer + n && *p; p += std::strlen(p) + 1) lines.emplace_back(p);
    return lines;
}

// CREATE_ALWAYS replaces earlier content, which lets one path serve several cases. The bytes go
// out untranslated, so callers spell out \r\n themselves.
void WriteTextFile(const std::wstring& path, const std::string& text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(h);
}

// Returns the raw bytes, line ends included, which the profile functions don't show. A file that
// can't be opened gives an empty string.
std::string ReadTextFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string text(size_t(GetFileSize(h, nullptr)), '\0');
    DWORD read = 0;
    ReadFile(h, &text[0], DWORD(text.size()), &read, nullptr);
    CloseHandle(h);
    return text;
}

// Owns the string for its scope. Don't copy it: both copies would free the same BSTR.
struct Bstr {
    explicit Bstr(const std::wstring& s) : b(SysAllocString(s.c_str())) {}
    ~Bstr() { SysFreeString(b); }
    BSTR b;
};

// ---- streams

ComPtr<IStream> MemoryStream() {
    // With a null handle the stream allocates its own memory, and TRUE frees that memory on the
    // last release.
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
    return stream;
}

// A stream has one position for reading and writing. After a Save or Write it stands at the end,
// and a Load from there would find no data.
void Rewind(IStream* stream) {
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
    ComPtr<IStream> stream = MemoryStream();
    stream->Write(bytes.data(), ULONG(bytes.size()), nullptr);
    Rewind(stream.Get());
    return stream;
}

std::vector<BYTE> Bytes(IStream* stream) {
    // The size comes from Stat, and STATFLAG_NONAME spares freeing a name. Reading leaves the
    // position at the end, so a caller has to rewind before it loads from the same stream.
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(size_t(stat.cbSize.QuadPart));
    Rewind(stream);
    ULONG read = 0;
    stream->Read(bytes.data(), ULONG(bytes.size()), &read);
    return bytes;
}

// The version field and the block of little-endian values.
std::vector<BYTE> StreamBytes(const std::vector<int32_t>& block) {
    // Eleven zeros and a space make twelve UTF-16 characters, low byte first, so the version field
    // takes 24 bytes. The values follow directly, four bytes each: -300 is 0xFFFFFED4 and is
    // written as D4 FE FF FF. The cast to unsigned keeps the sign out of the shift.
    std::vector<BYTE> bytes;
    for (wchar_t c : std::wstring(L"00000000000 ")) {
        bytes.push_back(BYTE(c));
        bytes.push_back(0);
    }
    for (int32_t v : block)
        for (int k = 0; k < 4; ++k) bytes.push_back(BYTE(uint32_t(v) >> (8 * k)));
    return bytes;
}

}  // namespace

// ------------------------------------------------------------------ registry

TEST(RegistrySettings, NoStoredKeyGivesTheAbsentValuesAndReleaseStoresThemAsDwords) {
    // One pass per filter covers both directions: a new filter without a key shows the defaults,
    // and its release creates the key with the same numbers.
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        // Each filter has its own subkey, so releasing the filters before this one must not have
        // created it.
        ASSERT_FALSE(KeyExists(f));
        {
            // The inner scope matters: the settings are stored when the last reference goes, and
            // the registry is checked after that.
            ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
            ASSERT_TRUE(filter);
            EXPECT_EQ(Snapshot(filter.Get(), f), Absent(f));
        }
        ASSERT_TRUE(KeyExists(f));
        for (const StoredSetting& s : SettingsOf(f)) {
            // On/off settings are held to the same form as numbers: type REG_DWORD, four bytes.
            const RegistryValue v = ReadStored(f, s.registryValue.c_str());
            EXPECT_TRUE(v.present) << s.registryValue;
            EXPECT_EQ(v.type, DWORD(REG_DWORD)) << s.registryValue;
            EXPECT_EQ(v.bytes, 4u) << s.registryValue;
            EXPECT_EQ(v.value, s.absent) << s.registryValue;
        }
    }
}

// The first filter's scope ends before the registry is read, and the second filter is created only
// after that. The values found in between therefore come from the release alone.
TEST(RegistrySettings, AReleasedFilterLeavesItsSettingsToTheNextOne) {
    const FilterInfo& f = Filter("Bright");
    {
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ASSERT_EQ(PutProperty(filter.Get(), L"Brightness", LongValue(-300)), S_OK);
        ASSERT_EQ(PutProperty(filter.Get(), L"Enabled", BoolValue(VARIANT_FALSE)), S_OK);
    }
    EXPECT_EQ(ReadStored(f, "Brightness").value, -300);
    // The registry name of an on/off setting can differ from its property name: Enabled is stored
    // as "Bright Enabled".
    EXPECT_EQ(ReadStored(f, "Bright Enabled").value, 0);
    ComPtr<IBaseFilter> next = CreateModuleFilter(*f.clsid);
    EXPECT_EQ(GetLongProperty(next.Get(), L"Brightness"), -300);
    EXPECT_EQ(GetLongProperty(next.Get(), L"Enabled"), VARIANT_FALSE);
}

TEST(RegistrySettings, OneStoredValueAndTheRestAbsent) {
    const FilterInfo& f = Filter("Lightning");
    // The key now exists but holds a single value. Defaults apply value by value, not just when
    // the whole key is missing.
    StoreDword(f, "Threshold", 30);
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
    std::vector<long> expected = Absent(f);
    expected[3] = 30;  // Threshold
    EXPECT_EQ(Snapshot(filter.Get(), f), expected);
}

TEST(RegistrySettings, ValueWidthMattersAndTypeDoesNot) {
    const FilterInfo& f = Filter("Bright");
    const BYTE two[2] = {0x2C, 0x01};             // 300 in two bytes: too short
    const BYTE four[4] = {0x1E, 0, 0, 0};          // 30 as a binary value of four bytes
    const BYTE eight[8] = {0x0A, 0, 0, 0, 0, 0, 0, 0};  // too long for the 4-byte query
    StoreRaw(f, "Brightness", REG_BINARY, two, sizeof(two));
    StoreRaw(f, "Threshold", REG_BINARY, four, sizeof(four));
    StoreRaw(f, "First Frame Is Reference", REG_QWORD, eight, sizeof(eight));
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
    // 100 is the default, so the two stored bytes, 0x012C or 300, were not used. Threshold does
    // take its 30 from a REG_BINARY value, because four bytes are enough whatever the type says.
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Brightness"), 100);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Threshold"), 30);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"FirstFrameIsReference"), VARIANT_TRUE);
}

// Loading from the registry bypasses the setters and corrects some settings only. Light Angle 500
// becomes 360, Depth 0 becomes 1, Elevation -20 becomes 0 and Square Size 100 becomes 64, while
// Distortion 9 and Brightness 5000 stay as stored.
TEST(RegistrySettings, DirectLoadGuardsAndWhatTheyLeave) {
    const FilterInfo& emboss = Filter("MotionEmboss");
    StoreDword(emboss, "Light Angle", 500);
    StoreDword(emboss, "Depth", 0);
    StoreDword(emboss, "Elevation", DWORD(-20));
    const FilterInfo& particles = Filter("Particles");
    StoreDword(particles, "Distortion", 9);
    const FilterInfo& scan = Filter("MotionScan");
    StoreDword(scan, "Left", DWORD(-4));
    StoreDword(scan, "Line Increment", 0);
    const FilterInfo& mosaic = Filter("MotionMosaic");
    StoreDword(mosaic, "Square Size", 100);
    const FilterInfo& wave = Filter("Wave");
    StoreDword(wave, "Wave Speed", 0);
    const FilterInfo& bright = Filter("Bright");
    StoreDword(bright, "Brightness", 5000);  // beyond the setter's range: kept
    StoreDword(bright, "Bright Enabled", 5);  // on/off: kept as read, shown as on

    const struct {
        const FilterInfo& f;
        const wchar_t* property;
        long expected;
    } cases[] = {
        {emboss, L"LightAngle", 360}, {emboss, L"Depth", 1},        {emboss, L"Elevation", 0},
        {particles, L"Distortion", 9}, {scan, L"Left", 0},          {scan, L"LineIncrement", 1},
        {mosaic, L"SquareSize", 64},  {wave, L"WaveSpeed", 1},      {bright, L"Brightness", 5000},
        {bright, L"Enabled", VARIANT_TRUE},
    };
    for (const auto& c : cases) {
        // The filter is released at the end of each turn and stores its settings again. A later
        // case for the same filter therefore starts from what the earlier one wrote back, not from
        // the raw values above. Keep this in mind when adding cases.
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*c.f.clsid);
        EXPECT_EQ(GetLongProperty(filter.Get(), c.property), c.expected) << c.f.effect;
    }
    // The held on/off value goes back as it was read.
    EXPECT_EQ(ReadStored(bright, "Bright Enabled").value, 5);
}

// One filter stays alive throughout, so the registry changes seen here come from CommitSettings
// and not from a release.
TEST(RegistrySettings, LoadAndCommitOnRequest) {
    const FilterInfo& f = Filter("Ghost");
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
    ComPtr<IKRQCommon> common = Common(filter.Get());
    ASSERT_EQ(PutProperty(filter.Get(), L"Threshold", LongValue(77)), S_OK);
    EXPECT_EQ(common->CommitSettings(), S_OK);
    EXPECT_EQ(ReadStored(f, "Threshold").value, 77);
    // Changed behind the filter's back: 12 instead of 77 shows that LoadSettings reads the
    // registry again.
    StoreDword(f, "Threshold", 12);
    EXPECT_EQ(common->LoadSettings(), S_OK);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Threshold"), 12);
    DeleteAllStoredSettings();
    EXPECT_EQ(common->LoadSettings(), S_OK);  // no key: every default
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Threshold"), 50);
}

// ------------------------------------------------------------------ all forms, all filters

TEST(SettingsForms, EveryFilterRoundTripsThroughMemoryIniAndStream) {
    // The filters share this file. Each export writes its own section and leaves the others in
    // place.
    const std::wstring ini = TempIni(L"roundtrip");
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> source = CreateModuleFilter(*f.clsid);
        ChangeEverySetting(source.Get(), f);
        const std::vector<long> changed = Snapshot(source.Get(), f);
        ComPtr<IKRQCommon> common = Common(source.Get());

        // The caller provides the block, and WriteToMemory gets no capacity for it, so it must
        // have the filter's full size before the call.
        std::vector<char> block(size_t(BlockSize(f.effect)));
        long size = 12345;
        ASSERT_EQ(common->WriteToMemory(block.data(), &size), S_OK);
        EXPECT_EQ(size, 12345);  // a filled block leaves the size alone
        Bstr file(ini);
        ASSERT_EQ(common->ExportSettings(file.b), S_OK);
        ComPtr<IPersistStream> persist;
        ASSERT_EQ(source->QueryInterface(IID_IPersistStream, persist.OutVoid()), S_OK);
        ComPtr<IStream> stream = MemoryStream();
        ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
        // The 24-byte version field comes before the block: 40 bytes for Bright, 64 for Fire.
        EXPECT_EQ(Bytes(stream.Get()).size(), size_t(24 + BlockSize(f.effect)));

        // Needed before each target. A released target stores the changed settings, and the next
        // one would read them at creation, so the comparison would succeed even if the load did
        // nothing.
        DeleteAllStoredSettings();
        {
            ComPtr<IBaseFilter> target = CreateModuleFilter(*f.clsid);
            // Confirms that the target starts from the defaults, so the match further down must
            // come from LoadFromMemory.
            ASSERT_EQ(Snapshot(target.Get(), f), Absent(f));
            EXPECT_EQ(Common(target.Get())->LoadFromMemory(block.data()), S_OK);
            EXPECT_EQ(Snapshot(target.Get(), f), changed) << "memory";
        }
        DeleteAllStoredSettings();
        {
            ComPtr<IBaseFilter> target = CreateModuleFilter(*f.clsid);
            EXPECT_EQ(Common(target.Get())->ImportSettings(file.b), S_OK);
            EXPECT_EQ(Snapshot(target.Get(), f), changed) << "INI";
        }
        DeleteAllStoredSettings();
        {
            ComPtr<IBaseFilter> target = CreateModuleFilter(*f.clsid);
            ComPtr<IPersistStream> loader;
            ASSERT_EQ(target->QueryInterface(IID_IPersistStream, loader.OutVoid()), S_OK);
            // Both Save and Bytes leave the position at the end of the stream.
            Rewind(stream.Get());
            EXPECT_EQ(loader->Load(stream.Get()), S_OK);
            EXPECT_EQ(Snapshot(target.Get(), f), changed) << "stream";
        }
        DeleteAllStoredSettings();
    }
    DeleteFileW(ini.c_str());
}

// ------------------------------------------------------------------ memory blocks

TEST(MemorySettings, SizeOfEveryFilterAndTheNullCases) {
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ComPtr<IKRQCommon> common = Common(filter.Get());
        long size = -1;
        // A null block asks for the size in bytes. The start value of -1 shows that the size was
        // really written. With both pointers null there is nowhere to put an answer, hence
        // E_POINTER.
        EXPECT_EQ(common->WriteToMemory(nullptr, &size), S_OK);
        EXPECT_EQ(size, BlockSize(f.effect));
        EXPECT_EQ(common->WriteToMemory(nullptr, nullptr), E_POINTER);
        EXPECT_EQ(common->LoadFromMemory(nullptr), E_POINTER);
    }
}

// The memory order is not the INI order: Decay comes first in the block but sixth in the exported
// section. A change to either order breaks files or blocks that callers have kept.
TEST(MemorySettings, TheBlockHoldsTheMemoryOrder) {
    // Fire's memory block starts with Decay, ColorsOffset, GradientLevel, Threshold.
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXFire);
    ASSERT_EQ(PutProperty(filter.Get(), L"Decay", LongValue(21)), S_OK);
    ASSERT_EQ(PutProperty(filter.Get(), L"Threshold", LongValue(-4)), S_OK);  // clamped to 1
    int32_t block[10] = {};
    ASSERT_EQ(Common(filter.Get())->WriteToMemory(reinterpret_cast<char*>(block), nullptr), S_OK);
    // 21 is the Decay set above, 660 and 50 are untouched defaults, and the fourth value is the
    // Threshold clamped from -4 to 1. The size pointer may be null when a block is given.
    const int32_t expected[10] = {21, 660, 50, 1, 1, 1, 0, 1, 0, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(block[i], expected[i]) << i;
}

TEST(MemorySettings, UnreadableOrUnwritableBlocksChangeNothing) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // Access rights apply to whole pages, so the block has to be placed by the real page size.
    const DWORD page = si.dwPageSize;
    // Two pages: the first readable and writable, the second without access.
    BYTE* base = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
    // With 4096-byte pages this is offset 4088: eight bytes lie in the first page and eight in the
    // second. A check of the start address alone would accept it.
    BYTE* straddling = base + page - 8;  // a 16-byte block whose second half is unreadable

    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
    ComPtr<IKRQCommon> common = Common(filter.Get());
    // A known pattern in the accessible half, so that a partial write by WriteToMemory would show.
    std::memset(straddling, 0x11, 8);
    EXPECT_EQ(common->LoadFromMemory(reinterpret_cast<char*>(straddling)), E_POINTER);
    EXPECT_EQ(common->LoadFromMemory(reinterpret_cast<char*>(base + page)), E_POINTER);
    EXPECT_EQ(Snapshot(filter.Get(), Filter("Bright")), Absent(Filter("Bright")));
    EXPECT_EQ(common->WriteToMemory(reinterpret_cast<char*>(straddling), nullptr), E_POINTER);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(straddling[i], 0x11) << i;  // nothing written
    // A read-only block can be loaded but not written.
    int32_t values[4] = {0, 1, 30, -40};
    // Has to happen while the page is still writable. In block order the values are Enabled,
    // FirstFrameIsReference, Threshold and Brightness.
    std::memcpy(base, values, sizeof(values));
    ASSERT_TRUE(VirtualProtect(base, page, PAGE_READONLY, &old));
    EXPECT_EQ(common->WriteToMemory(reinterpret_cast<char*>(base), nullptr), E_POINTER);
    EXPECT_EQ(common->LoadFromMemory(reinterpret_cast<char*>(base)), S_OK);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Threshold"), 30);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Brightness"), -40);
    // MEM_RELEASE needs the original base address and a size of 0, and it frees both pages.
    VirtualFree(base, 0, MEM_RELEASE);
}

TEST(MemorySettings, LoadGoesThroughTheSetters) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
    ComPtr<IKRQCommon> common = Common(filter.Get());
    // Enabled 5 becomes on (held as 1), Threshold 500 is clamped, Brightness 5000 refused.
    int32_t block[4] = {5, 0, 500, 5000};
    // The refusal comes from Brightness, the last value. The three before it are already applied
    // and are not rolled back, while Brightness keeps its default of 100.
    EXPECT_EQ(common->LoadFromMemory(reinterpret_cast<char*>(block)), E_INVALIDARG);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Enabled"), VARIANT_TRUE);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"FirstFrameIsReference"), VARIANT_FALSE);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Threshold"), 100);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Brightness"), 100);
    int32_t out[4] = {};
    ASSERT_EQ(common->WriteToMemory(reinterpret_cast<char*>(out), nullptr), S_OK);
    // Unlike a registry load, which holds a stored 5 as 5, the setter turns it into 1.
    EXPECT_EQ(out[0], 1);
    // A refusal ends the load: Predator's HorizontalPixels comes before VerticalPixels.
    ComPtr<IBaseFilter> predator = CreateModuleFilter(CLSID_KRXPredator);
    // The fourth value, 5000, is the refused HorizontalPixels. The 20 behind it is never applied,
    // so VerticalPixels keeps 10.
    int32_t p[7] = {1, 1, 50, 5000, 20, 0, 0};
    EXPECT_EQ(Common(predator.Get())->LoadFromMemory(reinterpret_cast<char*>(p)), E_INVALIDARG);
    EXPECT_EQ(GetLongProperty(predator.Get(), L"VerticalPixels"), 10);
}

// ------------------------------------------------------------------ INI files

TEST(IniSettings, ExportWritesExactlyTheTableKeysInOrder) {
    const std::wstring ini = TempIni(L"export");
    // The file starts with a foreign section and an older form of the filter's own. The export
    // must leave the first alone and replace the second entirely, including OldKey, which the
    // filter doesn't know.
    WriteTextFile(ini,
              "[Other]\r\nKeep=1\r\n"
              "[Quellin Video EFX Ghost Filter]\r\nOldKey=9\r\nThreshold=3\r\n");
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXGhost);
    Bstr file(ini);
    ASSERT_EQ(Common(filter.Get())->ExportSettings(file.b), S_OK);
    EXPECT_EQ(SectionLines(ini, L"Quellin Video EFX Ghost Filter"),
              std::vector<std::string>({"GhostEnabled=1", "FirstFrameIsReference=1", "Threshold=50"}));
    EXPECT_EQ(SectionLines(ini, L"Other"), std::vector<std::string>({"Keep=1"}));
    // The profile functions hide layout, so the raw text is checked too: the header, the key order
    // and the \r\n line ends.
    const std::string text = ReadTextFile(ini);
    EXPECT_NE(text.find("[Quellin Video EFX Ghost Filter]\r\nGhostEnabled=1\r\nFirstFrameIsReference=1\r\n"
                        "Threshold=50\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("OldKey"), std::string::npos) << text;

    // A second filter exports into the same file and gets a section of its own, named after that
    // filter. The changed ColorsOffset shows that current values are written, not defaults.
    ComPtr<IBaseFilter> fire = CreateModuleFilter(CLSID_KRXFire);
    ASSERT_EQ(PutProperty(fire.Get(), L"ColorsOffset", LongValue(123)), S_OK);
    ASSERT_EQ(Common(fire.Get())->ExportSettings(file.b), S_OK);
    EXPECT_EQ(SectionLines(ini, L"Quellin Video EFX Fire Filter"),
              std::vector<std::string>({"FireEnabled=1", "Fire=1", "ShowBackground=0", "FirstFrameIsReference=1",
                                        "NoFrameReference=0", "Decay=15", "ColorsOffset=123", "ColorsRange=50",
                                        "Threshold=50", "Direction=1"}));
    DeleteFileW(ini.c_str());
}

// A missing key reads as 0 here, not as the filter's default, and the import still succeeds. The
// zeros go through the setters: the on/off settings turn off and Threshold is clamped from 0 to 1.
// The Threshold=80 of the other section plays no part.
TEST(IniSettings, FileWithoutTheSectionImportsZeros) {
    const std::wstring ini = TempIni(L"nosection");
    WriteTextFile(ini, "[Other]\r\nThreshold=80\r\n");
    const std::wstring missing = TempIni(L"missing");  // no file at all
    for (const std::wstring& path : {ini, missing}) {
        ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXLightning);
        Bstr file(path);
        EXPECT_EQ(Common(filter.Get())->ImportSettings(file.b), S_OK);
        EXPECT_EQ(Snapshot(filter.Get(), Filter("Lightning")),
                  std::vector<long>({VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, 1}));
    }
    DeleteFileW(ini.c_str());
}

TEST(IniSettings, ValueTextAndWhereAnImportStops) {
    const std::wstring ini = TempIni(L"values");
    Bstr file(ini);
    // Numbers are read from the front of the text: blanks are skipped, a sign is accepted, and
    // reading stops at the first non-digit. So 12abc gives 12, +20 gives 20 and abc gives 0. For
    // on/off settings anything other than 0 means on, as with 7 and 33.
    const struct {
        const char* text;  // the Brightness filter's section
        HRESULT result;
        std::vector<long> after;  // Enabled, FirstFrameIsReference, Threshold, Brightness
    } cases[] = {
        {"BrightEnabled=0\r\nFirstFrameIsReference=7\r\nThreshold=12abc\r\nBrightness=-40\r\n", S_OK,
         {VARIANT_FALSE, VARIANT_TRUE, 12, -40}},
        {"BrightEnabled= \t33\r\nFirstFrameIsReference=-0\r\nThreshold=+20\r\nBrightness=abc\r\n", S_OK,
         {VARIANT_TRUE, VARIANT_FALSE, 20, 0}},
        // An empty value ends the import; what came before stays applied.
        {"BrightEnabled=0\r\nFirstFrameIsReference=0\r\nThreshold=\r\nBrightness=-40\r\n", E_FAIL,
         {VARIANT_FALSE, VARIANT_FALSE, 50, 100}},
        // A setter's refusal ends it with the setter's result.
        {"BrightEnabled=0\r\nFirstFrameIsReference=0\r\nThreshold=9\r\nBrightness=5000\r\n", E_INVALIDARG,
         {VARIANT_FALSE, VARIANT_FALSE, 9, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DeleteAllStoredSettings();  // the filter of the case before stored its settings
        WriteTextFile(ini, std::string("[Quellin Video EFX Brightness Filter]\r\n") + c.text);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
        EXPECT_EQ(Common(filter.Get())->ImportSettings(file.b), c.result);
        // Settings are applied one at a time in section order. After a failure the earlier ones
        // keep their new values and the later ones their defaults: the empty Threshold leaves both
        // flags off but 50 and 100 in place.
        EXPECT_EQ(Snapshot(filter.Get(), Filter("Bright")), c.after);
    }
    DeleteFileW(ini.c_str());
}

// A name that can't be opened for writing gives E_FAIL, while a null name is a bad argument and
// gives E_INVALIDARG.
TEST(IniSettings, UnusableFileNames) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
    ComPtr<IKRQCommon> common = Common(filter.Get());
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    const std::wstring directory = std::wstring(dir) + L"krx_settings_dir";
    // The result is ignored because a directory left by an earlier run serves just as well.
    CreateDirectoryW(directory.c_str(), nullptr);
    const std::wstring unreachable = std::wstring(dir) + L"krx_no_such_dir\\x\\settings.ini";
    for (const std::wstring& path : {directory, unreachable}) {
        Bstr file(path);
        EXPECT_EQ(common->ExportSettings(file.b), E_FAIL) << Narrow(path);
    }
    RemoveDirectoryW(directory.c_str());
    // A file another program holds open without sharing: refused, and what it held stays.
    const std::wstring locked = TempIni(L"locked");
    WriteTextFile(locked, "[Quellin Video EFX Brightness Filter]\r\nThreshold=7\r\n");
    // A share mode of 0 makes other attempts to open the file fail for as long as this handle is
    // open.
    HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    {
        Bstr file(locked);
        EXPECT_EQ(common->ExportSettings(file.b), E_FAIL);
    }
    // Must come before the check below, because the test's own read would be locked out as well.
    CloseHandle(holder);
    EXPECT_EQ(SectionLines(locked, L"Quellin Video EFX Brightness Filter"), std::vector<std::string>({"Threshold=7"}));
    DeleteFileW(locked.c_str());
    Bstr empty(L"");
    EXPECT_EQ(common->ExportSettings(nullptr), E_INVALIDARG);
    EXPECT_EQ(common->ExportSettings(empty.b), E_INVALIDARG);
    EXPECT_EQ(common->ImportSettings(nullptr), E_INVALIDARG);
    EXPECT_EQ(common->ImportSettings(empty.b), E_INVALIDARG);
    // None of the failed calls may have touched the filter.
    EXPECT_EQ(Snapshot(filter.Get(), Filter("Bright")), Absent(Filter("Bright")));
}

// ------------------------------------------------------------------ streams

TEST(StreamSettings, SizeVersionFieldAndDirtyFlag) {
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ComPtr<IPersistStream> persist;
        ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, persist.OutVoid()), S_OK);
        ULARGE_INTEGER size = {};
        EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
        // The size covers the version field too: 24 + 12 = 36 bytes for Ghost.
        EXPECT_EQ(size.QuadPart, ULONGLONG(24 + BlockSize(f.effect)));
        EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);
        CLSID clsid = {};
        EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, *f.clsid));
        EXPECT_EQ(persist->GetClassID(nullptr), E_POINTER);
        EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);
        EXPECT_EQ(persist->Load(nullptr), E_POINTER);

        // S_FALSE is a success code, so the exact value has to be compared; SUCCEEDED would hold
        // for clean and dirty alike.
        EXPECT_EQ(persist->IsDirty(), S_FALSE);
        ASSERT_EQ(PutProperty(filter.Get(), L"Enabled", BoolValue(VARIANT_FALSE)), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_FALSE);  // no setter marks it
        ComPtr<IStream> stream = MemoryStream();
        // The flag follows the second argument of Save: FALSE leaves the filter marked dirty even
        // though it was clean before, and TRUE clears the mark.
        ASSERT_EQ(persist->Save(stream.Get(), FALSE), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_OK);
        // There is no rewind between the two saves, so this one is written behind the first. The
        // Load below starts at the beginning and reads the first copy.
        ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_FALSE);
        Rewind(stream.Get());
        EXPECT_EQ(persist->Load(stream.Get()), S_OK);
        EXPECT_EQ(persist->IsDirty(), S_FALSE);  // nor does a load
    }
}

TEST(StreamSettings, BrightnessStreamBytes) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
    ASSERT_EQ(PutProperty(filter.Get(), L"Brightness", LongValue(-300)), S_OK);
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, persist.OutVoid()), S_OK);
    ComPtr<IStream> stream = MemoryStream();
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    // Fixes the format byte for byte: 24 bytes of version field and four values, 40 in all.
    // Streams saved earlier depend on this layout, so it can't change without breaking them.
    EXPECT_EQ(Bytes(stream.Get()), StreamBytes({1, 1, 50, -300}));
}

TEST(StreamSettings, DirectLoadGuardsAsTheRegistry) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXMotionEmboss);
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, persist.OutVoid()), S_OK);
    // Stream order: Enabled, FirstFrameIsReference, Embossp, NoReferenceFrame,
    // Threshold, LightAngle, Elevation, Depth.
    ComPtr<IStream> stream = StreamOf(StreamBytes({1, 1, 3, 0, 500, 500, 90, 0}));
    EXPECT_EQ(persist->Load(stream.Get()), S_OK);
    // LightAngle 500 and Depth 0 are corrected just as in the registry test. Threshold 500 stays,
    // because a stream load writes the value directly, whereas LoadFromMemory goes through the
    // setters.
    EXPECT_EQ(GetLongProperty(filter.Get(), L"LightAngle"), 360);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Depth"), 1);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Threshold"), 500);  // kept as read
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Embossp"), VARIANT_TRUE);
}

TEST(StreamSettings, AStreamThatEndsEarlyChangesNothing) {
    // These values all differ from Bright's defaults of 1, 1, 50 and 100, so a partly applied load
    // would show in the snapshot.
    const std::vector<BYTE> whole = StreamBytes({0, 0, 9, -300});
    // The cuts fall at different places: an empty stream, inside the version field, right after
    // it, two bytes into the second value, and one byte short of the full 40.
    for (size_t length : {size_t(0), size_t(10), size_t(24), size_t(30), whole.size() - 1}) {
        SCOPED_TRACE(length);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
        ComPtr<IPersistStream> persist;
        ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, persist.OutVoid()), S_OK);
        ComPtr<IStream> stream = StreamOf(std::vector<BYTE>(whole.begin(), whole.begin() + long(length)));
        EXPECT_TRUE(FAILED(persist->Load(stream.Get())));
        // Nothing may be applied before the whole block has been read. At length 30 the first
        // value is complete, yet Enabled has to stay on.
        EXPECT_EQ(Snapshot(filter.Get(), Filter("Bright")), Absent(Filter("Bright")));
    }
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(filter->QueryInterface(IID_IPersistStream, persist.OutVoid()), S_OK);
    // The same bytes at full length do load, which ties the failures above to the missing bytes
    // and not to the content.
    ComPtr<IStream> stream = StreamOf(whole);
    EXPECT_EQ(persist->Load(stream.Get()), S_OK);
    EXPECT_EQ(Snapshot(filter.Get(), Filter("Bright")), std::vector<long>({VARIANT_FALSE, VARIANT_FALSE, 9, -300}));
}
