#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/hosted_effect.h"

namespace krx::cli {

enum class Action { Run, List, EffectHelp, Usage };

// Where the reference picture of a motion effect comes from.
struct ReferenceChoice {
    enum Kind { Settings, FirstFrame, Colour, Frame } kind = Settings;  // Settings: as FirstFrameIsReference says
    int32_t colour = 0;  // 0x00RRGGBB
    int64_t frame = 0;   // 0-based frame of the input
};

struct Assignment {
    size_t parameter;
    int32_t value;
    std::string text;  // as given, for messages
};

struct Options {
    Action action = Action::Usage;
    const krx::EffectType* effect = nullptr;
    std::string input, output, preset;
    std::vector<Assignment> sets;  // in command-line order, applied after the preset
    ReferenceChoice reference;
};

// Parses the command line; throws CliError(kExitUsage) with the line to print.
Options parseCommandLine(int argc, char** argv);

// A --set value: decimal integer; on/off parameters also take on/off, true/false, yes/no.
bool parseValue(const std::string& text, SettingKind kind, int32_t& value);

std::string usageText();
std::string listText();
std::string effectHelpText(const krx::EffectType& type);

}  // namespace krx::cli
