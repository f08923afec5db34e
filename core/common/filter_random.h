#pragma once
#include <cstdint>

namespace krx {

// The filter random generator: a linear congruential generator whose state starts
// at 0 in every new filter object and carries on across frames and streams, so a
// stream's output is reproducible.
class FilterRandom {
public:
    uint32_t next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_;
    }
    uint32_t state() const { return state_; }
    void setState(uint32_t s) { state_ = s; }

private:
    uint32_t state_ = 0;
};

}  // namespace krx
