/*
 * Turns motion between successive frames into ripples on a half-resolution height grid and draws
 * the input displaced by their slopes. Each frame passes through a fixed chain: motion mask,
 * disturbance, a number of simulation steps, displacement map, render. The grid persists between
 * frames, so ripples outlive the motion that raised them, while the first drawn frame after
 * allocation only fills the comparison sums.
 */
#include "core/effects/wave/wave_effect.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/effects/wave/wave_water.h"
#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"

namespace krx {

const SettingsTable<WaveEffect, 3>& WaveEffect::settings() {
    using E = WaveEffect;
    static const SettingsTable<E, 3> table{"Wave", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Wave Enabled", 1, "WaveEnabled", 0, 0, SettingKind::OnOff, &E::enabled, &E::setEnabled},
        {"Threshold", "Threshold", 70, "Threshold", 4, 8, SettingKind::Number, &E::threshold, &E::setThreshold},
        {"WaveSpeed", "Wave Speed", 2, "WaveSpeed", 8, 4, SettingKind::Number, &E::waveSpeed, &E::setWaveSpeed,
         true, 1, 10},
    }}};
    return table;
}

WaveEffect::WaveEffect() { applyDefaults(*this, settings()); }

SetResult WaveEffect::setWaveSpeed(int32_t v) {
    store(waveSpeed, clampTo(v, 1, 10));
    return SetResult::Ok;
}

bool WaveEffect::allocateBuffers(const FrameGeometry& g) {
    // Releasing first zeroes the grid size and surface pointers, so an invalid geometry leaves no
    // stale state behind.
    releaseBuffers();
    firstFrame_ = true;
    geometry_ = g;
    if (!g.valid()) return false;
    gridWidth_ = wave::gridWidth(g.width);
    gridHeight_ = wave::gridHeight(g.height);
    const size_t cells = size_t(gridWidth_) * size_t(gridHeight_);
    // Everything starts cleared: flat water, no displacement, zero sums.
    previousSums_ = allocateCleared<int16_t>(g.pixelCount());
    mask_ = allocateCleared<uint8_t>(g.pixelCount());
    heights_ = allocateCleared<int32_t>(3 * cells);
    // Two bytes per cell, dx then dy. Rendering reads the last grid row and column as neighbours
    // although the map builder skips them, so clearing is what gives them zero shift.
    displacement_ = allocateCleared<int8_t>(2 * cells);
    if (!previousSums_ || !mask_ || !heights_ || !displacement_) {
        releaseBuffers();
        return false;
    }
    // The surfaces share one block: a 640 x 480 frame has 321 x 241 = 77361 cells, so previous_
    // starts at entry 77361 and work_ at 154722.
    current_ = heights_.get();
    previous_ = current_ + cells;
    work_ = previous_ + cells;
    return true;
}

void WaveEffect::releaseBuffers() {
    current_ = previous_ = work_ = nullptr;
    previousSums_.reset();
    mask_.reset();
    heights_.reset();
    displacement_.reset();
    gridWidth_ = gridHeight_ = 0;
}

void WaveEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    if (firstFrame_) {
        // The first enabled frame of a stream only becomes the comparison base.
        colourSums(in, geometry_, previousSums_.get());
        firstFrame_ = false;
        copyFrame(out, in, geometry_);
        return;
    }
    runWaveFrame(in, out);
}

void WaveEffect::runWaveFrame(const uint8_t* in, uint8_t* out) {
    // Both settings are loaded once, so a setter called mid-frame cannot give bands different
    // values.
    const int32_t steps = clampTo(load(waveSpeed), 1, 10);
    const int32_t t = load(threshold);
    const int32_t w = geometry_.width, gw = gridWidth_, gh = gridHeight_;
    const size_t stride = size_t(geometry_.stride());
    // Every stage in row bands. A stage reads its neighbours' rows of the stage
    // before, so each stage is a run of its own: the simulation is the same as on
    // one thread, only each stage's rows are shared out.
    forRowBands(geometry_.height, [&](int32_t begin, int32_t end) {
        computeMotionMaskAgainstPrevious(in + begin * stride, FrameGeometry{w, end - begin},
                                         previousSums_.get() + size_t(begin) * w, t, mask_.get() + size_t(begin) * w);
    });
    // Needs the whole mask: grid row 120 reads pixel rows 239 and 240, which may come from
    // different bands.
    forRowBands(gh, [&](int32_t begin, int32_t end) {
        wave::disturbWaterRows(mask_.get(), w, current_, previous_, gw, gh, begin, end);
    });
    for (int32_t s = 0; s < steps; ++s) {
        forRowBands(gh, [&](int32_t begin, int32_t end) {
            wave::waveStepRows(current_, previous_, work_, gw, gh, begin, end);
        });
        forRowBands(gh, [&](int32_t begin, int32_t end) {
            wave::smoothStepRows(work_, previous_, gw, gh, begin, end);
        });
        // Only pointers trade places; heights_ keeps ownership. The smoothed heights become
        // current and the old current ones supply the next step's velocity.
        std::swap(current_, previous_);
    }
    forRowBands(gh, [&](int32_t begin, int32_t end) {
        wave::buildDisplacementRows(current_, gw, gh, displacement_.get(), begin, end);
    });
    // Bands must start on even rows: starting at 5 would pair rows 5 and 6 under grid row 2, which
    // belongs to rows 4 and 5.
    forRowBands(geometry_.height, [&](int32_t begin, int32_t end) {
        wave::renderThroughWaterRows(in, out, geometry_, displacement_.get(), gw, begin, end);
    }, 2);
}

}  // namespace krx
