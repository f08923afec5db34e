#include "core/effects/streak/streak_effect.h"

#include <cstring>
#include <limits>
#include <new>

#include "core/common/packed_saturation.h"
#include "core/frame/frame_ops.h"

namespace krx {

namespace {

// An eighth of every colour byte of a word: the mask drops the bits that the
// shift moved in from the byte above.
constexpr uint32_t kEighthMask = 0x1F1F1Fu;

// The row loops below work byte by byte. With every history entry of a normal
// frame at most 31 and of a heavy frame at most 63, no byte of a sum passes 255,
// so each byte of the colour-word sum is the plain sum of its bytes and the loops
// give the word arithmetic exactly. The history frames never overlap each other
// or the frame buffers, which lets the compiler keep whole vectors in flight.

// Normal mode, one row of 3 x W bytes: the current entry (an eighth of the input)
// and the sum of it with the seven other frames of its group.
void normalRow(const uint8_t* __restrict in, uint8_t* __restrict out, uint8_t* __restrict current,
               const uint8_t* __restrict h1, const uint8_t* __restrict h2, const uint8_t* __restrict h3,
               const uint8_t* __restrict h4, const uint8_t* __restrict h5, const uint8_t* __restrict h6,
               const uint8_t* __restrict h7, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const uint8_t eighth = uint8_t(in[k] >> 3);
        current[k] = eighth;
        out[k] = uint8_t(eighth + h1[k] + h2[k] + h3[k] + h4[k] + h5[k] + h6[k] + h7[k]);
    }
}

// Normal mode after heavy-mode entries were left in the group (the mode switched
// by a load that bypassed the setter): eight entries of up to 63 can pass 255 in a
// byte, and the carry must run into the next colour byte as whole-word additions
// make it.
void normalRowWords(const uint8_t* in, uint8_t* out, uint8_t* current, const uint8_t* const* others,
                    int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const size_t p = 3 * size_t(x);
        const uint32_t eighth = (loadPixel(in + p) >> 3) & kEighthMask;
        storePixel(current + p, eighth);
        uint32_t sum = eighth;
        for (int i = 0; i < 7; ++i) sum += loadPixel(others[i] + p);
        storePixel(out + p, sum);
    }
}

// Heavy mode, one row: the sum of a quarter of the input and the three other
// frames of its group; a quarter of that sum replaces the current entry.
void heavyRow(const uint8_t* __restrict in, uint8_t* __restrict out, uint8_t* __restrict current,
              const uint8_t* __restrict h1, const uint8_t* __restrict h2, const uint8_t* __restrict h3, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const uint8_t sum = uint8_t((in[k] >> 2) + h1[k] + h2[k] + h3[k]);
        out[k] = sum;
        current[k] = uint8_t(sum >> 2);
    }
}

}  // namespace

const SettingsTable<StreakEffect, 2>& StreakEffect::settings() {
    using E = StreakEffect;
    static const SettingsTable<E, 2> table{"Streak", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Streak Enabled", 1, "StreakEnabled", 0, 0, SettingKind::OnOff, &E::enabled, &E::setEnabled},
        {"HeavyMode", "Heavy Mode", 0, "HeavyMode", 4, 4, SettingKind::OnOff, &E::heavyMode, &E::setHeavyMode},
    }}};
    return table;
}

StreakEffect::StreakEffect() { applyDefaults(*this, settings()); }

SetResult StreakEffect::setHeavyMode(int32_t v) {
    store(heavyMode, onOff(v));
    // The mode is published before the flag, so the frame that clears the history
    // also runs in the new mode.
    clearHistory_.store(1, std::memory_order_release);
    return SetResult::Ok;
}

bool StreakEffect::allocateBuffers(const FrameGeometry& g) {
    releaseBuffers();
    geometry_ = g;
    if (!g.valid()) return false;
    // A width so large that its stride wrapped, or a history beyond the address
    // space: no history, rather than a block too small for the frames it holds.
    if (size_t(g.stride()) < 3 * size_t(g.width)) return false;
    // Counted in 64 bits, so the check holds on a 32-bit size_t as well.
    const uint64_t frameBytes64 = uint64_t(g.stride()) * uint64_t(g.height);
    if (frameBytes64 > std::numeric_limits<size_t>::max() / uint64_t(kHistoryFrames)) return false;
    const size_t frameBytes = g.frameBytes();
    history_.reset(new (std::nothrow) uint8_t[frameBytes * kHistoryFrames]);
    if (!history_) return false;
    historyBytes_ = frameBytes * kHistoryFrames;
    for (int32_t i = 0; i < kHistoryFrames; ++i) historyFrames_[size_t(i)] = history_.get() + size_t(i) * g.packedBytes();
    clearHistory();
    return true;
}

void StreakEffect::releaseBuffers() {
    history_.reset();
    historyBytes_ = 0;
    historyFrames_.fill(nullptr);
}

void StreakEffect::clearHistory() {
    if (!history_) return;
    std::memset(history_.get(), 0, historyBytes_);
    writeIndex_ = 0;
    wideFrames_ = 0;
}

bool StreakEffect::readyToDraw() {
    if (clearHistory_.exchange(0, std::memory_order_acquire)) clearHistory();
    return VideoEffect::readyToDraw();
}

void StreakEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    if (load(heavyMode))
        heavyFrame(in, out);
    else
        normalFrame(in, out);
    writeIndex_ = (writeIndex_ + 1) & (kHistoryFrames - 1);
}

void StreakEffect::normalFrame(const uint8_t* in, uint8_t* out) {
    const int32_t c = writeIndex_, m = c & 3;
    const uint8_t* others[7];
    for (int32_t i = 0, n = 0; i < 8; ++i)
        if (m + 4 * i != c) others[n++] = historyFrames_[size_t(m + 4 * i)];
    wideFrames_ &= ~(1u << c);
    const bool mayCarry = (wideFrames_ & (0x11111111u << m)) != 0;

    const int32_t w = geometry_.width;
    const size_t stride = size_t(geometry_.stride()), rowBytes = 3 * size_t(w);
    uint8_t* const currentFrame = historyFrames_[size_t(c)];
    // Every pixel depends only on its own history entries: rows are independent.
    forRowBands(geometry_.height, [=](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            const size_t packed = size_t(y) * rowBytes;
            const uint8_t* src = in + size_t(y) * stride;
            uint8_t* dst = out + size_t(y) * stride;
            uint8_t* current = currentFrame + packed;
            if (mayCarry) {
                const uint8_t* rows[7];
                for (int i = 0; i < 7; ++i) rows[i] = others[i] + packed;
                normalRowWords(src, dst, current, rows, w);
            } else {
                normalRow(src, dst, current, others[0] + packed, others[1] + packed, others[2] + packed,
                          others[3] + packed, others[4] + packed, others[5] + packed, others[6] + packed, rowBytes);
            }
        }
    });
}

void StreakEffect::heavyFrame(const uint8_t* in, uint8_t* out) {
    const int32_t c = writeIndex_, m = c & 7;
    const uint8_t* others[3];
    for (int32_t i = 0, n = 0; i < 4; ++i)
        if (m + 8 * i != c) others[n++] = historyFrames_[size_t(m + 8 * i)];
    wideFrames_ |= 1u << c;

    const size_t stride = size_t(geometry_.stride()), rowBytes = 3 * size_t(geometry_.width);
    uint8_t* const currentFrame = historyFrames_[size_t(c)];
    forRowBands(geometry_.height, [=](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            const size_t packed = size_t(y) * rowBytes;
            heavyRow(in + size_t(y) * stride, out + size_t(y) * stride, currentFrame + packed, others[0] + packed,
                     others[1] + packed, others[2] + packed, rowBytes);
        }
    });
}

}  // namespace krx
