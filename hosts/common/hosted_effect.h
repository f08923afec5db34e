#pragma once
// How the Linux hosts (command line and media-framework elements) hand values and
// frames to the kernels of the core's effect catalog, and how they spell the
// settings' names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/effects/effect_catalog.h"
#include "core/settings/settings_codec.h"

namespace krx::hosts {

// VARIANT_TRUE: what the Windows filters' on/off properties hand to the setters.
constexpr int32_t kOn = kSetterTrue;
// The hosts turn every frame into the kernels' bottom-up layout.
constexpr bool kBottomUp = true;

// Applies a parameter as a host user gives it: on/off values nonzero -> on.
SetResult applyParameter(EffectKernel& kernel, const EffectType& type, size_t parameter, int32_t value);

// A property name as media frameworks spell them: "FirstFrameIsReference" ->
// "first-frame-is-reference", "DIRECTION" -> "direction".
std::string dashedName(std::string_view property);

}  // namespace krx::hosts
