#include "core/effects/predator/predator_effect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/frame/frame_ops.h"

namespace krx {

const SettingsTable<PredatorEffect, 7>& PredatorEffect::settings() {
    using E = PredatorEffect;
    static const SettingsTable<E, 7> table{"Predator", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Predator Enabled", 1, "PredatorEnabled", 0, 0, SettingKind::OnOff, &E::enabled, &E::setEnabled},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"Threshold", "Threshold", 50, "Threshold", 8, 8, SettingKind::Number, &E::threshold, &E::setThreshold},
        {"HorizontalPixels", "HorizontalPixels", 10, "HorizontalPixels", 12, 12, SettingKind::Number,
         &E::horizontalPixels, &E::setHorizontalPixels},
        {"VerticalPixels", "VerticalPixels", 10, "VerticalPixels", 16, 16, SettingKind::Number, &E::verticalPixels,
         &E::setVerticalPixels},
        {"HorizontalDirection", "HorizontalDirection", 0, "HorizontalDirection", 20, 20, SettingKind::Number,
         &E::horizontalDirection, &E::setHorizontalDirection},
        {"VerticalDirection", "VerticalDirection", 0, "VerticalDirection", 24, 24, SettingKind::Number,
         &E::verticalDirection, &E::setVerticalDirection},
    }}};
    return table;
}

PredatorEffect::PredatorEffect() { applyDefaults(*this, settings()); }

SetResult PredatorEffect::setHorizontalPixels(int32_t v) {
    if (v < 0 || v > horizontalLimit()) return SetResult::InvalidArg;
    store(horizontalPixels, v);
    return SetResult::Ok;
}

SetResult PredatorEffect::setVerticalPixels(int32_t v) {
    if (v < 0 || v > verticalLimit()) return SetResult::InvalidArg;
    store(verticalPixels, v);
    return SetResult::Ok;
}

SetResult PredatorEffect::setHorizontalDirection(int32_t v) {
    if (v != kHorizontalDirectionLeft && v != kHorizontalDirectionRight) return SetResult::InvalidArg;
    store(horizontalDirection, v);
    return SetResult::Ok;
}

SetResult PredatorEffect::setVerticalDirection(int32_t v) {
    if (v != kVerticalDirectionUp && v != kVerticalDirectionDown) return SetResult::InvalidArg;
    store(verticalDirection, v);
    return SetResult::Ok;
}

void PredatorEffect::setConnection(int32_t inWidth, int32_t inHeight) {
    inWidth_.store(inWidth, std::memory_order_relaxed);
    inHeight_.store(inHeight, std::memory_order_relaxed);
}

int32_t PredatorEffect::horizontalLimit() const {
    const int32_t w = inWidth_.load(std::memory_order_relaxed);
    return w < 0 ? 640 : w;
}

int32_t PredatorEffect::verticalLimit() const {
    const int32_t h = inHeight_.load(std::memory_order_relaxed);
    return h < 0 ? 480 : h;
}

void PredatorEffect::fitToConnection(int32_t w, int32_t h) {
    store(horizontalPixels, clampTo(load(horizontalPixels), 0, std::max(w, 0)));
    store(verticalPixels, clampTo(load(verticalPixels), 0, std::max(h, 0)));
}

int64_t PredatorEffect::sourceOffset(int32_t width) const {
    // 64-bit: displacements stored outside the setters' range must not overflow.
    const int64_t hp3 = 3 * int64_t(load(horizontalPixels));
    const int64_t vr = 3 * int64_t(width) * load(verticalPixels);
    // Only DOWN (1) reverses the rows and only LEFT (0) keeps the columns, so a
    // stored direction outside the enumeration still picks one of the four cases.
    const bool down = load(verticalDirection) == kVerticalDirectionDown;
    const bool right = load(horizontalDirection) != kHorizontalDirectionLeft;
    // Byte displacement D of the reference read, with source = destination - D.
    int64_t d;
    if (!down)
        d = right ? hp3 - vr : -(vr + hp3);
    else
        d = right ? vr - hp3 : vr + hp3;
    return -d;
}

bool PredatorEffect::allocateBuffers(const FrameGeometry& g) {
    backgroundCopy_.reset();
    bool ready = motion_.allocate(g);
    if (ready) {
        // Re-allocated zero-filled at every start: a stream without a next-frame
        // installation compares against black.
        backgroundCopy_.reset(new (std::nothrow) uint8_t[g.frameBytes()]);
        if (backgroundCopy_) {
            std::memset(backgroundCopy_.get(), 0, g.frameBytes());
        } else {
            motion_.release();
            ready = false;
        }
    }
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void PredatorEffect::releaseBuffers() {
    motion_.release();
    backgroundCopy_.reset();
}

void PredatorEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const ReferenceSteps steps = motion_.runFrame(in, out, [&] {
        if (backgroundReady_)
            drawEffect(in, out);
        else
            copyFrame(out, in, g);
    });
    if (steps.installedFromInput) {
        std::memcpy(backgroundCopy_.get(), in, g.frameBytes());
        backgroundReady_ = true;
    }
}

namespace {

// Brings a source offset into the reference image by whole wraps of H - 1 rows
// (`period` bytes), as often as needed: a vertical displacement of H - 1 or H rows
// can leave the first wrap still outside. Gives -1 when no wrap can bring it in
// (a single-row picture, whose period is 0).
inline int64_t wrapSource(int64_t s, int64_t last, int64_t period) {
    if (s < 0) {
        if (period == 0) return -1;
        s += period;
        if (s < 0) {
            s %= period;  // the first non-negative value of s + k x period
            if (s < 0) s += period;
        }
    } else if (s > last) {
        if (period == 0) return -1;
        s -= period;
        if (s > last) s -= (s - last + period - 1) / period * period;  // the first value <= last
    }
    return s;
}

}  // namespace

namespace {

constexpr int32_t kSpreadRows = 8;  // rows per chunk of a band spread over the frame

// Rows [begin, end) of the effect. One row at a time, both passes, so the
// difference bytes are still in cache when the pixel pass reads them back. The
// values are parameters, not references to the caller's locals: the byte stores
// could alias those, and the compiler would reload them after every store.
void drawPredatorRows(const uint8_t* in, uint8_t* out, const uint8_t* bgCopy, const uint8_t* ref, int32_t w,
                      int32_t stride, int32_t t, int64_t shift, int64_t last, int64_t period, int32_t begin,
                      int32_t end) {
    const int64_t rowBytes = 3 * int64_t(w);
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t* src = in + size_t(y) * stride;
        const uint8_t* bg = bgCopy + size_t(y) * stride;
        uint8_t* dst = out + size_t(y) * stride;
        // Doubled absolute difference over the whole row, padding included: the
        // padding keeps these values.
        for (int32_t i = 0; i < stride; ++i) {
            const int32_t a = src[i], b = bg[i];
            const int32_t diff = a > b ? a - b : b - a;
            dst[i] = uint8_t(diff >= 128 ? 255 : 2 * diff);
        }
        const int64_t rowStart = rowBytes * y;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* o = dst + 3 * x;
            const int64_t p = rowStart + 3 * x;
            int64_t s = p;
            // Moving only when every channel differs by more than the threshold.
            if (o[0] > t && o[1] > t && o[2] > t) {
                s = wrapSource(p + shift, last, period);
                if (s < 0) s = p;  // nowhere to wrap to: the pixel shows its own background
            }
            const uint8_t* r = ref + s;
            o[0] = r[0];
            o[1] = r[1];
            o[2] = r[2];
        }
    }
}

}  // namespace

void PredatorEffect::drawEffect(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const int32_t t = load(threshold);
    const int64_t shift = sourceOffset(w);
    const int64_t rowBytes = 3 * int64_t(w);
    const int64_t last = rowBytes * h - 3;
    const int64_t period = rowBytes * (h - 1);
    const uint8_t* ref = motion_.referenceImage();
    const uint8_t* bgCopy = backgroundCopy_.get();
    // Rows only read the (fixed) reference image and write their own output row,
    // so the bands are independent; a moving row costs more than a still one, so
    // each band takes chunks from all over the frame.
    const ChunkSpread spread(h, kSpreadRows, rowBandCount(h));
    forRowBands(spread.chunks(), [&](int32_t begin, int32_t end) {
        for (int32_t k = begin; k < end; ++k) {
            const RowBand rows = spread.chunk(k);
            drawPredatorRows(in, out, bgCopy, ref, w, stride, t, shift, last, period, rows.begin, rows.end);
        }
    });
}

}  // namespace krx
