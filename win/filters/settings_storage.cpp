/*
 * Moves a filter's settings between a SettingsAccess and four kinds of storage: registry, INI
 * file, memory block and stream. The settings table drives each loop, giving the row's name, kind
 * and default, while the codec does the encoding and decoding. Registry and stream loads gather
 * all values first and store them with loadDirect; INI and memory loads go through the effect's
 * setters, whose refusal becomes the returned HRESULT.
 */
#include "win/filters/settings_storage.h"

#include <string>
#include <vector>

#include "core/common/slice_pool.h"
#include "core/settings/settings_codec.h"
#include "win/filters/effect_filter_base.h"

namespace krx::win {

namespace {

constexpr char kFiltersKey[] = "SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Filters\\MotionFX";
constexpr char kSliceThreadsValue[] = "Slice Threads";

std::string KeyPath(const SettingsAccess& s) { return std::string(kFiltersKey) + "\\" + s.registryKey(); }

// UTF-16 to the ANSI code page, as the profile functions take their names.
std::string Ansi(const wchar_t* text) {
    if (!text || !*text) return std::string();
    // Passing -1 as the length makes the count include the terminator: plain "abc" gives 4, and
    // the resize below trims the string to 3. A failed conversion yields an empty string.
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

}  // namespace

// ------------------------------------------------------------------ registry

void LoadRegistry(SettingsAccess& s) {
    // Starts from the row's default for each setting, so a missing key, a missing value or one of
    // the wrong size still gives a full set. A value longer than four bytes makes the query fail
    // and also leaves the default.
    std::vector<int32_t> values(s.size());
    HKEY key = nullptr;
    const bool open = RegOpenKeyExA(HKEY_CURRENT_USER, KeyPath(s).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    for (size_t i = 0; i < s.size(); ++i) {
        const SettingRow r = s.row(i);
        values[i] = r.absent;
        if (!open) continue;
        BYTE data[4] = {};
        DWORD bytes = sizeof(data);
        // The value type is not examined; only a whole 32-bit value counts.
        if (RegQueryValueExA(key, r.registryValue, nullptr, nullptr, data, &bytes) == ERROR_SUCCESS)
            values[i] = decodeStoredDword(data, bytes).value_or(r.absent);
    }
    if (open) RegCloseKey(key);
    loadDirect(s, values);
}

// Saving is best effort: there is no result to return, and if the key can be neither opened nor
// created the registry stays as it was.
void CommitRegistry(const SettingsAccess& s) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath(s).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    for (size_t i = 0; i < s.size(); ++i) {
        const DWORD v = DWORD(s.held(i));
        RegSetValueExA(key, s.row(i).registryValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    }
    RegCloseKey(key);
}

int32_t LoadSliceThreads() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kFiltersKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
    DWORD type = 0, value = 0, bytes = sizeof(value);
    const bool read = RegQueryValueExA(key, kSliceThreadsValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                       &bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    // Stricter than the filters' own values, which take any four bytes: a string
    // "4" would read as 52 threads, so only a REG_DWORD is a count.
    if (!read || type != REG_DWORD || bytes != sizeof(value) || value == 0) return 0;
    const DWORD processors = DWORD(SlicePool::processorCount());
    // The comparison is made unsigned, before the cast, so a huge stored value cannot turn
    // negative. With 8 processors, 4 stays 4, while 16 and 0xFFFFFFFF both become 8.
    return int32_t(value < processors ? value : processors);
}

// ------------------------------------------------------------------ INI files

// A missing or empty file name would send the profile functions to the
// system's own INI file; it is refused instead.
HRESULT ExportIni(const SettingsAccess& s, const wchar_t* sectionName, const wchar_t* fileName) {
    if (!fileName || !*fileName) return E_INVALIDARG;
    const std::string file = Ansi(fileName);
    const std::string section = Ansi(sectionName);
    // A null key name deletes the whole section, so entries from an earlier export do not survive
    // beside the new ones. A write that fails later leaves the section partly filled.
    if (!WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, file.c_str())) return E_FAIL;
    for (size_t i = 0; i < s.size(); ++i) {
        const std::string text = formatIniValue(s.held(i));
        if (!WritePrivateProfileStringA(section.c_str(), s.row(i).iniKey, text.c_str(), file.c_str())) return E_FAIL;
    }
    return S_OK;
}

HRESULT ImportIni(SettingsAccess& s, const wchar_t* sectionName, const wchar_t* fileName) {
    if (!fileName || !*fileName) return E_INVALIDARG;
    const std::string file = Ansi(fileName);
    const std::string section = Ansi(sectionName);
    HRESULT hr = S_OK;
    for (size_t i = 0; i < s.size(); ++i) {
        const SettingRow r = s.row(i);
        char text[80];
        // "Error" is the text returned for a key that is not there, and iniImportValue then
        // decides whether the text counts as a number.
        const DWORD n = GetPrivateProfileStringA(section.c_str(), r.iniKey, "Error", text, sizeof(text), file.c_str());
        const std::optional<int32_t> v = iniImportValue(text, n);
        if (!v) return E_FAIL;
        // Settings are applied one at a time in table order, so when a later row is missing or
        // refused, the earlier ones keep their imported values.
        hr = SetterResult(s.set(i, setterArgument(r.kind, *v)));
        if (FAILED(hr)) return hr;
    }
    return hr;
}

// ------------------------------------------------------------------ memory blocks

HRESULT WriteMemoryBlock(const SettingsAccess& s, char* block, long* size) {
    const size_t bytes = blockSize(s);
    // A null block with a size pointer is a size query. When a block is given, size is neither
    // read nor written, so the caller must already have room for blockSize(s) bytes.
    if (!block && size) {
        *size = long(bytes);
        return S_OK;
    }
    if (!block || IsBadWritePtr(block, bytes)) return E_POINTER;
    std::vector<uint8_t> out(bytes);
    encodeBlock(s, BlockLayout::Memory, out.data());
    CopyMemory(block, out.data(), bytes);
    return S_OK;
}

HRESULT LoadMemoryBlock(SettingsAccess& s, const char* block) {
    const size_t bytes = blockSize(s);
    if (!block || IsBadReadPtr(block, bytes)) return E_POINTER;
    std::vector<uint8_t> in(bytes);
    CopyMemory(in.data(), block, bytes);
    // The block is decoded from a private copy, and the setters' verdict is what the caller gets
    // back.
    return SetterResult(loadThroughSetters(s, decodeBlock(s, BlockLayout::Memory, in.data())));
}

// ------------------------------------------------------------------ streams

HRESULT WriteStreamBlock(const SettingsAccess& s, IStream* stream) {
    if (!stream) return E_POINTER;
    std::vector<uint8_t> out(blockSize(s));
    encodeBlock(s, BlockLayout::Stream, out.data());
    // No length is written ahead of the block, so reader and writer must agree on blockSize(s) for
    // the same settings table.
    return stream->Write(out.data(), ULONG(out.size()), nullptr);
}

HRESULT ReadStreamBlock(SettingsAccess& s, IStream* stream) {
    if (!stream) return E_POINTER;
    std::vector<uint8_t> in(blockSize(s));
    HRESULT hr = CPersistStream::ReadExactly(stream, in.data(), ULONG(in.size()));
    if (FAILED(hr)) return hr;  // a block that ends early changes nothing
    loadDirect(s, decodeBlock(s, BlockLayout::Stream, in.data()));
    return S_OK;
}

}  // namespace krx::win
