/*
 * Turns krxfx's command line into an Options value and produces the texts for its help and list
 * output. parseCommandLine finds the effect first, because parameter names and value kinds are
 * looked up in that effect's table. It then gathers the options in one pass and checks them
 * together afterwards. Bad input leaves as a CliError with the usage exit code, while parseInteger
 * and parseValue only return false and let their callers word the message. Values are checked for
 * form here; whether an effect accepts them is settled when they are applied.
 */
#include "hosts/cli/options.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "hosts/cli/cli_error.h"

namespace krx::cli {

using krx::EffectType;

namespace {

// Returns the error instead of throwing it, so that each call site reads "throw usage(...)" and
// visibly ends there.
CliError usage(const std::string& message) { return CliError(kExitUsage, message); }

// Accepts text only if all of it is one number within lo..hi; value stays untouched otherwise.
// strtoll would skip leading blanks and stop at the first odd character, hence the test of the
// first character and of *end: " 5" and "12x" both fail. errno catches numbers beyond 64 bits.
bool parseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t& value, int base = 10) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    value = v;
    return true;
}

ReferenceChoice parseReference(const std::string& text) {
    ReferenceChoice r;
    int64_t v = 0;
    if (text == "first") {
        r.kind = ReferenceChoice::FirstFrame;
    } else if (text.rfind("color:", 0) == 0) {
        const std::string hex = text.substr(6);
        // The characters are checked before the conversion because strtoll in base 16 also takes a
        // sign or a 0x prefix, so "0x12ab" would pass on its length alone. "FF8000" gives
        // 0xFF8000, red in the highest byte.
        if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
            !parseInteger(hex, 0, 0xFFFFFF, v, 16))
            throw usage("--reference color: wants six hex digits RRGGBB, not '" + hex + "'");
        r.kind = ReferenceChoice::Colour;
        r.colour = int32_t(v);
    } else if (text.rfind("frame:", 0) == 0) {
        if (!parseInteger(text.substr(6), 0, INT64_MAX, v))
            throw usage("--reference frame: wants a frame number from 0, not '" + text.substr(6) + "'");
        r.kind = ReferenceChoice::Frame;
        r.frame = v;
    } else {
        throw usage("--reference takes first, color:RRGGBB or frame:N, not '" + text + "'");
    }
    return r;
}

// Splits at the first '=', so any further one belongs to the value. The whole text is kept in the
// Assignment for messages when the value is applied. The range is not checked here, since the
// effect's setter may clamp a number instead of refusing it.
Assignment parseAssignment(const EffectType& type, const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw usage("--set wants Name=value, not '" + text + "'");
    const std::string name = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    const int index = type.find(name);
    if (index < 0)
        throw usage(std::string("unknown parameter '") + name + "' for " + type.shortName + " (see krxfx " +
                    type.shortName + " --help)");
    const krx::EffectParameter& p = type.parameters[size_t(index)];
    Assignment a{size_t(index), 0, text};
    if (!parseValue(value, p.kind, a.value))
        throw usage(std::string(p.property) + "=" + value + ": " +
                    (p.kind == SettingKind::OnOff ? "not on/off (1, 0, on, off, true, false)"
                                                  : "not a whole number"));
    return a;
}

}  // namespace

// Tries the on/off words first, in any letter case. Text that matches none falls through to the
// number path, which is how 1 and 0 are read. An empty text is refused for both kinds.
bool parseValue(const std::string& text, SettingKind kind, int32_t& value) {
    if (kind == SettingKind::OnOff) {
        static const char* const kOn[] = {"on", "true", "yes"};
        static const char* const kOff[] = {"off", "false", "no"};
        // The comma expression stores the value and then returns true.
        for (const char* word : kOn)
            if (strcasecmp(text.c_str(), word) == 0) return value = 1, true;
        for (const char* word : kOff)
            if (strcasecmp(text.c_str(), word) == 0) return value = 0, true;
    }
    int64_t v = 0;
    if (!parseInteger(text, INT32_MIN, INT32_MAX, v)) return false;
    value = int32_t(v);
    return true;
}

Options parseCommandLine(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Nothing but the program name, or a leading help option, returns the Options with their
    // defaults.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") return o;
    if (args[0] == "--list") {
        if (args.size() > 1) throw usage("--list takes no arguments");
        o.action = Action::List;
        return o;
    }
    o.effect = krx::findEffect(args[0]);
    if (!o.effect) throw usage("unknown effect '" + args[0] + "' (krxfx --list shows the effects)");

    std::vector<std::string> positional;
    std::vector<std::string> setTexts;
    bool referenceGiven = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes both spellings, "--set=Name=1" and "--set Name=1". The second advances i past the
        // value, so the loop does not see it again and a value may begin with a dash.
        auto valueOf = [&](const char* option) -> std::string {
            const std::string prefix = std::string(option) + "=";
            if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
            if (i + 1 >= args.size()) throw usage(std::string(option) + " needs a value");
            return args[++i];
        };
        // Matches the bare name or the name followed by '=', so "--settings" is not mistaken for
        // --set.
        auto is = [&](const char* option) { return a == option || a.rfind(std::string(option) + "=", 0) == 0; };
        // Help ends the parsing at once: later arguments are not looked at, but an error in an
        // earlier one has already been thrown.
        if (a == "--help" || a == "-h") {
            o.action = Action::EffectHelp;
            return o;
        } else if (is("--set")) {
            setTexts.push_back(valueOf("--set"));
        } else if (is("--preset")) {
            // A non-empty name is the sign that --preset was given, which is why an empty one has
            // to be refused below.
            if (!o.preset.empty()) throw usage("--preset given twice");
            o.preset = valueOf("--preset");
            if (o.preset.empty()) throw usage("--preset needs a file name");
        } else if (is("--reference")) {
            if (referenceGiven) throw usage("--reference given twice");
            referenceGiven = true;
            o.reference = parseReference(valueOf("--reference"));
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here; the length test lets it through as a positional
            // argument.
            throw usage("unknown option '" + a + "'");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        throw usage(std::string("krxfx ") + o.effect->shortName + " wants INPUT and OUTPUT (krxfx --help)");
    o.input = positional[0];
    o.output = positional[1];
    if (referenceGiven && !o.effect->hasReference)
        throw usage(std::string(o.effect->shortName) + " has no reference picture; --reference does not apply");
    // Parsed in the order given and all kept, so of two assignments to one parameter the later is
    // applied last.
    for (const std::string& s : setTexts) o.sets.push_back(parseAssignment(*o.effect, s));
    o.action = Action::Run;
    return o;
}

std::string usageText() {
    return "usage: krxfx EFFECT INPUT OUTPUT [--set Name=value ...] [--preset FILE.ini]\n"
           "                                 [--reference first|color:RRGGBB|frame:N]\n"
           "       krxfx --list          the effects\n"
           "       krxfx EFFECT --help   an effect's parameters\n"
           "\n"
           "Applies a video effect to every frame of INPUT and writes OUTPUT in the container\n"
           "its extension names (H.264 video for .mp4 and .mkv, the input's codec when the\n"
           "extension is the input's); the audio stream is copied unchanged. --preset reads\n"
           "the settings an effect filter exported to an INI file; --set values apply after it.\n";
}

// One line per effect, with the short name padded to 14 columns so the full names line up;
// snprintf cuts a line that would outgrow its buffer.
std::string listText() {
    std::string text;
    for (const EffectType& t : krx::effectCatalog()) {
        char line[128];
        std::snprintf(line, sizeof line, "%-14s %s\n", t.shortName, t.name);
        text += line;
    }
    return text;
}

std::string effectHelpText(const EffectType& t) {
    std::string text = std::string("krxfx ") + t.shortName + ": " + t.name + " (preset section [" + t.filterName +
                       "])\n";
    // A minimum side of 1 rules out no frame, so it is not mentioned.
    if (t.minimumSide > 1)
        text += "Frames must be at least " + std::to_string(t.minimumSide) + "x" + std::to_string(t.minimumSide) + ".\n";
    text += "\nParameters (--set Name=value):\n";
    for (const krx::EffectParameter& p : t.parameters) {
        char range[64], fallback[32];
        if (p.kind == SettingKind::OnOff) {
            std::snprintf(range, sizeof range, "on/off");
            // The default shown is the parameter's absent value, worded as on or off for a switch
            // and printed as a number otherwise.
            std::snprintf(fallback, sizeof fallback, "%s", p.absent ? "on" : "off");
        } else {
            if (p.max == INT32_MAX)
                std::snprintf(range, sizeof range, "%d or more", p.min);
            else
                std::snprintf(range, sizeof range, "%d..%d", p.min, p.max);
            std::snprintf(fallback, sizeof fallback, "%d", p.absent);
        }
        char line[512];
        // The fixed widths align the columns. A longer entry pushes the rest of its line to the
        // right, and text beyond the buffer is cut.
        std::snprintf(line, sizeof line, "  %-22s %-12s default %-5s %s\n", p.property, range, fallback, p.meaning);
        text += line;
    }
    if (t.hasReference)
        text += "\n--reference first (the first frame, the default), color:RRGGBB (a plain colour)\n"
                "or frame:N (frame N of the input) sets the reference picture of the still scene;\n"
                "the frame that installs it passes unchanged.\n";
    return text;
}

}  // namespace krx::cli
