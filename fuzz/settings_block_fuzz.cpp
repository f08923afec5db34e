// Memory and stream blocks of every filter's settings, and the stream's version
// field. Input: one byte choosing the filter, one choosing the load, then the
// block (a short block is what a stream that ends early delivers: it must not be
// decoded at all).
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/effects/bright/bright_effect.h"
#include "core/effects/fire/fire_effect.h"
#include "core/effects/ghost/ghost_effect.h"
#include "core/effects/hologram/hologram_effect.h"
#include "core/effects/lightning/lightning_effect.h"
#include "core/effects/motion_blur/motion_blur_effect.h"
#include "core/effects/motion_emboss/motion_emboss_effect.h"
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"
#include "core/effects/motion_scan/motion_scan_effect.h"
#include "core/effects/particles/particles_effect.h"
#include "core/effects/predator/predator_effect.h"
#include "core/effects/streak/streak_effect.h"
#include "core/effects/wave/wave_effect.h"
#include "core/settings/settings_codec.h"
#include "core/settings/version_field.h"

namespace {

#define CHECK(c) \
    if (!(c)) __builtin_trap()

std::vector<int32_t> heldValues(const krx::SettingsAccess& s) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < s.size(); ++i) v.push_back(s.held(i));
    return v;
}

template <class Effect>
void fuzzBlock(uint8_t mode, const uint8_t* block, size_t size) {
    Effect effect;
    krx::TableAccess<Effect> s(effect);
    const size_t bytes = krx::blockSize(s);
    CHECK(bytes == 4 * Effect::settings().size());
    if (size < bytes) return;  // a short block is never decoded
    const krx::BlockLayout layout = (mode & 1) ? krx::BlockLayout::Stream : krx::BlockLayout::Memory;
    const std::vector<int32_t> values = krx::decodeBlock(s, layout, block);

    if (mode & 2) {
        // The memory load, through the setters: whatever it takes, the held values
        // are ones the setters produce, so a second load of them changes nothing.
        const krx::SetResult first = krx::loadThroughSetters(s, values);
        const std::vector<int32_t> after = heldValues(s);
        for (size_t i = 0; i < s.size(); ++i)
            if (s.row(i).kind == krx::SettingKind::OnOff) CHECK(after[i] == 0 || after[i] == 1);
        if (first == krx::SetResult::Ok) {
            CHECK(krx::loadThroughSetters(s, after) == krx::SetResult::Ok);
            CHECK(heldValues(s) == after);
        }
    } else {
        // The direct loads: every value as read except the guarded ones, which
        // end up inside their ranges.
        krx::loadDirect(s, values);
        for (size_t i = 0; i < s.size(); ++i) {
            const krx::SettingRow r = s.row(i);
            if (!r.guarded) {
                CHECK(s.held(i) == values[i]);
            } else {
                CHECK(s.held(i) >= r.lo && s.held(i) <= r.hi);
                if (values[i] >= r.lo && values[i] <= r.hi) CHECK(s.held(i) == values[i]);
            }
        }
    }
    // Writing the held values and decoding them again gives the held values back.
    std::vector<uint8_t> out(bytes);
    krx::encodeBlock(s, layout, out.data());
    CHECK(krx::decodeBlock(s, layout, out.data()) == heldValues(s));
    if (!(mode & 2)) {
        // Unguarded direct loads write back exactly what they read.
        bool anyGuarded = false;
        for (size_t i = 0; i < s.size(); ++i) anyGuarded |= s.row(i).guarded;
        if (!anyGuarded) CHECK(std::memcmp(out.data(), block, bytes) == 0);
    }
}

using Fuzzer = void (*)(uint8_t, const uint8_t*, size_t);
const Fuzzer kFilters[] = {
    fuzzBlock<krx::BrightEffect>,       fuzzBlock<krx::FireEffect>,         fuzzBlock<krx::GhostEffect>,
    fuzzBlock<krx::PredatorEffect>,     fuzzBlock<krx::HologramEffect>,     fuzzBlock<krx::MotionBlurEffect>,
    fuzzBlock<krx::MotionEmbossEffect>, fuzzBlock<krx::MotionMosaicEffect>, fuzzBlock<krx::MotionScanEffect>,
    fuzzBlock<krx::ParticlesEffect>,    fuzzBlock<krx::StreakEffect>,       fuzzBlock<krx::LightningEffect>,
    fuzzBlock<krx::WaveEffect>,
};
constexpr size_t kFilterCount = sizeof(kFilters) / sizeof(kFilters[0]);

void fuzzVersionField(const uint8_t* data, size_t size) {
    if (size < 24) return;
    krx::VersionField field;
    std::memcpy(field.data(), data, 24);
    const int32_t v = krx::decodeVersionField(field);
    CHECK(v >= 0);
    CHECK(krx::decodeVersionField(krx::encodeVersionField(v)) == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t filter = data[0], mode = data[1];
    if (filter == 0xFF) {
        fuzzVersionField(data + 2, size - 2);
        return 0;
    }
    kFilters[filter % kFilterCount](mode, data + 2, size - 2);
    return 0;
}
