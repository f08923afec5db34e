#pragma once
// What a user needs to know about each setting beyond its stored forms: the range
// its setter takes and what it does, keyed by the descriptor rows' property names.
// Hosts that expose the effects (command line, media-framework elements) build
// their help texts and property ranges from here.
#include <cstddef>
#include <cstdint>
#include <string>

namespace krx {

class BrightEffect;
class FireEffect;
class GhostEffect;
class PredatorEffect;
class HologramEffect;
class MotionBlurEffect;
class MotionEmbossEffect;
class MotionMosaicEffect;
class MotionScanEffect;
class ParticlesEffect;
class StreakEffect;
class LightningEffect;
class WaveEffect;

struct ParameterInfo {
    const char* property;  // as in the descriptor row
    int32_t min;           // the range the setter takes (on/off: 0..1)
    int32_t max;
    const char* meaning;   // one line
};

struct EffectInfo {
    const char* name;      // the effect's name inside the filter name ("Motion Blur")
    const char* shortName; // lower-case, no blanks ("motionblur")
    const ParameterInfo* parameters;
    size_t count;

    // "Quellin Video EFX <name> Filter": the filter's name and its INI section.
    std::string filterName() const;
    const ParameterInfo* find(const char* property) const;
};

template <class Effect>
const EffectInfo& effectInfo();

template <> const EffectInfo& effectInfo<BrightEffect>();
template <> const EffectInfo& effectInfo<FireEffect>();
template <> const EffectInfo& effectInfo<GhostEffect>();
template <> const EffectInfo& effectInfo<PredatorEffect>();
template <> const EffectInfo& effectInfo<HologramEffect>();
template <> const EffectInfo& effectInfo<MotionBlurEffect>();
template <> const EffectInfo& effectInfo<MotionEmbossEffect>();
template <> const EffectInfo& effectInfo<MotionMosaicEffect>();
template <> const EffectInfo& effectInfo<MotionScanEffect>();
template <> const EffectInfo& effectInfo<ParticlesEffect>();
template <> const EffectInfo& effectInfo<StreakEffect>();
template <> const EffectInfo& effectInfo<LightningEffect>();
template <> const EffectInfo& effectInfo<WaveEffect>();

}  // namespace krx
