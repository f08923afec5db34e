#pragma once
// The platform-free rules of the stored settings forms: INI value text, the
// memory and stream block layouts, the direct-load range guards and the two
// ways a load reaches the settings (directly or through the setters).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/settings_access.h"

namespace krx {

// ---- INI values

// Signed decimal text, a minus sign for negative values, no zero fill.
std::string formatIniValue(int32_t v);
// The C library's decimal conversion: blanks (space, \t \n \v \f \r) before the
// number, an optional sign, then digits up to the first non-digit; 0 when no
// digit comes first ("Error", the profile functions' default for a missing key,
// reads as 0). Values beyond 32 bits saturate.
int32_t parseIniValue(const char* text, size_t length);
// The value an INI import hands on, or nothing for an empty text (which ends
// the import with a failure).
std::optional<int32_t> iniImportValue(const char* text, size_t length);

// ---- values handed to setters

constexpr int32_t kSetterTrue = -1;  // VARIANT_TRUE
// Loads through the setters pass on/off values as VARIANT_TRUE or VARIANT_FALSE.
inline int32_t setterArgument(SettingKind kind, int32_t stored) {
    return kind == SettingKind::OnOff ? (stored != 0 ? kSetterTrue : 0) : stored;
}

// ---- blocks

enum class BlockLayout : uint8_t { Memory, Stream };

// 4 bytes per setting.
size_t blockSize(const SettingsAccess& s);
// Every held value, little-endian, at its offset of the layout.
void encodeBlock(const SettingsAccess& s, BlockLayout layout, uint8_t* out);
// The values of a block of blockSize(s) bytes, in row order.
std::vector<int32_t> decodeBlock(const SettingsAccess& s, BlockLayout layout, const uint8_t* in);

// A registry value read with a 4-byte buffer: anything but exactly 4 bytes is
// treated as absent (a shorter one would fill the setting only partly).
std::optional<int32_t> decodeStoredDword(const uint8_t* data, size_t bytes);

// ---- loads

// Brings every guarded setting into its range (nearest end); the others stay.
void applyRangeGuards(SettingsAccess& s);
// What a direct load does after its last store: the range guards, then the
// effect's derived state refreshed.
void finishDirectLoad(SettingsAccess& s);
// The direct loads (registry, stream): values in row order stored as they are,
// then finishDirectLoad.
void loadDirect(SettingsAccess& s, const std::vector<int32_t>& values);
// The memory load: each value, in row order, through its setter (on/off values
// as VARIANT_TRUE/VARIANT_FALSE). With MemoryLoad::StopAtRefusal the first
// refusal ends the load; otherwise every setter runs. The result is the
// refusal's, or the last setter's.
SetResult loadThroughSetters(SettingsAccess& s, const std::vector<int32_t>& values);

}  // namespace krx
