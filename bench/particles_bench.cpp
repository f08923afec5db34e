#include "bench_harness.h"
#include "core/effects/particles/particles_effect.h"

KRX_EFFECT_BENCHMARK(Particles, [] { return std::make_unique<krx::ParticlesEffect>(); });

// The 64-frame history.
KRX_SETTING_BENCHMARK(ParticlesDistortion6, [] {
    auto e = std::make_unique<krx::ParticlesEffect>();
    e->setDistortion(6);
    return e;
});

// The plain kernel in the same run, for the comparison with the fast one.
KRX_SETTING_BENCHMARK(ParticlesPlainKernel, krx::bench::plainKernel<krx::ParticlesEffect>());
