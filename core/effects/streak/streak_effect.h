#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/effects/video_effect.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Streak: each output frame is the sum of scaled-down frames of a 32-frame history
// spaced a few frames apart, so moving objects leave rows of fading copies. Normal
// mode adds eight eighths four frames apart; heavy mode adds four quarters eight
// frames apart and feeds each output back into the history.
class StreakEffect final : public VideoEffect {
public:
    static constexpr int32_t kHistoryFrames = 32;

    StreakEffect();

    // Parameters beyond the bases' (Enabled), set by the
    // application thread and read once per frame.
    std::atomic<int32_t> heavyMode{0};

    // Stores 0/1 and asks the streaming thread to start again from a black history.
    SetResult setHeavyMode(int32_t v);

    static const SettingsTable<StreakEffect, 2>& settings();

    // Observers of the working state.
    bool hasHistory() const { return history_ != nullptr; }
    int32_t writeIndex() const { return writeIndex_; }
    bool clearPending() const { return clearHistory_.load(std::memory_order_acquire) != 0; }

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    bool readyToDraw() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void clearHistory();
    void normalFrame(const uint8_t* in, uint8_t* out);
    void heavyFrame(const uint8_t* in, uint8_t* out);

    // Raised (release) by the HeavyMode setter, consumed (acquire) by the next
    // enabled frame.
    std::atomic<int32_t> clearHistory_{0};

    FrameGeometry geometry_;
    std::unique_ptr<uint8_t[]> history_;  // 32 x stride x height bytes, zero-filled
    size_t historyBytes_ = 0;
    std::array<uint8_t*, kHistoryFrames> historyFrames_{};  // packed pictures, 3 x W x H bytes apart
    int32_t writeIndex_ = 0;  // the history frame of the current input frame
    // Bit i set: history frame i was last written in heavy mode and may hold
    // entries up to 63, so eight of them can carry from one colour byte into the
    // next. Normal frames that touch such a frame take the whole-word path.
    uint32_t wideFrames_ = 0;
};

}  // namespace krx
