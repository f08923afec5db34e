// Threshold values that only a settings load can store (the setters keep 1..100):
// every motion kernel must apply its rule to them without overflowing, and beyond
// the values where the rule already marks every pixel or none, nothing changes.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/effects/bright/bright_effect.h"
#include "core/effects/fire/fire_effect.h"
#include "core/effects/ghost/ghost_effect.h"
#include "core/effects/hologram/hologram_effect.h"
#include "core/effects/lightning/lightning_effect.h"
#include "core/effects/motion_blur/motion_blur_effect.h"
#include "core/effects/motion_emboss/motion_emboss_effect.h"
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"
#include "core/effects/predator/predator_effect.h"
#include "core/effects/wave/wave_effect.h"
#include "frame_fixture.h"

namespace krx {
namespace {

using test::Bgr;
using test::Frame;

// A still scene whose pixels name their position (the first frame, which the
// reference effects install), then a large white square over most of it that
// drifts by a pixel a frame; large enough for Lightning's random lines to meet it.
std::vector<Frame> walkingSquare() {
    std::vector<Frame> frames;
    for (int32_t i = 0; i < 10; ++i) {
        Frame f(48, 48);
        f.fillPositions(120);
        if (i > 0) f.fillRect(2 + i, 4, 34 + i, 44, Bgr{250, 250, 250});
        frames.push_back(std::move(f));
    }
    return frames;
}

template <class Effect>
std::vector<std::vector<uint8_t>> outputs(int32_t storedThreshold) {
    Effect e;
    e.threshold.store(storedThreshold);  // as a load that bypasses the setter
    const std::vector<Frame> in = walkingSquare();
    EXPECT_TRUE(e.startStreaming(in[0].geometry()));
    std::vector<std::vector<uint8_t>> out;
    for (const Frame& f : in) {
        Frame o(f.geometry());
        e.processFrame(f.data(), o.data());
        out.push_back(o.bytes());
    }
    e.stopStreaming();
    return out;
}

// `none` and `all` are stored values at which the effect's rule already marks no
// pixel and every pixel: 110 and -1 for the colour-sum rule (|T| = 770 and 7
// against sums of 0..765), 255 and -1 for Predator's per-channel rule (doubled
// differences of 0..255).
template <class Effect>
void expectLimits(const char* name, int32_t none, int32_t all) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(outputs<Effect>(INT32_MAX) == outputs<Effect>(none)) << "no pixel moves";
    EXPECT_TRUE(outputs<Effect>(INT32_MIN) == outputs<Effect>(all)) << "every pixel moves";
    // The square moves well beyond 7 x 10 in every channel sum.
    EXPECT_FALSE(outputs<Effect>(none) == outputs<Effect>(10)) << "the scene must show motion";
}

TEST(ThresholdLimits, StoredValuesBeyondTheRuleActLikeItsEnds) {
    expectLimits<BrightEffect>("Bright", 110, -1);
    expectLimits<FireEffect>("Fire", 110, -1);
    expectLimits<GhostEffect>("Ghost", 110, -1);
    expectLimits<HologramEffect>("Hologram", 110, -1);
    expectLimits<LightningEffect>("Lightning", 110, -1);
    expectLimits<MotionBlurEffect>("MotionBlur", 110, -1);
    expectLimits<MotionEmbossEffect>("MotionEmboss", 110, -1);
    expectLimits<MotionMosaicEffect>("MotionMosaic", 110, -1);
    expectLimits<WaveEffect>("Wave", 110, -1);
    expectLimits<PredatorEffect>("Predator", 255, -1);
}

}  // namespace
}  // namespace krx
