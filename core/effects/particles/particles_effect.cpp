#include "core/effects/particles/particles_effect.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/frame/frame_ops.h"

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
    filledFrames_ = 0;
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
    // Without its summary the effect still draws, with the plain kernel.
    if (!allocateSummary()) releaseSummary();
    return true;
}

void ParticlesEffect::releaseHistory() {
    history_.reset();
    releaseSummary();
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
    // Counted before the frame is drawn: the frame enters the history first.
    if (filledFrames_ < depth_) ++filledFrames_;
    if (referenceKernel_ || !ages_) {
        summaryKnown_ = false;  // the plain kernel keeps no summary
        paletteRows_ = 0;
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

}  // namespace krx
