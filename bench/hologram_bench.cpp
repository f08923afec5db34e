#include "bench_harness.h"
#include "core/effects/hologram/hologram_effect.h"

// One core: the figures are per thread (the kernel draws in row bands when the
// stream has slice threads).
static std::unique_ptr<krx::HologramEffect> oneThreadHologram() {
    auto e = std::make_unique<krx::HologramEffect>();
    e->setSliceThreads(1);
    return e;
}

KRX_EFFECT_BENCHMARK(Hologram, [] { return oneThreadHologram(); });

KRX_SETTING_BENCHMARK(HologramHueNoise, [] {
    auto e = oneThreadHologram();
    e->setHue(60);
    e->setNoise(100);
    return e;
});

// The plain kernel, for the ratio of the two.
KRX_SETTING_BENCHMARK(HologramPlainKernel, [] {
    auto e = oneThreadHologram();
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
