#pragma once
#include <atomic>
#include <cstdint>

#include "core/frame/frame_geometry.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// The per-frame side of an effect filter, on plain buffers. The COM filter owns
// one, forwards its streaming hooks here and calls processFrame for every 24-bit
// frame; everything about pins, samples and locks stays outside.
class VideoEffect {
public:
    virtual ~VideoEffect() = default;

    // Every effect can be switched off; its frames then pass unchanged.
    std::atomic<int32_t> enabled{1};
    SetResult setEnabled(int32_t v) {
        store(enabled, onOff(v));
        return SetResult::Ok;
    }

    // Stopped -> paused: working buffers for the geometry. Returns false when an
    // allocation failed; frames then pass through unchanged until the next start.
    virtual bool startStreaming(const FrameGeometry& g) = 0;
    // Paused or running -> stopped: working buffers released.
    virtual void stopStreaming() = 0;
    // The whole per-frame routine: `in` and `out` are frames of the streaming
    // geometry (stride x height bytes each).
    virtual void processFrame(const uint8_t* in, uint8_t* out) = 0;
};

}  // namespace krx
