#pragma once
// The thirteen kernels behind one interface for the Linux hosts (command line and
// media-framework elements): their settings as rows with ranges and meanings, the
// connection, streaming and per-frame calls the Windows filters make, and the
// reference requests of the motion filters.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/frame/frame_geometry.h"
#include "core/motion/motion_reference.h"
#include "core/settings/setting_descriptor.h"
#include "core/settings/settings_codec.h"

namespace krx::hosts {

// VARIANT_TRUE: what the Windows filters' on/off properties hand to the setters.
constexpr int32_t kOn = kSetterTrue;

struct HostedParameter {
    const char* property;
    const char* iniKey;
    SettingKind kind;
    int32_t absent;
    int32_t min;
    int32_t max;
    const char* meaning;
};

class HostedEffect {
public:
    virtual ~HostedEffect() = default;
    virtual int32_t get(size_t parameter) const = 0;
    // On/off parameters take 0 or kOn, as through the dual interface.
    virtual SetResult set(size_t parameter, int32_t value) = 0;
    // Completing an input connection of this size: what the Windows filter does in
    // CompleteConnect (limits and rectangles follow the frame). Call before start.
    virtual void connect(const FrameGeometry& g) = 0;
    virtual bool start(const FrameGeometry& g) = 0;
    virtual void stop() = 0;
    // One bottom-up frame of the started geometry.
    virtual void process(const uint8_t* in, uint8_t* out) = 0;
    // SetReferenceFrame with a connected input (motion filters with a reference only).
    virtual RequestResult setReferenceFrame(const uint8_t* buffer, int32_t rgbColour, int32_t mode) = 0;
};

struct HostedEffectType {
    const char* name;       // "Motion Blur"
    const char* shortName;  // "motionblur": the command-line name, element "krxmotionblur"
    std::string filterName; // the Windows filter's name, the INI section of its settings
    std::vector<HostedParameter> parameters;
    bool hasReference;      // SetReferenceFrame and FirstFrameIsReference exist
    int32_t minimumSide;    // frames narrower or lower are refused
    std::unique_ptr<HostedEffect> (*create)();

    // Index of a property by name (case-insensitive), or -1.
    int find(std::string_view property) const;
    // Whether frames of this size can be processed.
    bool accepts(int32_t width, int32_t height) const;
};

const std::vector<HostedEffectType>& hostedEffects();
const HostedEffectType* findHostedEffect(std::string_view shortName);

// Applies a parameter as a host user gives it: on/off values nonzero -> on.
SetResult applyParameter(HostedEffect& effect, const HostedEffectType& type, size_t parameter, int32_t value);

}  // namespace krx::hosts

namespace krx::hosts {

// A property name as media frameworks spell them: "FirstFrameIsReference" ->
// "first-frame-is-reference", "DIRECTION" -> "direction".
std::string dashedName(std::string_view property);

}  // namespace krx::hosts
