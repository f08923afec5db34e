#include "core/common/slice_pool.h"

#include <new>
#include <system_error>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace krx {

namespace {

inline void cpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Polls `done` for a while, then sleeps on `cv` until it holds. The first polls
// only pause the core (a pass of a frame ends within microseconds); later ones
// give the processor away, which on a machine with more threads than cores lets
// the thread we wait for run. `sleeping` tells the thread that will make `done`
// true that it must wake us; it is set and read under `lock`, and `done` is read
// under it again before the wait, so no wake-up is lost.
template <class Done, class Flag>
void waitFor(Done done, std::mutex& lock, std::condition_variable& cv, Flag&& setSleeping) {
    for (int i = 0; i < SlicePool::kSpinPolls; ++i) {
        if (done()) return;
        if (i < SlicePool::kSpinPolls / 2)
            cpuRelax();
        else
            std::this_thread::yield();
    }
    std::unique_lock<std::mutex> hold(lock);
    if (done()) return;
    setSleeping(true);
    cv.wait(hold, done);
    setSleeping(false);
}

}  // namespace

SlicePool::SlicePool(int32_t threads) {
    for (int32_t band = 1; band < threads; ++band) {
        try {
            workers_.emplace_back([this, band] { workerLoop(band); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

SlicePool::~SlicePool() {
    // No run is in progress (run() returns only when every worker is done with it),
    // so every worker is polling or asleep, waiting for the next generation.
    stopping_ = true;
    {
        std::lock_guard<std::mutex> hold(lock_);
        generation_.fetch_add(1, std::memory_order_release);
    }
    start_.notify_all();
    for (std::thread& w : workers_) w.join();
}

int32_t SlicePool::processorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n > 64 ? 64 : int32_t(n);
}

void SlicePool::runBands(int32_t bands, BandFunction function, void* context) {
    function_ = function;
    context_ = context;
    bands_ = bands;
    pending_.store(int32_t(workers_.size()), std::memory_order_relaxed);
    bool wake;
    {
        // Under the lock: a worker that has just decided to sleep either sees the
        // new generation before it waits, or is counted and woken.
        std::lock_guard<std::mutex> hold(lock_);
        generation_.fetch_add(1, std::memory_order_release);
        wake = sleepingWorkers_ > 0;
    }
    if (wake) start_.notify_all();
    function(context, 0);
    waitFor([this] { return pending_.load(std::memory_order_acquire) == 0; }, lock_, finished_,
            [this](bool on) { callerSleeping_ = on; });
}

void SlicePool::workerLoop(int32_t band) {
    uint64_t seen = 0;
    for (;;) {
        waitFor([&] { return generation_.load(std::memory_order_acquire) != seen; }, lock_, start_,
                [this](bool on) { sleepingWorkers_ += on ? 1 : -1; });
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_) return;
        if (band < bands_) function_(context_, band);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // The last band of the run: wake the caller if it stopped polling.
            bool wake;
            {
                std::lock_guard<std::mutex> hold(lock_);
                wake = callerSleeping_;
            }
            if (wake) finished_.notify_one();
        }
    }
}

}  // namespace krx
