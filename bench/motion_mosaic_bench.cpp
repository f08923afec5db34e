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

// Squares that are not a multiple of 8 pixels wide, and the frame against black.
KRX_SETTING_BENCHMARK(MotionMosaicSquare7, [] {
    auto e = std::make_unique<krx::MotionMosaicEffect>();
    e->setSquareSize(7);
    return e;
});
KRX_SETTING_BENCHMARK(MotionMosaicNoReference, [] {
    auto e = std::make_unique<krx::MotionMosaicEffect>();
    e->setNoReferenceFrame(1);
    return e;
});

// The plain kernel in the same run, for the comparison with the fast one.
KRX_SETTING_BENCHMARK(MotionMosaicPlainKernel, krx::bench::plainKernel<krx::MotionMosaicEffect>());
