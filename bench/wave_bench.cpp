/*
 * Registers wave at its defaults, and at speed 10 over two 1920x1080 shapes.
 */
#include "bench_harness.h"
#include "core/effects/wave/wave_effect.h"

KRX_EFFECT_BENCHMARK(Wave, [] { return std::make_unique<krx::WaveEffect>(); });

// Ten simulation steps per frame.
KRX_SETTING_BENCHMARK(WaveSpeed10, [] {
    auto e = std::make_unique<krx::WaveEffect>();
    e->setWaveSpeed(10);
    return e;
});
