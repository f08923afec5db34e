/*
 * Gives the settings tests one run-time view of tables that belong to separate kernel classes, and
 * derives comparable values from them. SettingsOf finds a filter's rows by effect name. Snapshot
 * reads each row's property from a live filter, while Absent computes the value expected when
 * nothing is stored. Both walk the same rows in the same order, so their results can be compared
 * element by element.
 */
#include "win/tests/filters/filter_settings.h"

#include <gtest/gtest.h>

#include <cstring>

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

namespace krxtest {

namespace {

template <class Effect>
std::vector<StoredSetting> Rows() {
    std::vector<StoredSetting> rows;
    // Property names are widened character by character, which holds for ASCII names.
    for (const auto& d : Effect::settings())
        rows.push_back({std::wstring(d.property, d.property + std::strlen(d.property)), d.registryValue, d.absent,
                        d.iniKey, d.kind == krx::SettingKind::OnOff});
    return rows;
}

}  // namespace

const std::vector<StoredSetting>& SettingsOf(const FilterInfo& f) {
    // Built on the first call and kept until the program ends, so returned references stay valid.
    // A new effect needs an entry whose name equals its FilterInfo's effect.
    static const std::vector<std::pair<std::string, std::vector<StoredSetting>>> all = {
        {"MotionScan", Rows<krx::MotionScanEffect>()},     {"Streak", Rows<krx::StreakEffect>()},
        {"Fire", Rows<krx::FireEffect>()},                 {"Hologram", Rows<krx::HologramEffect>()},
        {"Particles", Rows<krx::ParticlesEffect>()},       {"MotionMosaic", Rows<krx::MotionMosaicEffect>()},
        {"MotionBlur", Rows<krx::MotionBlurEffect>()},     {"Wave", Rows<krx::WaveEffect>()},
        {"Lightning", Rows<krx::LightningEffect>()},       {"MotionEmboss", Rows<krx::MotionEmbossEffect>()},
        {"Ghost", Rows<krx::GhostEffect>()},               {"Bright", Rows<krx::BrightEffect>()},
        {"Predator", Rows<krx::PredatorEffect>()},
    };
    for (const auto& e : all)
        if (e.first == f.effect) return e.second;
    ADD_FAILURE() << "no settings of " << f.effect;
    // A reference must be returned even after the failure, so the first entry serves.
    return all.front().second;
}

std::vector<long> Snapshot(IUnknown* filter, const FilterInfo& f) {
    std::vector<long> values;
    for (const StoredSetting& s : SettingsOf(f)) values.push_back(GetLongProperty(filter, s.property.c_str()));
    return values;
}

std::vector<long> Absent(const FilterInfo& f) {
    std::vector<long> values;
    // A stored 1 reads as -1 through COM, so on/off values are converted before comparing.
    for (const StoredSetting& s : SettingsOf(f))
        values.push_back(s.onOff ? (s.absent ? VARIANT_TRUE : VARIANT_FALSE) : s.absent);
    return values;
}

}  // namespace krxtest
