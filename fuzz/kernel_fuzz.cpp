// Drives one effect kernel through a sequence of operations taken from the
// fuzzer's bytes: connections at any frame size, streaming starts and stops,
// setters, values stored straight into the fields (as the registry and stream
// loads do, any 32-bit value, with frames processed while such a load is only
// half done), SetReferenceFrame in every mode and frames of any content.
//
// Every buffer handed to the kernel sits between poisoned guard zones, so a read
// or write past it stops ASan at once, and the guard bytes are compared after
// every operation. The checks that do not need ASan:
// - a disabled effect passes its input unchanged;
// - a frame never changes a setting (the kernels read parameters, the
//   application's thread owns them);
// - after a direct load has applied its range guards, every guarded setting
//   lies in its range, and it stays there across frames.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/effects/effect_catalog.h"
#include "core/settings/settings_codec.h"

namespace {

using krx::FrameGeometry;
using krx::EffectKernel;
using krx::EffectType;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC7;
constexpr int64_t kMaxPixels = int64_t(2) << 20;  // a few megapixels
constexpr int kMaxOps = 48;
constexpr int kMaxFrames = 12;

[[noreturn]] void fail(const EffectType& t, const char* what) {
    std::fprintf(stderr, "kernel %s: %s\n", t.name, what);
    std::abort();
}

// A buffer of n bytes with poisoned guard zones before and after it.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t n) : n_(n), raw_(new uint8_t[n + 2 * kGuard]) {
        std::memset(raw_.get(), kGuardByte, n + 2 * kGuard);
        poison();
    }
    ~GuardedBuffer() { unpoison(); }
    uint8_t* data() { return raw_.get() + kGuard; }
    size_t size() const { return n_; }
    bool guardsIntact() {
        unpoison();
        bool ok = true;
        for (size_t i = 0; i < kGuard && ok; ++i)
            ok = raw_[i] == kGuardByte && raw_[kGuard + n_ + i] == kGuardByte;
        poison();
        return ok;
    }

private:
    void poison() {
        ASAN_POISON_MEMORY_REGION(raw_.get(), kGuard);
        ASAN_POISON_MEMORY_REGION(raw_.get() + kGuard + n_, kGuard);
    }
    void unpoison() {
        ASAN_UNPOISON_MEMORY_REGION(raw_.get(), kGuard);
        ASAN_UNPOISON_MEMORY_REGION(raw_.get() + kGuard + n_, kGuard);
    }
    size_t n_;
    std::unique_ptr<uint8_t[]> raw_;
};

// Frame content: a tile of fuzzer bytes repeated over the frame, so small inputs
// still give structured pictures (flat areas, edges, moving spots from frame to
// frame as the tile changes).
void fill(FuzzedDataProvider& in, uint8_t* p, size_t n) {
    const std::vector<uint8_t> tile = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 97));
    if (tile.empty()) {
        std::memset(p, 0, n);
        return;
    }
    for (size_t i = 0; i < n; i += tile.size()) std::memcpy(p + i, tile.data(), std::min(tile.size(), n - i));
}

FrameGeometry pickGeometry(FuzzedDataProvider& in, const EffectType& t) {
    // Mostly small frames (fast, and the edge cases live there), sometimes any size.
    const bool large = in.ConsumeIntegralInRange<int>(0, 15) == 0;
    const int32_t limit = large ? 4096 : 70;
    int32_t w = in.ConsumeIntegralInRange<int32_t>(1, limit);
    int32_t h = in.ConsumeIntegralInRange<int32_t>(1, limit);
    while (int64_t(w) * h > kMaxPixels) h /= 2;
    if (!t.accepts(w, h)) {
        w = std::max(w, 42);
        h = std::max(h, 42);
    }
    return {w, h};
}

class Run {
public:
    Run(FuzzedDataProvider& in, const EffectType& t, EffectKernel& k) : in_(in), t_(t), k_(k), s_(k.settings()) {}

    void go() {
        connect(pickGeometry(in_, t_));
        for (int op = 0; op < kMaxOps && in_.remaining_bytes() > 0; ++op) {
            step(in_.ConsumeIntegralInRange<int>(0, 9));
            checkGuards();
        }
        k_.effect().stopStreaming();
    }

private:
    void step(int op) {
        const size_t n = s_.size();
        switch (op) {
            case 0: {  // a setter, with any value
                const size_t i = in_.ConsumeIntegralInRange<size_t>(0, n - 1);
                s_.set(i, in_.ConsumeIntegral<int32_t>());
                guardsApplied_ = false;  // setters have ranges of their own
                break;
            }
            case 1: {  // a direct load: every value stored, a frame may run in between
                guardsApplied_ = false;
                for (size_t i = 0; i < n; ++i) {
                    s_.storeDirect(i, in_.ConsumeIntegral<int32_t>());
                    if (in_.ConsumeBool()) frame();
                }
                krx::finishDirectLoad(s_);
                checkGuardedRanges();
                break;
            }
            case 2: {  // one stored value, left unguarded until the next load finishes
                const size_t i = in_.ConsumeIntegralInRange<size_t>(0, n - 1);
                s_.storeDirect(i, in_.ConsumeIntegral<int32_t>());
                guardsApplied_ = false;
                break;
            }
            case 3:
            case 4:
            case 5:
                frame();
                break;
            case 6:
                referenceRequest();
                break;
            case 7:  // stop
                k_.effect().stopStreaming();
                streaming_ = false;
                break;
            case 8:  // start (again)
                start();
                break;
            default:  // reconnection at another size
                k_.effect().stopStreaming();
                streaming_ = false;
                if (in_.ConsumeBool()) k_.disconnect();
                connect(pickGeometry(in_, t_));
                break;
        }
    }

    void connect(const FrameGeometry& g) {
        g_ = g;
        in_buf_ = std::make_unique<GuardedBuffer>(g.frameBytes());
        out_buf_ = std::make_unique<GuardedBuffer>(g.frameBytes());
        ref_buf_ = std::make_unique<GuardedBuffer>(g.frameBytes());
        k_.connect(g.width, g.height, true);
        start();
    }

    void start() {
        k_.effect().startStreaming(g_);
        streaming_ = true;
    }

    void frame() {
        if (!streaming_ || frames_ >= kMaxFrames) return;
        ++frames_;
        fill(in_, in_buf_->data(), in_buf_->size());
        if (in_.ConsumeBool()) fill(in_, out_buf_->data(), out_buf_->size());  // a recycled buffer
        std::vector<int32_t> before(s_.size());
        for (size_t i = 0; i < before.size(); ++i) before[i] = s_.held(i);
        const bool enabled = k_.effect().enabled.load() != 0;

        k_.effect().processFrame(in_buf_->data(), out_buf_->data());

        for (size_t i = 0; i < before.size(); ++i)
            if (s_.held(i) != before[i]) fail(t_, "a frame changed a setting");
        if (!enabled && std::memcmp(in_buf_->data(), out_buf_->data(), g_.frameBytes()) != 0)
            fail(t_, "a disabled effect changed the frame");
        if (guardsApplied_) checkGuardedRanges();
    }

    void referenceRequest() {
        const int32_t mode = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<int32_t>(0, 2) : in_.ConsumeIntegral<int32_t>();
        const bool connected = in_.ConsumeIntegralInRange<int>(0, 7) != 0;
        const bool null = in_.ConsumeIntegralInRange<int>(0, 7) == 0;
        if (!null) fill(in_, ref_buf_->data(), ref_buf_->size());
        const krx::RequestResult r =
            k_.setReferenceFrame(null ? nullptr : ref_buf_->data(), in_.ConsumeIntegral<int32_t>(), mode, connected);
        if (!t_.hasReference) return;
        if (mode == krx::kRefUseBuffer && null && r != krx::RequestResult::NullBuffer)
            fail(t_, "a null buffer was not refused with E_POINTER");
        if (mode != krx::kRefUseNextFrame && !connected && r == krx::RequestResult::Accepted)
            fail(t_, "a request was accepted with the input unconnected");
        if ((mode < 0 || mode > 2) && r != krx::RequestResult::Refused) fail(t_, "an unknown mode was accepted");
    }

    void checkGuardedRanges() {
        guardsApplied_ = true;
        for (size_t i = 0; i < s_.size(); ++i) {
            const krx::SettingRow r = s_.row(i);
            if (r.guarded && (s_.held(i) < r.lo || s_.held(i) > r.hi)) {
                std::fprintf(stderr, "%s = %d outside %d..%d\n", r.property, s_.held(i), r.lo, r.hi);
                fail(t_, "a guarded setting left its range");
            }
        }
    }

    void checkGuards() {
        if (!in_buf_->guardsIntact() || !out_buf_->guardsIntact() || !ref_buf_->guardsIntact())
            fail(t_, "a write past a frame buffer");
    }

    FuzzedDataProvider& in_;
    const EffectType& t_;
    EffectKernel& k_;
    krx::SettingsAccess& s_;
    FrameGeometry g_;
    std::unique_ptr<GuardedBuffer> in_buf_, out_buf_, ref_buf_;
    bool streaming_ = false;
    bool guardsApplied_ = false;
    int frames_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::vector<EffectType>& catalog = krx::effectCatalog();
    const EffectType& type = catalog[in.ConsumeIntegral<uint8_t>() % catalog.size()];
    std::unique_ptr<EffectKernel> kernel = type.create();
    Run(in, type, *kernel).go();
    return 0;
}
