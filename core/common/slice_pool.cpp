#include "core/common/slice_pool.h"

#include <new>
#include <system_error>

namespace krx {

namespace {
// A worker polls this many times for the next frame's run before it sleeps:
// about the time a run takes to publish, far less than a frame interval.
constexpr int kSpinPolls = 2000;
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
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        ++generation_;
        published_.store(generation_, std::memory_order_release);
    }
    start_.notify_all();
    for (std::thread& w : workers_) w.join();
}

int32_t SlicePool::processorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n > 64 ? 64 : int32_t(n);
}

void SlicePool::runBands(int32_t bands, BandFunction function, void* context) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        function_ = function;
        context_ = context;
        bands_ = bands;
        pending_ = int32_t(workers_.size());
        ++generation_;
        published_.store(generation_, std::memory_order_release);
    }
    start_.notify_all();
    function(context, 0);
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [&] { return pending_ == 0; });
}

void SlicePool::workerLoop(int32_t band) {
    uint64_t seen = 0;
    for (;;) {
        for (int i = 0; i < kSpinPolls && published_.load(std::memory_order_acquire) == seen; ++i)
            std::this_thread::yield();
        BandFunction function;
        void* context;
        int32_t bands;
        {
            std::unique_lock<std::mutex> hold(lock_);
            start_.wait(hold, [&] { return generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            function = function_;
            context = context_;
            bands = bands_;
        }
        if (band < bands) function(context, band);
        bool last;
        {
            std::lock_guard<std::mutex> hold(lock_);
            last = --pending_ == 0;
        }
        if (last) finished_.notify_one();
    }
}

}  // namespace krx
