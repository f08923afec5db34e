#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace krx {

enum class SettingKind : uint8_t {
    OnOff,   // a VARIANT_BOOL property, held as 0 or 1
    Number,  // a long property
};

// Result of a parameter setter: values are either taken (clamped or normalised as
// the parameter's rule says) or refused, leaving the old value.
enum class SetResult : uint8_t { Ok, InvalidArg };

// One stored setting of a filter: the single description from which the
// defaults, the registry, INI, memory and stream forms and the direct-load range
// guards are all derived.
template <class Effect>
struct SettingDescriptor {
    const char* property;       // dual-interface property
    const char* registryValue;  // REG_DWORD value name
    int32_t absent;             // value when nothing is stored
    const char* iniKey;
    int32_t memoryOffset;  // byte offset in the memory block
    int32_t streamOffset;  // byte offset in the stream block
    SettingKind kind;
    std::atomic<int32_t> Effect::*field;
    SetResult (Effect::*setter)(int32_t);
    bool guarded = false;  // loads that bypass the setter bring the value into lo..hi
    int32_t lo = 0;
    int32_t hi = 0;
};

// How a memory-block load treats a setter that refuses its value.
enum class MemoryLoad : uint8_t {
    StopAtRefusal,  // the load ends with the refusal; earlier settings stay set
    EverySetter,    // every setter is called; the last one's result is the load's
};

// A filter's settings table: its registry subkey, its memory-load rule and one
// row per setting in the order of the INI keys.
template <class Effect, size_t N>
struct SettingsTable {
    const char* registryKey;  // under the filters' settings key
    MemoryLoad memoryLoad;
    std::array<SettingDescriptor<Effect>, N> rows;

    static constexpr size_t size() { return N; }
    const SettingDescriptor<Effect>& operator[](size_t i) const { return rows[i]; }
    auto begin() const { return rows.begin(); }
    auto end() const { return rows.end(); }
};

// Stores every setting's absent value.
template <class Effect, class Table>
void applyDefaults(Effect& effect, const Table& table) {
    for (const auto& d : table) (effect.*d.field).store(d.absent, std::memory_order_relaxed);
}

// Parameter setter helpers.
inline int32_t onOff(int32_t v) { return v != 0 ? 1 : 0; }
inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int32_t load(const std::atomic<int32_t>& a) { return a.load(std::memory_order_relaxed); }
inline void store(std::atomic<int32_t>& a, int32_t v) { a.store(v, std::memory_order_relaxed); }

}  // namespace krx
