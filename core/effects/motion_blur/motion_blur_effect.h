#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/effects/motion_effect.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Motion Blur: the pixels that changed since the previous frame feed a small
// trail image of intensities 0..31. On every frame the trails are blurred,
// darkened by one step and enlarged about the centre of the effect region by
// 1/0.95, so a moving object leaves glowing trails that spread and fade within 31
// frames; each intensity picks a colour of a 32-entry palette that is added to the
// picture with per-channel saturation.
//
// There is no stored reference: the motion test compares each frame with the one
// before it, so SetReferenceFrame, FirstFrameIsReference and NoReferenceFrame do
// not exist for this filter.
class MotionBlurEffect final : public MotionEffect {
public:
    static constexpr int32_t kTrailMax = 31;
    static constexpr int32_t kPaletteSize = 32;
    static constexpr int32_t kGroupWidth = 32;  // one column step mask word per group
    static constexpr int32_t kMaxGroups = 255;  // wider frames (W >= 8192) pass through

    // Colour added for one trail intensity: e0 to blue, e1 to green, e2 to red.
    struct PaletteEntry {
        uint8_t e0, e1, e2;
        friend bool operator==(const PaletteEntry& a, const PaletteEntry& b) {
            return a.e0 == b.e0 && a.e1 == b.e1 && a.e2 == b.e2;
        }
    };
    using Palette = std::array<PaletteEntry, kPaletteSize>;

    // The effect region: whole 32-pixel column groups, centred in the frame. The
    // margins are never altered.
    struct RegionLayout {
        int32_t groups = 0;       // G = W / 32
        int32_t width = 0;        // RW = 32 x G
        int32_t leftMargin = 0;   // LM = (W - RW) / 2
        int32_t rightMargin = 0;  // RM = W - RW - LM
    };
    static RegionLayout layoutFor(int32_t frameWidth);

    MotionBlurEffect();

    // Parameters beyond the bases' (Enabled and Threshold), set by the
    // application thread and read once per frame.
    std::atomic<int32_t> hue{0};
    std::atomic<int32_t> interval{2};

    // Clamps to 0..360 and marks the palette for rebuilding, also for an unchanged value.
    SetResult setHue(int32_t v);
    // Values below 1 become 1; there is no upper bound.
    SetResult setInterval(int32_t v);

    static const SettingsTable<MotionBlurEffect, 4>& settings();

    // The 32 trail colours for a hue rotation: a grey ramp (0..15) and a ramp from
    // pure e0 towards white (16..31), each hue-rotated; e0 and e1 come out even so
    // the packed addition has room for the carries. A Hue outside 0..360 (only a
    // direct load can hold one) rotates like the nearest end of that range.
    static Palette buildPalette(int32_t hue);
    // The palette entry as the addend word of the packed addition: (e0 << 16) | (e1 << 8) | e2.
    static uint32_t packedEntry(const PaletteEntry& e) {
        return (uint32_t(e.e0) << 16) | (uint32_t(e.e1) << 8) | uint32_t(e.e2);
    }

    // Zoom source of history column or row i about `centre`:
    // floor(centre + 0.95 x (i - centre) + 0.5).
    static int32_t zoomSource(int32_t i, int32_t centre);
    // Fills the column step masks (one word per 32 region columns; bit i of word g
    // set when the source column of 32g + i is one past that of the column before)
    // and the row offsets (the source pointer's step into each row) for a region of
    // regionWidth x height history pixels.
    static void buildZoomTables(int32_t regionWidth, int32_t height, uint32_t* columnStepMasks,
                                int32_t* rowOffsets);

    // Adds the palette colour of each trail intensity to `count` pixels (B, G, R in
    // memory order) with per-channel saturation, through one 32-bit addition each.
    static void compositeRegionRow(const uint8_t* in, uint8_t* out, const uint8_t* trails, int32_t count,
                                   const uint32_t* paletteWords);

    // State, for the streaming thread and tests.
    bool ready() const { return ready_; }
    const FrameGeometry& geometry() const { return geometry_; }
    const RegionLayout& layout() const { return layout_; }
    const Palette& palette() const { return palette_; }
    bool paletteDirty() const { return paletteDirty_.load(std::memory_order_acquire) != 0; }
    bool firstFramePending() const { return firstFrame_; }
    int32_t countdown() const { return countdown_; }
    // The current trail plane (RW x H) and the decay-blurred plane of the last
    // effect frame, from which the current plane was zoomed.
    const uint8_t* trails() const { return trails_.get(); }
    const uint8_t* blurredTrails() const { return trails_ ? trails_.get() + regionPixels() : nullptr; }
    const uint8_t* mask() const { return mask_.get(); }
    const int16_t* previousSums() const { return previousSums_.get(); }
    const uint32_t* columnStepMasks() const { return columnStepMasks_.get(); }
    const int32_t* rowOffsets() const { return rowOffsets_.get(); }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    bool readyToDraw() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void rebuildPalette();
    void drawEffect(const uint8_t* in, uint8_t* out);
    size_t regionPixels() const { return size_t(layout_.width) * size_t(geometry_.height); }

    FrameGeometry geometry_;
    RegionLayout layout_;
    bool ready_ = false;
    bool firstFrame_ = false;
    // Frames until the next motion addition; carries over from stream to stream.
    int32_t countdown_ = 0;
    std::atomic<int32_t> paletteDirty_{0};
    Palette palette_{};
    std::array<uint32_t, kPaletteSize> paletteWords_{};

    std::unique_ptr<int16_t[]> previousSums_;
    std::unique_ptr<uint8_t[]> mask_;
    std::unique_ptr<uint8_t[]> trails_;  // current plane, then the scratch plane
    std::unique_ptr<uint32_t[]> columnStepMasks_;
    std::unique_ptr<int32_t[]> rowOffsets_;
};

}  // namespace krx
