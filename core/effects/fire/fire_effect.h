#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/common/filter_random.h"
#include "core/effects/fire/fire_kernel.h"
#include "core/effects/motion_effect.h"
#include "core/motion/motion_reference.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Fire: moving objects feed a persistent heat map that flows one step per frame in
// the chosen directions, with random jitter and loss, and is painted through a
// 256-entry flame palette over black or onto the picture.
class FireEffect final : public ReferenceOrBlackEffect {
public:
    FireEffect();

    // Parameters beyond the bases' (Enabled, FirstFrameIsReference, Threshold,
    // NoReferenceFrame), set by the application thread and read once per frame.
    std::atomic<int32_t> direction{fire::kDirNorth};
    std::atomic<int32_t> decay{15};
    std::atomic<int32_t> colorsOffset{660};
    std::atomic<int32_t> gradientLevel{50};
    std::atomic<int32_t> fire{1};  // fire-like (1) or burn-like (0) feeding
    std::atomic<int32_t> showBackground{0};

    SetResult setDirection(int32_t v);
    SetResult setDecay(int32_t v);
    SetResult setColorsOffset(int32_t v);
    SetResult setGradientLevel(int32_t v);
    SetResult setFire(int32_t v);
    SetResult setShowBackground(int32_t v);

    // Burn is the inverse view of Fire and is not stored: VARIANT_TRUE (-1) selects
    // burn-like feeding, 0 fire-like, any other value changes nothing.
    SetResult setBurn(int32_t v);
    // The Burn getter reports VARIANT_TRUE exactly when this is true.
    bool burn() const { return load(fire) == 0; }

    static const SettingsTable<FireEffect, 10>& settings();

    // Derived values of ColorsOffset and GradientLevel, kept up to date by their
    // setters. Loads that store settings directly (registry, stream) must call
    // refreshDerived() afterwards; it also marks the palette for rebuilding.
    void refreshDerived();
    int32_t gradientCount() const { return gradientCount_.load(std::memory_order_relaxed); }
    double hueBase() const { return hueBase_.load(std::memory_order_relaxed); }
    // n = GradientLevel x 255 / 100 (truncating), H0 = ColorsOffset x 0.0047 + 1.5.
    static int32_t gradientCountFor(int32_t gradientLevel);
    static double hueBaseFor(int32_t colorsOffset);

    // The palette in use: built at streaming start and, when marked, at the start of
    // the next enabled frame.
    const std::array<uint32_t, fire::kPaletteSize>& palette() const { return palette_; }
    // Heat of each pixel, row-packed; null while not streaming.
    const uint8_t* heatMap() const { return heatMap_.get(); }

    MotionReference& motion() { return motion_; }
    FilterRandom& random() { return random_; }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void computeDerived();
    void markPaletteDirty() { paletteDirty_.store(1, std::memory_order_release); }
    void buildPalette();
    void drawFire(const uint8_t* in, uint8_t* out);

    MotionReference motion_{ReferenceForm::SingleFrame, MaskStorage::None};
    std::unique_ptr<uint8_t[]> heatMap_;
    std::unique_ptr<uint8_t[]> heatColumns_;  // the heat map column by column, for the flow
    std::unique_ptr<uint8_t[]> rowMasks_;     // the masks of two rows per band, for the feeding
    int32_t maskBands_ = 1;                   // the bands rowMasks_ has room for
    std::array<uint32_t, fire::kPaletteSize> palette_{};
    std::atomic<int32_t> paletteDirty_{0};
    std::atomic<int32_t> gradientCount_{0};
    std::atomic<double> hueBase_{0.0};
    FilterRandom random_;
};

}  // namespace krx
