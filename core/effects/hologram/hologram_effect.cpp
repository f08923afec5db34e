#include "core/effects/hologram/hologram_effect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/common/colour_math.h"
#include "core/effects/hologram/hologram_kernel.h"
#include "core/frame/frame_ops.h"

namespace krx {

const SettingsTable<HologramEffect, 7>& HologramEffect::settings() {
    using E = HologramEffect;
    static const SettingsTable<E, 7> table{"Hologram", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Hologram Enabled", 1, "HologramEnabled", 0, 0, SettingKind::OnOff, &E::enabled,
         &E::setEnabled},
        {"LineNoise", "Line Noise", 1, "LineNoise", 4, 4, SettingKind::OnOff, &E::lineNoise, &E::setLineNoise},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 8, 8, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 12, 12, SettingKind::OnOff,
         &E::noReferenceFrame, &E::setNoReferenceFrame},
        {"Hue", "Hue", 0, "Hue", 16, 16, SettingKind::Number, &E::hue, &E::setHue},
        {"Noise", "Noise", 10, "Noise", 20, 20, SettingKind::Number, &E::noise, &E::setNoise},
        {"Threshold", "Threshold", 50, "Threshold", 24, 24, SettingKind::Number, &E::threshold, &E::setThreshold},
    }}};
    return table;
}

HologramEffect::HologramEffect() {
    applyDefaults(*this, settings());
    buildNoiseTable(load(noise), noiseTable_);
}

SetResult HologramEffect::setHue(int32_t v) {
    store(hue, clampTo(v, 0, 360));
    return SetResult::Ok;
}

SetResult HologramEffect::setLineNoise(int32_t v) {
    store(lineNoise, onOff(v));
    return SetResult::Ok;
}

SetResult HologramEffect::setNoise(int32_t v) {
    store(noise, clampTo(v, 1, 100));
    noiseTableDirty_.store(1, std::memory_order_release);
    return SetResult::Ok;
}

void HologramEffect::buildNoiseTable(int32_t noiseValue, int32_t table[256]) {
    // A stream load can store any Noise; outside the setter's range K would reach 0
    // or overflow, so the table is built for the nearest value the setter allows.
    const int32_t k = (101 - clampTo(noiseValue, 1, 100)) * 4000;
    for (int32_t i = 0; i < 256; ++i) table[i] = ((i * i * i) / k * i) / 256;
}

void HologramEffect::rebuildNoiseTableIfMarked() {
    // Cleared before Noise is read, so a change racing the rebuild marks it again.
    if (noiseTableDirty_.exchange(0, std::memory_order_acquire)) buildNoiseTable(load(noise), noiseTable_);
}

namespace {

// The colour of a moving pixel for a rotation already within 0..360.
inline HologramEffect::Bgr colourOf(HologramEffect::Bgr live, HologramEffect::Bgr background, int32_t n,
                                    bool noiseRow, int32_t hueDegrees) {
    const Rgb o = hologram::pixelColour(live.b, live.g, live.r, background.b, background.g, background.r, n, noiseRow,
                                        hueDegrees);
    return {uint8_t(o.b), uint8_t(o.g), uint8_t(o.r)};
}

}  // namespace

HologramEffect::Bgr HologramEffect::hologramColour(Bgr live, Bgr background, int32_t n, bool noiseRow,
                                                   int32_t hueDegrees) {
    return colourOf(live, background, n, noiseRow, clampTo(hueDegrees, 0, 360));
}

bool HologramEffect::allocateBuffers(const FrameGeometry& g) {
    filteredMask_.reset();
    columnSums_.reset();
    rowMoving_.reset();
    bool ready = motion_.allocate(g);
    if (ready) {
        filteredMask_.reset(new (std::nothrow) uint8_t[g.pixelCount()]);
        columnSums_.reset(new (std::nothrow) uint16_t[size_t(g.width)]);
        rowMoving_.reset(new (std::nothrow) int32_t[size_t(g.height)]);
        ready = filteredMask_ && columnSums_ && rowMoving_;
    }
    if (ready) {
        std::memset(filteredMask_.get(), 0, g.pixelCount());
        noiseTableDirty_.store(0, std::memory_order_relaxed);
        buildNoiseTable(load(noise), noiseTable_);
    } else {
        motion_.release();
        filteredMask_.reset();
        columnSums_.reset();
        rowMoving_.reset();
    }
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void HologramEffect::releaseBuffers() {
    motion_.release();
    filteredMask_.reset();
    columnSums_.reset();
    rowMoving_.reset();
}

bool HologramEffect::readyToDraw() {
    rebuildNoiseTableIfMarked();
    return VideoEffect::readyToDraw();
}

void HologramEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    motion_.runFrame(in, out, [&] {
        if (referenceKernel_)
            drawEffect(in, out);
        else
            drawEffectBanded(in, out);
    });
}

void HologramEffect::filterMask(const uint8_t* mask) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height;
    uint8_t* filtered = filteredMask_.get();
    if (h < 3 || w < 3) return;  // no interior position; the border stays 0 from allocation
    // Column sums of the three mask rows around the current row, carried from row to
    // row: one row enters below, one leaves above.
    uint16_t* columns = columnSums_.get();
    for (int32_t x = 0; x < w; ++x) columns[x] = uint16_t(mask[x] + mask[size_t(w) + x]);
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* above = mask + size_t(w) * (y - 1);
        const uint8_t* below = mask + size_t(w) * (y + 1);
        for (int32_t x = 0; x < w; ++x) columns[x] = uint16_t(columns[x] + below[x]);
        uint8_t* f = filtered + size_t(w) * y;
        // Four moving pixels in the 3 x 3 block (a sum above 3 x 255) make the
        // position move; fewer make it still, so specks vanish and small holes close.
        for (int32_t x = 1; x < w - 1; ++x)
            f[x] = (columns[x - 1] + columns[x] + columns[x + 1] > 765) ? 255 : 0;
        for (int32_t x = 0; x < w; ++x) columns[x] = uint16_t(columns[x] - above[x]);
    }
}

void HologramEffect::drawEffect(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const uint8_t* mask = motion_.computeMask(in, load(threshold), load(noReferenceFrame) != 0);
    filterMask(mask);

    const uint8_t* ref = motion_.referenceImage();
    const uint8_t* filtered = filteredMask_.get();
    const bool bandOn = load(lineNoise) != 0;
    // A stored Hue outside 0..360 (only a stream load can bring one) rotates like
    // the nearest end of that range.
    const int32_t hueDegrees = clampTo(load(hue), 0, 360);
    const uint32_t counter = uint32_t(lineCounter_);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = out + size_t(y) * stride;
        const uint8_t* bg = ref + size_t(3) * w * y;
        // Still pixels (and the rows 0 and H - 1, which take no part) show the
        // background; the moving ones are then drawn over it.
        std::memcpy(dst, bg, size_t(3) * w);
        if (y == 0 || y == h - 1) continue;
        // Two's complement: a negative counter selects rows modulo 128 as well.
        const bool noiseRow = bandOn && ((counter + uint32_t(y)) & 127u) >= 88u;
        const uint8_t* src = in + size_t(y) * stride;
        const uint8_t* f = filtered + size_t(w) * y;
        for (int32_t x = 1; x < w - 1; ++x) {
            if (!f[x]) continue;
            const int32_t flicker = noiseTable_[random_.next() >> 24];
            const int32_t p = 3 * x;
            const Bgr c = colourOf({src[p], src[p + 1], src[p + 2]}, {bg[p], bg[p + 1], bg[p + 2]}, flicker,
                                   noiseRow, hueDegrees);
            dst[p] = c.b;
            dst[p + 1] = c.g;
            dst[p + 2] = c.r;
        }
    }
    // Moves the band 37 rows per effect frame; unsigned so that the wrap after some
    // 58 million frames stays defined.
    lineCounter_ = int32_t(counter - 37u);
}

void HologramEffect::drawEffectBanded(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    const int32_t w = g.width, h = g.height, stride = g.stride();
    const uint32_t counter = uint32_t(lineCounter_);
    lineCounter_ = int32_t(counter - 37u);
    const uint8_t* ref = motion_.referenceImage();
    const size_t rowBytes = size_t(w);
    if (h < 3) {  // no row takes part: every row shows the background
        for (int32_t y = 0; y < h; ++y) std::memcpy(out + size_t(y) * stride, ref + 3 * rowBytes * y, 3 * rowBytes);
        return;
    }
    const int32_t limit = load(threshold);
    const int16_t* sums = load(noReferenceFrame) != 0 ? nullptr : motion_.referenceSums();
    uint8_t* mask = motion_.mask();
    uint8_t* filtered = filteredMask_.get();
    int32_t* rowMoving = rowMoving_.get();

    // The mask, then its clean-up (which reads the rows around each one) with the
    // moving pixels of every row counted, then the rows: each band starts from the
    // generator state the rows below it leave, found by a jump over their draws.
    forRowBands(h, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y)
            computeMotionMaskRow(in + size_t(y) * stride, w, sums ? sums + rowBytes * y : nullptr, limit,
                                 mask + rowBytes * y);
    });
    forRowBands(h, [&](int32_t begin, int32_t end) {
        const int32_t first = std::max(begin, 1), last = std::min(end, h - 1);
        if (w >= 3) hologram::filterMaskRows(mask, w, first, last, filtered);
        for (int32_t y = first; y < last; ++y) rowMoving[y] = hologram::countMoving(filtered + rowBytes * y, w);
    });
    const uint32_t start = random_.state();
    uint64_t total = 0;
    for (int32_t y = 1; y < h - 1; ++y) total += uint32_t(rowMoving[y]);

    const bool bandOn = load(lineNoise) != 0;
    const int32_t hueDegrees = clampTo(load(hue), 0, 360);
    forRowBands(h, [&](int32_t begin, int32_t end) {
        const int32_t first = std::max(begin, 1), last = std::min(end, h - 1);
        uint64_t before = 0;
        for (int32_t y = 1; y < first; ++y) before += uint32_t(rowMoving[y]);
        uint32_t state = hologram::jumpGenerator(start, before);
        for (int32_t y = begin; y < end; ++y) {
            uint8_t* dst = out + size_t(y) * stride;
            const uint8_t* bg = ref + 3 * rowBytes * y;
            if (y < first || y >= last) {
                std::memcpy(dst, bg, 3 * rowBytes);  // rows 0 and H - 1 take no part
                continue;
            }
            const bool noiseRow = bandOn && ((counter + uint32_t(y)) & 127u) >= 88u;
            state = hologram::drawRow({in + size_t(y) * stride, bg, filtered + rowBytes * y, noiseTable_, w, noiseRow,
                                       hueDegrees},
                                      state, dst);
        }
    });
    random_.setState(hologram::jumpGenerator(start, total));
}

}  // namespace krx
