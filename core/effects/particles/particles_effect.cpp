#include "core/effects/particles/particles_effect.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/common/random_lanes.h"
#include "core/frame/frame_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace krx {

namespace {

// Jumping the generator ahead by i steps is again a step of the same form:
// state_{k+i} = a_i x state_k + c_i (mod 2^32). Four consecutive states then come
// from one state with four independent multiplications instead of a chain of four.
struct GeneratorJump {
    uint32_t a[4], c[4];
};

constexpr GeneratorJump makeJump() {
    GeneratorJump j{};
    uint32_t a = 1, c = 0;
    for (int i = 0; i < 4; ++i) {
        a = a * 1103515245u;
        c = c * 1103515245u + 12345u;
        j.a[i] = a;
        j.c[i] = c;
    }
    return j;
}

constexpr GeneratorJump kJump = makeJump();

}  // namespace

const SettingsTable<ParticlesEffect, 2>& ParticlesEffect::settings() {
    using E = ParticlesEffect;
    static const SettingsTable<E, 2> table{"Particles", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Particles Enabled", 1, "ParticlesEnabled", 0, 0, SettingKind::OnOff, &E::enabled,
         &E::setEnabled},
        // No direct-load guard: an out-of-range stored value reads back as stored and
        // maps to 16 frames when the history is built.
        {"Distortion", "Distortion", 4, "Distortion", 4, 4, SettingKind::Number, &E::distortion, &E::setDistortion},
    }}};
    return table;
}

ParticlesEffect::ParticlesEffect() { applyDefaults(*this, settings()); }

SetResult ParticlesEffect::setDistortion(int32_t v) {
    store(distortion, clampTo(v, 1, 6));
    // The depth is published before the flag, so the frame that sees the flag
    // builds with the new depth.
    rebuildHistory_.store(1, std::memory_order_release);
    return SetResult::Ok;
}

int32_t ParticlesEffect::historyDepthFor(int32_t d) { return d >= 1 && d <= 6 ? int32_t(1) << d : 16; }

bool ParticlesEffect::buildHistory() {
    releaseHistory();
    depth_ = historyDepthFor(load(distortion));
    writeIndex_ = depth_ - 1;
    if (!geometry_.valid()) return false;
    // A width so large that its stride wrapped, or a history beyond the address
    // space: no history, rather than a block too small for the pixels addressed.
    if (size_t(geometry_.stride()) < 3 * size_t(geometry_.width)) return false;
    // Counted in 64 bits, so the check holds on a 32-bit size_t as well.
    const uint64_t frameBytes64 = uint64_t(geometry_.stride()) * uint64_t(geometry_.height);
    if (frameBytes64 > std::numeric_limits<size_t>::max() / uint64_t(depth_)) return false;
    const size_t frameBytes = geometry_.frameBytes();
    history_.reset(new (std::nothrow) uint8_t[frameBytes * size_t(depth_)]);
    if (!history_) return false;
    // Every history frame starts black, so the first frames come out speckled with
    // black where a choice falls on a frame that has not arrived yet.
    std::memset(history_.get(), 0, frameBytes * size_t(depth_));
    for (int32_t i = 0; i < depth_; ++i) historyFrames_[size_t(i)] = history_.get() + size_t(i) * frameBytes;
    sameAge_.reset(new (std::nothrow) uint8_t[geometry_.pixelCount()]);
    rowSame_.reset(new (std::nothrow) uint8_t[size_t(geometry_.width)]);
    choiceRows_.reset(new (std::nothrow) uint8_t[3 * size_t(geometry_.width)]);
    if (!rowSame_ || !choiceRows_) sameAge_.reset();
    sameAgeValid_ = false;
    return true;
}

void ParticlesEffect::releaseHistory() {
    history_.reset();
    sameAge_.reset();
    rowSame_.reset();
    choiceRows_.reset();
    historyFrames_.fill(nullptr);
}

bool ParticlesEffect::allocateBuffers(const FrameGeometry& g) {
    geometry_ = g;
    streaming_ = true;
    // A pending rebuild stays pending: the first enabled frame builds once more,
    // which leaves the same black history.
    return buildHistory();
}

void ParticlesEffect::releaseBuffers() {
    streaming_ = false;
    releaseHistory();
}

bool ParticlesEffect::readyToDraw() {
    if (streaming_ && rebuildHistory_.exchange(0, std::memory_order_acquire)) buildHistory();
    // Without a history (its allocation failed) the picture passes unchanged.
    return history_ != nullptr;
}

void ParticlesEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    if (referenceKernel_ || !sameAge_) {
        sameAgeValid_ = false;  // the plain kernel keeps no ages
        drawParticles(in, out);
    } else {
        drawParticlesFast(in, out);
    }
}

void ParticlesEffect::drawParticles(const uint8_t* in, uint8_t* out) {
    const int32_t w = geometry_.width, h = geometry_.height;
    const size_t stride = size_t(geometry_.stride());
    const uint32_t c = uint32_t(writeIndex_), depthMask = uint32_t(depth_ - 1);
    uint8_t* const current = historyFrames_[c];
    // A local copy of the frame table: the output stores cannot alias it, so the
    // frame pointers stay in registers and cache.
    std::array<const uint8_t*, kMaxHistoryDepth> frames;
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = historyFrames_[i];
    FilterRandom rng = random_;
    auto chosen = [&](uint32_t state, size_t offset) { return frames[((state >> 24) + c) & depthMask] + offset; };
    for (int32_t y = 0; y < h; ++y) {
        const size_t row = size_t(y) * stride;
        // Choices for row y only read row y of the history, so the current frame can
        // enter the history row by row, while its row is still in cache.
        std::memcpy(current + row, in + row, stride);
        int32_t x = 0;
        for (; x + 4 <= w; x += 4) {
            const uint32_t s = rng.state();
            const size_t p = row + 3 * size_t(x);
            const uint32_t s4 = kJump.a[3] * s + kJump.c[3];
            const uint8_t* src[4] = {chosen(kJump.a[0] * s + kJump.c[0], p), chosen(kJump.a[1] * s + kJump.c[1], p + 3),
                                     chosen(kJump.a[2] * s + kJump.c[2], p + 6), chosen(s4, p + 9)};
            rng.setState(s4);
            // All twelve bytes are read before any is written, so the reads of the
            // four pixels never wait behind the output stores.
            uint8_t px[12];
            for (int i = 0; i < 4; ++i)
                for (int b = 0; b < 3; ++b) px[3 * i + b] = src[i][b];
            std::memcpy(out + p, px, sizeof px);
        }
        for (; x < w; ++x) {
            const size_t p = row + 3 * size_t(x);
            const uint8_t* src = chosen(rng.next(), p);
            out[p] = src[0];
            out[p + 1] = src[1];
            out[p + 2] = src[2];
        }
    }
    random_ = rng;
    writeIndex_ = c == 0 ? depth_ - 1 : int32_t(c) - 1;
}

namespace {

constexpr GeneratorJumps<16> kJumps16 = makeGeneratorJumps<16>();
constexpr int kPixelSteps[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr JumpLanes kPixelLanes = makeJumpLanes(kJumps16, kPixelSteps);

}  // namespace

void ParticlesEffect::drawParticlesFast(const uint8_t* in, uint8_t* out) {
    const int32_t w = geometry_.width, h = geometry_.height;
    const size_t stride = size_t(geometry_.stride());
    const uint32_t c = uint32_t(writeIndex_), depthMask = uint32_t(depth_ - 1);
    uint8_t* const current = historyFrames_[c];
    const uint8_t* const previous = historyFrames_[(c + 1) & depthMask];  // entered one frame ago
    std::array<const uint8_t*, kMaxHistoryDepth> frames;
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = historyFrames_[i];
    uint8_t* const ages = sameAge_.get();
    if (!sameAgeValid_) std::memset(ages, 0, geometry_.pixelCount());
    sameAgeValid_ = true;
    const uint8_t maxAge = uint8_t(depth_);
    // The choice d = top byte of the state (mod N) counts history frames back from
    // the current one; the d-th newest holds the input colour when d < age. A
    // choice read from the history gives the same bytes either way.
    auto fromHistory = [&](size_t row, int32_t x, uint32_t d) {
        return frames[(d + c) & depthMask] + row + 3 * size_t(x);
    };

    // The ages and choices of a row are made one row ahead, and the history lines
    // the choices will read are fetched meanwhile: the reads are scattered over N
    // frames, too many streams for the processor to foresee.
    uint32_t state = random_.state();
    constexpr int32_t kAhead = 2;  // rows
    uint8_t* const choiceRows[kAhead + 1] = {choiceRows_.get(), choiceRows_.get() + w, choiceRows_.get() + 2 * w};
    uint8_t* const same = rowSame_.get();
    auto prepareRow = [&](int32_t y, uint8_t* d) {
        const size_t row = size_t(y) * stride;
        uint8_t* const age = ages + size_t(y) * size_t(w);
        // The ages after this frame: one more where the pixel kept its colour since
        // the previous frame (at most N), else 1 (only the current frame).
        samePixelsRow(in + row, previous + row, w, same);
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i depthBits = _mm_set1_epi16(int16_t(depthMask));
        const __m128i ones = _mm_set1_epi8(1), maxAges = _mm_set1_epi8(char(maxAge));
        for (; x + 16 <= w; x += 16) {
            __m128i* const ageAt = reinterpret_cast<__m128i*>(age + x);
            const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(same + x));
            const __m128i older = _mm_min_epu8(_mm_adds_epu8(_mm_loadu_si128(ageAt), ones), maxAges);
            const __m128i a = _mm_or_si128(_mm_and_si128(kept, older), _mm_andnot_si128(kept, ones));
            _mm_storeu_si128(ageAt, a);
            __m128i low, high[2];
            drawHalves(state, kPixelLanes, 0, low, high[0]);
            drawHalves(state, kPixelLanes, 1, low, high[1]);
            const __m128i dv = _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(high[0], 8), depthBits),
                                                _mm_and_si128(_mm_srli_epi16(high[1], 8), depthBits));
            state = kJumps16.a[15] * state + kJumps16.c[15];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), dv);
            // d >= age where the saturating age - d is zero: those read the history.
            for (unsigned need = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(a, dv), _mm_setzero_si128())));
                 need; need &= need - 1) {
                const int32_t k = x + __builtin_ctz(need);
                _mm_prefetch(reinterpret_cast<const char*>(fromHistory(row, k, d[k])), _MM_HINT_T0);
            }
        }
#endif
        for (; x < w; ++x) {
            age[x] = same[x] ? uint8_t(std::min<int32_t>(age[x] + 1, maxAge)) : uint8_t(1);
            state = state * 1103515245u + 12345u;
            d[x] = uint8_t((state >> 24) & depthMask);
        }
    };

    for (int32_t y = 0; y < kAhead && y < h; ++y) prepareRow(y, choiceRows[y]);
    for (int32_t y = 0; y < h; ++y) {
        if (y + kAhead < h) prepareRow(y + kAhead, choiceRows[(y + kAhead) % (kAhead + 1)]);
        const uint8_t* const d = choiceRows[y % (kAhead + 1)];
        const size_t row = size_t(y) * stride;
        const uint8_t* const src = in + row;
        uint8_t* const dst = out + row;
        const uint8_t* const age = ages + size_t(y) * size_t(w);
        std::memcpy(current + row, src, stride);
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= w; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(age + x));
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(a, dv), _mm_setzero_si128())) == 0) {
                std::memcpy(dst + 3 * size_t(x), src + 3 * size_t(x), 48);
                continue;
            }
            for (int k = 0; k < 16; k += 4) {
                const int32_t p = x + k;
                const uint8_t* from[4] = {fromHistory(row, p, d[p]), fromHistory(row, p + 1, d[p + 1]),
                                          fromHistory(row, p + 2, d[p + 2]), fromHistory(row, p + 3, d[p + 3])};
                uint8_t px[12];
                for (int i = 0; i < 4; ++i)
                    for (int b = 0; b < 3; ++b) px[3 * i + b] = from[i][b];
                std::memcpy(dst + 3 * size_t(p), px, sizeof px);
            }
        }
#endif
        for (; x < w; ++x) {
            const uint8_t* p = fromHistory(row, x, d[x]);
            uint8_t* o = dst + 3 * size_t(x);
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
        }
    }
    random_.setState(state);
    writeIndex_ = c == 0 ? depth_ - 1 : int32_t(c) - 1;
}

}  // namespace krx
