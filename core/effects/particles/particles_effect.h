#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/common/filter_random.h"
#include "core/effects/video_effect.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Particles: every output pixel is taken at random from one of the last N input
// frames, so anything that moves breaks up into a cloud of pixels spread over its
// recent positions while still parts stay as they are.
class ParticlesEffect final : public VideoEffect {
public:
    static constexpr int32_t kMaxHistoryDepth = 64;

    ParticlesEffect();

    // Parameters beyond the bases' (Enabled), set by the
    // application thread and read once per frame.
    std::atomic<int32_t> distortion{4};  // history depth N = 2^distortion

    // Clamps to 1..6 and asks the streaming thread to rebuild the history.
    SetResult setDistortion(int32_t v);

    static const SettingsTable<ParticlesEffect, 2>& settings();

    // N for a stored Distortion: 1..6 give 2..64; any other value (a load that
    // bypassed the setter) gives 16.
    static int32_t historyDepthFor(int32_t distortion);

    // The pixel-choice generator; its state carries on across frames and streams.
    FilterRandom& random() { return random_; }

    // Observers of the working state.
    int32_t historyDepth() const { return history_ ? depth_ : 0; }  // 0 while there is no history
    int32_t writeIndex() const { return writeIndex_; }
    bool rebuildPending() const { return rebuildHistory_.load(std::memory_order_acquire) != 0; }
    // Rows of the last frame the fast kernel drew with its palette of four colours.
    int32_t paletteRows() const { return paletteRows_; }

    // Draws with the plain per-pixel kernel, the reference the fast one is tested
    // against; both give the same bytes.
    void useReferenceKernel(bool on) { referenceKernel_ = on; }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    bool readyToDraw() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    bool buildHistory();
    void releaseHistory();
    void drawParticles(const uint8_t* in, uint8_t* out);
    void drawParticlesFast(const uint8_t* in, uint8_t* out);
    void drawParticlesBand(const uint8_t* in, uint8_t* out, int32_t begin, int32_t end, uint8_t* scratch);
    void drawParticlesLeanBand(const uint8_t* in, uint8_t* out, int32_t begin, int32_t end, uint8_t* scratch);
    void drawParticlesPaletteBand(const uint8_t* in, uint8_t* out, int32_t begin, int32_t end, uint8_t* scratch);
    bool allocateSummary();
    void clearPaletteWindows(int32_t row);
    void releaseSummary();

    // Raised (release) by the Distortion setter, consumed (acquire) by the next
    // enabled frame, which rebuilds the history with the new depth.
    std::atomic<int32_t> rebuildHistory_{0};

    FrameGeometry geometry_;
    bool streaming_ = false;
    std::unique_ptr<uint8_t[]> history_;  // depth_ frames of stride x height bytes, one block
    std::array<uint8_t*, kMaxHistoryDepth> historyFrames_{};
    int32_t depth_ = 0;
    int32_t writeIndex_ = 0;  // the history frame that receives the next input frame
    // Frames entered since the history was built, at most N: the older history
    // frames are still the black ones of the build.
    int32_t filledFrames_ = 0;

    // A per-pixel summary of the history, kept up to date as frames enter it, that
    // answers most choices without reading the chosen history frame (those reads
    // are scattered over N frames of memory). For each pixel:
    //   age    how many of the newest history frames (the current one first) hold
    //          the current colour, at most N;
    //   window how many of the newest frames hold one of two colours, the current
    //          one or `other`;
    //   bits   one bit per history frame (frame j in bit j & 7 of plane j >> 3):
    //          set where that frame holds the current colour, clear where `other`.
    // A choice of the d-th newest frame reads the input pixel when d < age, the
    // bits and `other` when d < window, and the history frame only beyond. While
    // age is N every frame holds the current colour and the rest is not kept.
    // The counts never exceed the truth, so 0 is always safe.
    std::unique_ptr<uint8_t[]> ages_;
    std::unique_ptr<uint8_t[]> windows_;
    std::unique_ptr<uint8_t[]> bits_;    // planeCount_ planes of one byte per pixel
    std::unique_ptr<uint8_t[]> others_;  // a frame of stride x height bytes
    int32_t planeCount_ = 0;
    // At the deepest history a row that would draw without the two-colour window
    // draws with a palette of four colours per pixel instead (its two colours are
    // not kept meanwhile), kept for each pixel as:
    //   codes     per history frame the slot of its colour, two bits (bit b of
    //             frame j in bit j & 7 of code plane b x planeCount_ + (j >> 3));
    //   lastSeen  per slot, how many frames ago its code was last written, at
    //             most N (N: none in the history);
    //   window    how many of the newest frames have their colour in the slot
    //             their code names;
    //   palette   four colours.
    // A colour not in the palette takes the slot seen longest ago, and the window
    // shrinks to the frames newer than that slot's last one. A pixel whose age is
    // N keeps nothing else: when it changes, its palette starts anew with the old
    // colour in slot 0 for every frame and the new one in slot 1. The summary of
    // sixteen pixels side by side is one block, in this order, 16 bytes per code
    // plane, per slot's lastSeen and for the windows, then 48 bytes per slot: one
    // stream of memory where separate planes would be too many for the processor
    // to follow.
    static constexpr int32_t kPaletteSlots = 4;
    static constexpr int32_t kPaletteDepth = 64;  // the depths from which the palette is kept
    bool usePalette() const { return depth_ >= kPaletteDepth; }
    std::unique_ptr<uint8_t[]> paletteBlocks_;
    size_t paletteBlockBytes_ = 0;
    // Per row: frames left to draw without the window (0: with it), and frames
    // drawn with it since it was last emptied.
    struct RowPlan {
        uint16_t leanFrames, fullFrames;
        bool palette;          // this frame the row draws with the palette,
        bool paletteKeptOnly;  // or draws with the two colours and keeps the palette too;
        bool paletteKept;      // the palette kept in every frame since its window was emptied
        bool strained;         // the two colours left most choices to the history last time
        bool paletteRefused;   // the palette spared too little: without window until the next trial
    };
    std::unique_ptr<RowPlan[]> rowPlans_;
    // Rows of choices and of where each pixel's colour comes from, one set per
    // row band.
    std::unique_ptr<uint8_t[]> bandRows_;
    size_t bandRowBytes_ = 0;
    int32_t bandRowSets_ = 0;
    int32_t paletteRows_ = 0;
    bool summaryKnown_ = false;  // false after the plain kernel drew: nothing is known
    bool referenceKernel_ = false;
    FilterRandom random_;
};

}  // namespace krx
