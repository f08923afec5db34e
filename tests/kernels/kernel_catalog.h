#pragma once
// Every effect kernel behind one small interface, for the tools that drive all
// thirteen the same way (fuzzing, race checks). Each adaptor does what the COM
// filter does around its kernel: connection hooks, SetReferenceFrame, setters and
// the loads that store values directly into the fields and then apply the
// storage code's range guards.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
#include "core/settings/settings_access.h"
#include "core/settings/settings_codec.h"

namespace krx::test {

class Kernel {
public:
    virtual ~Kernel() = default;
    virtual const char* name() const = 0;
    virtual VideoEffect& effect() = 0;

    virtual size_t settingCount() const = 0;
    virtual const char* settingName(size_t i) const = 0;
    virtual bool isOnOff(size_t i) const = 0;
    virtual int32_t value(size_t i) const = 0;
    // One field written as a registry or stream load writes it (no setter, no guard).
    virtual void storeDirect(size_t i, int32_t v) = 0;
    // What such a load does after its last store: range guards, derived tables.
    virtual void finishDirectLoad() = 0;
    // A whole registry or stream load, through the storage code.
    virtual void loadDirect(const std::vector<int32_t>& values) = 0;
    // The range a direct load brings the setting into, when it has one.
    virtual bool guardRange(size_t i, int32_t& lo, int32_t& hi) const = 0;
    virtual SetResult callSetter(size_t i, int32_t v) = 0;

    // SetReferenceFrame; false when the effect has no reference picture.
    virtual bool hasReference() const = 0;
    virtual RequestResult setReferenceFrame(const uint8_t* buffer, int32_t colour, int32_t mode, bool connected) = 0;

    // The filter's CompleteConnect (input) and BreakConnect (input) hooks.
    virtual void connect(int32_t w, int32_t h) = 0;
    virtual void disconnect() = 0;
    // Whether the filter's input pin accepts a frame of this size.
    virtual bool acceptsFrameSize(int32_t w, int32_t h) const = 0;
};

namespace detail {

template <class E, class = void>
struct HasMotion : std::false_type {};
template <class E>
struct HasMotion<E, std::void_t<decltype(std::declval<E&>().motion())>> : std::true_type {};

template <class E>
void connectHook(E&, int32_t, int32_t) {}
inline void connectHook(MotionScanEffect& e, int32_t w, int32_t h) {
    e.fitToConnection(w, h);
    e.setBottomUp(true);
}
inline void connectHook(PredatorEffect& e, int32_t w, int32_t h) {
    e.setConnection(w, h);
    e.fitToConnection(w, h);
}

template <class E>
void disconnectHook(E&) {}
inline void disconnectHook(MotionScanEffect& e) { e.setFrameSize(0, 0); }
inline void disconnectHook(PredatorEffect& e) { e.setConnection(-1, -1); }

template <class E>
bool acceptsSize(int32_t, int32_t) { return true; }
template <>
inline bool acceptsSize<LightningEffect>(int32_t w, int32_t h) { return LightningEffect::acceptsFrameSize(w, h); }

template <class E>
class KernelOf final : public Kernel {
public:
    explicit KernelOf(const char* name) : name_(name) {}
    const char* name() const override { return name_; }
    VideoEffect& effect() override { return effect_; }

    size_t settingCount() const override { return E::settings().size(); }
    const char* settingName(size_t i) const override { return E::settings()[i].property; }
    bool isOnOff(size_t i) const override { return E::settings()[i].kind == SettingKind::OnOff; }
    int32_t value(size_t i) const override { return (effect_.*(E::settings()[i].field)).load(std::memory_order_relaxed); }
    void storeDirect(size_t i, int32_t v) override {
        (effect_.*(E::settings()[i].field)).store(v, std::memory_order_relaxed);
    }
    void finishDirectLoad() override {
        applyRangeGuards(access_);
        access_.refreshDerived();
    }
    void loadDirect(const std::vector<int32_t>& values) override { krx::loadDirect(access_, values); }
    bool guardRange(size_t i, int32_t& lo, int32_t& hi) const override {
        const auto& d = E::settings()[i];
        lo = d.lo;
        hi = d.hi;
        return d.guarded;
    }
    SetResult callSetter(size_t i, int32_t v) override { return (effect_.*(E::settings()[i].setter))(v); }

    bool hasReference() const override { return HasMotion<E>::value; }
    RequestResult setReferenceFrame(const uint8_t* buffer, int32_t colour, int32_t mode, bool connected) override {
        if constexpr (HasMotion<E>::value)
            return effect_.motion().setReferenceFrame(buffer, colour, mode, connected);
        return RequestResult::Refused;
    }

    void connect(int32_t w, int32_t h) override { connectHook(effect_, w, h); }
    void disconnect() override { disconnectHook(effect_); }
    bool acceptsFrameSize(int32_t w, int32_t h) const override { return acceptsSize<E>(w, h); }

private:
    const char* name_;
    E effect_;
    TableAccess<E> access_{effect_};  // what the storage code's loads go through
};

}  // namespace detail

// The thirteen kernels, in the order of the filter table.
inline constexpr size_t kKernelCount = 13;
inline const char* const kKernelNames[kKernelCount] = {
    "Bright", "Fire",        "Ghost",       "Predator",     "Hologram",   "MotionBlur", "MotionEmboss",
    "MotionMosaic", "MotionScan", "Particles", "Streak", "Lightning", "Wave"};

inline size_t kernelIndex(const char* name) {
    for (size_t i = 0; i < kKernelCount; ++i)
        if (std::string(kKernelNames[i]) == name) return i;
    return kKernelCount;
}

inline std::unique_ptr<Kernel> makeKernel(size_t index) {
    using namespace detail;
    const char* n = kKernelNames[index % kKernelCount];
    switch (index % kKernelCount) {
        case 0: return std::make_unique<KernelOf<BrightEffect>>(n);
        case 1: return std::make_unique<KernelOf<FireEffect>>(n);
        case 2: return std::make_unique<KernelOf<GhostEffect>>(n);
        case 3: return std::make_unique<KernelOf<PredatorEffect>>(n);
        case 4: return std::make_unique<KernelOf<HologramEffect>>(n);
        case 5: return std::make_unique<KernelOf<MotionBlurEffect>>(n);
        case 6: return std::make_unique<KernelOf<MotionEmbossEffect>>(n);
        case 7: return std::make_unique<KernelOf<MotionMosaicEffect>>(n);
        case 8: return std::make_unique<KernelOf<MotionScanEffect>>(n);
        case 9: return std::make_unique<KernelOf<ParticlesEffect>>(n);
        case 10: return std::make_unique<KernelOf<StreakEffect>>(n);
        case 11: return std::make_unique<KernelOf<LightningEffect>>(n);
        default: return std::make_unique<KernelOf<WaveEffect>>(n);
    }
}

}  // namespace krx::test
