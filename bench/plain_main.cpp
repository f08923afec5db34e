// The driver of the i686 build, run under Wine: the same cases, scenes and copy
// reference as the native benchmarks, timed by a small loop of our own. Each case
// runs five rounds of at least a quarter second; the median round is reported.
//   krx_bench_win [substring]   only the measurements whose name (case/motion
//                               [/threads:N]/WxH) contains the substring
//   krx_bench_win --smoke [substring]
//                               one short round of every case on small frames, one
//                               thread and one per processor: the drivers' check
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.h"

namespace {

using namespace krx::bench;
using Clock = std::chrono::steady_clock;

struct Timing {
    int rounds = 5;
    double roundSeconds = 0.25;
};
Timing timing;

template <typename Step>
double medianSecondsPerStep(Step step) {
    for (int i = 0; i < 3; ++i) step();  // warm caches and the effect's history
    std::vector<double> rounds;
    for (int r = 0; r < timing.rounds; ++r) {
        int n = 0;
        const auto t0 = Clock::now();
        double elapsed = 0;
        do {
            step();
            ++n;
            elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        } while (elapsed < timing.roundSeconds || n < 3);
        rounds.push_back(elapsed / n);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

void report(const std::string& name, const Shape& s, int32_t threads, double seconds) {
    const double copy = frameCopySeconds(krx::FrameGeometry{s.width, s.height});
    std::printf("%-28s %5dx%-5d %-8s %7d %9.3f ms %9.1f fps %8.2f x_copy\n", name.c_str(), s.width, s.height,
                motionName(s.motion), threads, seconds * 1e3, 1.0 / seconds, seconds / copy);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    const char* filter = "";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            smoke = true;
        else
            filter = argv[i];
    }
    if (smoke) timing = {1, 0.0};
    int status = 0;
    std::printf("%-28s %-11s %-8s %7s %12s %13s %15s\n", "case", "size", "motion", "threads", "time/frame", "rate",
                "copy ratio");
    if (std::strstr("FrameCopy", filter))
        for (const Shape& s : {Shape{640, 480, Motion::Quarter}, Shape{1920, 1080, Motion::Quarter},
                               Shape{3840, 2160, Motion::Quarter}}) {
            if (smoke && s.width > 640) continue;
            const MovingScene scene(s.width, s.height);
            std::vector<uint8_t> out(scene.geometry().frameBytes());
            size_t i = 0;
            report("FrameCopy", s, 1, medianSecondsPerStep([&] {
                       std::memcpy(out.data(), scene.frame(i++), out.size());
                       keep(out.data());
                   }));
        }
    if (std::strstr("SlicePoolRun", filter))
        for (const int32_t threads : {2, benchSliceThreads()}) {
            PoolRun pool(threads);
            const double seconds = medianSecondsPerStep([&] { pool.run(); });
            std::printf("%-28s %-20s %7d %9.2f us per run\n", "SlicePoolRun", "", threads, seconds * 1e6);
            std::fflush(stdout);
        }
    for (const EffectCase& c : effectCases()) {
        for (const Shape& s : smoke ? smokeShapes() : c.shapes) {
            const std::string full = shapeName(c.name, s) + "/" + std::to_string(s.width) + "x" + std::to_string(s.height);
            if (full.find(filter) == std::string::npos) continue;
            const MovingScene scene(s.width, s.height, s.motion, smoke ? 4 : 16);
            auto effect = c.make();
            double seconds;
            int32_t threads;
            {
                EffectRun run(*effect, scene, s.threads);
                if (effect->drawsInBands() && effect->activeSliceThreads() != effect->sliceThreads()) {
                    std::printf("%s: %d slice threads asked for, %d drawing\n", shapeName(c.name, s).c_str(),
                                effect->sliceThreads(), effect->activeSliceThreads());
                    status = 1;
                }
                threads = effect->activeSliceThreads();
                seconds = medianSecondsPerStep([&] { run.frame(); });
            }
            report(c.name, s, threads, seconds);
        }
    }
    return status;
}
