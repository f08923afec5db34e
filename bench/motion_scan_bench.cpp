#include "bench_harness.h"
#include "core/effects/motion_scan/motion_scan_effect.h"

KRX_EFFECT_BENCHMARK(MotionScan, [] { return std::make_unique<krx::MotionScanEffect>(); });

// A refreshed band of 64 rows per frame.
KRX_SETTING_BENCHMARK(MotionScanIncrement64, [] {
    auto e = std::make_unique<krx::MotionScanEffect>();
    e->setLineIncrement(64);
    return e;
});
