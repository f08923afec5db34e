#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/effects/motion_effect.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Wave: pixels that changed since the previous frame push on a water surface of
// half the frame's resolution; the ripples spread and fade, and the picture is
// seen through them. No reference frame: motion is measured against the previous
// enabled frame.
class WaveEffect final : public MotionEffect {
public:
    WaveEffect();

    // Parameters beyond the bases' (Enabled and Threshold), set by the
    // application thread and read once per frame.
    std::atomic<int32_t> waveSpeed{2};   // simulation steps per frame, 1..10

    SetResult setWaveSpeed(int32_t v);

    static const SettingsTable<WaveEffect, 3>& settings();

    // The water as the last frame left it (null while not streaming).
    int32_t gridWidth() const { return gridWidth_; }
    int32_t gridHeight() const { return gridHeight_; }
    const int32_t* currentSurface() const { return current_; }
    const int32_t* previousSurface() const { return previous_; }
    const int32_t* workSurface() const { return work_; }
    const int8_t* displacementMap() const { return displacement_.get(); }
    const uint8_t* motionMask() const { return mask_.get(); }
    // The next enabled frame only takes the comparison sums and passes unchanged.
    bool firstFramePending() const { return firstFrame_; }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void runWaveFrame(const uint8_t* in, uint8_t* out);

    FrameGeometry geometry_;
    int32_t gridWidth_ = 0;
    int32_t gridHeight_ = 0;
    std::unique_ptr<int16_t[]> previousSums_;
    std::unique_ptr<uint8_t[]> mask_;
    std::unique_ptr<int32_t[]> heights_;  // the three surfaces, one after the other
    std::unique_ptr<int8_t[]> displacement_;
    int32_t* current_ = nullptr;
    int32_t* previous_ = nullptr;
    int32_t* work_ = nullptr;
    bool firstFrame_ = false;
};

}  // namespace krx
