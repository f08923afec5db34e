#include "bench_harness.h"
#include "core/effects/hologram/hologram_effect.h"

KRX_EFFECT_BENCHMARK(Hologram, [] { return std::make_unique<krx::HologramEffect>(); });
