#include "bench_harness.h"
#include "core/effects/particles/particles_effect.h"

namespace {

// A thread count left at 0 is the harness's: one thread on the one-core shapes.
std::unique_ptr<krx::ParticlesEffect> particles(int32_t distortion, int32_t threads = 0) {
    auto e = std::make_unique<krx::ParticlesEffect>();
    e->setDistortion(distortion);
    e->setSliceThreads(threads);
    return e;
}

}  // namespace

KRX_EFFECT_BENCHMARK(Particles, [] { return particles(4); });

// The 64-frame history.
KRX_SETTING_BENCHMARK(ParticlesDistortion6, [] { return particles(6); });

// The same when no pixel ever shows a colour again: the summary answers nothing
// and every choice beyond the current frame reads the history.
static const bool particlesNoiseRegistered = [] {
    krx::bench::effectCases().push_back(
        {"ParticlesDistortion6Noise", [] { return particles(6); }, {{1920, 1080, krx::bench::Motion::Noise}}});
    return true;
}();

// Four slice threads, at the default depth and at the deepest.
KRX_SETTING_BENCHMARK(ParticlesThreads4, [] { return particles(4, 4); });
KRX_SETTING_BENCHMARK(ParticlesDistortion6Threads4, [] { return particles(6, 4); });

// The plain kernel in the same run, for the comparison with the fast one.
KRX_SETTING_BENCHMARK(ParticlesPlainKernel, krx::bench::plainKernel<krx::ParticlesEffect>());
