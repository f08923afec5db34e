#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/effects/motion_effect.h"
#include "core/motion/motion_reference.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

enum HorizontalDirection : int32_t {
    kHorizontalDirectionLeft = 0,
    kHorizontalDirectionRight = 1,
};

enum VerticalDirection : int32_t {
    kVerticalDirectionUp = 0,
    kVerticalDirectionDown = 1,
};

// Predator: only the stored background is shown; where the frame differs clearly
// from the saved background frame in every channel, the background is taken from
// a displaced position, so a moving object bends the scenery behind it.
class PredatorEffect final : public ReferenceEffect {
public:
    PredatorEffect();

    // Parameters beyond the bases' (Enabled, FirstFrameIsReference, Threshold),
    // set by the application thread and read once per frame.
    std::atomic<int32_t> horizontalPixels{10};
    std::atomic<int32_t> verticalPixels{10};
    std::atomic<int32_t> horizontalDirection{kHorizontalDirectionLeft};
    std::atomic<int32_t> verticalDirection{kVerticalDirectionUp};
    // 0..limit, limit being the connected input width (height), or 640 (480)
    // while the input is not connected; other values are refused.
    SetResult setHorizontalPixels(int32_t v);
    SetResult setVerticalPixels(int32_t v);
    SetResult setHorizontalDirection(int32_t v);
    SetResult setVerticalDirection(int32_t v);

    static const SettingsTable<PredatorEffect, 7>& settings();

    // The input pin's video size as the displacement setters see it: the
    // connected biWidth and biHeight, or -1, -1 while the pin is not connected.
    void setConnection(int32_t inWidth, int32_t inHeight);
    int32_t horizontalLimit() const;
    int32_t verticalLimit() const;
    // On completing the input connection: the displacements are brought into
    // 0..w and 0..h of the new video.
    void fitToConnection(int32_t w, int32_t h);

    MotionReference& motion() { return motion_; }
    // Set once a frame installed through the next-frame request has filled the
    // background copy; kept for the life of the filter.
    bool backgroundReady() const { return backgroundReady_; }
    const uint8_t* backgroundCopy() const { return backgroundCopy_.get(); }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void drawEffect(const uint8_t* in, uint8_t* out);
    // Displacement of the source in bytes of the row-packed reference image
    // (source = destination + displacement, before the wrap), for the current
    // parameters and a picture `width` pixels wide.
    int64_t sourceOffset(int32_t width) const;

    MotionReference motion_{ReferenceForm::Averaged, MaskStorage::None};
    std::unique_ptr<uint8_t[]> backgroundCopy_;
    bool backgroundReady_ = false;
    std::atomic<int32_t> inWidth_{-1};
    std::atomic<int32_t> inHeight_{-1};
};

}  // namespace krx
