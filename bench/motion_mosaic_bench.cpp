#include "bench_harness.h"
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"

namespace {

// A Motion Mosaic with one setting changed from its defaults.
template <class Change>
krx::bench::EffectFactory mosaicWith(Change change) {
    return [change] {
        auto e = std::make_unique<krx::MotionMosaicEffect>();
        change(*e);
        return std::unique_ptr<krx::VideoEffect>(std::move(e));
    };
}

}  // namespace

KRX_EFFECT_BENCHMARK(MotionMosaic, [] { return std::make_unique<krx::MotionMosaicEffect>(); });

// One-pixel squares: the most blocks, each averaged and filled on its own.
KRX_SETTING_BENCHMARK(MotionMosaicSquare1, mosaicWith([](krx::MotionMosaicEffect& e) { e.setSquareSize(1); }));
KRX_SETTING_BENCHMARK(MotionMosaicSquare64, mosaicWith([](krx::MotionMosaicEffect& e) { e.setSquareSize(64); }));
// Squares that are not a multiple of 8 pixels wide, and the frame against black.
KRX_SETTING_BENCHMARK(MotionMosaicSquare7, mosaicWith([](krx::MotionMosaicEffect& e) { e.setSquareSize(7); }));
KRX_SETTING_BENCHMARK(MotionMosaicNoReference,
                      mosaicWith([](krx::MotionMosaicEffect& e) { e.setNoReferenceFrame(1); }));

// The plain kernel in the same run, for the comparison with the fast one.
KRX_SETTING_BENCHMARK(MotionMosaicPlainKernel, krx::bench::plainKernel<krx::MotionMosaicEffect>());
