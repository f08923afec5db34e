#include "bench_harness.h"
#include "core/effects/motion_blur/motion_blur_effect.h"

KRX_EFFECT_BENCHMARK(MotionBlur, [] { return std::make_unique<krx::MotionBlurEffect>(); });
