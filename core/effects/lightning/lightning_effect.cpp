#include "core/effects/lightning/lightning_effect.h"

#include <cstdlib>

#include "core/common/packed_saturation.h"
#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"

namespace krx {

namespace {

// The glow brightens towards blue at its edges and towards white in its core. The
// masks clear the lowest bit of every byte above an added byte, so that byte's
// carry lands there and saturates it.
inline void brightenOuter(uint8_t* p) { storePixel(p, saturatingAdd(loadPixel(p), 0xFFFEFF, 0x000080, 0x000100)); }
inline void brightenInner(uint8_t* p) { storePixel(p, saturatingAdd(loadPixel(p), 0xFEFEFF, 0x006080, 0x010100)); }
inline void brightenCore(uint8_t* p) { storePixel(p, saturatingAdd(loadPixel(p), 0xFEFEFF, 0x808080, 0x01010100)); }

// Five pixels centred on `centre`, `pitch` bytes apart (3 across a row, the stride
// across rows), from the lower side to the upper side.
inline void glow(uint8_t* centre, ptrdiff_t pitch) {
    brightenOuter(centre - 2 * pitch);
    brightenInner(centre - pitch);
    brightenCore(centre);
    brightenInner(centre + pitch);
    brightenOuter(centre + 2 * pitch);
}

}  // namespace

void drawBoltSegment(uint8_t* frame, const FrameGeometry& g, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const ptrdiff_t stride = g.stride();
    int32_t dx = x1 - x0, dy = y1 - y0;
    if (std::abs(dx) <= std::abs(dy)) {
        // Steep: one row at a time, the glow across the row.
        int32_t x = x0, y = y0;
        if (dy < 0) {
            x = x1;
            y = y1;
            dx = -dx;
            dy = -dy;
        }
        const int32_t adx = std::abs(dx), xStep = dx >= 0 ? 1 : -1;
        int32_t err = dy;
        for (int32_t n = 0; n < dy; ++n) {
            if (x >= 3 && x <= g.width - 3) glow(frame + y * stride + 3 * ptrdiff_t(x), 3);
            ++y;
            err -= adx;
            if (err < 0) {
                err += dy;
                x += xStep;
            }
        }
    } else {
        // Flat: one column at a time, the glow across the column.
        int32_t x = x0, y = y0;
        if (dx < 0) {
            x = x1;
            y = y1;
            dx = -dx;
            dy = -dy;
        }
        const int32_t ady = std::abs(dy), yStep = dy >= 0 ? 1 : -1;
        int32_t err = dx;
        for (int32_t n = 0; n < dx; ++n) {
            if (y >= 3 && y <= g.height - 3) glow(frame + y * stride + 3 * ptrdiff_t(x), stride);
            ++x;
            err -= ady;
            if (err < 0) {
                err += dx;
                y += yStep;
            }
        }
    }
}

const SettingsTable<LightningEffect, 4>& LightningEffect::settings() {
    using E = LightningEffect;
    static const SettingsTable<E, 4> table{"Lightning", MemoryLoad::StopAtRefusal, {{
        {"Enabled", "Lightning Enabled", 1, "LightningEnabled", 0, 0, SettingKind::OnOff, &E::enabled,
         &E::setEnabled},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, SettingKind::OnOff,
         &E::firstFrameIsReference, &E::setFirstFrameIsReference},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 8, 8, SettingKind::OnOff,
         &E::noReferenceFrame, &E::setNoReferenceFrame},
        {"Threshold", "Threshold", 50, "Threshold", 12, 12, SettingKind::Number, &E::threshold, &E::setThreshold},
    }}};
    return table;
}

LightningEffect::LightningEffect() { applyDefaults(*this, settings()); }

bool LightningEffect::allocateBuffers(const FrameGeometry& g) {
    const bool ready = motion_.allocate(g);
    life_.fill(0);
    links_.fill(0);
    nextSlot_ = 0;
    motion_.onStreamingStart(load(firstFrameIsReference) != 0);
    return ready;
}

void LightningEffect::releaseBuffers() { motion_.release(); }

void LightningEffect::drawFrame(const uint8_t* in, uint8_t* out) {
    motion_.runFrame(in, out, [&] { lightningFrame(in, out); });
}

void LightningEffect::lightningFrame(const uint8_t* in, uint8_t* out) {
    const FrameGeometry& g = motion_.geometry();
    copyFrame(out, in, g);
    // Too small for a line end 40 pixels clear of the far edge: the picture passes
    // as it is, and no bolt is cast or aged.
    if (!acceptsFrameSize(g.width, g.height)) return;

    // Only the pixels under the candidate line are ever asked whether they move, so
    // the motion test runs on those alone instead of filling the whole mask: the
    // same threshold rule, at most max(W, H) pixels instead of W x H.
    const int32_t t = comparisonValue(load(threshold)), w = g.width;
    const size_t stride = size_t(g.stride());
    const int16_t* sums = load(noReferenceFrame) ? nullptr : motion_.referenceSums();
    const BoltCandidate c = chooseCandidate([&](int32_t x, int32_t y) {
        const uint8_t* px = in + y * stride + 3 * size_t(x);
        const int32_t sum = px[0] + px[1] + px[2];
        const int32_t d = sums ? sum - sums[size_t(y) * w + x] : sum;
        return motionMaskValue(d, t) != 0;
    });

    // About every other candidate longer than 20 pixels becomes a bolt.
    const uint32_t r = random_.next();
    const int64_t dx = c.q.x - c.p.x, dy = c.q.y - c.p.y;
    if ((r & (1u << 28)) == 0 && dx * dx + dy * dy > 400) {
        bolts_[nextSlot_] = {c.p.x, c.p.y, c.q.x, c.q.y};
        life_[nextSlot_] = int32_t(random_.next() >> 29) + 2;
        nextSlot_ = (nextSlot_ + 1) % kBoltSlots;
    }

    for (int32_t slot = 0; slot < kBoltSlots; ++slot) {
        if (life_[slot] == 0) continue;
        drawBolt(out, bolts_[slot]);
        --life_[slot];
    }
}

void LightningEffect::drawBolt(uint8_t* frame, const BoltEnds& ends) {
    points_[0] = {ends.x1, ends.y1};
    points_[kBoltPoints - 1] = {ends.x2, ends.y2};
    subdivide(0, kBoltPoints - 1);
    const FrameGeometry& g = motion_.geometry();
    for (int32_t i = 0; links_[i] > 0; i = links_[i])
        drawBoltSegment(frame, g, points_[i].x, points_[i].y, points_[links_[i]].x, points_[links_[i]].y);
}

// Midpoint displacement: while the stretch from point a to point j is 10 pixels or
// longer and has a free list position between them, its midpoint is moved at
// random by up to a quarter of the stretch's taxicab length, the first half is
// refined recursively and the second half by the loop itself. Every list position
// halves the span, so the recursion is at most seven levels deep.
void LightningEffect::subdivide(int32_t a, int32_t j) {
    const FrameGeometry& g = motion_.geometry();
    int64_t dx = points_[j].x - points_[a].x, dy = points_[j].y - points_[a].y;
    while (dx * dx + dy * dy >= 100 && j - a >= 3) {
        const int64_t len = (std::abs(dx) + std::abs(dy)) / 4;
        const int64_t mx = (int64_t(random_.next() & 255) * len) / 256 + points_[a].x + dx / 2 - len / 2;
        const int64_t my = (int64_t(random_.next() & 255) * len) / 256 + points_[a].y + dy / 2 - len / 2;
        const int32_t m = (a + j) / 2;
        points_[m] = {int32_t(mx < 0 ? 0 : (mx > g.width - 1 ? g.width - 1 : mx)),
                      int32_t(my < 0 ? 0 : (my > g.height - 1 ? g.height - 1 : my))};
        subdivide(a, m);
        a = m;
        dx = points_[j].x - points_[a].x;
        dy = points_[j].y - points_[a].y;
    }
    links_[a] = j;
}

}  // namespace krx
