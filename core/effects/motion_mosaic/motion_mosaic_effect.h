#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/effects/motion_effect.h"
#include "core/motion/motion_reference.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Motion Mosaic: the frame is cut into SquareSize x SquareSize blocks from the
// first pixel in memory; a block holding two or more moving pixels is filled with
// the colour of its first pixel, every other block passes unchanged.
class MotionMosaicEffect final : public ReferenceOrBlackEffect {
public:
    static constexpr int32_t kMinSquareSize = 1;
    static constexpr int32_t kMaxSquareSize = 64;

    MotionMosaicEffect();

    // Parameters beyond the bases' (Enabled, FirstFrameIsReference, Threshold,
    // NoReferenceFrame), set by the application thread and read once per frame.
    std::atomic<int32_t> squareSize{8};

    SetResult setSquareSize(int32_t v);

    static const SettingsTable<MotionMosaicEffect, 5>& settings();

    MotionReference& motion() { return motion_; }

    // Draws with the plain kernel (whole-frame mask, then the blocks), the reference
    // the fused kernel is tested against; both give the same bytes.
    void useReferenceKernel(bool on) { referenceKernel_ = on; }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void drawMosaic(const uint8_t* in, uint8_t* out);
    void drawMosaicFused(const uint8_t* in, uint8_t* out);

    MotionReference motion_{ReferenceForm::SingleFrame};
    // The plain kernel's mask sums of the blocks of one block row, one entry per
    // block column (W entries cover the smallest blocks).
    std::unique_ptr<int32_t[]> blockSums_;

    // The fused kernel's scratch, one set per row band: three bit rows, and the
    // runs of moving blocks of the block row being drawn with their colours.
    struct ByteRun {
        int32_t begin, end;  // byte range in the row
    };
    struct BandScratch {
        uint32_t* once;   // columns of the block row that moved at least once
        uint32_t* twice;  // columns that moved at least twice
        uint32_t* moving;  // pixels of the blocks found moving so far
        ByteRun* runs;
        uint8_t* picture;  // one row: each moving block in its colour
    };
    static constexpr size_t kBitRows = 3;
    BandScratch bandScratch(int32_t band) const;
    static int32_t bitRuns(const uint32_t* words, int32_t w, ByteRun* runs);
    int32_t bandSlots_ = 0, bitWords_ = 0, runSlots_ = 0;
    std::unique_ptr<uint32_t[]> bits_;
    std::unique_ptr<ByteRun[]> runs_;
    std::unique_ptr<uint8_t[]> pictures_;
    bool referenceKernel_ = false;
};

}  // namespace krx
