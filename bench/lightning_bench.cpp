/*
 * Queues the default lightning effect for timing before main starts.
 */
#include "bench_harness.h"
#include "core/effects/lightning/lightning_effect.h"

KRX_EFFECT_BENCHMARK(Lightning, [] { return std::make_unique<krx::LightningEffect>(); });
