#pragma once
// Restricts the kernels to their SSE2 paths for the life of the object (true), or
// lets the processor's features decide (false), so a test can hold both paths of a
// kernel to its plain reference on one machine.
#include "core/common/cpu_features.h"

namespace krx::test {

struct Sse2Only {
    explicit Sse2Only(bool on) { limitToSse2(on); }
    ~Sse2Only() { limitToSse2(false); }
    Sse2Only(const Sse2Only&) = delete;
    Sse2Only& operator=(const Sse2Only&) = delete;
};

}  // namespace krx::test
