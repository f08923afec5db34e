#include "core/effects/motion_mosaic/motion_mosaic_effect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/frame/frame_ops.h"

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
        if (!blockSums_) {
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
}

void MotionMosaicEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    motion_.runFrame(in, out, [&] { drawMosaic(in, out); });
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

}  // namespace krx
