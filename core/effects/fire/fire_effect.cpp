#include "core/effects/fire/fire_effect.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/frame/frame_ops.h"

namespace krx {

const SettingsTable<FireEffect, 10>& FireEffect::settings() {
    using E = FireEffect;
    static const SettingsTable<E, 10> table{"Fire", MemoryLoad::EverySetter, {{
        {"Enabled", "Fire Enabled", 1, "FireEnabled", 16, 0, SettingKind::OnOff, &E::enabled, &E::setEnabled},
        {"Fire", "Fire", 1, "Fire", 20, 4, SettingKind::OnOff, &E::fire, &E::setFire},
        {"ShowBackground", "Show Background", 0, "ShowBackground", 24, 8, SettingKind::OnOff, &E::showBackground,
         &E::setShowBackground},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 28, 12, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 32, 16, SettingKind::OnOff,
         &E::noReferenceFrame, &E::setNoReferenceFrame},
        {"Decay", "Decay", 15, "Decay", 0, 20, SettingKind::Number, &E::decay, &E::setDecay},
        {"ColorsOffset", "Colors Offset", 660, "ColorsOffset", 4, 24, SettingKind::Number, &E::colorsOffset,
         &E::setColorsOffset},
        {"GradientLevel", "Gradient Level", 50, "ColorsRange", 8, 28, SettingKind::Number, &E::gradientLevel,
         &E::setGradientLevel},
        {"Threshold", "Threshold", 50, "Threshold", 12, 32, SettingKind::Number, &E::threshold, &E::setThreshold},
        {"DIRECTION", "Direction", 1, "Direction", 36, 36, SettingKind::Number, &E::direction, &E::setDirection},
    }}};
    return table;
}

FireEffect::FireEffect() {
    applyDefaults(*this, settings());
    computeDerived();  // no palette exists yet: nothing to mark
}

SetResult FireEffect::setDirection(int32_t v) {
    // A value without any direction bit would freeze the heat; glow is taken then.
    // Other bits are kept as given.
    store(direction, (v & fire::kAllDirections) ? v : int32_t(fire::kDirGlow));
    return SetResult::Ok;
}

SetResult FireEffect::setDecay(int32_t v) {
    store(decay, clampTo(v, 1, 100));
    return SetResult::Ok;
}

SetResult FireEffect::setColorsOffset(int32_t v) {
    const int32_t offset = clampTo(v, 0, 1000);
    store(colorsOffset, offset);
    hueBase_.store(hueBaseFor(offset), std::memory_order_relaxed);
    markPaletteDirty();
    return SetResult::Ok;
}

SetResult FireEffect::setGradientLevel(int32_t v) {
    const int32_t level = clampTo(v, 1, 100);
    store(gradientLevel, level);
    gradientCount_.store(gradientCountFor(level), std::memory_order_relaxed);
    markPaletteDirty();
    return SetResult::Ok;
}

// Only the two VARIANT_BOOL values count; anything else leaves the mode alone.
SetResult FireEffect::setFire(int32_t v) {
    if (v == -1) store(fire, 1);
    if (v == 0) store(fire, 0);
    return SetResult::Ok;
}

SetResult FireEffect::setBurn(int32_t v) {
    if (v == -1) store(fire, 0);
    if (v == 0) store(fire, 1);
    return SetResult::Ok;
}

SetResult FireEffect::setShowBackground(int32_t v) {
    store(showBackground, onOff(v));
    return SetResult::Ok;
}

int32_t FireEffect::gradientCountFor(int32_t level) {
    // Stored settings may hold any level; the product must not overflow.
    const int64_t n = int64_t(level) * 255 / 100;
    if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(n);
}

double FireEffect::hueBaseFor(int32_t offset) { return double(offset) * 0.0047 + 1.5; }

void FireEffect::computeDerived() {
    gradientCount_.store(gradientCountFor(load(gradientLevel)), std::memory_order_relaxed);
    hueBase_.store(hueBaseFor(load(colorsOffset)), std::memory_order_relaxed);
}

void FireEffect::refreshDerived() {
    computeDerived();
    markPaletteDirty();
}

void FireEffect::buildPalette() { fire::buildFlamePalette(gradientCount(), hueBase(), palette_.data()); }

bool FireEffect::allocateBuffers(const FrameGeometry& g) {
    heatMap_.reset();
    heatColumns_.reset();
    rowMasks_.reset();
    const bool motionReady = motion_.allocate(g);
    if (motionReady) {
        heatMap_.reset(new (std::nothrow) uint8_t[g.pixelCount()]);
        heatColumns_.reset(new (std::nothrow) uint8_t[g.pixelCount()]);
        // Room for as many bands as the stream can have slice threads.
        const int32_t threads = sliceThreads() > 0 ? sliceThreads() : SlicePool::processorCount();
        maskBands_ = std::max(1, std::min(threads, 64));
        rowMasks_.reset(new (std::nothrow) uint8_t[2 * size_t(g.width) * size_t(maskBands_)]);
        if (heatMap_) std::memset(heatMap_.get(), 0, g.pixelCount());
    }
    const bool ready = motionReady && heatMap_ != nullptr && heatColumns_ != nullptr && rowMasks_ != nullptr;
    if (ready) buildPalette();
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void FireEffect::releaseBuffers() {
    motion_.release();
    heatMap_.reset();
    heatColumns_.reset();
    rowMasks_.reset();
}

void FireEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    // Cleared before the derived values are read, so a change that arrives during
    // the rebuild marks the palette again for the next frame.
    if (paletteDirty_.exchange(0, std::memory_order_acq_rel)) buildPalette();
    motion_.runFrame(in, out, [&] { drawFire(in, out); });
}

void FireEffect::drawFire(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    uint8_t* heat = heatMap_.get();
    const int16_t* reference = load(noReferenceFrame) != 0 ? nullptr : motion_.referenceSums();
    const int32_t limit = load(threshold);
    const bool fireLike = load(fire) != 0, onPicture = load(showBackground) != 0;
    // Feeding and painting treat every row apart, so they run in row bands; the flow
    // draws from one generator in column order and stays on this thread.
    const int32_t bands = rowBandCount(g.height);
    if (bands > maskBands_) {  // more bands than scratch rows: not expected, drawn on one thread
        fire::feedHeatFromFrame(heat, in, g, reference, limit, fireLike, rowMasks_.get());
    } else {
        forRowBands(g.height, [&](int32_t begin, int32_t end) {
            int32_t band = 0;
            while (band + 1 < bands && rowBand(g.height, bands, band).begin != begin) ++band;
            fire::feedHeatFromFrameRows(heat, in, g, reference, limit, fireLike,
                                        rowMasks_.get() + 2 * size_t(g.width) * size_t(band), begin, end);
        });
    }
    // The flow visits the map a column at a time: it runs on a transposed copy.
    uint8_t* columns = heatColumns_.get();
    transposeBytes(heat, g.height, g.width, columns);
    fire::propagateHeatColumns(columns, g.width, g.height, load(direction), load(decay), random_);
    transposeBytes(columns, g.width, g.height, heat);
    forRowBands(g.height, [&](int32_t begin, int32_t end) {
        fire::renderFlamesFastRows(heat, palette_.data(), in, out, g, onPicture, begin, end);
    });
}

}  // namespace krx
