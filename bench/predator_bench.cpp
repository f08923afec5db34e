/*
 * Puts the default predator effect on the shared case list before main.
 */
#include "bench_harness.h"
#include "core/effects/predator/predator_effect.h"

KRX_EFFECT_BENCHMARK(Predator, [] { return std::make_unique<krx::PredatorEffect>(); });
