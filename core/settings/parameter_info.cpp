/*
 * Holds one constant table of setting rows per effect and ties each table to its effect class
 * through a specialization of effectInfo. A caller picks the effect by type, gets a reference to a
 * single EffectInfo, and then walks its rows or looks one up by property name. The EffectInfo only
 * points at the tables, which live as long as the program, so nothing is copied or freed. The row
 * macros keep shared settings worded alike and are undefined once the last table is written.
 */
#include "core/settings/parameter_info.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/frame/frame_geometry.h"

namespace krx {

namespace {

// The tables are fixed before the size of a frame is known, so size-dependent settings advertise
// this largest side. Their texts name the tighter limit that the actual frame sets.
constexpr int32_t kSide = FrameGeometry::kMaxSide;

// Rows every effect shares, so the same setting reads the same everywhere.
#define KRX_ENABLED {"Enabled", 0, 1, "effect on or off"}
#define KRX_FIRST_FRAME {"FirstFrameIsReference", 0, 1, "the first frame of each stream becomes the reference picture"}
// The argument is joined to its neighbours by literal concatenation, so it must be a string
// literal; a variable would not compile. By the rule in the text, Threshold 10 means a difference
// above 70.
#define KRX_THRESHOLD(what)                                                                                    \
    {"Threshold", 1, 100,                                                                                      \
     "motion sensitivity: a pixel moves when its colour sum differs from " what " by more than 7 x Threshold"}
// Only for effects where the switch means comparing against black. Tables in which the same
// property selects detection by brightness spell out their own row.
#define KRX_NO_REFERENCE {"NoReferenceFrame", 0, 1, "compare against black instead of the reference picture"}

const ParameterInfo kBright[] = {
    KRX_ENABLED,
    KRX_FIRST_FRAME,
    KRX_THRESHOLD("the reference"),
    {"Brightness", -1000, 1000, "brightness change of moving pixels, in thousandths of full scale"},
};

// DIRECTION is a sum of flags: 5 is N plus E, and the maximum 511 is all nine flags together. The
// minimum of 1 keeps at least one flag set. A new flag would have to raise that maximum as well as
// extend the text.
const ParameterInfo kFire[] = {
    KRX_ENABLED,
    {"Fire", 0, 1, "fire-like feeding (on) or burn-like feeding (off)"},
    {"ShowBackground", 0, 1, "flames added onto the picture (on) or drawn over black (off)"},
    KRX_FIRST_FRAME,
    KRX_NO_REFERENCE,
    {"Decay", 1, 100, "the least heat that still flows, and the mask of the random loss per step"},
    {"ColorsOffset", 0, 1000, "shift of the flame hue range"},
    {"GradientLevel", 1, 100, "percent of the palette computed from the hue gradient"},
    KRX_THRESHOLD("the reference"),
    {"DIRECTION", 1, 511,
     "directions the heat flows, a bit set: N 1, S 2, E 4, W 8, NE 16, NW 32, SE 64, SW 128, glow 256"},
};

const ParameterInfo kGhost[] = {
    KRX_ENABLED,
    KRX_FIRST_FRAME,
    KRX_THRESHOLD("the reference"),
};

// Threshold has its own row here because the test is per channel instead of on the colour sum: 10
// means a difference above 5 in each channel, not above 70 in total.
const ParameterInfo kPredator[] = {
    KRX_ENABLED,
    KRX_FIRST_FRAME,
    {"Threshold", 1, 100, "a pixel moves when each channel differs from the background copy by more than Threshold / 2"},
    {"HorizontalPixels", 0, kSide, "horizontal displacement in pixels, at most the frame width"},
    {"VerticalPixels", 0, kSide, "vertical displacement in pixels, at most the frame height"},
    {"HorizontalDirection", 0, 1, "direction of the horizontal displacement: 0 left, 1 right"},
    {"VerticalDirection", 0, 1, "direction of the vertical displacement: 0 up, 1 down"},
};

const ParameterInfo kHologram[] = {
    KRX_ENABLED,
    {"LineNoise", 0, 1, "draw the moving noise band"},
    KRX_FIRST_FRAME,
    KRX_NO_REFERENCE,
    {"Hue", 0, 360, "rotation of the hue of the moving object, in degrees"},
    {"Noise", 1, 100, "strength of the random flicker"},
    KRX_THRESHOLD("the reference"),
};

// Motion is measured against the previous frame, so the table has no rows for a reference picture.
const ParameterInfo kMotionBlur[] = {
    KRX_ENABLED,
    {"Hue", 0, 360, "rotation of the trail colours, in degrees"},
    KRX_THRESHOLD("the previous frame's"),
    {"Interval", 1, INT32_MAX, "frames between two additions of new motion"},
};

const ParameterInfo kMotionEmboss[] = {
    KRX_ENABLED,
    KRX_FIRST_FRAME,
    {"Embossp", 0, 1, "bump-map texture (on) or grey emboss (off)"},
    {"NoReferenceFrame", 0, 1, "detect by brightness instead of against the reference picture"},
    {"LightAngle", 0, 360, "azimuth of the light in the picture plane, in degrees"},
    {"Elevation", 0, 180, "height of the light above the picture plane, in degrees"},
    {"Depth", 1, 100, "relief depth"},
    KRX_THRESHOLD("the reference"),
};

const ParameterInfo kMotionMosaic[] = {
    KRX_ENABLED,
    KRX_FIRST_FRAME,
    {"NoReferenceFrame", 0, 1, "detect by brightness instead of against the reference picture"},
    {"SquareSize", 1, 64, "edge length of the mosaic blocks, in pixels"},
    KRX_THRESHOLD("the reference"),
};

// The rectangle is half open, which is why Left and Top end at kSide - 1 while Right and Bottom
// may reach kSide. Left 10 with Right 20 covers columns 10 to 19, ten in all.
const ParameterInfo kMotionScan[] = {
    KRX_ENABLED,
    {"EffectAreaEnabled", 0, 1, "scan only inside the rectangle; off: the whole frame"},
    {"ShowScanLine", 0, 1, "draw the scan line"},
    {"Left", 0, kSide - 1, "first column of the effect rectangle, kept inside the frame"},
    {"Top", 0, kSide - 1, "first picture row of the effect rectangle (row 0 at the top), kept inside the frame"},
    {"Right", 0, kSide, "column after the rectangle's last column, kept inside the frame"},
    {"Bottom", 0, kSide, "picture row after the rectangle's last row, kept inside the frame"},
    {"LineIncrement", 1, kSide - 1, "rows the scan line advances per frame, at most the frame height - 1"},
};

// The setting is an exponent, so its range of 1 to 6 stands for a history of 2 to 64 frames.
const ParameterInfo kParticles[] = {
    KRX_ENABLED,
    {"Distortion", 1, 6, "history depth: each pixel comes from one of the last 2^Distortion frames"},
};

const ParameterInfo kStreak[] = {
    KRX_ENABLED,
    {"HeavyMode", 0, 1, "heavy trails"},
};

const ParameterInfo kLightning[] = {
    KRX_ENABLED,
    KRX_FIRST_FRAME,
    KRX_NO_REFERENCE,
    KRX_THRESHOLD("the reference"),
};

const ParameterInfo kWave[] = {
    KRX_ENABLED,
    KRX_THRESHOLD("the previous frame's"),
    {"WaveSpeed", 1, 10, "simulation steps per frame"},
};

#undef KRX_ENABLED
#undef KRX_FIRST_FRAME
#undef KRX_THRESHOLD
#undef KRX_NO_REFERENCE

// Taking the array by reference lets the compiler deduce N, so the count cannot drift from the
// table when rows are added. The result keeps a bare pointer to the rows, so they need static
// storage.
template <size_t N>
EffectInfo info(const char* name, const char* shortName, const ParameterInfo (&rows)[N]) {
    return EffectInfo{name, shortName, rows, N};
}

}  // namespace

// Built from name, not shortName. As the result is also the INI section, changing a name changes
// the section that settings are looked up in.
std::string EffectInfo::filterName() const { return std::string("Quellin Video EFX ") + name + " Filter"; }

// Compares whole names with case, so "threshold" does not find "Threshold". The argument must be a
// terminated string, not null. The returned pointer leads into the static table and stays valid.
const ParameterInfo* EffectInfo::find(const char* property) const {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(parameters[i].property, property) == 0) return &parameters[i];
    // Reached for a property the effect lacks, such as "Fire" asked of the Ghost table, so callers
    // must check for null.
    return nullptr;
}

// The local static is built on the first call, which C++ makes thread-safe, and later calls return
// the same object. The header declares the general template without a body, so an effect left out
// of the list below fails at link time.
#define KRX_EFFECT_INFO(Effect, name, shortName, rows)        \
    template <>                                               \
    const EffectInfo& effectInfo<Effect>() {                  \
        static const EffectInfo value = info(name, shortName, rows); \
        return value;                                         \
    }

// A new effect needs a line here, a table above, and its class and specialization declared in the
// header.
KRX_EFFECT_INFO(BrightEffect, "Brightness", "bright", kBright)
KRX_EFFECT_INFO(FireEffect, "Fire", "fire", kFire)
KRX_EFFECT_INFO(GhostEffect, "Ghost", "ghost", kGhost)
KRX_EFFECT_INFO(PredatorEffect, "Predator", "predator", kPredator)
KRX_EFFECT_INFO(HologramEffect, "Hologram", "hologram", kHologram)
KRX_EFFECT_INFO(MotionBlurEffect, "Motion Blur", "motionblur", kMotionBlur)
KRX_EFFECT_INFO(MotionEmbossEffect, "Motion Emboss", "motionemboss", kMotionEmboss)
KRX_EFFECT_INFO(MotionMosaicEffect, "Motion Mosaic", "motionmosaic", kMotionMosaic)
KRX_EFFECT_INFO(MotionScanEffect, "Motion Scan", "motionscan", kMotionScan)
KRX_EFFECT_INFO(ParticlesEffect, "Particles", "particles", kParticles)
KRX_EFFECT_INFO(StreakEffect, "Streak", "streak", kStreak)
KRX_EFFECT_INFO(LightningEffect, "Lightning", "lightning", kLightning)
KRX_EFFECT_INFO(WaveEffect, "Wave", "wave", kWave)

#undef KRX_EFFECT_INFO

}  // namespace krx
