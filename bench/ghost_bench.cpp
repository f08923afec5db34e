#include "bench_harness.h"
#include "core/effects/ghost/ghost_effect.h"

KRX_EFFECT_BENCHMARK(Ghost, [] { return std::make_unique<krx::GhostEffect>(); });
