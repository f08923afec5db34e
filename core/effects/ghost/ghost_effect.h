#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/effects/motion_effect.h"
#include "core/motion/motion_reference.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Ghost: only the stored background is shown; where the frame moves, the
// background four bytes further on, darkened, leaves a faint shifted outline.
class GhostEffect final : public ReferenceEffect {
public:
    GhostEffect();

    // Parameters: Enabled, FirstFrameIsReference and Threshold come from the bases.

    static const SettingsTable<GhostEffect, 3>& settings();

    MotionReference& motion() { return motion_; }

    // Draws with the plain kernel (whole-frame mask, then pixel by pixel), the
    // reference the fused kernel is tested against; both give the same bytes.
    void useReferenceKernel(bool on) { referenceKernel_ = on; }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void drawEffect(const uint8_t* in, uint8_t* out);
    void drawEffectFused(const uint8_t* in, uint8_t* out);

    MotionReference motion_{ReferenceForm::Averaged};
    bool referenceKernel_ = false;
};

}  // namespace krx
