#include "bench_harness.h"
#include "core/effects/wave/wave_effect.h"

KRX_EFFECT_BENCHMARK(Wave, [] { return std::make_unique<krx::WaveEffect>(); });
