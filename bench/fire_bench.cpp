#include "bench_harness.h"
#include "core/effects/fire/fire_effect.h"

KRX_EFFECT_BENCHMARK(Fire, [] { return std::make_unique<krx::FireEffect>(); });
