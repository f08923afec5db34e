#include "bench_harness.h"
#include "core/effects/hologram/hologram_effect.h"

KRX_EFFECT_BENCHMARK(Hologram, [] { return std::make_unique<krx::HologramEffect>(); });

KRX_SETTING_BENCHMARK(HologramHueNoise, [] {
    auto e = std::make_unique<krx::HologramEffect>();
    e->setHue(60);
    e->setNoise(100);
    return e;
});
