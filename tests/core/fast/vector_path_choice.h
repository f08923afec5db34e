#pragma once
// Runs a test body on each vector path this processor has: SSE2 alone first, then
// the wider paths the detection allows (the same path again where it finds none).
#include "core/common/cpu_features.h"

namespace krx {

struct Sse2Only {
    explicit Sse2Only(bool on) { limitToSse2(on); }
    ~Sse2Only() { limitToSse2(false); }
    Sse2Only(const Sse2Only&) = delete;
    Sse2Only& operator=(const Sse2Only&) = delete;
};

template <class Body>
void onEveryVectorPath(Body&& body) {
    for (bool sse2Only : {true, false}) {
        const Sse2Only limit(sse2Only);
        body(sse2Only);
    }
}

}  // namespace krx
