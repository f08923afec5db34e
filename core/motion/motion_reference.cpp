/*
 * Manages the buffers behind a motion reference and turns a picture into comparison data. A buffer
 * or colour request fills the staging frame under the lock and then raises a flag; runFrame takes
 * the flag and hands the staging frame to install, which writes the sums and, in the averaged
 * form, the image. Such requests are refused until allocate has succeeded.
 */
#include "core/motion/motion_reference.h"

#include <cstring>
#include <new>

namespace krx {

bool MotionReference::allocate(const FrameGeometry& g) {
    // This has to come before the lock below: release takes the same mutex, which is not
    // recursive.
    release();
    if (!g.valid()) return false;
    std::lock_guard<std::mutex> lock(stagingLock_);
    geometry_ = g;
    staging_ = allocateCleared<uint8_t>(g.frameBytes());
    if (maskStorage_ == MaskStorage::Kept) mask_ = allocateCleared<uint8_t>(g.pixelCount());
    if (form_ == ReferenceForm::Averaged) referenceImage_ = allocateCleared<uint8_t>(g.packedBytes());
    // The sums stay in a local until everything else is there, because ready() tests only
    // referenceSums_.
    std::unique_ptr<int16_t[]> sums = allocateCleared<int16_t>(g.pixelCount());
    const bool complete = staging_ && sums && (mask_ || maskStorage_ == MaskStorage::None) &&
                          (form_ == ReferenceForm::SingleFrame || referenceImage_);
    if (!complete) {
        staging_.reset();
        mask_.reset();
        referenceImage_.reset();
        return false;
    }
    referenceSums_ = std::move(sums);
    return true;
}

void MotionReference::release() {
    std::lock_guard<std::mutex> lock(stagingLock_);
    // Only the staging request is dropped; a next-frame request needs no staging data and stays
    // pending across a release.
    referencePending_.store(0, std::memory_order_release);
    geometry_ = FrameGeometry{};
    staging_.reset();
    referenceImage_.reset();
    referenceSums_.reset();
    mask_.reset();
}

RequestResult MotionReference::setReferenceFrame(const uint8_t* buffer, int32_t rgbColour, int32_t mode,
                                                 bool inputConnected) {
    switch (mode) {
        case kRefUseBuffer: {
            if (!buffer) return RequestResult::NullBuffer;
            if (!inputConnected) return RequestResult::Refused;
            std::lock_guard<std::mutex> lock(stagingLock_);
            // Tested under the lock, since release frees the staging frame under the same lock.
            if (!staging_) return RequestResult::Refused;
            std::memcpy(staging_.get(), buffer, geometry_.frameBytes());
            referencePending_.store(1, std::memory_order_release);
            return RequestResult::Accepted;
        }
        case kRefUseNextFrame:
            nextFrame_.store(1, std::memory_order_release);
            return RequestResult::Accepted;
        case kRefUseColor: {
            if (!inputConnected) return RequestResult::Refused;
            std::lock_guard<std::mutex> lock(stagingLock_);
            if (!staging_) return RequestResult::Refused;
            // Stored after the checks, so a refused call leaves referenceColour() unchanged.
            referenceColour_.store(rgbColour, std::memory_order_relaxed);
            // The lowest byte is blue: 0x112233 gives b = 0x33, gr = 0x22, r = 0x11.
            const uint8_t b = uint8_t(rgbColour), gr = uint8_t(rgbColour >> 8), r = uint8_t(rgbColour >> 16);
            const int32_t stride = geometry_.stride();
            for (int32_t y = 0; y < geometry_.height; ++y) {
                uint8_t* row = staging_.get() + size_t(y) * stride;
                for (int32_t x = 0; x < geometry_.width; ++x) {
                    row[3 * x] = b;
                    row[3 * x + 1] = gr;
                    row[3 * x + 2] = r;
                }
            }
            referencePending_.store(1, std::memory_order_release);
            return RequestResult::Accepted;
        }
        default:
            return RequestResult::Refused;
    }
}

void MotionReference::install(const uint8_t* image) {
    if (!ready()) return;
    if (form_ == ReferenceForm::SingleFrame) {
        colourSums(image, geometry_, referenceSums_.get());
        return;
    }
    // The averaged reference is the byte-wise floor average of four accumulation
    // slots, with the lowest bit of every byte cleared. An installation fills all
    // four slots with the same image and avg(a, a) = a, so the result is the image
    // itself with its lowest bits cleared: computed here directly, without the four
    // slot copies.
    const int32_t w = geometry_.width, stride = geometry_.stride();
    uint8_t* ref = referenceImage_.get();
    int16_t* sums = referenceSums_.get();
    // Source rows lie stride bytes apart, while the reference image is packed at 3 x w bytes per
    // row.
    for (int32_t y = 0; y < geometry_.height; ++y) {
        const uint8_t* src = image + size_t(y) * stride;
        uint8_t* dst = ref + size_t(3) * w * y;
        int16_t* s = sums + size_t(w) * y;
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t b = src[3 * x] & 0xFE, gr = src[3 * x + 1] & 0xFE, r = src[3 * x + 2] & 0xFE;
            dst[3 * x] = b;
            dst[3 * x + 1] = gr;
            dst[3 * x + 2] = r;
            // Summing the cleared bytes keeps the sums equal to those of the stored image: 255,
            // 128, 7 becomes 254, 128, 6 with sum 388. The largest sum, 762, fits the 16-bit type.
            s[x] = int16_t(b + gr + r);
        }
    }
}

}  // namespace krx
