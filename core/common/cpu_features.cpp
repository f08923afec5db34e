#include "core/common/cpu_features.h"

#include <atomic>

namespace krx {

namespace {

bool detectAvx2() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __builtin_cpu_init();
    // The check includes the system's support for the wide registers (XGETBV).
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<bool> sse2Only{false};

}  // namespace

bool avx2Enabled() {
    static const bool available = detectAvx2();
    return available && !sse2Only.load(std::memory_order_relaxed);
}

void limitToSse2(bool on) { sse2Only.store(on, std::memory_order_relaxed); }

}  // namespace krx
