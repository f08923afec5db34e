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
// under it again before the wait, so no wake-up is lost. True when it slept.
template <class Done, class Flag>
bool waitFor(Done done, std::mutex& lock, std::condition_variable& cv, Flag&& setSleeping) {
    for (int i = 0; i < SlicePool::kSpinPolls; ++i) {
        if (done()) return false;
        if (i < SlicePool::kSpinPolls / 2)
            cpuRelax();
        else
            std::this_thread::yield();
    }
    std::unique_lock<std::mutex> hold(lock);
    if (done()) return false;
    setSleeping(true);
    cv.wait(hold, done);
    setSleeping(false);
    return true;
}

}  // namespace

SlicePool::SlicePool(int32_t threads) {
    if (threads > kMaxThreads) threads = kMaxThreads;
    for (int32_t index = 1; index < threads; ++index) {
        try {
            workers_.emplace_back([this, index] { workerLoop(index); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

SlicePool::~SlicePool() {
    // No run is in progress (run() returns only when all its bands are done), so
    // every worker polls or sleeps, or is about to find nothing left to claim.
    {
        std::lock_guard<std::mutex> hold(lock_);
        run_.store((generation_ + 1) << kBandBits, std::memory_order_release);
    }
    start_.notify_all();
    for (std::thread& w : workers_) w.join();
}

int32_t SlicePool::processorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n > unsigned(kMaxThreads) ? kMaxThreads : int32_t(n);
}

bool SlicePool::drawBands(uint64_t generation, int32_t bands, int32_t own) {
    bool last = false;
    for (int32_t k = 0; k < bands; ++k) {
        const int32_t band = own + k < bands ? own + k : own + k - bands;
        // A band last claimed in an earlier run is free; a thread still holding
        // an older run's generation can claim nothing, since every band of that
        // run was claimed before the run ended.
        uint64_t seen = claimed_[band].load(std::memory_order_relaxed);
        if (seen >= generation ||
            !claimed_[band].compare_exchange_strong(seen, generation, std::memory_order_acq_rel))
            continue;
        function_(context_, band);
        last = done_.fetch_add(1, std::memory_order_acq_rel) + 1 == bands;
    }
    return last;
}

void SlicePool::runBands(int32_t bands, BandFunction function, void* context) {
    function_ = function;
    context_ = context;
    done_.store(0, std::memory_order_relaxed);
    const uint64_t generation = ++generation_;
    bool wake;
    {
        // Under the lock: a worker that has just decided to sleep either sees the
        // new run before it waits, or is counted and woken.
        std::lock_guard<std::mutex> hold(lock_);
        run_.store((generation << kBandBits) | uint64_t(bands), std::memory_order_release);
        wake = sleepingWorkers_ > 0;
    }
    // One worker is woken here and wakes the others (workerLoop): waking a thread
    // costs the waker tens of microseconds (over a hundred under Wine), which
    // the caller would otherwise pay once per sleeping worker before its band.
    if (wake) start_.notify_one();
    drawBands(generation, bands, 0);
    waitFor([&] { return done_.load(std::memory_order_acquire) == bands; }, lock_, finished_,
            [this](bool on) { callerSleeping_ = on; });
}

void SlicePool::workerLoop(int32_t index) {
    uint64_t seen = 0;
    for (;;) {
        const bool slept = waitFor([&] { return run_.load(std::memory_order_acquire) != seen; }, lock_, start_,
                                   [this](bool on) { sleepingWorkers_ += on ? 1 : -1; });
        if (slept) {
            // Woken for a run: wake the other sleepers, so the caller woke only one.
            bool more;
            {
                std::lock_guard<std::mutex> hold(lock_);
                more = sleepingWorkers_ > 0;
            }
            if (more) start_.notify_all();
        }
        seen = run_.load(std::memory_order_acquire);
        const int32_t bands = int32_t(seen & ((1u << kBandBits) - 1));
        if (bands == 0) return;
        // A thread without a band of its own in this run stays out of it.
        if (index >= bands || !drawBands(seen >> kBandBits, bands, index)) continue;
        // The band that completed the run: wake the caller if it stopped polling.
        bool wake;
        {
            std::lock_guard<std::mutex> hold(lock_);
            wake = callerSleeping_;
        }
        if (wake) finished_.notify_one();
    }
}

}  // namespace krx
