#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "core/common/slice_pool.h"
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
        startSlicePool(g);
        return buffersReady_;
    }
    // Paused or running -> stopped: working buffers and slice threads released.
    void stopStreaming() {
        buffersReady_ = false;
        slicePool_.reset();
        releaseBuffers();
    }

    // Slice threads: how many threads (the streaming thread included) draw the
    // bands of a frame from the next streaming start; 1 draws on the streaming
    // thread alone, 0 or less means one per processor. Frames smaller than
    // kSliceMinimum pixels are always drawn on one thread. The output is the same
    // for every count.
    void setSliceThreads(int32_t threads) { sliceThreads_ = threads; }
    int32_t sliceThreads() const { return sliceThreads_; }
    // The threads the current stream draws with (1 without a pool).
    int32_t activeSliceThreads() const { return slicePool_ ? slicePool_->threads() : 1; }
    static constexpr int64_t kSliceMinimum = int64_t(640) * 480;
    // Whether the effect splits its frames into row bands at all; one that does
    // not (its frame costs about a copy) starts no slice threads.
    virtual bool drawsInBands() const { return true; }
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

    // Runs task(begin, end) over row bands of [0, rows), one band per slice
    // thread, and returns when all are drawn; every band boundary but the last
    // is a multiple of `align`. Without slice threads it is one call over all rows.
    template <class Task>
    void forRowBands(int32_t rows, Task&& task, int32_t align = 1) {
        const int32_t bands = rowBandCount(rows, align);
        if (bands <= 1) {
            task(int32_t(0), rows);
            return;
        }
        slicePool_->run(bands, [&](int32_t band) {
            const RowBand b = rowBand(rows, bands, band, align);
            if (b.begin < b.end) task(b.begin, b.end);
        });
    }
    // The bands forRowBands would split `rows` into.
    int32_t rowBandCount(int32_t rows, int32_t align = 1) const {
        if (!slicePool_ || rows <= align) return 1;
        const int32_t units = (rows + align - 1) / align;
        const int32_t threads = slicePool_->threads();
        return units < threads ? units : threads;
    }

private:
    void startSlicePool(const FrameGeometry& g) {
        slicePool_.reset();
        const int32_t threads = sliceThreads_ > 0 ? sliceThreads_ : SlicePool::processorCount();
        if (buffersReady_ && drawsInBands() && threads > 1 && int64_t(g.width) * g.height >= kSliceMinimum)
            slicePool_.reset(new (std::nothrow) SlicePool(threads > 64 ? 64 : threads));
        if (slicePool_ && slicePool_->threads() == 1) slicePool_.reset();
    }

    std::unique_ptr<SlicePool> slicePool_;
    int32_t sliceThreads_ = 0;
    FrameGeometry frameGeometry_;
    bool buffersReady_ = false;
};

}  // namespace krx
