#pragma once
// Each filter's stored settings as its kernel's table lists them, and the values
// the dual interface shows for them: what the settings tests compare.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "win/tests/filters/module_fixture.h"

namespace krxtest {

struct StoredSetting {
    std::wstring property;
    std::string registryValue;
    int32_t absent;
    std::string iniKey;
    bool onOff;
};

const std::vector<StoredSetting>& SettingsOf(const FilterInfo& f);

// Every stored setting read through the dual interface (on/off settings as
// VARIANT_TRUE / VARIANT_FALSE), in table order.
std::vector<long> Snapshot(IUnknown* filter, const FilterInfo& f);
// The same for a filter that holds every absent value.
std::vector<long> Absent(const FilterInfo& f);

}  // namespace krxtest
