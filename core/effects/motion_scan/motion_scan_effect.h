#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/effects/video_effect.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Motion Scan: inside the effect rectangle a scan line sweeps down the picture and
// only the band of rows under it is refreshed each frame; every other rectangle
// row keeps the picture it had when the line last passed. Outside the rectangle
// the picture is live. Rows are picture rows (row 0 at the top), mapped to memory
// rows through the input's orientation.
class MotionScanEffect final : public VideoEffect {
public:
    MotionScanEffect();
    // Its frame is mostly a copy: bands would save less than they cost.
    bool drawsInBands() const override { return false; }

    // Parameters beyond the bases' (Enabled), set by the
    // application thread and read once per frame.
    std::atomic<int32_t> left{0};    // first column of the effect rectangle
    std::atomic<int32_t> top{0};     // first picture row
    std::atomic<int32_t> right{1};   // column after the last one
    std::atomic<int32_t> bottom{1};  // picture row after the last one
    std::atomic<int32_t> effectAreaEnabled{0};
    std::atomic<int32_t> lineIncrement{1};  // rows per frame, also the height of the refreshed band
    std::atomic<int32_t> showScanLine{1};

    // Each edge setter normalises the whole rectangle against the frame size.
    SetResult setLeft(int32_t v);
    SetResult setTop(int32_t v);
    SetResult setRight(int32_t v);
    SetResult setBottom(int32_t v);
    SetResult setEffectAreaEnabled(int32_t v);
    SetResult setLineIncrement(int32_t v);
    SetResult setShowScanLine(int32_t v);

    static const SettingsTable<MotionScanEffect, 8>& settings();

    // The filter's frame size, which the rectangle and LineIncrement rules use:
    // 1600 x 1600 after construction, 0 x 0 after the input disconnects.
    void setFrameSize(int32_t w, int32_t h);
    // Completion of an input connection: takes the new frame size and pulls the
    // rectangle's edges inside it (LineIncrement is left as it is).
    void fitToConnection(int32_t w, int32_t h);
    // Orientation of the input format: bottom-up (positive height, the default) or
    // top-down.
    void setBottomUp(bool bottomUp);

    // Scan state: the band's first row (from the rectangle's first row) and the
    // band height the next frame refreshes.
    int32_t scanPosition() const { return scanPosition_; }
    int32_t bandRows() const { return bandRows_; }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void setEdges(int32_t l, int32_t t, int32_t r, int32_t b);

    std::atomic<int32_t> frameWidth_{1600};
    std::atomic<int32_t> frameHeight_{1600};
    std::atomic<int32_t> bottomUp_{1};

    FrameGeometry geometry_;
    // The picture the effect shows: live rows and columns copied in every frame,
    // rectangle rows only when the scan line passes them.
    std::unique_ptr<uint8_t[]> accumulation_;
    bool accumulationFilled_ = false;
    int32_t scanPosition_ = 0;
    int32_t bandRows_ = 1;
};

}  // namespace krx
