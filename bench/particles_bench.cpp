#include "bench_harness.h"
#include "core/effects/particles/particles_effect.h"

KRX_EFFECT_BENCHMARK(Particles, [] { return std::make_unique<krx::ParticlesEffect>(); });
