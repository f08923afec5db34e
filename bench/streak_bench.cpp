/*
 * Registers streak at its defaults, and in heavy mode over two 1920x1080 shapes.
 */
#include "bench_harness.h"
#include "core/effects/streak/streak_effect.h"

KRX_EFFECT_BENCHMARK(Streak, [] { return std::make_unique<krx::StreakEffect>(); });

KRX_SETTING_BENCHMARK(StreakHeavy, [] {
    auto e = std::make_unique<krx::StreakEffect>();
    e->setHeavyMode(1);
    return e;
});
