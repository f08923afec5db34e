#include "core/effects/motion_emboss/motion_emboss_effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/effects/motion_emboss/light_trig.h"
#include "core/frame/frame_ops.h"
#include "core/frame/pixel_lanes.h"
#include "core/motion/motion_mask.h"

namespace krx {

const SettingsTable<MotionEmbossEffect, 8>& MotionEmbossEffect::settings() {
    using E = MotionEmbossEffect;
    static const SettingsTable<E, 8> table{"MotionEmboss", MemoryLoad::EverySetter, {{
        {"Enabled", "Motion Emboss Enabled", 1, "MotionEmbossEnabled", 0, 0, SettingKind::OnOff, &E::enabled,
         &E::setEnabled},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"Embossp", "Embossp", 0, "Embossp", 24, 8, SettingKind::OnOff, &E::embossp, &E::setEmbossp},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 28, 12, SettingKind::OnOff,
         &E::noReferenceFrame, &E::setNoReferenceFrame},
        {"LightAngle", "Light Angle", 180, "LightAngle", 12, 20, SettingKind::Number, &E::lightAngle,
         &E::setLightAngle, true, 0, 360},
        {"Elevation", "Elevation", 90, "Elevation", 16, 24, SettingKind::Number, &E::elevation, &E::setElevation,
         true, 0, 180},
        {"Depth", "Depth", 10, "Depth", 20, 28, SettingKind::Number, &E::depth, &E::setDepth, true, 1, 100},
        {"Threshold", "Threshold", 50, "Threshold", 8, 16, SettingKind::Number, &E::threshold, &E::setThreshold},
    }}};
    return table;
}

MotionEmbossEffect::MotionEmbossEffect() {
    applyDefaults(*this, settings());
    light_ = buildLightTables(load(lightAngle), load(elevation), load(depth));
}

SetResult MotionEmbossEffect::setEmbossp(int32_t v) {
    store(embossp, onOff(v));
    return SetResult::Ok;
}

// The three light setters mark the tables on every call, even with the value unchanged.
SetResult MotionEmbossEffect::setDepth(int32_t v) {
    store(depth, clampTo(v, 1, 100));
    lightTablesDirty_.store(1, std::memory_order_release);
    return SetResult::Ok;
}

SetResult MotionEmbossEffect::setElevation(int32_t v) {
    store(elevation, clampTo(v, 0, 180));
    lightTablesDirty_.store(1, std::memory_order_release);
    return SetResult::Ok;
}

SetResult MotionEmbossEffect::setLightAngle(int32_t v) {
    store(lightAngle, clampTo(v, 0, 360));
    lightTablesDirty_.store(1, std::memory_order_release);
    return SetResult::Ok;
}

MotionEmbossEffect::LightTables MotionEmbossEffect::buildLightTables(int32_t angleDegrees, int32_t elevationDegrees,
                                                                     int32_t depthValue) {
    // Setters and loads keep all three in these ranges; the clamps only make sure a
    // Depth of 0 stored by any other path can never divide by zero.
    const double az = clampTo(angleDegrees, 0, 360) * 0.017453292519943295;
    const double el = clampTo(elevationDegrees, 0, 180) * 0.017453292519943295;
    const SineCosine a = sineCosine(az), e = sineCosine(el);
    LightTables t;
    t.lx = a.cosine * e.cosine * 255.9;
    t.ly = a.sine * e.cosine * 255.9;
    t.lz = e.sine * 255.9;
    t.nz = double(1530 / clampTo(depthValue, 1, 100));
    t.nz2 = t.nz * t.nz;
    t.nzLz = t.nz * t.lz;
    t.background = t.lz;
    return t;
}

int32_t MotionEmbossEffect::shade(int32_t nx, int32_t ny, const LightTables& light) {
    if (nx == 0 && ny == 0) return int32_t(light.background);
    const int32_t nDotL = int32_t(nx * light.lx + ny * light.ly + light.nzLz);
    if (nDotL < 0) return 0;  // facing away from the light
    // |N . L| <= |N| x 255.9, so the quotient stays within 0..255.
    return int32_t(nDotL / std::sqrt(double(nx * nx + ny * ny) + light.nz2));
}

bool MotionEmbossEffect::allocateBuffers(const FrameGeometry& g) {
    luminance_.reset();
    rowMoves_.reset();
    shadeMemo_.reset();
    bool ready = motion_.allocate(g);
    if (ready) {
        luminance_.reset(new (std::nothrow) uint8_t[g.pixelCount()]);
        rowMoves_.reset(new (std::nothrow) uint8_t[size_t(g.height)]);
        // Without room for the shading memo the shading is computed per pixel.
        shadeMemo_.reset(new (std::nothrow) std::atomic<uint16_t>[size_t(kNormalSide) * kNormalSide]);
        shadeMemoValid_ = false;
        ready = luminance_ && rowMoves_;
    }
    if (!ready) {
        motion_.release();
        luminance_.reset();
        rowMoves_.reset();
        shadeMemo_.reset();
    }
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void MotionEmbossEffect::releaseBuffers() {
    motion_.release();
    luminance_.reset();
    rowMoves_.reset();
    shadeMemo_.reset();
}

bool MotionEmbossEffect::readyToDraw() {
    // Cleared before the settings are read, so a change racing the rebuild marks
    // the tables again for the next frame.
    if (lightTablesDirty_.exchange(0, std::memory_order_acquire)) {
        light_ = buildLightTables(load(lightAngle), load(elevation), load(depth));
        shadeMemoValid_ = false;
    }
    return VideoEffect::readyToDraw();
}

void MotionEmbossEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    motion_.runFrame(in, out, [&] { drawEffect(in, out); });
}

namespace {

// The moving pixels of one output row from the luminance of its window rows.
template <class Shade>
void embossRow(const uint8_t* src, const uint8_t* mask, const uint8_t* top, const uint8_t* mid, const uint8_t* bot,
               int32_t w, bool bumpMap, Shade&& shadeOf, uint8_t* dst) {
    for (int32_t x = 1; x < w - 1; ++x) {
        if (!mask[x]) continue;
        const int32_t nx = (top[x - 1] + mid[x - 1] + bot[x - 1]) - (top[x + 1] + mid[x + 1] + bot[x + 1]);
        const int32_t ny = (bot[x - 1] + bot[x] + bot[x + 1]) - (top[x - 1] + top[x] + top[x + 1]);
        const int32_t s = shadeOf(nx, ny);
        uint8_t* d = dst + 3 * x;
        if (bumpMap) {
            const uint8_t* p = src + 3 * x;
            d[0] = uint8_t((p[0] * s) >> 8);
            d[1] = uint8_t((p[1] * s) >> 8);
            d[2] = uint8_t((p[2] * s) >> 8);
        } else {
            d[0] = d[1] = d[2] = uint8_t(s);
        }
    }
}

}  // namespace

void MotionEmbossEffect::drawEffect(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const int32_t t = load(threshold);
    const bool noReference = load(noReferenceFrame) != 0;
    const bool bumpMap = load(embossp) != 0;
    const LightTables light = light_;
    const int16_t* sums = motion_.referenceSums();
    uint8_t* mask = motion_.mask();

    // Three passes in row bands, each reading only what the one before finished:
    // the mask, the luminance rows the moving rows' windows need, the emboss.
    // The bands take their values by copy: the byte stores could alias a referenced
    // local, which would make the compiler reload it after every store.
    uint8_t* moves = rowMoves_.get();
    forRowBands(h, [=](int32_t begin, int32_t end) {
        computeMotionMask(in + size_t(begin) * stride, FrameGeometry{w, end - begin},
                          noReference ? nullptr : sums + size_t(begin) * w, t, noReference,
                          mask + size_t(begin) * w);
        // The mask holds only 0 and 255; the outer columns have no normal.
        for (int32_t y = begin; y < end; ++y)
            moves[y] = w >= 3 && std::memchr(mask + size_t(w) * y + 1, 255, size_t(w - 2)) != nullptr;
    });

    if (w < 3) {
        // No column has both neighbours, so no normal exists: the picture passes.
        for (int32_t y = 0; y < h; ++y) std::memcpy(out + size_t(y) * stride, in + size_t(y) * stride, size_t(3) * w);
        return;
    }

    // Normals take few distinct values in a picture: their shading is worked out
    // once per light. Bands that meet the same normal store the same value.
    std::atomic<uint16_t>* memo = referenceKernel_ ? nullptr : shadeMemo_.get();
    if (memo && !shadeMemoValid_) {
        forRowBands(kNormalSide, [=](int32_t begin, int32_t end) {
            for (size_t i = size_t(begin) * kNormalSide; i < size_t(end) * kNormalSide; ++i)
                memo[i].store(kUnknownShade, std::memory_order_relaxed);
        });
        shadeMemoValid_ = true;
    }

    // The height field, luminance per input row, only for the rows a moving row's
    // window (rows r, r + 1, r + 2, held at the last row) takes in: rows of still
    // background cost only their copy.
    uint8_t* lum = luminance_.get();
    const bool plain = referenceKernel_;
    forRowBands(h, [=](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            if (!(moves[y] || (y >= 1 && moves[y - 1]) || (y >= 2 && moves[y - 2]))) continue;
            const uint8_t* p = in + size_t(y) * stride;
            if (plain)
                luminanceRowPlain(p, w, lum + size_t(w) * y);
            else
                luminanceRow(p, w, lum + size_t(w) * y);
        }
    });

    // Moving rows cost far more than still ones: each band takes chunks of rows
    // from all over the frame.
    const ChunkSpread spread(h, 8, rowBandCount(h));
    forRowBands(spread.chunks(), [=](int32_t firstChunk, int32_t endChunk) {
        for (int32_t k = firstChunk; k < endChunk; ++k) {
            const RowBand rows = spread.chunk(k);
            for (int32_t r = rows.begin; r < rows.end; ++r) {
                const uint8_t* src = in + size_t(r) * stride;
                const uint8_t* m = mask + size_t(w) * r;
                uint8_t* dst = out + size_t(r) * stride;
                std::memcpy(dst + 3, src + 3, size_t(3) * (w - 2));  // still pixels pass through
                if (moves[r]) {
                    const uint8_t* top = lum + size_t(w) * r;
                    const uint8_t* mid = lum + size_t(w) * std::min(r + 1, h - 1);
                    const uint8_t* bot = lum + size_t(w) * std::min(r + 2, h - 1);
                    if (memo)
                        embossRow(src, m, top, mid, bot, w, bumpMap,
                                  [=](int32_t nx, int32_t ny) {
                                      std::atomic<uint16_t>& known =
                                          memo[size_t(nx + 765) * kNormalSide + size_t(ny + 765)];
                                      uint16_t v = known.load(std::memory_order_relaxed);
                                      if (v == kUnknownShade) {
                                          v = uint16_t(shade(nx, ny, light));
                                          known.store(v, std::memory_order_relaxed);
                                      }
                                      return int32_t(v);
                                  },
                                  dst);
                    else
                        embossRow(src, m, top, mid, bot, w, bumpMap,
                                  [=](int32_t nx, int32_t ny) { return shade(nx, ny, light); }, dst);
                }
                // The outer columns have no normal of their own; they repeat their neighbours.
                std::memcpy(dst, dst + 3, 3);
                std::memcpy(dst + size_t(3) * (w - 1), dst + size_t(3) * (w - 2), 3);
            }
        }
    });
}

void MotionEmbossEffect::luminanceRowPlain(const uint8_t* p, int32_t w, uint8_t* l) {
    for (int32_t x = 0; x < w; ++x) l[x] = uint8_t((11u * p[3 * x] + 61u * p[3 * x + 1] + 28u * p[3 * x + 2]) / 100u);
}

void MotionEmbossEffect::luminanceRow(const uint8_t* p, int32_t w, uint8_t* l) {
    int32_t x = 0;
#if defined(__SSE2__)
    // 32 pixels dealt into channels; the weighted sum (at most 25500) in 16-bit
    // lanes, and x / 100 = (x x 5243) >> 19 for every such sum.
    const __m128i zero = _mm_setzero_si128();
    auto weigh = [&](__m128i b, __m128i g, __m128i r) {
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(11)),
                                                        _mm_mullo_epi16(g, _mm_set1_epi16(61))),
                                          _mm_mullo_epi16(r, _mm_set1_epi16(28)));
        return _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(5243)), 3);
    };
    auto weighBytes = [&](__m128i b, __m128i g, __m128i r) {
        return _mm_packus_epi16(weigh(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(r, zero)),
                                weigh(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(r, zero)));
    };
    for (; x + 32 <= w; x += 32) {
        __m128i v[6];
        for (int i = 0; i < 6; ++i) v[i] = load16(p + 3 * x + 16 * i);
        separateChannels(v);
        const __m128i even = weighBytes(v[0], v[1], v[2]), odd = weighBytes(v[3], v[4], v[5]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(l + x), _mm_unpacklo_epi8(even, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(l + x + 16), _mm_unpackhi_epi8(even, odd));
    }
#endif
    luminanceRowPlain(p + 3 * x, w - x, l + x);
}

}  // namespace krx
