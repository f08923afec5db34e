#pragma once
// The settings that motion effects share, as bases of their kernels.
#include <atomic>
#include <cstdint>

#include "core/effects/video_effect.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// An effect that detects motion: a pixel moves when its colour sum differs from
// the comparison sum by more than 7 x threshold. The setter keeps 1..100; a value
// loaded past it is limited where the rule is applied (comparisonValue), so the
// effects read the stored value as it is.
class MotionEffect : public VideoEffect {
public:
    std::atomic<int32_t> threshold{50};
    SetResult setThreshold(int32_t v) {
        store(threshold, clampTo(v, 1, 100));
        return SetResult::Ok;
    }
};

// A motion effect that compares against a reference picture, and whether the first
// frame of each stream becomes that reference (read at the next streaming start).
class ReferenceEffect : public MotionEffect {
public:
    std::atomic<int32_t> firstFrameIsReference{1};
    SetResult setFirstFrameIsReference(int32_t v) {
        store(firstFrameIsReference, onOff(v));
        return SetResult::Ok;
    }
};

// A reference effect whose interface can also compare every frame against black
// instead of the reference (read at the next frame).
class ReferenceOrBlackEffect : public ReferenceEffect {
public:
    std::atomic<int32_t> noReferenceFrame{0};
    SetResult setNoReferenceFrame(int32_t v) {
        store(noReferenceFrame, onOff(v));
        return SetResult::Ok;
    }
};

}  // namespace krx
