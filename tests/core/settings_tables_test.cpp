// The stored forms of every filter's settings, row by row: registry value name,
// absent value, INI key, memory and stream offsets, kind and direct-load range.
// One table here per filter, checked against the kernel's descriptor rows.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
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

namespace krx {
namespace {

// Pins the names, offsets, absent values and guards under which settings are stored, since a
// change to one of them would make saved settings unreadable or give them another meaning. A test
// writes out the rows it expects for one filter, and expectRows compares them with the effect's
// descriptor table, first as plain data and then by running the setters on a single effect. The
// tables are written by hand and not derived from the kernel, so a deliberate change has to be
// made in both places. A second part covers the registry subkeys and what a memory load does after
// a refusal.
constexpr SettingKind B = SettingKind::OnOff;
constexpr SettingKind N = SettingKind::Number;
// As the upper end of a guard this leaves only the lower end in force, because no int32_t is
// larger.
constexpr int32_t kMax = INT32_MAX;

// One expected descriptor row. The members follow the order of the braced lists below, so a new
// member has to go at the end with a default, or the lists have to change with it. Rows without a
// guard leave out the last three.
struct Row {
    const char* property;
    const char* registry;
    int32_t absent;
    const char* ini;
    // Byte offsets into the two block layouts; a value takes four bytes.
    int32_t memory, stream;
    SettingKind kind;
    int32_t accepted;  // a value the setter stores as it is (after the rows above it)
    bool guarded = false;
    int32_t lo = 0, hi = 0;
};

template <class Effect>
void expectRows(const std::vector<Row>& rows) {
    const auto& table = Effect::settings();
    // The loops below index both lists with the same i, so unequal sizes must end the check here.
    ASSERT_EQ(table.size(), rows.size());
    // One effect serves both loops. The first reads the untouched fields, so the setters may only
    // run afterwards, and in the second a setter already sees the values accepted for the rows
    // above it.
    Effect e;
    std::set<int32_t> memory, stream;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& d = table[i];
        const Row& r = rows[i];
        SCOPED_TRACE(r.property);
        EXPECT_STREQ(d.property, r.property);
        EXPECT_STREQ(d.registryValue, r.registry);
        EXPECT_EQ(d.absent, r.absent);
        EXPECT_STREQ(d.iniKey, r.ini);
        EXPECT_EQ(d.memoryOffset, r.memory);
        EXPECT_EQ(d.streamOffset, r.stream);
        EXPECT_EQ(d.kind, r.kind);
        EXPECT_EQ(d.guarded, r.guarded);
        // The ends mean nothing without a guard, so they are compared only where one is set.
        if (r.guarded) {
            EXPECT_EQ(d.lo, r.lo);
            EXPECT_EQ(d.hi, r.hi);
        }
        EXPECT_EQ(load(e.*d.field), r.absent);  // a new kernel starts from the absent values
        memory.insert(d.memoryOffset);
        stream.insert(d.streamOffset);
    }
    // Both blocks are packed: the offsets are 0, 4, ... in some order.
    for (size_t i = 0; i < rows.size(); ++i) {
        // With n rows, n different offsets must turn up in the set, which leaves no room for a gap
        // or for two rows at the same place. Four rows need exactly 0, 4, 8 and 12.
        EXPECT_EQ(memory.count(int32_t(4 * i)), 1u) << 4 * i;
        EXPECT_EQ(stream.count(int32_t(4 * i)), 1u) << 4 * i;
    }
    // Each row's setter writes its own field.
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& d = table[i];
        // The value goes to the setter as it is, without setterArgument, also for on/off rows.
        // Only values that the setter stores unchanged can therefore be used: one that it clamps
        // would return Ok here and fail on the next line.
        EXPECT_EQ((e.*d.setter)(rows[i].accepted), SetResult::Ok) << rows[i].property;
        EXPECT_EQ(load(e.*d.field), rows[i].accepted) << rows[i].property;
    }
}

// Brightness may be negative, which -200 covers; its stored form has to keep the sign.
TEST(SettingsTables, Brightness) {
    expectRows<BrightEffect>({
        {"Enabled", "Bright Enabled", 1, "BrightEnabled", 0, 0, B, 0},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, B, 0},
        {"Threshold", "Threshold", 50, "Threshold", 8, 8, N, 33},
        {"Brightness", "Brightness", 100, "Brightness", 12, 12, N, -200},
    });
}

// The memory block starts with Decay, which is row 5, and puts Enabled at 16, while the stream
// follows the rows. The stored names do not follow the properties either: GradientLevel is kept in
// the INI file as ColorsRange, and NoReferenceFrame as NoFrameReference. Making them uniform would
// lose the values in existing files.
TEST(SettingsTables, Fire) {
    expectRows<FireEffect>({
        {"Enabled", "Fire Enabled", 1, "FireEnabled", 16, 0, B, 0},
        {"Fire", "Fire", 1, "Fire", 20, 4, B, 0},
        {"ShowBackground", "Show Background", 0, "ShowBackground", 24, 8, B, 1},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 28, 12, B, 0},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 32, 16, B, 1},
        {"Decay", "Decay", 15, "Decay", 0, 20, N, 7},
        {"ColorsOffset", "Colors Offset", 660, "ColorsOffset", 4, 24, N, 123},
        {"GradientLevel", "Gradient Level", 50, "ColorsRange", 8, 28, N, 77},
        {"Threshold", "Threshold", 50, "Threshold", 12, 32, N, 9},
        {"DIRECTION", "Direction", 1, "Direction", 36, 36, N, 2},
    });
}

// Three rows make a block of 12 bytes, with the same order in both layouts.
TEST(SettingsTables, Ghost) {
    expectRows<GhostEffect>({
        {"Enabled", "Ghost Enabled", 1, "GhostEnabled", 0, 0, B, 0},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, B, 0},
        {"Threshold", "Threshold", 50, "Threshold", 8, 8, N, 12},
    });
}

// The pixel counts 34 and 35 differ, so that two setters exchanged by mistake would show. The
// directions are numbers although they take 0 and 1 here: as on/off rows they would reach their
// setters as -1 in place of 1.
TEST(SettingsTables, Predator) {
    expectRows<PredatorEffect>({
        {"Enabled", "Predator Enabled", 1, "PredatorEnabled", 0, 0, B, 0},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, B, 0},
        {"Threshold", "Threshold", 50, "Threshold", 8, 8, N, 33},
        {"HorizontalPixels", "HorizontalPixels", 10, "HorizontalPixels", 12, 12, N, 34},
        {"VerticalPixels", "VerticalPixels", 10, "VerticalPixels", 16, 16, N, 35},
        {"HorizontalDirection", "HorizontalDirection", 0, "HorizontalDirection", 20, 20, N, 1},
        {"VerticalDirection", "VerticalDirection", 0, "VerticalDirection", 24, 24, N, 1},
    });
}

// The registry names contain spaces where the INI keys have none, so neither can be formed from
// the other by copying. LineNoise stands between Enabled and FirstFrameIsReference, which moves
// the reference flags four bytes further than in Lightning.
TEST(SettingsTables, Hologram) {
    expectRows<HologramEffect>({
        {"Enabled", "Hologram Enabled", 1, "HologramEnabled", 0, 0, B, 0},
        {"LineNoise", "Line Noise", 1, "LineNoise", 4, 4, B, 0},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 8, 8, B, 0},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 12, 12, B, 1},
        {"Hue", "Hue", 0, "Hue", 16, 16, N, 200},
        {"Noise", "Noise", 10, "Noise", 20, 20, N, 60},
        {"Threshold", "Threshold", 50, "Threshold", 24, 24, N, 99},
    });
}

// Interval has no guard, so a direct load keeps whatever number was stored; the setter takes 500
// as it is.
TEST(SettingsTables, MotionBlur) {
    expectRows<MotionBlurEffect>({
        {"Enabled", "Motion Blur Enabled", 1, "MotionBlurEnabled", 0, 0, B, 0},
        {"Hue", "Hue", 0, "Hue", 4, 4, N, 120},
        {"Threshold", "Threshold", 50, "Threshold", 8, 8, N, 20},
        {"Interval", "Interval", 2, "Interval", 12, 12, N, 500},
    });
}

// Three layouts meet here: the rows, the memory block and the stream block each have their own
// order. Threshold is the last row but lies at 8 in memory and at 16 in the stream. Depth accepts
// 100, the upper end of its guard, and its lower end is 1, so a stored 0 loads as 1.
TEST(SettingsTables, MotionEmboss) {
    expectRows<MotionEmbossEffect>({
        {"Enabled", "Motion Emboss Enabled", 1, "MotionEmbossEnabled", 0, 0, B, 0},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, B, 0},
        {"Embossp", "Embossp", 0, "Embossp", 24, 8, B, 1},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 28, 12, B, 1},
        {"LightAngle", "Light Angle", 180, "LightAngle", 12, 20, N, 45, true, 0, 360},
        {"Elevation", "Elevation", 90, "Elevation", 16, 24, N, 30, true, 0, 180},
        {"Depth", "Depth", 10, "Depth", 20, 28, N, 100, true, 1, 100},
        {"Threshold", "Threshold", 50, "Threshold", 8, 16, N, 1},
    });
}

// SquareSize is tried at 64, the upper end of its guard. The lower end is 1, so a direct load
// cannot leave a square without a side.
TEST(SettingsTables, MotionMosaic) {
    expectRows<MotionMosaicEffect>({
        {"Enabled", "Motion Mosaic Enabled", 1, "MotionMosaicEnabled", 0, 0, B, 0},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, B, 0},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 8, 8, B, 1},
        {"SquareSize", "Square Size", 8, "SquareSize", 12, 12, N, 64, true, 1, 64},
        {"Threshold", "Threshold", 50, "Threshold", 16, 16, N, 70},
    });
}

// Two INI keys differ from their properties: EffectAreaEnabled is stored as CroppingEnabled and
// LineIncrement as ScanLineIncrement. The guards have no real upper end, because a stored edge is
// not compared with a frame size when it is loaded directly.
TEST(SettingsTables, MotionScan) {
    // Right and Bottom come before Left and Top in the accepted values: an edge is
    // normalised against the edges already stored.
    expectRows<MotionScanEffect>({
        {"Enabled", "Motion Scan Enabled", 1, "MotionScanEnabled", 0, 0, B, 0},
        {"EffectAreaEnabled", "Effect Area Enabled", 0, "CroppingEnabled", 4, 4, B, 1},
        {"ShowScanLine", "Show Scan Line", 1, "ShowScanLine", 8, 8, B, 0},
        {"Left", "Left", 0, "Left", 12, 12, N, 0, true, 0, kMax},
        {"Top", "Top", 0, "Top", 16, 16, N, 0, true, 0, kMax},
        {"Right", "Right", 1, "Right", 20, 20, N, 300, true, 1, kMax},
        {"Bottom", "Bottom", 1, "Bottom", 24, 24, N, 200, true, 1, kMax},
        {"LineIncrement", "Line Increment", 1, "ScanLineIncrement", 28, 28, N, 10, true, 1, kMax},
    });
}

TEST(SettingsTables, Particles) {
    // Distortion has no guard: a stored 9 loads as 9 and maps to 16 frames.
    expectRows<ParticlesEffect>({
        {"Enabled", "Particles Enabled", 1, "ParticlesEnabled", 0, 0, B, 0},
        {"Distortion", "Distortion", 4, "Distortion", 4, 4, N, 6},
    });
}

// Two on/off rows, so the blocks have 8 bytes. HeavyMode is off when nothing is stored, and the
// test switches it on.
TEST(SettingsTables, Streak) {
    expectRows<StreakEffect>({
        {"Enabled", "Streak Enabled", 1, "StreakEnabled", 0, 0, B, 0},
        {"HeavyMode", "Heavy Mode", 0, "HeavyMode", 4, 4, B, 1},
    });
}

TEST(SettingsTables, Lightning) {
    expectRows<LightningEffect>({
        {"Enabled", "Lightning Enabled", 1, "LightningEnabled", 0, 0, B, 0},
        {"FirstFrameIsReference", "First Frame Is Reference", 1, "FirstFrameIsReference", 4, 4, B, 0},
        {"NoReferenceFrame", "No Reference Frame", 0, "NoFrameReference", 8, 8, B, 1},
        {"Threshold", "Threshold", 50, "Threshold", 12, 12, N, 30},
    });
}

// Threshold is 70 when nothing is stored, while the other filters with a Threshold row use 50.
TEST(SettingsTables, Wave) {
    // The stream block puts WaveSpeed before Threshold, the memory block after it.
    expectRows<WaveEffect>({
        {"Enabled", "Wave Enabled", 1, "WaveEnabled", 0, 0, B, 0},
        {"Threshold", "Threshold", 70, "Threshold", 4, 8, N, 5},
        {"WaveSpeed", "Wave Speed", 2, "WaveSpeed", 8, 4, N, 10, true, 1, 10},
    });
}

}  // namespace
}  // namespace krx

namespace krx {
namespace {

// Checks what belongs to a whole table and not to a row: where its values are kept and how a
// memory load treats a refusal.
template <class Effect>
void expectKey(const char* subkey, MemoryLoad rule) {
    EXPECT_STREQ(Effect::settings().registryKey, subkey);
    EXPECT_EQ(Effect::settings().memoryLoad, rule) << subkey;
}

TEST(SettingsTables, RegistrySubkeysAndMemoryLoadRules) {
    // Fire and Motion Emboss call every setter of a memory load; the others stop
    // at the first refusal.
    constexpr MemoryLoad Stop = MemoryLoad::StopAtRefusal, Every = MemoryLoad::EverySetter;
    expectKey<BrightEffect>("Bright", Stop);
    // With Every a refused value costs only its own row, and the result is that of the last
    // setter. With Stop the rows after the refusal keep their old values and the caller gets the
    // error.
    expectKey<FireEffect>("Fire", Every);
    expectKey<GhostEffect>("Ghost", Stop);
    expectKey<PredatorEffect>("Predator", Stop);
    expectKey<HologramEffect>("Hologram", Stop);
    expectKey<MotionBlurEffect>("MotionBlur", Stop);
    expectKey<MotionEmbossEffect>("MotionEmboss", Every);
    expectKey<MotionMosaicEffect>("MotionMosaic", Stop);
    expectKey<MotionScanEffect>("MotionScan", Stop);
    expectKey<ParticlesEffect>("Particles", Stop);
    expectKey<StreakEffect>("Streak", Stop);
    expectKey<LightningEffect>("Lightning", Stop);
    expectKey<WaveEffect>("Wave", Stop);
}

}  // namespace
}  // namespace krx
