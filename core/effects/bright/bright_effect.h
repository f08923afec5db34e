#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "core/effects/motion_effect.h"
#include "core/motion/motion_reference.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Brightness: the stored background everywhere, moving objects brightened or
// darkened through a 256-entry table (and drawn with blue and red exchanged).
class BrightEffect final : public ReferenceEffect {
public:
    BrightEffect();

    // Parameters beyond the bases' (Enabled, FirstFrameIsReference, Threshold),
    // set by the application thread and read once per frame.
    std::atomic<int32_t> brightness{100};

    SetResult setBrightness(int32_t v);

    static const SettingsTable<BrightEffect, 4>& settings();

    // D = (Brightness x 255 + 500) / 1000, truncating toward zero.
    static int32_t brightnessOffset(int32_t brightness);

    MotionReference& motion() { return motion_; }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    MotionReference motion_{ReferenceForm::Averaged, MaskStorage::None};
};

}  // namespace krx
