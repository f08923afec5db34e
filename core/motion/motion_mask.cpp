#include "core/motion/motion_mask.h"

#include <algorithm>
#include <cstddef>

namespace krx {

namespace {
// A threshold loaded from storage bypasses its setter's clamp. Beyond |7 x 110| the
// rule already marks the same pixels (sums lie in 0..765), and the sign test needs
// |T| well below 2^24, so the comparison value is limited here.
int32_t comparisonValue(int32_t threshold) { return 7 * std::clamp(threshold, -1000, 1000); }
}  // namespace

void computeMotionMask(const uint8_t* frame, const FrameGeometry& g, const int16_t* referenceSums,
                       int32_t threshold, bool noReference, uint8_t* mask) {
    const int32_t t = comparisonValue(threshold), w = g.width, stride = g.stride();
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* row = frame + size_t(y) * stride;
        uint8_t* m = mask + size_t(y) * w;
        if (noReference) {
            for (int32_t x = 0; x < w; ++x) {
                const int32_t s = row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
                m[x] = motionMaskValue(s, t);
            }
        } else {
            const int16_t* ref = referenceSums + size_t(y) * w;
            for (int32_t x = 0; x < w; ++x) {
                const int32_t s = row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
                m[x] = motionMaskValue(s - ref[x], t);
            }
        }
    }
}

void computeMotionMaskAgainstPrevious(const uint8_t* frame, const FrameGeometry& g, int16_t* previousSums,
                                      int32_t threshold, uint8_t* mask) {
    const int32_t t = comparisonValue(threshold), w = g.width, stride = g.stride();
    for (int32_t y = 0; y < g.height; ++y) {
        const uint8_t* row = frame + size_t(y) * stride;
        int16_t* prev = previousSums + size_t(y) * w;
        uint8_t* m = mask + size_t(y) * w;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t s = row[3 * x] + row[3 * x + 1] + row[3 * x + 2];
            m[x] = motionMaskValue(s - prev[x], t);
            prev[x] = int16_t(s);
        }
    }
}

}  // namespace krx
