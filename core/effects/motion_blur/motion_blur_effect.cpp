#include "core/effects/motion_blur/motion_blur_effect.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/common/colour_math.h"
#include "core/common/packed_saturation.h"
#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"

namespace krx {

namespace {

// Zeroed working buffer of n entries, or null when it cannot be had (a size that
// does not fit the address space included).
// The trail colours are written with blue = e0, green = e1, red = e2 in the packed
// word's bytes 2, 1, 0. Clearing the lowest bit of blue and green makes room for
// the carries of red and green; bits 8, 16 and 24 then say which bytes saturate.
constexpr uint32_t kCompositeClear = 0xFEFEFF;
constexpr uint32_t kCompositeCarries = 0x01010100;

// Entry 0 is black at every hue, so a group of region pixels without trails only
// loses the lowest bit of blue and green: the packed addition of 0, done as one
// byte-wise mask that vectorises.
constexpr std::array<uint8_t, 3 * MotionBlurEffect::kGroupWidth> kNoTrailMask = [] {
    std::array<uint8_t, 3 * MotionBlurEffect::kGroupWidth> m{};
    for (size_t i = 0; i < m.size(); ++i) m[i] = i % 3 == 2 ? 0xFF : 0xFE;
    return m;
}();

void addNoTrail(const uint8_t* in, uint8_t* out) {
    for (size_t i = 0; i < kNoTrailMask.size(); ++i) out[i] = uint8_t(in[i] & kNoTrailMask[i]);
}

}  // namespace

const SettingsTable<MotionBlurEffect, 4>& MotionBlurEffect::settings() {
    using E = MotionBlurEffect;
    static const SettingsTable<E, 4> table{"MotionBlur", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Motion Blur Enabled", 1, "MotionBlurEnabled", 0, 0, SettingKind::OnOff, &E::enabled,
         &E::setEnabled},
        {"Hue", "Hue", 0, "Hue", 4, 4, SettingKind::Number, &E::hue, &E::setHue},
        {"Threshold", "Threshold", 50, "Threshold", 8, 8, SettingKind::Number, &E::threshold, &E::setThreshold},
        {"Interval", "Interval", 2, "Interval", 12, 12, SettingKind::Number, &E::interval, &E::setInterval},
    }}};
    return table;
}

MotionBlurEffect::MotionBlurEffect() { applyDefaults(*this, settings()); }

SetResult MotionBlurEffect::setHue(int32_t v) {
    store(hue, clampTo(v, 0, 360));
    // The palette is rebuilt on the streaming thread; the flag publishes the new hue.
    paletteDirty_.store(1, std::memory_order_release);
    return SetResult::Ok;
}

SetResult MotionBlurEffect::setInterval(int32_t v) {
    store(interval, v < 1 ? 1 : v);
    return SetResult::Ok;
}

MotionBlurEffect::RegionLayout MotionBlurEffect::layoutFor(int32_t frameWidth) {
    RegionLayout l;
    if (frameWidth <= 0) return l;
    l.groups = frameWidth / kGroupWidth;
    l.width = kGroupWidth * l.groups;
    l.leftMargin = (frameWidth - l.width) / 2;
    l.rightMargin = frameWidth - l.width - l.leftMargin;
    return l;
}

MotionBlurEffect::Palette MotionBlurEffect::buildPalette(int32_t hueDegrees) {
    Palette p{};
    for (int32_t i = 0; i < 16; ++i) {
        const int32_t level = 17 * i;
        p[size_t(i)] = {uint8_t(level), uint8_t(level), uint8_t(level)};
        p[size_t(16 + i)] = {255, uint8_t(level), uint8_t(level)};
    }
    for (PaletteEntry& e : p) {
        // The rotation reads the entry as (R, G, B) = (e0, e1, e2); rotateHue takes the
        // hue into 0..360 first, which is what keeps a stored out-of-range Hue sane.
        const Rgb c = rotateHue({e.e0, e.e1, e.e2}, hueDegrees);
        e = {uint8_t(c.r & ~1), uint8_t(c.g & ~1), uint8_t(c.b)};
    }
    return p;
}

void MotionBlurEffect::rebuildPalette() {
    palette_ = buildPalette(load(hue));
    for (size_t i = 0; i < palette_.size(); ++i) paletteWords_[i] = packedEntry(palette_[i]);
}

int32_t MotionBlurEffect::zoomSource(int32_t i, int32_t centre) {
    return int32_t(std::floor(double(centre) + 0.95 * double(i - centre) + 0.5));
}

void MotionBlurEffect::buildZoomTables(int32_t regionWidth, int32_t height, uint32_t* columnStepMasks,
                                       int32_t* rowOffsets) {
    const int32_t groups = regionWidth / kGroupWidth;
    const int32_t cx = regionWidth / 2, cy = height / 2;
    for (int32_t g = 0; g < groups; ++g) {
        uint32_t word = 0;
        for (int32_t i = 0; i < kGroupWidth; ++i) {
            const int32_t x = kGroupWidth * g + i;
            if (x > 0 && zoomSource(x, cx) != zoomSource(x - 1, cx)) word |= 1u << i;
        }
        columnStepMasks[g] = word;
    }
    if (height <= 0) return;
    if (regionWidth <= 0) {
        for (int32_t y = 0; y < height; ++y) rowOffsets[y] = 0;  // no region: never walked
        return;
    }
    const int32_t firstColumn = zoomSource(0, cx), lastColumn = zoomSource(regionWidth - 1, cx);
    rowOffsets[0] = regionWidth * zoomSource(0, cy) + firstColumn;
    for (int32_t y = 1; y < height; ++y)
        rowOffsets[y] = regionWidth * (zoomSource(y, cy) - zoomSource(y - 1, cy)) + firstColumn - lastColumn;
}

void MotionBlurEffect::compositeRegionRow(const uint8_t* in, uint8_t* out, const uint8_t* trails, int32_t count,
                                          const uint32_t* paletteWords) {
    for (int32_t x = 0; x < count; ++x) {
        const uint8_t* p = in + 3 * size_t(x);
        const uint32_t word = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
        const uint32_t v =
            saturatingAdd(word, kCompositeClear, paletteWords[trails[x] & (kPaletteSize - 1)], kCompositeCarries);
        uint8_t* q = out + 3 * size_t(x);
        q[0] = uint8_t(v >> 16);
        q[1] = uint8_t(v >> 8);
        q[2] = uint8_t(v);
    }
}

bool MotionBlurEffect::allocateBuffers(const FrameGeometry& g) {
    releaseBuffers();
    geometry_ = g;
    firstFrame_ = true;
    layout_ = layoutFor(g.width);
    if (!g.valid()) return false;
    // Too wide for the column step masks: frames pass through, by the effect's
    // own rule rather than for want of memory.
    if (layout_.groups > kMaxGroups) return true;

    const uint64_t pixels = uint64_t(g.width) * uint64_t(g.height);
    const uint64_t regionPlane = uint64_t(layout_.width) * uint64_t(g.height);
    trails_ = allocateCleared<uint8_t>(2 * regionPlane);
    columnStepMasks_ = allocateCleared<uint32_t>(uint64_t(layout_.groups));
    rowOffsets_ = allocateCleared<int32_t>(uint64_t(g.height));
    previousSums_ = allocateCleared<int16_t>(pixels);
    mask_ = allocateCleared<uint8_t>(pixels);
    if (!trails_ || !columnStepMasks_ || !rowOffsets_ || !previousSums_ || !mask_) {
        releaseBuffers();
        return false;
    }
    buildZoomTables(layout_.width, g.height, columnStepMasks_.get(), rowOffsets_.get());
    rebuildPalette();
    ready_ = true;
    return true;
}

void MotionBlurEffect::releaseBuffers() {
    ready_ = false;
    trails_.reset();
    columnStepMasks_.reset();
    rowOffsets_.reset();
    previousSums_.reset();
    mask_.reset();
}

bool MotionBlurEffect::readyToDraw() { return ready_; }

void MotionBlurEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    if (paletteDirty_.exchange(0, std::memory_order_acq_rel)) rebuildPalette();
    if (firstFrame_) {
        // Nothing to compare with yet: the frame only seeds the previous-frame sums.
        colourSums(in, geometry_, previousSums_.get());
        firstFrame_ = false;
        copyFrame(out, in, geometry_);
        return;
    }
    drawEffect(in, out);
}

namespace {

// The passes of a frame over rows [begin, end). Their values are parameters, not
// references to the caller's locals: the byte stores could alias those, and the
// compiler would reload them after every store.

// New motion lights its history pixels at full intensity.
void lightMotionRows(const uint8_t* mask, int32_t w, int32_t lm, uint8_t* current, int32_t rw, int32_t begin,
                     int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t* m = mask + size_t(y) * w + lm;
        uint8_t* c = current + size_t(y) * rw;
        for (int32_t x = 0; x < rw; ++x) c[x] = uint8_t(c[x] | (m[x] & MotionBlurEffect::kTrailMax));
    }
}

// Decay-blur: the mean of the four neighbours, one step darker. The centre is
// left out, so an isolated point spreads into a ring. The scratch border is
// never written and stays at the 0 of the streaming-start clear.
void decayBlurRows(const uint8_t* current, uint8_t* scratch, int32_t rw, int32_t begin, int32_t end) {
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t* below = current + size_t(y - 1) * rw;
        const uint8_t* row = current + size_t(y) * rw;
        const uint8_t* above = current + size_t(y + 1) * rw;
        uint8_t* s = scratch + size_t(y) * rw;
        for (int32_t x = 1; x < rw - 1; ++x) {
            // At most 4 x 31 = 124: the sum fits a byte, which keeps the loop narrow.
            const uint8_t q = uint8_t(uint8_t(below[x] + above[x] + row[x - 1] + row[x + 1]) >> 2);
            s[x] = uint8_t(q - (q != 0));
        }
    }
}

struct ZoomRows {
    const uint8_t* in;
    uint8_t* out;
    int32_t stride;
    const MotionBlurEffect::RegionLayout* layout;
    uint8_t* current;
    const uint8_t* scratch;
    const uint32_t* stepMasks;
    const int32_t* rowOffsets;
    const uint32_t* paletteWords;
};

// Zoom back into the current plane with one source pointer walking the scratch
// plane (a row offset per row, a step bit per column), and composite each row as
// soon as its trails are in place. The walk starts at `source`, where the walk
// from row 0 would be before row `begin`.
void zoomAndCompositeRows(const ZoomRows& z, const uint8_t* source, int32_t begin, int32_t end) {
    const uint8_t* const in = z.in;
    uint8_t* const out = z.out;
    const size_t stride = size_t(z.stride);
    const int32_t rw = z.layout->width, lm = z.layout->leftMargin, rm = z.layout->rightMargin;
    const int32_t groups = z.layout->groups;
    uint8_t* const current = z.current;
    const uint32_t* const stepMasks = z.stepMasks;
    const int32_t* const rowOffsets = z.rowOffsets;
    const uint32_t* const paletteWords = z.paletteWords;
    constexpr int32_t kGroupWidth = MotionBlurEffect::kGroupWidth;
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t* inRow = in + size_t(y) * stride;
        uint8_t* outRow = out + size_t(y) * stride;
        uint8_t* c = current + size_t(y) * rw;
        if (rw > 0) {
            source += rowOffsets[y];
            for (int32_t g = 0; g < groups; ++g) {
                const uint32_t steps = stepMasks[g];
                uint8_t* dst = c + kGroupWidth * g;
                for (int32_t i = 0; i < kGroupWidth; ++i) {
                    source += (steps >> i) & 1u;
                    dst[i] = *source;
                }
            }
        }
        // Margins are copied exactly; the row padding is not written.
        std::memcpy(outRow, inRow, 3 * size_t(lm));
        const uint8_t* inRegion = inRow + 3 * size_t(lm);
        uint8_t* outRegion = outRow + 3 * size_t(lm);
        for (int32_t g = 0; g < groups; ++g) {
            const size_t first = size_t(kGroupWidth) * g;
            const uint8_t* groupTrails = c + first;
            uint8_t any = 0;
            for (int32_t i = 0; i < kGroupWidth; ++i) any = uint8_t(any | groupTrails[i]);
            if (any)
                MotionBlurEffect::compositeRegionRow(inRegion + 3 * first, outRegion + 3 * first, groupTrails,
                                                     kGroupWidth, paletteWords);
            else
                addNoTrail(inRegion + 3 * first, outRegion + 3 * first);
        }
        const size_t right = 3 * size_t(lm + rw);
        std::memcpy(outRow + right, inRow + right, 3 * size_t(rm));
    }
}

}  // namespace

void MotionBlurEffect::drawEffect(const uint8_t* in, uint8_t* out) {
    const int32_t w = geometry_.width, h = geometry_.height, stride = geometry_.stride();
    const int32_t rw = layout_.width, lm = layout_.leftMargin;
    const int32_t t = load(threshold);
    const bool addMotion = countdown_ <= 0;
    uint8_t* current = trails_.get();
    uint8_t* scratch = current + regionPixels();
    int16_t* previousSums = previousSums_.get();
    uint8_t* mask = mask_.get();

    // Three passes, each split into row bands: every pass reads only what the pass
    // before it finished, so a band never waits for a neighbour's rows.
    forRowBands(h, [&](int32_t begin, int32_t end) {
        computeMotionMaskAgainstPrevious(in + size_t(begin) * stride, FrameGeometry{w, end - begin},
                                         previousSums + size_t(begin) * w, t, mask + size_t(begin) * w);
        if (addMotion) lightMotionRows(mask, w, lm, current, rw, begin, end);
    });
    if (h > 2)
        forRowBands(h - 2, [&](int32_t begin, int32_t end) { decayBlurRows(current, scratch, rw, begin + 1, end + 1); });

    // Row y's first source is row zoomSource(y) of the scratch plane at column
    // zoomSource(0), which the walk reaches by adding row y's offset. Rows with
    // trails cost more than rows without: each band takes chunks of rows from all
    // over the frame.
    const ZoomRows zoom{in, out, stride, &layout_, current, scratch, columnStepMasks_.get(), rowOffsets_.get(),
                        paletteWords_.data()};
    const ChunkSpread spread(h, 8, rowBandCount(h));
    forRowBands(spread.chunks(), [&](int32_t firstChunk, int32_t endChunk) {
        for (int32_t k = firstChunk; k < endChunk; ++k) {
            const RowBand rows = spread.chunk(k);
            const uint8_t* source = scratch;
            if (rw > 0 && rows.begin > 0)
                source += int64_t(rw) * zoomSource(rows.begin, h / 2) + zoomSource(0, rw / 2) -
                          zoom.rowOffsets[rows.begin];
            zoomAndCompositeRows(zoom, source, rows.begin, rows.end);
        }
    });

    // Written as a compare so a stored Interval of INT32_MIN never underflows.
    countdown_ = countdown_ <= 0 ? load(interval) : countdown_ - 1;
}

}  // namespace krx
