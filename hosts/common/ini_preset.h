#pragma once
// Presets are the INI files the Windows filters' ExportSettings writes: one section
// named after the filter, one key per setting. They are read here the way the
// filters' ImportSettings reads them, so a file gives the same settings on both.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/common/hosted_effect.h"

namespace krx::hosts {

struct PresetValue {
    size_t parameter;   // row of the effect's table
    int32_t value;      // as the import converts the text, before the setter
    bool keyMissing;    // the key was absent and read as the profile default "Error"
};

struct PresetReading {
    bool ok = false;
    std::string error;  // when !ok: one line, without the program name
    std::vector<PresetValue> values;  // in the table's order
};

// Reads the section of `type` from INI text. A missing section is an error (the
// file is not a preset of this filter); a missing key converts as the profile
// default "Error" does (0); an empty value ends the reading with an error, as the
// import fails on it.
PresetReading readPresetText(std::string_view text, const EffectType& type);

}  // namespace krx::hosts
