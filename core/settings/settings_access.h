#pragma once
// A filter's settings seen through its table, without the effect's type: what
// the generic storage code (block layouts, loads, the platform forms) works on.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/settings/setting_descriptor.h"

namespace krx {

// The parts of a table row that the stored forms need.
struct SettingRow {
    const char* property;
    const char* registryValue;
    int32_t absent;
    const char* iniKey;
    int32_t memoryOffset;
    int32_t streamOffset;
    SettingKind kind;
    bool guarded;
    int32_t lo, hi;
};

class SettingsAccess {
public:
    virtual ~SettingsAccess() = default;
    virtual const char* registryKey() const = 0;
    virtual MemoryLoad memoryLoad() const = 0;
    virtual size_t size() const = 0;
    virtual SettingRow row(size_t i) const = 0;
    // The held value.
    virtual int32_t held(size_t i) const = 0;
    // Stores a value as it is, bypassing the setter (registry and stream loads).
    virtual void storeDirect(size_t i, int32_t v) = 0;
    // The setting's own setter, with its range rules and side effects.
    virtual SetResult set(size_t i, int32_t v) = 0;
    // Tells the effect that settings changed behind its setters, so it rebuilds
    // what it derives from them.
    virtual void refreshDerived() = 0;
};

namespace detail {
template <class E, class = void>
struct HasRefreshDerived : std::false_type {};
template <class E>
struct HasRefreshDerived<E, std::void_t<decltype(std::declval<E&>().refreshDerived())>> : std::true_type {};
}  // namespace detail

// The access to one effect object through its kernel's table.
template <class Effect>
class TableAccess final : public SettingsAccess {
public:
    explicit TableAccess(Effect& effect) : effect_(effect) {}

    const char* registryKey() const override { return table().registryKey; }
    MemoryLoad memoryLoad() const override { return table().memoryLoad; }
    size_t size() const override { return table().size(); }
    SettingRow row(size_t i) const override { return rowOf(i); }
    // A row needs no effect object.
    static SettingRow rowOf(size_t i) {
        const auto& d = table()[i];
        return {d.property,     d.registryValue, d.absent,  d.iniKey, d.memoryOffset,
                d.streamOffset, d.kind,          d.guarded, d.lo,     d.hi};
    }
    int32_t held(size_t i) const override { return load(effect_.*(table()[i].field)); }
    void storeDirect(size_t i, int32_t v) override { store(effect_.*(table()[i].field), v); }
    SetResult set(size_t i, int32_t v) override { return (effect_.*(table()[i].setter))(v); }
    void refreshDerived() override {
        if constexpr (detail::HasRefreshDerived<Effect>::value) effect_.refreshDerived();
    }

private:
    static const auto& table() { return Effect::settings(); }
    Effect& effect_;
};

}  // namespace krx
