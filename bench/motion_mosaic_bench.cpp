#include "bench_harness.h"
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"

KRX_EFFECT_BENCHMARK(MotionMosaic, [] { return std::make_unique<krx::MotionMosaicEffect>(); });

// One-pixel squares: the most blocks, each averaged and filled on its own.
KRX_SETTING_BENCHMARK(MotionMosaicSquare1, [] {
    auto e = std::make_unique<krx::MotionMosaicEffect>();
    e->setSquareSize(1);
    return e;
});
KRX_SETTING_BENCHMARK(MotionMosaicSquare64, [] {
    auto e = std::make_unique<krx::MotionMosaicEffect>();
    e->setSquareSize(64);
    return e;
});

// The plain kernel in the same run, for the comparison with the fast one.
KRX_SETTING_BENCHMARK(MotionMosaicPlainKernel, krx::bench::plainKernel<krx::MotionMosaicEffect>());
