#include "bench_harness.h"
#include "core/effects/motion_scan/motion_scan_effect.h"

KRX_EFFECT_BENCHMARK(MotionScan, [] { return std::make_unique<krx::MotionScanEffect>(); });
