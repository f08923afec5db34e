// The parameter ranges and meanings that hosts show, against the descriptor rows
// and the setters they describe.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>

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
#include "core/settings/parameter_info.h"

namespace krx {
namespace {

// Checks that the range and text shown for a setting agree with its descriptor row and with what
// the row's setter really stores. expectInfoMatchesTable walks both lists of one effect side by
// side, then sends the ends of the shown range and the values just outside it through the setter
// and reads the field back. A range that depends on the frame needs a prepare specialisation,
// which runs before the setter is tried. A last test pins some filter names and the lookup of an
// unknown property.
constexpr int32_t kSide = FrameGeometry::kMaxSide;
// On/off setters are given -1 for true, while the field they write holds 1.
constexpr int32_t kVariantTrue = -1;

// Ranges that follow the frame size are checked on the largest frame.
template <class Effect>
void prepare(Effect&) {}
// The displacement setters refuse values beyond the frame, so the frame has to be at its largest
// before the upper end is tried.
template <>
void prepare(PredatorEffect& e) {
    e.setConnection(kSide, kSide);
}
// An edge is normalised against the edges already stored, and Right and Bottom start at 1. Both
// are moved out here, after the frame size is set, to leave Left and Top room up to their upper
// ends.
template <>
void prepare(MotionScanEffect& e) {
    e.setFrameSize(kSide, kSide);
    e.setRight(kSide);
    e.setBottom(kSide);
}

template <class Effect>
void expectInfoMatchesTable() {
    const EffectInfo& info = effectInfo<Effect>();
    const auto& table = Effect::settings();
    SCOPED_TRACE(info.name);
    // One entry per descriptor row, in the rows' order, and no other.
    ASSERT_EQ(info.count, table.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < table.size(); ++i) {
        const ParameterInfo& p = info.parameters[i];
        const auto& d = table[i];
        SCOPED_TRACE(d.property);
        EXPECT_STREQ(p.property, d.property);
        EXPECT_TRUE(seen.insert(p.property).second) << "listed twice";
        // Comparing addresses proves that the lookup returns this very entry and not another one
        // with the same name.
        EXPECT_EQ(info.find(d.property), &p);
        ASSERT_NE(p.meaning, nullptr);
        EXPECT_GT(std::strlen(p.meaning), 8u);
        EXPECT_EQ(std::strchr(p.meaning, '\n'), nullptr) << "one line";
        ASSERT_LE(p.min, p.max);
        // The default lies in the range shown for it.
        EXPECT_GE(d.absent, p.min);
        EXPECT_LE(d.absent, p.max);

        // The setter takes both ends as they are and does not store what lies beyond.
        auto storedAfter = [&](int32_t v) {
            // A fresh effect for each probe keeps a refused or normalised value from colouring the
            // next one.
            Effect e;
            prepare(e);
            (e.*d.setter)(v);
            return load(e.*d.field);
        };
        if (d.kind == SettingKind::OnOff) {
            EXPECT_EQ(p.min, 0);
            EXPECT_EQ(p.max, 1);
            EXPECT_EQ(storedAfter(kVariantTrue), 1);
            EXPECT_EQ(storedAfter(0), 0);
            continue;
        }
        EXPECT_EQ(storedAfter(p.min), p.min);
        EXPECT_EQ(storedAfter(p.max), p.max);
        // At INT32_MIN there is nothing below to try, and p.min - 1 would overflow, which is
        // undefined for signed integers.
        if (p.min > INT32_MIN) {
            // Only inequality is asked for, because setters differ: Fire's ColorsOffset turns 5000
            // into 1000, while Predator refuses a displacement that is too large and keeps the old
            // one.
            EXPECT_NE(storedAfter(p.min - 1), p.min - 1);
        }
        if (p.max < INT32_MAX) {
            EXPECT_NE(storedAfter(p.max + 1), p.max + 1);
        }
    }
}

TEST(ParameterInfo, EveryDescriptorRowHasExactlyOneEntryWithItsSettersRange) {
    expectInfoMatchesTable<BrightEffect>();
    expectInfoMatchesTable<FireEffect>();
    expectInfoMatchesTable<GhostEffect>();
    expectInfoMatchesTable<PredatorEffect>();
    expectInfoMatchesTable<HologramEffect>();
    expectInfoMatchesTable<MotionBlurEffect>();
    expectInfoMatchesTable<MotionEmbossEffect>();
    expectInfoMatchesTable<MotionMosaicEffect>();
    expectInfoMatchesTable<MotionScanEffect>();
    expectInfoMatchesTable<ParticlesEffect>();
    expectInfoMatchesTable<StreakEffect>();
    expectInfoMatchesTable<LightningEffect>();
    expectInfoMatchesTable<WaveEffect>();
}

TEST(ParameterInfo, FilterNamesAreTheIniSections) {
    EXPECT_EQ(effectInfo<BrightEffect>().filterName(), "Quellin Video EFX Brightness Filter");
    EXPECT_EQ(effectInfo<MotionBlurEffect>().filterName(), "Quellin Video EFX Motion Blur Filter");
    EXPECT_EQ(effectInfo<WaveEffect>().filterName(), "Quellin Video EFX Wave Filter");
    EXPECT_EQ(effectInfo<BrightEffect>().find("Nope"), nullptr);
}

}  // namespace
}  // namespace krx
