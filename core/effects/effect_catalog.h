#pragma once
// The thirteen effect kernels behind one interface, for everything that drives
// them without knowing their types: the Linux hosts, the fuzzer, the race checks
// and the tests. Each kernel comes with what its COM filter does around it: the
// input-connection hooks, SetReferenceFrame, the setters and direct stores of its
// settings table, and the ranges and meanings a user is shown.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/effects/video_effect.h"
#include "core/motion/motion_reference.h"
#include "core/settings/settings_access.h"

namespace krx {

// A table row with the range its setter takes and what it does.
struct EffectParameter : SettingRow {
    int32_t min;  // on/off: 0..1
    int32_t max;
    const char* meaning;
};

// One kernel, owned with its settings access as its filter owns them.
class EffectKernel {
public:
    virtual ~EffectKernel() = default;
    virtual VideoEffect& effect() = 0;
    // Setters, held values and direct stores, through the kernel's table.
    virtual SettingsAccess& settings() = 0;
    virtual const SettingsAccess& settings() const = 0;
    // The filter's input pin completing a connection of this frame size (rows
    // stored bottom-up or not), and breaking it.
    virtual void connect(int32_t width, int32_t height, bool bottomUp) = 0;
    virtual void disconnect() = 0;
    // SetReferenceFrame; Refused for the effects without a reference picture.
    virtual RequestResult setReferenceFrame(const uint8_t* buffer, int32_t rgbColour, int32_t mode,
                                            bool connected) = 0;
};

struct EffectType {
    const char* name;        // "Motion Blur"
    const char* shortName;   // "motionblur": command-line name, element "krxmotionblur"
    std::string filterName;  // the filter's name, the INI section of its settings
    std::vector<EffectParameter> parameters;  // the table's rows, in order
    bool hasReference;       // SetReferenceFrame and FirstFrameIsReference exist
    int32_t minimumSide;     // frames narrower or lower are refused
    std::unique_ptr<EffectKernel> (*create)();

    // Index of a property by name (case-insensitive), or -1.
    int find(std::string_view property) const;
    // Whether frames of this size can be processed.
    bool accepts(int32_t width, int32_t height) const;
};

// In the order of the pack's filter list.
const std::vector<EffectType>& effectCatalog();
// By short name, case-insensitive ("MotionBlur" finds "motionblur").
const EffectType* findEffect(std::string_view shortName);

}  // namespace krx
