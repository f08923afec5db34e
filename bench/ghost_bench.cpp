#include "bench_harness.h"
#include "core/effects/ghost/ghost_effect.h"

KRX_EFFECT_BENCHMARK(Ghost, [] { return std::make_unique<krx::GhostEffect>(); });

// The plain kernel in the same run, for the comparison with the fast one.
KRX_SETTING_BENCHMARK(GhostPlainKernel, krx::bench::plainKernel<krx::GhostEffect>());
