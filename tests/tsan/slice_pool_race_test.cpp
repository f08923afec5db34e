// The slice pool's own hand-overs under ThreadSanitizer: runs that follow each
// other while the workers still poll for the last one, runs after they fell
// asleep, and pools ended at every point of their life (still starting their
// workers, just after a run, after the workers slept).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/common/slice_pool.h"

namespace krx {
namespace {

// Plain (non-atomic) writes by every band into its own slots, read by the caller
// after the run: the run's end must order them, or the sanitizer reports a race.
struct Bands {
    explicit Bands(int32_t n) : values(size_t(n), 0) {}
    std::vector<int64_t> values;
    void run(SlicePool& pool, int32_t bands, int64_t add) {
        pool.run(bands, [&](int32_t band) { values[size_t(band)] += add + band; });
    }
};

TEST(SlicePoolRaces, BackToBackRunsAndRunsAfterSleepOrderEveryBandsWrites) {
    SlicePool pool(4);
    ASSERT_EQ(pool.threads(), 4);
    Bands b(4);
    int64_t expected[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3000; ++i) {
        const int32_t bands = 1 + i % 4;
        b.run(pool, bands, i);
        for (int32_t k = 0; k < bands; ++k) expected[k] += i + k;
        // The caller reads and writes what the bands wrote, between runs.
        for (int32_t k = 0; k < bands; ++k) ASSERT_EQ(b.values[size_t(k)], expected[k]) << "run " << i;
        // Now and then a pause long enough for the workers to stop polling and
        // sleep, so the next run must wake them.
        if (i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

TEST(SlicePoolRaces, PoolsEndAtEveryPointOfTheirLife) {
    for (int cycle = 0; cycle < 60; ++cycle) {
        SlicePool pool(1 + cycle % 5);
        Bands b(pool.threads());
        switch (cycle % 3) {
            case 0: break;  // ended while its workers may still be starting
            case 1: b.run(pool, pool.threads(), cycle); break;  // ended while they poll
            case 2:
                b.run(pool, pool.threads(), cycle);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // ended asleep
                break;
        }
        if (cycle % 3 != 0)
            for (int32_t k = 0; k < pool.threads(); ++k) EXPECT_EQ(b.values[size_t(k)], cycle + k);
    }
}

// A pool made and ended on one thread while another thread's pool runs: the
// pools share nothing.
TEST(SlicePoolRaces, TwoPoolsOnTwoThreads) {
    auto drive = [](int64_t seed, int64_t* total) {
        SlicePool pool(3);
        Bands b(3);
        for (int i = 0; i < 1000; ++i) b.run(pool, 3, seed + i);
        *total = b.values[0] + b.values[1] + b.values[2];
    };
    int64_t first = 0, second = 0;
    std::thread other(drive, 7, &second);
    drive(1, &first);
    other.join();
    // Sum over runs of 3 x (seed + i) + 0 + 1 + 2.
    EXPECT_EQ(first, 3 * (1000 * 1 + 999 * 1000 / 2) + 3 * 1000);
    EXPECT_EQ(second, 3 * (1000 * 7 + 999 * 1000 / 2) + 3 * 1000);
}

}  // namespace
}  // namespace krx
