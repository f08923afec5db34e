#include "core/effects/ghost/ghost_effect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/common/cpu_features.h"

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
    const bool ready = motion_.allocate(g);
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void GhostEffect::releaseBuffers() { motion_.release(); }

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

namespace {

#if defined(KRX_AVX2_PATHS)
// Pixels 0 .. 32k - 1 of one row, 32 at a time, the motion worked out from the
// input in registers (no mask row). Returns the number of pixels done. The ghost
// loads reach 4 bytes past the 32 pixels, into the next row of the background.
KRX_AVX2_TARGET int32_t ghostRowAvx2(const uint8_t* src, const uint8_t* bg, const int16_t* sums, int32_t w,
                                     int32_t t, uint8_t* dst) {
    const __m256i tv = _mm256_set1_epi16(int16_t(t));
    const __m256i darken = _mm256_set1_epi8(char(0xFC));
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const size_t o = 3 * size_t(x);
        prefetchStreamAhead(src + o);
        prefetchStreamAhead(src + o + 64);
        const __m256i moving = movingBytesAgainstImageAvx2(src + o, bg + o, tv);
        const uint32_t bits = uint32_t(_mm256_movemask_epi8(moving));
        const uint8_t* b = bg + o;
        if (bits == 0) {
            for (int v = 0; v < 3; ++v) store32(dst + o + 32 * v, load32(b + 32 * v));
        } else if (bits == 0xFFFFFFFFu) {
            for (int v = 0; v < 3; ++v) store32(dst + o + 32 * v, _mm256_and_si256(load32(b + 4 + 32 * v), darken));
        } else {
            for (int v = 0; v < 3; ++v)
                store32(dst + o + 32 * v,
                        _mm256_blendv_epi8(load32(b + 32 * v), _mm256_and_si256(load32(b + 4 + 32 * v), darken),
                                           spreadMaskAvx2(moving, v)));
        }
    }
    return x;
}
#endif

// Pixels from .. w - 1 of one row a stretch at a time: the mask of the stretch
// in a small buffer that stays in the first level cache, and sixteen pixels per
// step where they all move or all stand still.
void ghostStretches(const uint8_t* src, const uint8_t* bg, const int16_t* sums, int32_t from, int32_t w,
                    int32_t threshold, bool lastByteMissing, uint8_t* dst) {
    constexpr int32_t kStretch = 256;
    uint8_t mask[kStretch];
    for (int32_t x0 = from, n; x0 < w; x0 += n) {
        n = std::min(kStretch, w - x0);
#if defined(__SSE2__)
        for (int32_t i = 0; i < 3 * n; i += 64) prefetchStreamAhead(src + 3 * size_t(x0) + i);
#endif
        computeMotionMaskRow(src + 3 * size_t(x0), n, sums + x0, threshold, mask);
        const uint8_t* b = bg + 3 * size_t(x0);
        uint8_t* d = dst + 3 * size_t(x0);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i darken = _mm_set1_epi8(char(0xFC));
        for (; x + 16 <= n; x += 16) {
            const int moving = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x)));
            if (moving == 0) {
                std::memcpy(d + 3 * size_t(x), b + 3 * size_t(x), 48);
            } else if (moving == 0xFFFF) {
                // Bytes 4 .. 51 past the first pixel: within this row of the
                // background or the start of the next.
                for (int i = 0; i < 3; ++i)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * size_t(x) + 16 * i),
                                     _mm_and_si128(load16(b + 3 * size_t(x) + 4 + 16 * i), darken));
            } else {
                ghostPixels(b, mask, d, x, x + 16, false);
            }
        }
#endif
        ghostPixels(b, mask, d, x, n, lastByteMissing && x0 + n == w);
    }
}

}  // namespace

// The motion decided inside the pixel pass (no whole-frame mask), in row bands.
void GhostEffect::drawEffectFused(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const size_t rowBytes = size_t(3) * w;
    const uint8_t* ref = motion_.referenceImage();
    const int16_t* sums = motion_.referenceSums();
    const int32_t limit = load(threshold);
    std::memcpy(out, ref, rowBytes);
    if (h > 1) std::memcpy(out + size_t(h - 1) * stride, ref + rowBytes * (h - 1), rowBytes);
    if (h < 3) return;
#if defined(KRX_AVX2_PATHS)
    const bool wide = avx2Enabled();
#endif
    forRowBands(h - 2, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin + 1; y < end + 1; ++y) {
            const uint8_t* src = in + size_t(y) * stride;
            uint8_t* dst = out + size_t(y) * stride;
            const uint8_t* bg = ref + rowBytes * y;
            const int16_t* s = sums + size_t(w) * y;
            int32_t x = 0;
#if defined(KRX_AVX2_PATHS)
            // The sums of each 32 pixels read only their own 96 input bytes.
            if (wide) x = ghostRowAvx2(src, bg, s, w, comparisonValue(limit), dst);
#endif
            ghostStretches(src, bg, s, x, w, limit, w == 1 && y == h - 2, dst);
        }
    });
}

}  // namespace krx
