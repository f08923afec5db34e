#include "bench_harness.h"
#include "core/effects/fire/fire_effect.h"

#include <cstdlib>

#include "core/common/cpu_features.h"

// KRX_BENCH_SSE2_ONLY=1 times the SSE2 paths on a processor that has wider ones.
static const bool kSse2Only = [] {
    const char* v = std::getenv("KRX_BENCH_SSE2_ONLY");
    const bool on = v && *v && *v != '0';
    if (on) krx::limitToSse2(true);
    return on;
}();

KRX_EFFECT_BENCHMARK(Fire, [] { return std::make_unique<krx::FireEffect>(); });

namespace {

// Every flow pass, the least loss (the most hot cells, each drawing twice) and the
// picture under the flames. A thread count left at 0 is the harness's.
std::unique_ptr<krx::FireEffect> allDirections(int32_t threads = 0) {
    auto e = std::make_unique<krx::FireEffect>();
    e->setSliceThreads(threads);
    e->setDirection(krx::fire::kAllDirections);
    e->setDecay(1);
    e->setShowBackground(1);
    return e;
}

}  // namespace

KRX_SETTING_BENCHMARK(FireAllDirections, [] { return allDirections(); });

// Four slice threads (pin the run to four cores): feeding and painting in bands,
// the flow on the streaming thread.
KRX_SETTING_BENCHMARK(FireAllDirectionsFourThreads, [] { return allDirections(4); });

KRX_SETTING_BENCHMARK(FireFourThreads, [] {
    auto e = std::make_unique<krx::FireEffect>();
    e->setSliceThreads(4);
    return e;
});
