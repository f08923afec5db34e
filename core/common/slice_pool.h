#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace krx {

// A small set of worker threads that run the bands of one frame together with
// the calling (streaming) thread. Each band of a run is drawn exactly once, by
// one thread; band i goes to thread i (band 0 to the caller) unless that thread
// is late, in which case a thread that is done with its own band takes it. So a
// run is a fixed split of the work whoever draws it, and on a machine busy with
// other programs a run does not wait for a worker the system has not scheduled.
// The caller returns only when every band is done, and the bands' writes are
// visible to it then.
//
// Runs are handed over through atomics: a worker that finished one run polls for
// the next for a short while (the passes of one frame follow each other within
// microseconds) and only then sleeps on the lock, so between frames the workers
// cost nothing. The caller polls for the end of its run the same way before it
// sleeps. Only one thread may call run() at a time.
class SlicePool {
public:
    static constexpr int32_t kMaxThreads = 64;

    // `threads` counts the caller: threads - 1 workers are started (at most
    // kMaxThreads in all). A worker that cannot be started leaves the pool
    // smaller; it never fails.
    explicit SlicePool(int32_t threads);
    ~SlicePool();
    SlicePool(const SlicePool&) = delete;
    SlicePool& operator=(const SlicePool&) = delete;

    int32_t threads() const { return int32_t(workers_.size()) + 1; }

    // Runs task(band) for band = 0 .. bands - 1 (bands <= threads()) and waits
    // for all of them.
    template <class Task>
    void run(int32_t bands, Task&& task) {
        if (bands <= 1 || workers_.empty()) {
            for (int32_t b = 0; b < bands; ++b) task(b);
            return;
        }
        using Plain = std::remove_reference_t<Task>;
        runBands(bands, [](void* context, int32_t band) { (*static_cast<Plain*>(context))(band); },
                 const_cast<void*>(static_cast<const void*>(&task)));
    }

    // The number of threads a host gets when it does not say: one per processor.
    static int32_t processorCount();

    // Polls a waiting thread makes before it sleeps (see waitFor in the source).
    static constexpr int kSpinPolls = 4096;

private:
    using BandFunction = void (*)(void*, int32_t);
    void runBands(int32_t bands, BandFunction function, void* context);
    void workerLoop(int32_t index);
    // Claims and draws the bands of run `generation` still free, own band first;
    // true when the band drawn last completed the run.
    bool drawBands(uint64_t generation, int32_t bands, int32_t own);

    // A run as one word, so a worker learns both from one load: the run's
    // generation above kBandBits, its band count below (0: the pool is ending).
    static constexpr int kBandBits = 7;

    std::vector<std::thread> workers_;
    uint64_t generation_ = 0;  // the caller's count of runs
    // The run being drawn: written by the caller before it publishes the run
    // (release), read by a thread only after it claimed one of the run's bands.
    BandFunction function_ = nullptr;
    void* context_ = nullptr;
    std::atomic<uint64_t> run_{0};
    std::atomic<int32_t> done_{0};  // bands of the current run finished
    // The generation in which each band was last claimed: a claim is the one
    // compare-exchange that raises it to the current run's.
    std::atomic<uint64_t> claimed_[kMaxThreads] = {};

    // Sleeping: a thread that gave up polling waits here. The counts say whether a
    // publisher has anyone to wake; both are changed and read under lock_.
    std::mutex lock_;
    std::condition_variable start_;
    std::condition_variable finished_;
    int32_t sleepingWorkers_ = 0;
    bool callerSleeping_ = false;
};

// Row bands of a frame: band `band` of `bands` covers rows [begin, end). Bands are
// as equal as `align` allows (every boundary but the last is a multiple of it).
struct RowBand {
    int32_t begin = 0;
    int32_t end = 0;
};
inline RowBand rowBand(int32_t rows, int32_t bands, int32_t band, int32_t align = 1) {
    auto boundary = [&](int32_t i) {
        if (i >= bands) return rows;
        const int64_t units = (int64_t(rows) + align - 1) / align;
        const int64_t row = units * i / bands * align;
        return int32_t(row < rows ? row : rows);
    };
    return {boundary(band), boundary(band + 1)};
}

// Row chunks of a frame in an order that spreads each band over the whole frame:
// the rows are cut into chunks of `chunkRows`, and the chunk indices run through
// the chunks by their remainder modulo `bands` first: 0, B, 2B, ..., then 1,
// 1 + B, ... A band, a contiguous range of indices, then holds chunks evenly
// spaced over the frame, so a frame whose cost sits in a few rows (the moving
// ones) still gives every band its share. With one band the order is the rows'.
class ChunkSpread {
public:
    ChunkSpread(int32_t rows, int32_t chunkRows, int32_t bands)
        : rows_(rows < 0 ? 0 : rows), chunkRows_(chunkRows < 1 ? 1 : chunkRows), bands_(bands < 1 ? 1 : bands) {
        chunks_ = (rows_ + chunkRows_ - 1) / chunkRows_;
        perResidue_ = chunks_ / bands_;
        longResidues_ = chunks_ % bands_;
    }
    int32_t chunks() const { return chunks_; }
    RowBand chunk(int32_t index) const {
        // The first longResidues_ remainders have one chunk more than the others.
        const int32_t longRun = longResidues_ * (perResidue_ + 1);
        int32_t residue, i;
        if (index < longRun) {
            residue = index / (perResidue_ + 1);
            i = index % (perResidue_ + 1);
        } else {
            residue = longResidues_ + (index - longRun) / perResidue_;
            i = (index - longRun) % perResidue_;
        }
        const int32_t begin = (residue + i * bands_) * chunkRows_;
        return {begin, begin + chunkRows_ < rows_ ? begin + chunkRows_ : rows_};
    }

private:
    int32_t rows_, chunkRows_, bands_;
    int32_t chunks_ = 0, perResidue_ = 0, longResidues_ = 0;
};

}  // namespace krx
