#pragma once
// Recursive critical section with owner tracking. The owner is kept so that
// code which relies on a caller holding a lock (the receive lock around a frame,
// the filter lock around a state change) can check it.
#include <windows.h>

#include <atomic>

class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&section_); }
    ~CCritSec() { DeleteCriticalSection(&section_); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() {
        EnterCriticalSection(&section_);
        if (depth_++ == 0) owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
    }
    void Unlock() {
        if (--depth_ == 0) owner_.store(0, std::memory_order_relaxed);
        LeaveCriticalSection(&section_);
    }
    // True when the calling thread holds the section. Only the owner writes
    // owner_, so a reader on another thread never sees its own id there and
    // needs no ordering, only a load that cannot tear.
    bool IsHeldByCurrentThread() const { return owner_.load(std::memory_order_relaxed) == GetCurrentThreadId(); }

private:
    CRITICAL_SECTION section_;
    std::atomic<DWORD> owner_{0};
    LONG depth_ = 0;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : lock_(lock) { lock_->Lock(); }
    ~CAutoLock() { lock_->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* lock_;
};
