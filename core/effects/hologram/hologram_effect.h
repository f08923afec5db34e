#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/common/filter_random.h"
#include "core/effects/motion_effect.h"
#include "core/motion/motion_reference.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Hologram: the stored background everywhere; moving objects become a brightened,
// flickering blend of the live pixel and the background behind it, hue-rotated,
// with an optional band of brighter noise rows that moves 37 rows per frame.
class HologramEffect final : public ReferenceOrBlackEffect {
public:
    HologramEffect();

    // Parameters beyond the bases' (Enabled, FirstFrameIsReference, Threshold,
    // NoReferenceFrame), set by the application thread and read once per frame.
    std::atomic<int32_t> hue{0};
    std::atomic<int32_t> lineNoise{1};
    std::atomic<int32_t> noise{10};

    SetResult setHue(int32_t v);
    SetResult setLineNoise(int32_t v);
    SetResult setNoise(int32_t v);

    static const SettingsTable<HologramEffect, 7>& settings();

    // Settings loads that store `noise` without its setter call this afterwards, so
    // the next enabled frame rebuilds the noise table.
    void refreshDerived() { noiseTableDirty_.store(1, std::memory_order_release); }

    // The flicker table for a Noise value: ((i^3 / K) x i) / 256 with
    // K = (101 - Noise) x 4000, every division truncating.
    static void buildNoiseTable(int32_t noise, int32_t table[256]);
    const int32_t* noiseTable() const { return noiseTable_; }

    // Colour of one moving pixel from the live pixel, the background pixel behind
    // it and the flicker amount n, before and after the hue rotation.
    struct Bgr {
        uint8_t b, g, r;
    };
    static Bgr hologramColour(Bgr live, Bgr background, int32_t flicker, bool noiseRow, int32_t hue);

    MotionReference& motion() { return motion_; }
    FilterRandom& random() { return random_; }
    // Position of the noise band: 0 at construction, 37 less after every effect run.
    int32_t lineCounter() const { return lineCounter_; }
    void setLineCounter(int32_t v) { lineCounter_ = v; }
    // The motion mask after the 3 x 3 clean-up (W x H bytes while streaming).
    const uint8_t* filteredMask() const { return filteredMask_.get(); }

    // Draws with the plain kernel (whole-frame mask, running column sums, pixel by
    // pixel), the reference the banded vector kernel is tested against; both give
    // the same bytes and leave the generator in the same state.
    void useReferenceKernel(bool on) { referenceKernel_ = on; }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    bool readyToDraw() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void rebuildNoiseTableIfMarked();
    void filterMask(const uint8_t* mask);
    void drawEffect(const uint8_t* in, uint8_t* out);
    void drawEffectBanded(const uint8_t* in, uint8_t* out);

    MotionReference motion_{ReferenceForm::Averaged};
    FilterRandom random_;
    int32_t noiseTable_[256] = {};
    std::atomic<int32_t> noiseTableDirty_{0};
    int32_t lineCounter_ = 0;
    std::unique_ptr<uint8_t[]> filteredMask_;
    std::unique_ptr<uint16_t[]> columnSums_;  // one row of three-row mask sums
    std::unique_ptr<int32_t[]> rowMoving_;    // moving pixels of each cleaned-mask row
    bool referenceKernel_ = false;
};

}  // namespace krx
