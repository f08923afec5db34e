#include "core/effects/motion_mosaic/motion_mosaic_effect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/common/cpu_features.h"
#include "core/frame/frame_ops.h"
#include "core/frame/pixel_lanes.h"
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
    releaseBuffers();
    bool ready = motion_.allocate(g);
    if (ready) {
        blockSums_.reset(new (std::nothrow) int32_t[g.width]);
        // Scratch for as many bands as the slice threads may draw.
        const int32_t threads = sliceThreads() > 0 ? sliceThreads() : SlicePool::processorCount();
        bandSlots_ = std::clamp(threads, 1, SlicePool::kMaxThreads);
        // Three bit rows (this row, moved once, moved twice), each with two zero
        // words past its end for bitRange; blocks of two or more pixels.
        bitWords_ = (g.width + 31) / 32 + 2;
        runSlots_ = g.width / 2 + 1;
        bits_ = allocateCleared<uint32_t>(uint64_t(bandSlots_) * 3 * uint64_t(bitWords_));
        runs_ = allocateCleared<ByteRun>(uint64_t(bandSlots_) * uint64_t(runSlots_));
        pictures_ = allocateCleared<uint8_t>(uint64_t(bandSlots_) * 3 * uint64_t(g.width));
        if (!blockSums_ || !bits_ || !runs_ || !pictures_) {
            releaseBuffers();
            ready = false;
        }
    }
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void MotionMosaicEffect::releaseBuffers() {
    motion_.release();
    blockSums_.reset();
    bits_.reset();
    runs_.reset();
    pictures_.reset();
    bandSlots_ = 0;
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

// Bit x of word x / 32 for pixel x: the motion of n mask bytes (0 or 255).
void packMaskBits(const uint8_t* mask, int32_t n, uint32_t* words) {
    int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 32 <= n; x += 32) {
        const uint32_t lo = uint32_t(_mm_movemask_epi8(load16(mask + x)));
        const uint32_t hi = uint32_t(_mm_movemask_epi8(load16(mask + x + 16)));
        words[x / 32] = lo | hi << 16;
    }
#endif
    for (; x < n; x += 32) {
        uint32_t bits = 0;
        for (int32_t i = 0; i < 32 && x + i < n; ++i) bits |= uint32_t(mask[x + i] & 1) << i;
        words[x / 32] = bits;
    }
}

#if defined(KRX_AVX2_PATHS)
// The motion bits of pixels 0 .. 32k - 1 of one row, a word per 32 pixels, from the
// colour sums worked out in registers. Returns the pixels done.
KRX_AVX2_TARGET int32_t motionBitsAvx2(const uint8_t* row, int32_t w, const int16_t* reference, int32_t t,
                                       uint32_t* words) {
    const __m256i tv = _mm256_set1_epi16(int16_t(t)), negTv = _mm256_set1_epi16(int16_t(-t));
    int32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i moving = movingBytesAvx2(row + 3 * size_t(x), reference ? reference + x : nullptr, tv, negTv);
        words[x / 32] = uint32_t(_mm256_movemask_epi8(moving));
    }
    return x;
}
#endif

// Bits [x0, x0 + n) of a bit row (n <= 64) as the low bits of a number; the row
// holds two zero words past its end.
uint64_t bitRange(const uint32_t* words, int32_t x0, int32_t n) {
    const int32_t i = x0 >> 5, s = x0 & 31;
    uint64_t v = (words[i] | uint64_t(words[i + 1]) << 32) >> s;
    if (s != 0 && n > 64 - s) v |= uint64_t(words[i + 2]) << (64 - s);
    return n < 64 ? v & ((uint64_t(1) << n) - 1) : v;
}

// `count` pixels of one colour, as twelve-byte steps of three words.
void fillPixels(uint8_t* dst, int32_t count, const uint8_t* colour) {
    const uint32_t b = colour[0], g = colour[1], r = colour[2];
    const uint32_t w0 = b | g << 8 | r << 16 | b << 24;
    const uint32_t w1 = g | r << 8 | b << 16 | g << 24;
    const uint32_t w2 = r | b << 8 | g << 16 | r << 24;
    int32_t x = 0;
    for (; x + 4 <= count; x += 4, dst += 12) {
        std::memcpy(dst, &w0, 4);
        std::memcpy(dst + 4, &w1, 4);
        std::memcpy(dst + 8, &w2, 4);
    }
    for (; x < count; ++x, dst += 3) std::memcpy(dst, colour, 3);
}

}  // namespace

MotionMosaicEffect::BandScratch MotionMosaicEffect::bandScratch(int32_t band) const {
    const size_t words = size_t(bitWords_);
    uint32_t* base = bits_.get() + size_t(band) * 3 * words;
    return {base, base + words, base + 2 * words, runs_.get() + size_t(band) * size_t(runSlots_),
            pictures_.get() + size_t(band) * 3 * size_t(motion_.geometry().width)};
}

// Each block row in one pass: the motion bits of its rows (in registers, no mask),
// per pixel column whether it moved once or twice, so a block's count of moving
// pixels reaches two exactly when a column moved twice or two columns moved;
// then the moving blocks' colours into a picture of one row, and each row
// written once, from the input around the runs of moving blocks and from the
// picture in them. Block rows are independent: bands of whole block rows run side by side.
void MotionMosaicEffect::drawMosaicFused(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const int32_t n = clampTo(load(squareSize), kMinSquareSize, kMaxSquareSize);
    const size_t rowBytes = size_t(3) * w;
    if (n == 1) {
        // A block of one pixel never holds two moving pixels: the picture passes.
        forRowBands(h, [&](int32_t begin, int32_t end) {
            for (int32_t y = begin; y < end; ++y)
                std::memcpy(out + size_t(y) * stride, in + size_t(y) * stride, rowBytes);
        });
        return;
    }
    const int32_t limit = load(threshold), t = comparisonValue(limit);
    const int16_t* reference = load(noReferenceFrame) != 0 ? nullptr : motion_.referenceSums();
    const int32_t blockColumns = (w + n - 1) / n;
#if defined(KRX_AVX2_PATHS)
    const bool wide = avx2Enabled();
#endif
    auto drawBlockRows = [&](int32_t begin, int32_t end, const BandScratch& scratch) {
        const size_t words = size_t(bitWords_);
        for (int32_t y0 = begin; y0 < end; y0 += n) {
            const int32_t y1 = std::min(y0 + n, h);
            std::fill(scratch.once, scratch.once + words, 0u);
            std::fill(scratch.twice, scratch.twice + words, 0u);
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* row = in + size_t(y) * stride;
                const int16_t* ref = reference ? reference + size_t(y) * w : nullptr;
                int32_t x = 0;
#if defined(KRX_AVX2_PATHS)
                if (wide) x = motionBitsAvx2(row, w, ref, t, scratch.row);
#endif
                // The rest a stretch at a time through the shared mask row; the
                // stretches start on whole words.
                constexpr int32_t kStretch = 256;
                uint8_t mask[kStretch];
                for (int32_t m; x < w; x += m) {
                    m = std::min(kStretch, w - x);
                    computeMotionMaskRow(row + 3 * size_t(x), m, ref ? ref + x : nullptr, limit, mask);
                    packMaskBits(mask, m, scratch.row + x / 32);
                }
                for (size_t i = 0; i < words; ++i) {
                    scratch.twice[i] |= scratch.once[i] & scratch.row[i];
                    scratch.once[i] |= scratch.row[i];
                }
            }
            // The moving blocks, filled with the colour of their first pixel into
            // the block row's picture once, and their runs.
            const uint8_t* firstRow = in + size_t(y0) * stride;
            int32_t runs = 0;
            for (int32_t j = 0, x0 = 0; j < blockColumns; ++j, x0 += n) {
                const int32_t count = std::min(n, w - x0);
                // Blocks whose words saw no motion at all are passed over at once.
                uint32_t any = 0;
                for (int32_t i = x0 >> 5; i <= (x0 + count - 1) >> 5; ++i) any |= scratch.once[i];
                if (any == 0) continue;
                const uint64_t once = bitRange(scratch.once, x0, count);
                if (bitRange(scratch.twice, x0, count) == 0 && (once & (once - 1)) == 0) continue;
                fillPixels(scratch.picture + 3 * size_t(x0), count, firstRow + 3 * size_t(x0));
                if (runs > 0 && scratch.runs[runs - 1].end == 3 * x0)
                    scratch.runs[runs - 1].end = 3 * (x0 + count);
                else
                    scratch.runs[runs++] = {3 * x0, 3 * (x0 + count)};
            }
            // Each row once: the input between the runs, the picture in them.
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* src = in + size_t(y) * stride;
                uint8_t* dst = out + size_t(y) * stride;
                int32_t done = 0;
                for (int32_t k = 0; k < runs; ++k) {
                    const ByteRun& r = scratch.runs[k];
                    if (r.begin > done) std::memcpy(dst + done, src + done, size_t(r.begin - done));
                    std::memcpy(dst + r.begin, scratch.picture + r.begin, size_t(r.end - r.begin));
                    done = r.end;
                }
                if (size_t(done) < rowBytes) std::memcpy(dst + done, src + done, rowBytes - size_t(done));
            }
        }
    };
    if (rowBandCount(h, n) > bandSlots_) {
        drawBlockRows(0, h, bandScratch(0));
        return;
    }
    const int32_t bands = rowBandCount(h, n);
    forRowBands(h, [&](int32_t begin, int32_t end) {
        // The band's own scratch: bands that draw have distinct first rows.
        int32_t band = 0;
        while (band + 1 < bands && rowBand(h, bands, band, n).begin != begin) ++band;
        drawBlockRows(begin, end, bandScratch(band));
    }, n);
}

}  // namespace krx
