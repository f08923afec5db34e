/*
 * Draws the Brightness effect frame by frame on top of a motion reference. The settings table
 * supplies the defaults at construction and ties each stored value to its setter. For a frame,
 * drawFrame hands the motion reference a callback that turns the current settings into a threshold
 * and a channel offset, paints the two border rows, then fills the rest in row bands.
 */
#include "core/effects/bright/bright_effect.h"

#include "core/effects/bright/bright_draw.h"
#include "core/frame/frame_ops.h"

namespace krx {

const SettingsTable<BrightEffect, 4>& BrightEffect::settings() {
    using E = BrightEffect;
    static const SettingsTable<E, 4> table{"Bright", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Bright Enabled", 1, "BrightEnabled", 0, 0, SettingKind::OnOff, &E::enabled, &E::setEnabled},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"Threshold", "Threshold", 50, "Threshold", 8, 8, SettingKind::Number, &E::threshold, &E::setThreshold},
        {"Brightness", "Brightness", 100, "Brightness", 12, 12, SettingKind::Number, &E::brightness,
         &E::setBrightness},
    }}};
    return table;
}

BrightEffect::BrightEffect() { applyDefaults(*this, settings()); }

SetResult BrightEffect::setBrightness(int32_t v) {
    if (v < -1000 || v > 1000) return SetResult::InvalidArg;
    store(brightness, v);
    return SetResult::Ok;
}

// Scales thousandths to channel steps. Truncation makes the signs uneven: 100 gives 26000 / 1000 =
// 26, but -100 gives -25000 / 1000 = -25.
int32_t BrightEffect::brightnessOffset(int32_t b) {
    // 64-bit: a value loaded from storage need not lie in the setter's range.
    return int32_t((int64_t(b) * 255 + 500) / 1000);
}

bool BrightEffect::allocateBuffers(const FrameGeometry& g) {
    const bool ready = motion_.allocate(g);
    // Runs even when the allocation failed; the caller learns of that from the result.
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void BrightEffect::releaseBuffers() { motion_.release(); }

void BrightEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    motion_.runFrame(in, out, [&] {
        const uint8_t* image = motion_.referenceImage();
        const int16_t* sums = motion_.referenceSums();
        // Loaded once before the bands start, so a setter call during the frame cannot split the
        // picture between two settings.
        const int32_t limit = load(threshold), offset = brightnessOffset(load(brightness));
        drawBrightnessBorders(out, g, image);
        forRowBands(g.height, [&](int32_t begin, int32_t end) {
            drawBrightnessRows(in, out, g, image, sums, limit, offset, true, begin, end);
        });
    });
}

}  // namespace krx
