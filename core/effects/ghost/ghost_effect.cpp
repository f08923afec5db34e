#include "core/effects/ghost/ghost_effect.h"

#include <cstring>
#include <new>

#include "core/frame/frame_ops.h"
#include "core/frame/pixel_lanes.h"
#include "core/motion/motion_mask.h"

namespace krx {

const SettingsTable<GhostEffect, 3>& GhostEffect::settings() {
    using E = GhostEffect;
    static const SettingsTable<E, 3> table{"Ghost", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Ghost Enabled", 1, "GhostEnabled", 0, 0, SettingKind::OnOff, &E::enabled, &E::setEnabled},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"Threshold", "Threshold", 50, "Threshold", 8, 8, SettingKind::Number, &E::threshold, &E::setThreshold},
    }}};
    return table;
}

GhostEffect::GhostEffect() { applyDefaults(*this, settings()); }

bool GhostEffect::allocateBuffers(const FrameGeometry& g) {
    rowMask_.reset();
    bool ready = motion_.allocate(g);
    if (ready) {
        rowMask_.reset(new (std::nothrow) uint8_t[size_t(g.width)]);
        if (!rowMask_) {
            motion_.release();
            ready = false;
        }
    }
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void GhostEffect::releaseBuffers() {
    motion_.release();
    rowMask_.reset();
}

void GhostEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    motion_.runFrame(in, out, [&] {
        if (referenceKernel_)
            drawEffect(in, out);
        else
            drawEffectFused(in, out);
    });
}

namespace {

// Pixels from..W - 1 of one row y = 1 .. H - 2: the background where still, the
// background four bytes on, darkened, where moving. A moving pixel reads bytes 4..6
// past its own: the green and red of its right neighbour and the blue after it. At
// the end of a row those lie in the next row of the background, which exists for
// every row below H - 1. Only a one-pixel-wide picture runs past the image, at its
// last byte (lastByteMissing).
void ghostPixels(const uint8_t* bg, const uint8_t* m, uint8_t* dst, int32_t from, int32_t w, bool lastByteMissing) {
    const int32_t xEnd = lastByteMissing ? w - 1 : w;
    for (int32_t x = from; x < xEnd; ++x) {
        const uint8_t* still = bg + 3 * x;
        const uint8_t* ghost = still + 4;
        if (m[x]) {
            dst[3 * x] = ghost[0] & 0xFC;
            dst[3 * x + 1] = ghost[1] & 0xFC;
            dst[3 * x + 2] = ghost[2] & 0xFC;
        } else {
            dst[3 * x] = still[0];
            dst[3 * x + 1] = still[1];
            dst[3 * x + 2] = still[2];
        }
    }
    if (lastByteMissing) {
        // The blue would come from the byte just past the background image: it is
        // taken as 0.
        if (m[0]) {
            dst[0] = bg[4] & 0xFC;
            dst[1] = bg[5] & 0xFC;
            dst[2] = 0;
        } else {
            dst[0] = bg[0];
            dst[1] = bg[1];
            dst[2] = bg[2];
        }
    }
}

}  // namespace

void GhostEffect::drawEffect(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const uint8_t* mask = motion_.computeMask(in, load(threshold), false);
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const size_t rowBytes = size_t(3) * w;
    const uint8_t* ref = motion_.referenceImage();

    // Rows 0 and H - 1 take no part in the ghost; they show the background like a
    // still pixel, so the output never holds stale buffer content.
    auto copyReferenceRow = [&](int32_t y) { std::memcpy(out + size_t(y) * stride, ref + rowBytes * y, rowBytes); };
    copyReferenceRow(0);
    if (h > 1) copyReferenceRow(h - 1);
    if (h < 3) return;

    for (int32_t y = 1; y < h - 1; ++y) {
        uint8_t* dst = out + size_t(y) * stride;
        const uint8_t* bg = ref + rowBytes * y;
        ghostPixels(bg, mask + size_t(w) * y, dst, 0, w, w == 1 && y == h - 2);
    }
}

// The mask a row at a time (no whole-frame mask) and sixteen pixels per step where
// they all move or all stand still.
void GhostEffect::drawEffectFused(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const size_t rowBytes = size_t(3) * w;
    const uint8_t* ref = motion_.referenceImage();
    const int16_t* sums = motion_.referenceSums();
    const int32_t t = load(threshold);
    std::memcpy(out, ref, rowBytes);
    if (h > 1) std::memcpy(out + size_t(h - 1) * stride, ref + rowBytes * (h - 1), rowBytes);
    uint8_t* m = rowMask_.get();
    for (int32_t y = 1; y < h - 1; ++y) {
        uint8_t* dst = out + size_t(y) * stride;
        const uint8_t* bg = ref + rowBytes * y;
        computeMotionMaskRow(in + size_t(y) * stride, w, sums + size_t(w) * y, t, m);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i darken = _mm_set1_epi8(char(0xFC));
        for (; x + 16 <= w; x += 16) {
            const int moving = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x)));
            if (moving == 0) {
                std::memcpy(dst + 3 * size_t(x), bg + 3 * size_t(x), 48);
            } else if (moving == 0xFFFF) {
                // Bytes 4 .. 51 past the first pixel: within this row of the
                // background or the start of the next.
                for (int i = 0; i < 3; ++i)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * size_t(x) + 16 * i),
                                     _mm_and_si128(load16(bg + 3 * size_t(x) + 4 + 16 * i), darken));
            } else {
                ghostPixels(bg, m, dst, x, x + 16, false);
            }
        }
#endif
        ghostPixels(bg, m, dst, x, w, w == 1 && y == h - 2);
    }
}

}  // namespace krx
