#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "core/common/filter_random.h"
#include "core/effects/motion_effect.h"
#include "core/motion/motion_reference.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

struct BoltPoint {
    int32_t x = 0, y = 0;
    friend bool operator==(const BoltPoint& a, const BoltPoint& b) { return a.x == b.x && a.y == b.y; }
};

// End points of one bolt: it runs from (x1, y1) to (x2, y2).
struct BoltEnds {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator==(const BoltEnds& a, const BoltEnds& b) {
        return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
    }
};

// The stretch of one random line across the picture that lies on a moving object.
struct BoltCandidate {
    BoltPoint p, q;
};

// Draws one bolt segment from (x0, y0) to (x1, y1) into a frame of geometry g: a
// five-pixel glow across the line at every step, the second end excluded. Points
// whose glow would reach the outermost two rows (flat) or columns (steep) are left
// out, so any segment whose ends lie inside the frame stays inside it.
void drawBoltSegment(uint8_t* frame, const FrameGeometry& g, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Lightning: random bolts flicker across moving objects. Each frame casts one
// random line over the picture; a long enough stretch of it on a moving object may
// become a bolt that lives a few frames and is redrawn with a new jagged shape on
// every frame.
class LightningEffect final : public ReferenceOrBlackEffect {
public:
    // A copy of the frame and a few bolts drawn from one random sequence: one thread.
    bool drawsInBands() const override { return false; }
    static constexpr int32_t kBoltSlots = 10;
    static constexpr int32_t kBoltPoints = 100;
    // The line ends are drawn modulo W - 40 and H - 40, which need at least 2.
    static constexpr int32_t kMinimumFrameSize = 42;
    // The input pin's extra condition: narrower or lower frames are refused.
    static bool acceptsFrameSize(int32_t width, int32_t height) {
        return width >= kMinimumFrameSize && height >= kMinimumFrameSize;
    }

    LightningEffect();

    // Parameters: Enabled, FirstFrameIsReference, Threshold and NoReferenceFrame
    // come from the bases.

    static const SettingsTable<LightningEffect, 4>& settings();

    MotionReference& motion() { return motion_; }
    FilterRandom& random() { return random_; }

    // Bolt state, read by tests and tools.
    const std::array<BoltEnds, kBoltSlots>& bolts() const { return bolts_; }
    const std::array<int32_t, kBoltSlots>& lifeCounters() const { return life_; }
    int32_t nextSlot() const { return nextSlot_; }
    const std::array<BoltPoint, kBoltPoints>& boltPoints() const { return points_; }
    const std::array<int32_t, kBoltPoints>& boltLinks() const { return links_; }

    // The steps of a lightning frame, on the streaming geometry and the filter's
    // random generator. `isMoving(x, y)` answers the motion test of a pixel. On a
    // geometry below 42 x 42 no line is cast: nothing is drawn, (0, 0) is returned.
    template <class IsMoving>
    BoltCandidate chooseCandidate(IsMoving&& isMoving);
    // Draws a bolt between two points inside the frame, with a new jagged shape.
    void drawBolt(uint8_t* frame, const BoltEnds& ends);

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void lightningFrame(const uint8_t* in, uint8_t* out);
    void subdivide(int32_t a, int32_t j);

    MotionReference motion_{ReferenceForm::SingleFrame, MaskStorage::None};
    FilterRandom random_;

    std::array<BoltEnds, kBoltSlots> bolts_{};
    std::array<int32_t, kBoltSlots> life_{};
    int32_t nextSlot_ = 0;
    // The bolt being drawn: point 0 and point 99 are its ends, links_[i] is the
    // point after point i on the chain (0 ends it; the last point's link is never
    // set, which is what stops the walk).
    std::array<BoltPoint, kBoltPoints> points_{};
    std::array<int32_t, kBoltPoints> links_{};
};

template <class IsMoving>
BoltCandidate LightningEffect::chooseCandidate(IsMoving&& isMoving) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height;
    if (!acceptsFrameSize(w, h)) return {};
    const uint32_t side = random_.next() >> 30;
    // Sides 0 and 1 run from the bottom row to the top row or back, sides 2 and 3
    // from the first column to the last or back; a and b are the line's offsets
    // across its direction at its two ends, kept 40 pixels clear of the far edge.
    const bool upright = side < 2;
    const uint32_t span = uint32_t(upright ? w - 40 : h - 40);
    const int64_t a = random_.next() % span;
    const int64_t b = random_.next() % span;
    const int32_t count = upright ? h : w;
    // 24.8 fixed point; the step truncates toward zero, so the line never leaves
    // the span between a and b.
    const int64_t step = (b - a) * 256 / count;
    int64_t p = a * 256;

    BoltCandidate c;
    bool onObject = false;
    for (int32_t i = 0; i < count; ++i, p += step) {
        const int32_t across = int32_t(p >> 8);
        BoltPoint pt;
        if (upright) pt = {across, side == 0 ? i : h - 1 - i};
        else pt = {side == 2 ? i : w - 1 - i, across};
        const bool moving = isMoving(pt.x, pt.y);
        if (!onObject) {
            if (moving) {
                c.p = pt;
                onObject = true;
            }
        } else if (!moving) {
            c.q = pt;
            return c;
        }
        // The line ends on the object: the last point closes the stretch.
        if (onObject && i == count - 1) c.q = pt;
    }
    return c;
}

}  // namespace krx
