#include "bench_harness.h"
#include "core/effects/hologram/hologram_effect.h"

KRX_EFFECT_BENCHMARK(Hologram, [] { return std::make_unique<krx::HologramEffect>(); });

KRX_SETTING_BENCHMARK(HologramHueNoise, [] {
    auto e = std::make_unique<krx::HologramEffect>();
    e->setHue(60);
    e->setNoise(100);
    return e;
});

// The plain kernel, for the ratio of the two.
KRX_SETTING_BENCHMARK(HologramPlainKernel, [] {
    auto e = std::make_unique<krx::HologramEffect>();
    e->useReferenceKernel(true);
    return e;
});

// Four slice threads (pin the run to four cores): the mask, its clean-up and the
// rows in bands, each band's draws found by a jump.
KRX_SETTING_BENCHMARK(HologramFourThreads, [] {
    auto e = std::make_unique<krx::HologramEffect>();
    e->setSliceThreads(4);
    return e;
});
