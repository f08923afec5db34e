#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/frame/frame_geometry.h"
#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"

namespace krx {

// How a filter turns a reference frame into its comparison data.
enum class ReferenceForm {
    Averaged,     // reference image (bytes with their lowest bit cleared) and its sums
    SingleFrame,  // only the colour sums of the frame
};

// The modes of SetReferenceFrame.
enum ReferenceMode : int32_t {
    kRefUseBuffer = 0,
    kRefUseNextFrame = 1,
    kRefUseColor = 2,
};

enum class RequestResult {
    Accepted,    // S_OK
    Refused,     // S_FALSE
    NullBuffer,  // E_POINTER
};

// What the reference steps of a frame did.
struct ReferenceSteps {
    bool ranEffect = false;        // no request was pending: the effect drew the frame
    bool installedFromInput = false;  // the frame itself became the reference
    bool installed() const { return !ranEffect; }
};

// The reference picture of the still scene, its colour sums, the motion mask and
// the two requests that the application thread hands to the streaming thread.
//
// Requests are published with release stores after the staging frame is written
// and consumed with acquire exchanges; the staging frame itself is also guarded by
// a small lock of its own, so a SetReferenceFrame racing a streaming stop never
// writes through a released buffer.
// Whether the filter keeps a whole-frame motion mask. Filters that evaluate the
// threshold rule inside their own pixel pass (or only at a few points) need none.
enum class MaskStorage { Kept, None };

class MotionReference {
public:
    explicit MotionReference(ReferenceForm form, MaskStorage mask = MaskStorage::Kept) : form_(form), maskStorage_(mask) {}
    MotionReference(const MotionReference&) = delete;
    MotionReference& operator=(const MotionReference&) = delete;

    // Streaming start: staging frame, reference sums, mask and (averaged form) the
    // reference image for the geometry, all cleared. A pending buffer request is
    // dropped at stop, so it never installs a newly allocated staging frame.
    bool allocate(const FrameGeometry& g);
    void release();
    bool ready() const { return referenceSums_ != nullptr; }
    const FrameGeometry& geometry() const { return geometry_; }

    // At each streaming start: the first enabled frame becomes the reference.
    void onStreamingStart(bool firstFrameIsReference) {
        if (firstFrameIsReference) nextFrame_.store(1, std::memory_order_release);
    }

    // Application thread. `inputConnected` is the state of the filter's input pin.
    RequestResult setReferenceFrame(const uint8_t* buffer, int32_t rgbColour, int32_t mode, bool inputConnected);
    int32_t referenceColour() const { return referenceColour_.load(std::memory_order_relaxed); }
    bool referencePending() const { return referencePending_.load(std::memory_order_acquire) != 0; }
    bool nextFramePending() const { return nextFrame_.load(std::memory_order_acquire) != 0; }

    // Streaming thread: the reference steps around one enabled frame. The effect
    // runs only when no request is pending; a request served by this frame installs
    // the reference and passes the input to the output unchanged.
    template <class Effect>
    ReferenceSteps runFrame(const uint8_t* in, uint8_t* out, Effect&& effect) {
        ReferenceSteps steps;
        if (!referencePending_.load(std::memory_order_acquire) && !nextFrame_.load(std::memory_order_acquire)) {
            effect();
            steps.ranEffect = true;
        }
        if (referencePending_.exchange(0, std::memory_order_acq_rel)) {
            std::lock_guard<std::mutex> lock(stagingLock_);
            install(staging_.get());
            copyFrame(out, in, geometry_);
            steps.ranEffect = false;
        }
        if (nextFrame_.exchange(0, std::memory_order_acq_rel)) {
            install(in);
            copyFrame(out, in, geometry_);
            steps.ranEffect = false;
            steps.installedFromInput = true;
        }
        return steps;
    }

    // Streaming thread: the motion mask of a frame against the reference sums
    // (filters that keep a mask only).
    const uint8_t* computeMask(const uint8_t* frame, int32_t threshold, bool noReference) {
        computeMotionMask(frame, geometry_, referenceSums_.get(), threshold, noReference, mask_.get());
        return mask_.get();
    }

    const uint8_t* referenceImage() const { return referenceImage_.get(); }
    const int16_t* referenceSums() const { return referenceSums_.get(); }
    const uint8_t* mask() const { return mask_.get(); }
    uint8_t* mask() { return mask_.get(); }

    // Installs a reference from an image in frame layout (exposed for tests).
    void install(const uint8_t* image);

private:
    ReferenceForm form_;
    MaskStorage maskStorage_;
    FrameGeometry geometry_;
    std::unique_ptr<uint8_t[]> staging_;
    std::unique_ptr<uint8_t[]> referenceImage_;
    std::unique_ptr<int16_t[]> referenceSums_;
    std::unique_ptr<uint8_t[]> mask_;
    std::mutex stagingLock_;
    std::atomic<int32_t> referencePending_{0};
    std::atomic<int32_t> nextFrame_{0};
    std::atomic<int32_t> referenceColour_{0};
};

}  // namespace krx
