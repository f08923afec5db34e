#include "bench_harness.h"
#include "core/effects/fire/fire_effect.h"

KRX_EFFECT_BENCHMARK(Fire, [] { return std::make_unique<krx::FireEffect>(); });

// Every flow pass, the least loss (the most hot cells, each drawing twice) and the
// picture under the flames.
KRX_SETTING_BENCHMARK(FireAllDirections, [] {
    auto e = std::make_unique<krx::FireEffect>();
    e->setDirection(krx::fire::kAllDirections);
    e->setDecay(1);
    e->setShowBackground(1);
    return e;
});
