#include "core/effects/motion_scan/motion_scan_effect.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/frame/frame_ops.h"

namespace krx {

namespace {

// The rectangle rule for one axis: `first` and `end` (exclusive) are brought into
// 0..extent with first < end where the extent allows, and never negative or
// inverted. Wide arithmetic, so that edges at the ends of the 32-bit range do not
// overflow on the way.
void normaliseSpan(int64_t& first, int64_t& end, int64_t extent) {
    auto fitFirst = [&] {
        if (first < 0)
            first = 0;
        else if (first >= end)
            first = end - 1;
    };
    fitFirst();
    end = end > first ? std::min(end, extent) : first + 1;
    fitFirst();
    first = std::max<int64_t>(first, 0);
    end = std::max(end, first);
}

}  // namespace

const SettingsTable<MotionScanEffect, 8>& MotionScanEffect::settings() {
    using E = MotionScanEffect;
    static const SettingsTable<E, 8> table{"MotionScan", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Motion Scan Enabled", 1, "MotionScanEnabled", 0, 0, SettingKind::OnOff, &E::enabled,
         &E::setEnabled},
        {"EffectAreaEnabled", "Effect Area Enabled", 0, "CroppingEnabled", 4, 4, SettingKind::OnOff,
         &E::effectAreaEnabled, &E::setEffectAreaEnabled},
        {"ShowScanLine", "Show Scan Line", 1, "ShowScanLine", 8, 8, SettingKind::OnOff, &E::showScanLine,
         &E::setShowScanLine},
        {"Left", "Left", 0, "Left", 12, 12, SettingKind::Number, &E::left, &E::setLeft, true, 0, INT32_MAX},
        {"Top", "Top", 0, "Top", 16, 16, SettingKind::Number, &E::top, &E::setTop, true, 0, INT32_MAX},
        {"Right", "Right", 1, "Right", 20, 20, SettingKind::Number, &E::right, &E::setRight, true, 1, INT32_MAX},
        {"Bottom", "Bottom", 1, "Bottom", 24, 24, SettingKind::Number, &E::bottom, &E::setBottom, true, 1,
         INT32_MAX},
        {"LineIncrement", "Line Increment", 1, "ScanLineIncrement", 28, 28, SettingKind::Number, &E::lineIncrement,
         &E::setLineIncrement, true, 1, INT32_MAX},
    }}};
    return table;
}

MotionScanEffect::MotionScanEffect() { applyDefaults(*this, settings()); }

SetResult MotionScanEffect::setEffectAreaEnabled(int32_t v) {
    store(effectAreaEnabled, onOff(v));
    return SetResult::Ok;
}

SetResult MotionScanEffect::setShowScanLine(int32_t v) {
    store(showScanLine, onOff(v));
    return SetResult::Ok;
}

SetResult MotionScanEffect::setLeft(int32_t v) {
    setEdges(v, load(top), load(right), load(bottom));
    return SetResult::Ok;
}

SetResult MotionScanEffect::setTop(int32_t v) {
    setEdges(load(left), v, load(right), load(bottom));
    return SetResult::Ok;
}

SetResult MotionScanEffect::setRight(int32_t v) {
    setEdges(load(left), load(top), v, load(bottom));
    return SetResult::Ok;
}

SetResult MotionScanEffect::setBottom(int32_t v) {
    setEdges(load(left), load(top), load(right), v);
    return SetResult::Ok;
}

void MotionScanEffect::setEdges(int32_t l, int32_t t, int32_t r, int32_t b) {
    int64_t l64 = l, r64 = r, t64 = t, b64 = b;
    normaliseSpan(l64, r64, frameWidth_.load(std::memory_order_relaxed));
    normaliseSpan(t64, b64, frameHeight_.load(std::memory_order_relaxed));
    store(left, int32_t(l64));
    store(right, int32_t(r64));
    store(top, int32_t(t64));
    store(bottom, int32_t(b64));
}

SetResult MotionScanEffect::setLineIncrement(int32_t v) {
    const int64_t lastRow = int64_t(frameHeight_.load(std::memory_order_relaxed)) - 1;
    // Not above H - 1, and never below 1, even when H - 1 is below 1.
    store(lineIncrement, int32_t(std::max<int64_t>(std::min<int64_t>(v, lastRow), 1)));
    return SetResult::Ok;
}

void MotionScanEffect::setFrameSize(int32_t w, int32_t h) {
    frameWidth_.store(w, std::memory_order_relaxed);
    frameHeight_.store(h, std::memory_order_relaxed);
}

void MotionScanEffect::fitToConnection(int32_t w, int32_t h) {
    setFrameSize(w, h);
    auto fitFirst = [](int32_t v, int32_t extent) { return std::max(v >= extent ? extent - 1 : v, 0); };
    auto fitEnd = [](int32_t v, int32_t extent) { return std::max(v > extent ? extent : v, 0); };
    store(left, fitFirst(load(left), w));
    store(right, fitEnd(load(right), w));
    store(top, fitFirst(load(top), h));
    store(bottom, fitEnd(load(bottom), h));
}

void MotionScanEffect::setBottomUp(bool bottomUp) { bottomUp_.store(bottomUp ? 1 : 0, std::memory_order_relaxed); }

bool MotionScanEffect::allocateBuffers(const FrameGeometry& g) {
    releaseBuffers();
    geometry_ = g;
    scanPosition_ = 0;
    bandRows_ = std::max(load(lineIncrement), 1);
    if (!g.valid()) return false;
    accumulation_.reset(new (std::nothrow) uint8_t[g.frameBytes()]);
    return accumulation_ != nullptr;
}

void MotionScanEffect::releaseBuffers() {
    accumulation_.reset();
    accumulationFilled_ = false;
}

void MotionScanEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    const int32_t w = geometry_.width, h = geometry_.height, stride = geometry_.stride();
    uint8_t* acc = accumulation_.get();
    if (!accumulationFilled_) {
        // Rectangle rows show the stream's first frame until the scan line reaches them.
        copyFrame(acc, in, geometry_);
        accumulationFilled_ = true;
    }

    // The rectangle, kept inside the streaming frame whatever the stored edges
    // say (loads that bypass the setters only keep them non-negative).
    int32_t x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (load(effectAreaEnabled)) {
        x0 = clampTo(load(left), 0, w);
        x1 = clampTo(load(right), x0, w);
        y0 = clampTo(load(top), 0, h);
        y1 = clampTo(load(bottom), y0, h);
    }
    const int32_t rectRows = y1 - y0;
    const bool bottomUp = bottomUp_.load(std::memory_order_relaxed) != 0;
    auto rowOffset = [&](int32_t pictureRow) {
        return size_t(bottomUp ? h - 1 - pictureRow : pictureRow) * size_t(stride);
    };

    // Live parts: whole rows outside the rectangle, the side columns inside it.
    const size_t leftBytes = 3 * size_t(x0), rightStart = 3 * size_t(x1), rightBytes = 3 * size_t(w - x1);
    const size_t spanStart = 3 * size_t(x0), spanBytes = 3 * size_t(x1 - x0);
    for (int32_t y = 0; y < h; ++y) {
        const size_t o = rowOffset(y);
        if (y < y0 || y >= y1) {
            std::memcpy(acc + o, in + o, size_t(stride));
        } else {
            std::memcpy(acc + o, in + o, leftBytes);
            std::memcpy(acc + o + rightStart, in + o + rightStart, rightBytes);
        }
    }

    // The band under the scan line, cut at the rectangle's last row.
    for (int32_t k = 0; k < bandRows_ && scanPosition_ + k < rectRows; ++k) {
        const size_t o = rowOffset(y0 + scanPosition_ + k) + spanStart;
        std::memcpy(acc + o, in + o, spanBytes);
    }

    // Advance without carrying the remainder past the rectangle's end.
    const int32_t increment = std::max(load(lineIncrement), 1);
    const int64_t next = int64_t(scanPosition_) + increment;
    scanPosition_ = next >= rectRows ? 0 : int32_t(next);
    bandRows_ = increment;

    copyFrame(out, acc, geometry_);

    // The line marks the band the next frame refreshes; an empty rectangle has none.
    if (load(showScanLine) && scanPosition_ < rectRows) {
        uint8_t* line = out + rowOffset(y0 + scanPosition_) + spanStart;
        for (int32_t x = 0; x < x1 - x0; ++x) {
            line[3 * x] = 0;
            line[3 * x + 1] = 255;
            line[3 * x + 2] = 0;
        }
    }
}

}  // namespace krx
