#pragma once
// Runs a test body on each vector path this processor has: SSE2 alone first, then
// the wider paths the detection allows (the same path again where it finds none).
#include "fast/sse2_only.h"

namespace krx {

using test::Sse2Only;

template <class Body>
void onEveryVectorPath(Body&& body) {
    for (bool sse2Only : {true, false}) {
        const Sse2Only limit(sse2Only);
        body(sse2Only);
    }
}

}  // namespace krx
