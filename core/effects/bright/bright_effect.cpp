#include "core/effects/bright/bright_effect.h"

#include <cstring>

#include "core/frame/frame_ops.h"

namespace krx {

const std::array<SettingDescriptor<BrightEffect>, 4>& BrightEffect::settings() {
    using E = BrightEffect;
    static const std::array<SettingDescriptor<E>, 4> table{{
        {"Enabled", "Bright Enabled", 1, "BrightEnabled", 0, 0, SettingKind::OnOff, &E::enabled, &E::setEnabled},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"Threshold", "Threshold", 50, "Threshold", 8, 8, SettingKind::Number, &E::threshold, &E::setThreshold},
        {"Brightness", "Brightness", 100, "Brightness", 12, 12, SettingKind::Number, &E::brightness,
         &E::setBrightness},
    }};
    return table;
}

BrightEffect::BrightEffect() { applyDefaults(*this, settings()); }

SetResult BrightEffect::setEnabled(int32_t v) {
    store(enabled, onOff(v));
    return SetResult::Ok;
}

SetResult BrightEffect::setFirstFrameIsReference(int32_t v) {
    store(firstFrameIsReference, onOff(v));
    return SetResult::Ok;
}

SetResult BrightEffect::setThreshold(int32_t v) {
    store(threshold, clampTo(v, 1, 100));
    return SetResult::Ok;
}

SetResult BrightEffect::setBrightness(int32_t v) {
    if (v < -1000 || v > 1000) return SetResult::InvalidArg;
    store(brightness, v);
    return SetResult::Ok;
}

int32_t BrightEffect::brightnessOffset(int32_t b) { return (b * 255 + 500) / 1000; }

bool BrightEffect::startStreaming(const FrameGeometry& g) {
    buffersReady_ = motion_.allocate(g);
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return buffersReady_;
}

void BrightEffect::stopStreaming() {
    motion_.release();
    buffersReady_ = false;
}

void BrightEffect::processFrame(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    if (!load(enabled) || !buffersReady_) {
        copyFrame(out, in, g);
        return;
    }
    motion_.runFrame(in, out, [&] { drawEffect(in, out); });
}

void BrightEffect::drawEffect(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const uint8_t* mask = motion_.computeMask(in, load(threshold), false);
    uint8_t table[256];
    const int32_t d = brightnessOffset(load(brightness));
    for (int32_t v = 0; v < 256; ++v) table[v] = uint8_t(clampTo(v + d, 0, 255));

    const int32_t w = g.width, h = g.height, stride = g.stride();
    const uint8_t* ref = motion_.referenceImage();
    // Rows 0 and H - 1 take no part in the effect; they show the reference like a
    // still pixel, so the output never holds stale buffer content.
    auto copyReferenceRow = [&](int32_t y) { std::memcpy(out + size_t(y) * stride, ref + size_t(3) * w * y, size_t(3) * w); };
    copyReferenceRow(0);
    if (h > 1) copyReferenceRow(h - 1);
    if (h < 3) return;
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* src = in + size_t(y) * stride;
        uint8_t* dst = out + size_t(y) * stride;
        const uint8_t* bg = ref + size_t(3) * w * y;
        const uint8_t* m = mask + size_t(w) * y;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t p = 3 * x;
            if (m[x]) {
                // Moving pixels are written with blue and red exchanged.
                const uint8_t b = src[p], gr = src[p + 1], r = src[p + 2];
                dst[p] = table[r];
                dst[p + 1] = table[gr];
                dst[p + 2] = table[b];
            } else {
                dst[p] = bg[p];
                dst[p + 1] = bg[p + 1];
                dst[p + 2] = bg[p + 2];
            }
        }
    }
}

}  // namespace krx
