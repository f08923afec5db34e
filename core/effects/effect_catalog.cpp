/*
 * Builds one catalogue entry per effect type and hides the concrete types behind a common kernel
 * interface. The catalogue is filled on first use from static tables, without constructing an
 * effect; a caller looks up an entry, checks the frame size and then calls its create function to
 * get a kernel. That kernel owns the effect together with the settings access bound to it, and
 * forwards connection and reference requests.
 */
#include "core/effects/effect_catalog.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/effects/bright/bright_effect.h"
#include "core/effects/fire/fire_effect.h"
#include "core/effects/ghost/ghost_effect.h"
#include "core/effects/hologram/hologram_effect.h"
#include "core/effects/input_connection.h"
#include "core/effects/lightning/lightning_effect.h"
#include "core/effects/motion_blur/motion_blur_effect.h"
#include "core/effects/motion_emboss/motion_emboss_effect.h"
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"
#include "core/effects/motion_scan/motion_scan_effect.h"
#include "core/effects/particles/particles_effect.h"
#include "core/effects/predator/predator_effect.h"
#include "core/effects/streak/streak_effect.h"
#include "core/effects/wave/wave_effect.h"
#include "core/frame/frame_geometry.h"
#include "core/settings/parameter_info.h"

namespace krx {

namespace {

// Detects at compile time whether an effect has a motion() member: the specialisation below drops
// out by substitution failure when the call is ill-formed, leaving this false case.
template <class E, class = void>
struct HasMotion : std::false_type {};
template <class E>
struct HasMotion<E, std::void_t<decltype(std::declval<E&>().motion())>> : std::true_type {};

template <class Effect>
class KernelOf final : public EffectKernel {
public:
    // The reference requests and FirstFrameIsReference go together.
    static_assert(HasMotion<Effect>::value == std::is_base_of_v<ReferenceEffect, Effect>);

    VideoEffect& effect() override { return effect_; }
    SettingsAccess& settings() override { return settings_; }
    const SettingsAccess& settings() const override { return settings_; }
    void connect(int32_t width, int32_t height, bool bottomUp) override {
        completeInputConnection(effect_, width, height, bottomUp);
    }
    void disconnect() override { breakInputConnection(effect_); }
    RequestResult setReferenceFrame(const uint8_t* buffer, int32_t rgbColour, int32_t mode, bool connected) override {
        // Must be if constexpr: for an effect without motion() the call would not compile, so that
        // branch has to be discarded.
        if constexpr (HasMotion<Effect>::value)
            return effect_.motion().setReferenceFrame(buffer, rgbColour, mode, connected);
        return RequestResult::Refused;
    }

private:
    Effect effect_;
    // Declared after effect_ because members are constructed in declaration order and this one is
    // bound to the effect.
    TableAccess<Effect> settings_{effect_};
};

template <class Effect>
std::unique_ptr<EffectKernel> create() {
    return std::make_unique<KernelOf<Effect>>();
}

template <class Effect>
int32_t minimumSide() {
    if constexpr (std::is_same_v<Effect, LightningEffect>) return LightningEffect::kMinimumFrameSize;
    return 1;
}

// Joins each settings row with its range and meaning, matched by property name. Only static data
// and a function pointer are used, so no effect instance is needed. The initialiser follows the
// member order of EffectType, with the parameter list left empty until the loop fills it.
template <class Effect>
EffectType describe() {
    const EffectInfo& info = effectInfo<Effect>();
    EffectType type{info.name,         info.shortName,         info.filterName(), {},
                    HasMotion<Effect>::value, minimumSide<Effect>(), &create<Effect>};
    for (size_t i = 0; i < Effect::settings().size(); ++i) {
        const SettingRow row = TableAccess<Effect>::rowOf(i);
        const ParameterInfo* p = info.find(row.property);
        // The core's tests hold one entry per row; a missing one is a build fault.
        if (!p) std::abort();
        type.parameters.push_back({row, p->min, p->max, p->meaning});
    }
    return type;
}

bool sameNameIgnoringCase(const char* name, std::string_view other) {
    // Comparing lengths first keeps name[i] inside the string in the loop, since the view need not
    // be null-terminated. The casts below matter because tolower is undefined for negative char
    // values other than EOF.
    if (other.size() != std::strlen(name)) return false;
    for (size_t i = 0; i < other.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    return true;
}

}  // namespace

int EffectType::find(std::string_view property) const {
    for (size_t i = 0; i < parameters.size(); ++i)
        if (sameNameIgnoringCase(parameters[i].property, property)) return int(i);
    return -1;
}

bool EffectType::accepts(int32_t width, int32_t height) const {
    const FrameGeometry g{width, height};
    // Both sides must reach the minimum, which is 1 except for LightningEffect.
    return g.valid() && width >= minimumSide && height >= minimumSide;
}

const std::vector<EffectType>& effectCatalog() {
    // Initialised once, on the first call, even when several threads arrive together. It is const
    // and never resized afterwards, so pointers to its entries stay valid until static
    // destruction.
    static const std::vector<EffectType> types{
        describe<BrightEffect>(),       describe<FireEffect>(),         describe<GhostEffect>(),
        describe<PredatorEffect>(),     describe<HologramEffect>(),     describe<MotionBlurEffect>(),
        describe<MotionEmbossEffect>(), describe<MotionMosaicEffect>(), describe<MotionScanEffect>(),
        describe<ParticlesEffect>(),    describe<StreakEffect>(),       describe<LightningEffect>(),
        describe<WaveEffect>(),
    };
    return types;
}

// Returns a pointer into the catalogue, which the caller must not delete, or null when no short
// name matches.
const EffectType* findEffect(std::string_view shortName) {
    for (const EffectType& t : effectCatalog())
        if (sameNameIgnoringCase(t.shortName, shortName)) return &t;
    return nullptr;
}

}  // namespace krx
