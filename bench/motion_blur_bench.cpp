/*
 * Registers motion blur twice: at its defaults over six shapes, and with interval 1 over two.
 */
#include "bench_harness.h"
#include "core/effects/motion_blur/motion_blur_effect.h"

KRX_EFFECT_BENCHMARK(MotionBlur, [] { return std::make_unique<krx::MotionBlurEffect>(); });

// Trails refreshed on every frame.
KRX_SETTING_BENCHMARK(MotionBlurInterval1, [] {
    auto e = std::make_unique<krx::MotionBlurEffect>();
    e->setInterval(1);
    return e;
});
