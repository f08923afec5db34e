#include "bench_harness.h"
#include "core/effects/motion_emboss/motion_emboss_effect.h"

KRX_EFFECT_BENCHMARK(MotionEmboss, [] { return std::make_unique<krx::MotionEmbossEffect>(); });

KRX_SETTING_BENCHMARK(MotionEmbossBump, [] {
    auto e = std::make_unique<krx::MotionEmbossEffect>();
    e->setEmbossp(1);
    return e;
});

// The plain kernel in the same run, for the comparison with the fast one.
KRX_SETTING_BENCHMARK(MotionEmbossPlainKernel, krx::bench::plainKernel<krx::MotionEmbossEffect>());
