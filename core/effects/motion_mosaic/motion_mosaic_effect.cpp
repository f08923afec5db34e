#include "core/effects/motion_mosaic/motion_mosaic_effect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krx {

const SettingsTable<MotionMosaicEffect, 5>& MotionMosaicEffect::settings() {
    using E = MotionMosaicEffect;
    static const SettingsTable<E, 5> table{"MotionMosaic", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Motion Mosaic Enabled", 1, "MotionMosaicEnabled", 0, 0, SettingKind::OnOff, &E::enabled,
         &E::setEnabled},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 8, 8, SettingKind::OnOff,
         &E::noReferenceFrame, &E::setNoReferenceFrame},
        {"SquareSize", "Square Size", 8, "SquareSize", 12, 12, SettingKind::Number, &E::squareSize, &E::setSquareSize,
         true, kMinSquareSize, kMaxSquareSize},
        {"Threshold", "Threshold", 50, "Threshold", 16, 16, SettingKind::Number, &E::threshold, &E::setThreshold},
    }}};
    return table;
}

MotionMosaicEffect::MotionMosaicEffect() { applyDefaults(*this, settings()); }

SetResult MotionMosaicEffect::setSquareSize(int32_t v) {
    store(squareSize, clampTo(v, kMinSquareSize, kMaxSquareSize));
    return SetResult::Ok;
}

bool MotionMosaicEffect::allocateBuffers(const FrameGeometry& g) {
    blockSums_.reset();
    bool ready = motion_.allocate(g);
    if (ready) {
        blockSums_.reset(new (std::nothrow) int32_t[g.width]);
        rowMask_.reset(new (std::nothrow) uint8_t[g.width]);
        if (!blockSums_ || !rowMask_) {
            motion_.release();
            ready = false;
        }
    }
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void MotionMosaicEffect::releaseBuffers() {
    motion_.release();
    blockSums_.reset();
    rowMask_.reset();
}

void MotionMosaicEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    motion_.runFrame(in, out, [&] {
        if (referenceKernel_)
            drawMosaic(in, out);
        else
            drawMosaicFused(in, out);
    });
}

void MotionMosaicEffect::drawMosaic(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const uint8_t* mask = motion_.computeMask(in, load(threshold), load(noReferenceFrame) != 0);
    const int32_t w = g.width, h = g.height, stride = g.stride();
    // The loads keep the size in range; clamped again so no stored value can stall
    // the block loop or run it past the picture.
    const int32_t n = clampTo(load(squareSize), kMinSquareSize, kMaxSquareSize);
    const int32_t blockColumns = (w + n - 1) / n;
    int32_t* sums = blockSums_.get();
    const size_t rowBytes = size_t(3) * w;

    for (int32_t y0 = 0; y0 < h; y0 += n) {
        const int32_t y1 = std::min(y0 + n, h);
        // Mask sums of every block of this block row, its rows in turn.
        std::fill(sums, sums + blockColumns, 0);
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* m = mask + size_t(w) * y;
            for (int32_t j = 0, x0 = 0; j < blockColumns; ++j, x0 += n) {
                const int32_t x1 = std::min(x0 + n, w);
                int32_t s = 0;
                for (int32_t x = x0; x < x1; ++x) s += m[x];
                sums[j] += s;
            }
        }
        // The block row passes unchanged first; blocks with more than one moving
        // pixel (a sum above one 255) are then painted over.
        for (int32_t y = y0; y < y1; ++y) std::memcpy(out + size_t(y) * stride, in + size_t(y) * stride, rowBytes);
        const uint8_t* firstRow = in + size_t(y0) * stride;
        for (int32_t j = 0, x0 = 0; j < blockColumns; ++j, x0 += n) {
            if (sums[j] <= 255) continue;
            const int32_t x1 = std::min(x0 + n, w);
            const uint8_t b = firstRow[3 * x0], gr = firstRow[3 * x0 + 1], r = firstRow[3 * x0 + 2];
            for (int32_t y = y0; y < y1; ++y) {
                uint8_t* dst = out + size_t(y) * stride;
                for (int32_t x = x0; x < x1; ++x) {
                    dst[3 * x] = b;
                    dst[3 * x + 1] = gr;
                    dst[3 * x + 2] = r;
                }
            }
        }
    }
}

namespace {

// Adds each block's share of one mask row to its sum.
void addBlockSums(const uint8_t* mask, int32_t w, int32_t n, int32_t* sums) {
    int32_t j = 0, x0 = 0;
#if defined(__SSE2__)
    if (n % 8 == 0) {
        const __m128i zero = _mm_setzero_si128();
        for (; x0 + n <= w; ++j, x0 += n) {
            int32_t s = 0;
            for (int32_t x = x0; x < x0 + n; x += 8)
                s += _mm_cvtsi128_si32(_mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + x)), zero));
            sums[j] += s;
        }
    }
#endif
    for (; x0 < w; ++j, x0 += n) {
        const int32_t x1 = std::min(x0 + n, w);
        int32_t s = 0;
        for (int32_t x = x0; x < x1; ++x) s += mask[x];
        sums[j] += s;
    }
}

// `count` pixels of one colour, as twelve-byte steps of three words.
void fillPixels(uint8_t* dst, int32_t count, uint8_t b, uint8_t g, uint8_t r) {
    const uint32_t w0 = b | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(b) << 24;
    const uint32_t w1 = g | uint32_t(r) << 8 | uint32_t(b) << 16 | uint32_t(g) << 24;
    const uint32_t w2 = r | uint32_t(b) << 8 | uint32_t(g) << 16 | uint32_t(r) << 24;
    int32_t x = 0;
    for (; x + 4 <= count; x += 4, dst += 12) {
        std::memcpy(dst, &w0, 4);
        std::memcpy(dst + 4, &w1, 4);
        std::memcpy(dst + 8, &w2, 4);
    }
    for (; x < count; ++x, dst += 3) {
        dst[0] = b;
        dst[1] = g;
        dst[2] = r;
    }
}

}  // namespace

// One pass over each block row: the mask a row at a time into a row buffer (no
// whole-frame mask) and the block sums, then the rows with their moving blocks.
void MotionMosaicEffect::drawMosaicFused(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const int32_t n = clampTo(load(squareSize), kMinSquareSize, kMaxSquareSize);
    const size_t rowBytes = size_t(3) * w;
    if (n == 1) {
        // A block of one pixel never holds two moving pixels: the picture passes.
        for (int32_t y = 0; y < h; ++y) std::memcpy(out + size_t(y) * stride, in + size_t(y) * stride, rowBytes);
        return;
    }
    const int32_t t = load(threshold);
    const int16_t* reference = load(noReferenceFrame) != 0 ? nullptr : motion_.referenceSums();
    const int32_t blockColumns = (w + n - 1) / n;
    int32_t* sums = blockSums_.get();
    uint8_t* rowMask = rowMask_.get();
    for (int32_t y0 = 0; y0 < h; y0 += n) {
        const int32_t y1 = std::min(y0 + n, h);
        std::fill(sums, sums + blockColumns, 0);
        for (int32_t y = y0; y < y1; ++y) {
            computeMotionMaskRow(in + size_t(y) * stride, w, reference ? reference + size_t(y) * w : nullptr,
                                 t, rowMask);
            addBlockSums(rowMask, w, n, sums);
        }
        // The moving blocks of the block row, listed in place of their sums.
        int32_t moving = 0;
        for (int32_t j = 0; j < blockColumns; ++j)
            if (sums[j] > 255) sums[moving++] = j;
        const uint8_t* firstRow = in + size_t(y0) * stride;
        // Each row is copied and its moving blocks filled while it is in cache.
        for (int32_t y = y0; y < y1; ++y) {
            uint8_t* dst = out + size_t(y) * stride;
            std::memcpy(dst, in + size_t(y) * stride, rowBytes);
            for (int32_t k = 0; k < moving; ++k) {
                const int32_t x0 = sums[k] * n;
                fillPixels(dst + 3 * size_t(x0), std::min(n, w - x0), firstRow[3 * x0], firstRow[3 * x0 + 1],
                           firstRow[3 * x0 + 2]);
            }
        }
    }
}

}  // namespace krx
