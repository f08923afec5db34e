/*
 * Turns INI text into converted setting values for one effect. readPresetText walks the effect's
 * parameter table and has profileValue search the text for each key, so the result follows the
 * table's order whatever the order in the file. Nothing is applied to a kernel here.
 */
#include "hosts/common/ini_preset.h"

#include <strings.h>

#include <optional>

#include "core/settings/settings_codec.h"

namespace krx::hosts {

namespace {

// The import reads every value into a buffer of 80 characters.
constexpr size_t kValueBuffer = 80;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The lengths are compared first because string views need not end in a null character.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The key's value in the named section, as the profile functions return it: blanks
// around it dropped, one pair of enclosing quotes removed, the first section and
// key of a name winning.
std::optional<std::string> profileValue(std::string_view text, std::string_view section, std::string_view key,
                                        bool& sectionFound) {
    bool inSection = false;
    bool sectionSeen = false;
    while (!text.empty()) {
        // The last line may lack a newline; the rest of the text is then taken and the loop ends.
        const size_t eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // A header without a closing bracket takes the rest of the line as its name.
            const std::string_view name = trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            if (inSection) break;  // the first section of the name is the one read
            inSection = sameName(name, section) && !sectionSeen;
            sectionSeen = sectionSeen || inSection;
            // Set even if the key is absent, so the caller can tell a missing key from a missing
            // section.
            if (inSection) sectionFound = true;
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!sameName(trim(line.substr(0, eq)), key)) continue;
        std::string_view value = trim(line.substr(eq + 1));
        // Blanks were trimmed before this, so those inside the quotes stay part of the value.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Keeps 79 characters, leaving one place in the buffer for the terminator. The cut follows
        // the removal of quotes, so they do not count.
        if (value.size() > kValueBuffer - 1) value = value.substr(0, kValueBuffer - 1);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

PresetReading readPresetText(std::string_view text, const EffectType& type) {
    PresetReading reading;
    bool sectionFound = false;
    for (size_t i = 0; i < type.parameters.size(); ++i) {
        const EffectParameter& p = type.parameters[i];
        std::optional<std::string> value = profileValue(text, type.filterName, p.iniKey, sectionFound);
        // With no section, the first key already ends the reading.
        if (!sectionFound) {
            reading.error = "has no section [" + type.filterName + "]";
            return reading;
        }
        const bool missing = !value;
        const std::string read = missing ? std::string("Error") : *value;
        const std::optional<int32_t> converted = iniImportValue(read.data(), read.size());
        if (!converted) {
            reading.error = std::string("key ") + p.iniKey + " has an empty value";
            return reading;
        }
        // Rows read before a failing key stay in the list, so callers must check ok before using
        // the values.
        reading.values.push_back({i, *converted, missing});
    }
    reading.ok = true;
    return reading;
}

}  // namespace krx::hosts
