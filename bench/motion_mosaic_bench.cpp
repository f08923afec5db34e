#include "bench_harness.h"
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"

KRX_EFFECT_BENCHMARK(MotionMosaic, [] { return std::make_unique<krx::MotionMosaicEffect>(); });
