/*
 * Registers the bright effect at its default settings during static initialization.
 */
#include "bench_harness.h"
#include "core/effects/bright/bright_effect.h"

KRX_EFFECT_BENCHMARK(Bright, [] { return std::make_unique<krx::BrightEffect>(); });
