#include "hosts/common/hosted_effect.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <type_traits>

#include "core/effects/bright/bright_effect.h"
#include "core/effects/fire/fire_effect.h"
#include "core/effects/ghost/ghost_effect.h"
#include "core/effects/hologram/hologram_effect.h"
#include "core/effects/lightning/lightning_effect.h"
#include "core/effects/motion_blur/motion_blur_effect.h"
#include "core/effects/motion_emboss/motion_emboss_effect.h"
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"
#include "core/effects/motion_scan/motion_scan_effect.h"
#include "core/effects/particles/particles_effect.h"
#include "core/effects/predator/predator_effect.h"
#include "core/effects/streak/streak_effect.h"
#include "core/effects/wave/wave_effect.h"
#include "core/settings/parameter_info.h"
#include "core/settings/settings_access.h"
#include "core/settings/settings_codec.h"

namespace krx::hosts {

namespace {

template <class Effect>
class Hosted final : public HostedEffect {
public:
    int32_t get(size_t i) const override { return settings_.held(i); }
    SetResult set(size_t i, int32_t value) override { return settings_.set(i, value); }

    void connect(const FrameGeometry& g) override {
        if constexpr (std::is_same_v<Effect, PredatorEffect>) {
            effect_.setConnection(g.width, g.height);
            effect_.fitToConnection(g.width, g.height);
        }
        if constexpr (std::is_same_v<Effect, MotionScanEffect>) {
            effect_.fitToConnection(g.width, g.height);
            effect_.setBottomUp(true);  // hosts hand the kernels bottom-up frames
        }
    }
    bool start(const FrameGeometry& g) override { return effect_.startStreaming(g); }
    void stop() override { effect_.stopStreaming(); }
    void process(const uint8_t* in, uint8_t* out) override { effect_.processFrame(in, out); }

    RequestResult setReferenceFrame(const uint8_t* buffer, int32_t rgbColour, int32_t mode) override {
        if constexpr (std::is_base_of_v<ReferenceEffect, Effect>)
            return effect_.motion().setReferenceFrame(buffer, rgbColour, mode, true);
        return RequestResult::Refused;
    }

private:
    Effect effect_;
    TableAccess<Effect> settings_{effect_};
};

template <class Effect>
std::unique_ptr<HostedEffect> createHosted() {
    return std::make_unique<Hosted<Effect>>();
}

template <class Effect>
HostedEffectType describe() {
    const EffectInfo& info = effectInfo<Effect>();
    HostedEffectType type{info.name, info.shortName, info.filterName(), {}, std::is_base_of_v<ReferenceEffect, Effect>,
                          1, &createHosted<Effect>};
    if constexpr (std::is_same_v<Effect, LightningEffect>) type.minimumSide = LightningEffect::kMinimumFrameSize;
    for (const auto& d : Effect::settings()) {
        const ParameterInfo* p = info.find(d.property);
        // The core's tests hold one entry per row; a missing one is a build fault.
        if (!p) std::abort();
        type.parameters.push_back({d.property, d.iniKey, d.kind, d.absent, p->min, p->max, p->meaning});
    }
    return type;
}

}  // namespace

namespace {

bool sameNameIgnoringCase(const char* name, std::string_view other) {
    return other.size() == std::strlen(name) && strncasecmp(name, other.data(), other.size()) == 0;
}

}  // namespace

int HostedEffectType::find(std::string_view property) const {
    for (size_t i = 0; i < parameters.size(); ++i)
        if (sameNameIgnoringCase(parameters[i].property, property)) return int(i);
    return -1;
}

bool HostedEffectType::accepts(int32_t width, int32_t height) const {
    FrameGeometry g{width, height};
    return g.valid() && width >= minimumSide && height >= minimumSide;
}

const std::vector<HostedEffectType>& hostedEffects() {
    // In the order of the pack's filter list.
    static const std::vector<HostedEffectType> types{
        describe<BrightEffect>(),       describe<FireEffect>(),         describe<GhostEffect>(),
        describe<PredatorEffect>(),     describe<HologramEffect>(),     describe<MotionBlurEffect>(),
        describe<MotionEmbossEffect>(), describe<MotionMosaicEffect>(), describe<MotionScanEffect>(),
        describe<ParticlesEffect>(),    describe<StreakEffect>(),       describe<LightningEffect>(),
        describe<WaveEffect>(),
    };
    return types;
}

const HostedEffectType* findHostedEffect(std::string_view shortName) {
    for (const auto& t : hostedEffects())
        if (sameNameIgnoringCase(t.shortName, shortName)) return &t;
    return nullptr;
}

SetResult applyParameter(HostedEffect& effect, const HostedEffectType& type, size_t parameter, int32_t value) {
    return effect.set(parameter, setterArgument(type.parameters[parameter].kind, value));
}

}  // namespace krx::hosts

namespace krx::hosts {

std::string dashedName(std::string_view p) {
    std::string name;
    for (size_t i = 0; i < p.size(); ++i) {
        const bool upper = std::isupper(static_cast<unsigned char>(p[i])) != 0;
        if (upper && i > 0) {
            const bool afterLower = std::islower(static_cast<unsigned char>(p[i - 1])) != 0 ||
                                    std::isdigit(static_cast<unsigned char>(p[i - 1])) != 0;
            // The last capital of an acronym begins the next word ("XYZoom" -> "xy-zoom").
            const bool endsAcronym = std::isupper(static_cast<unsigned char>(p[i - 1])) != 0 && i + 1 < p.size() &&
                                     std::islower(static_cast<unsigned char>(p[i + 1])) != 0;
            if (afterLower || endsAcronym) name += '-';
        }
        name += char(std::tolower(static_cast<unsigned char>(p[i])));
    }
    return name;
}

}  // namespace krx::hosts
