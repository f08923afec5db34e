#pragma once
#include <atomic>
#include <cstdint>

#include "core/frame/frame_geometry.h"
#include "core/frame/frame_ops.h"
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

    // Stopped -> paused: working buffers for the geometry. Returns false when one
    // of them could not be allocated; frames then pass through unchanged until the
    // next start.
    bool startStreaming(const FrameGeometry& g) {
        frameGeometry_ = g;
        buffersReady_ = allocateBuffers(g);
        return buffersReady_;
    }
    // Paused or running -> stopped: working buffers released.
    void stopStreaming() {
        buffersReady_ = false;
        releaseBuffers();
    }
    // The whole per-frame routine: `in` and `out` are frames of the streaming
    // geometry (stride x height bytes each). Switched off, or without its working
    // buffers, the effect passes the frame unchanged.
    void processFrame(const uint8_t* in, uint8_t* out) {
        if (load(enabled) && readyToDraw())
            drawFrame(in, out);
        else
            copyFrame(out, in, frameGeometry_);
    }

protected:
    // Allocates (and clears, where the effect needs it) the working buffers;
    // false when an allocation failed.
    virtual bool allocateBuffers(const FrameGeometry& g) = 0;
    virtual void releaseBuffers() = 0;
    // Called for an enabled frame before it is drawn: serves the work that setters
    // hand over to the streaming thread and says whether the buffers exist.
    virtual bool readyToDraw() { return buffersReady_; }
    // The effect proper, with its working buffers in place.
    virtual void drawFrame(const uint8_t* in, uint8_t* out) = 0;

private:
    FrameGeometry frameGeometry_;
    bool buffersReady_ = false;
};

}  // namespace krx
