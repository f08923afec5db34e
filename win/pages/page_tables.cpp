// One table per page: which property each control drives, its kind and range,
// and what its enabled state follows.
#include "win/pages/page_tables.h"

#include "KRXMotionFX.h"
#include "resource.h"

namespace krx::win {

namespace {

// Handler behind the set-reference button. It passes no picture, just the flag REF_USENEXTFRAME.
// It is a template because SetReferenceFrame is called through each filter's own interface type.
template <class Interface>
HRESULT NextFrameIsReference(IUnknown* filter) {
    // A plain cast, not a QueryInterface: the pointer passed in must already be the one for
    // Interface. The template argument and the IID in the same table therefore have to name the
    // same interface; a mismatch would compile and call through the wrong vtable.
    return static_cast<Interface*>(filter)->SetReferenceFrame(nullptr, 0, REF_USENEXTFRAME);
}

// The properties and controls every page with a reference picture has.
#define KRX_REFERENCE_PROPERTIES(I) \
    KRX_PAGE_PROPERTY(I, VARIANT_BOOL, FirstFrameIsReference), KRX_PAGE_PROPERTY(I, long, Threshold)
// Expands to three entries separated by commas, so it can stand in the middle of a control list.
// Use it together with KRX_REFERENCE_PROPERTIES, because the track bar finds its property by the
// text "Threshold", and give the table a NextFrameIsReference handler for the button. The dialog
// resource needs all four control ids named here.
#define KRX_REFERENCE_CONTROLS                                                    \
    TrackBar(IDC_THRESHOLD, "Threshold", 1, 100, 5, IDC_THRESHOLD_TEXT),         \
        FirstFrameBox(IDC_FIRST_FRAME), ReferenceButton(IDC_SET_REFERENCE)

}  // namespace

// Brightness has a signed range, -1000 to 1000, so the bar's middle is 0.
const PageDescription& BrightPageDescription() {
    // Built on the first call and kept for the life of the module, so the returned reference stays
    // valid and later calls get the same object. Controls refer to properties by text:
    // "Brightness" must match the name given to KRX_PAGE_PROPERTY, and the compiler does not check
    // that the two agree.
    static const PageDescription d = {
        L"Brightness property page", "Quellin Video EFX Brightness Filter", IDD_BRIGHT, IDS_BRIGHT_TITLE,
        &IID_IKRXBright, false,
        {KRX_PAGE_PROPERTY(IKRXBright, VARIANT_BOOL, Enabled), KRX_REFERENCE_PROPERTIES(IKRXBright),
         KRX_PAGE_PROPERTY(IKRXBright, long, Brightness)},
        {EnableBox(IDC_BRIGHT_ENABLE), KRX_REFERENCE_CONTROLS,
         TrackBar(IDC_BRIGHT_BRIGHTNESS, "Brightness", -1000, 1000, 10, IDC_BRIGHT_BRIGHTNESS_TEXT)},
        NextFrameIsReference<IKRXBright>};
    return d;
}

// Nine buttons, eight compass directions and DIR_GLOW, stand for values of the single DIRECTION
// property. Each gives just its id and value, so the property's name does not appear beside them.
// In the property list DIRECTION is written twice because the type and the property share that
// name.
const PageDescription& FirePageDescription() {
    static const PageDescription d = {
        L"Fire property page", "Quellin Video EFX Fire Filter", IDD_FIRE, IDS_FIRE_TITLE, &IID_IKRXFire, false,
        {KRX_PAGE_PROPERTY(IKRXFire, VARIANT_BOOL, Enabled), KRX_REFERENCE_PROPERTIES(IKRXFire),
         KRX_PAGE_PROPERTY(IKRXFire, long, GradientLevel), KRX_PAGE_PROPERTY(IKRXFire, long, ColorsOffset),
         KRX_PAGE_PROPERTY(IKRXFire, long, Decay), KRX_PAGE_PROPERTY(IKRXFire, DIRECTION, DIRECTION),
         KRX_PAGE_PROPERTY(IKRXFire, VARIANT_BOOL, Fire), KRX_PAGE_PROPERTY(IKRXFire, VARIANT_BOOL, ShowBackground),
         KRX_PAGE_PROPERTY(IKRXFire, VARIANT_BOOL, NoReferenceFrame)},
        {EnableBox(IDC_FIRE_ENABLE), KRX_REFERENCE_CONTROLS,
         TrackBar(IDC_FIRE_GRADIENT, "GradientLevel", 0, 100, 5, IDC_FIRE_GRADIENT_TEXT),
         TrackBar(IDC_FIRE_OFFSET, "ColorsOffset", 0, 1000, 5, IDC_FIRE_OFFSET_TEXT),
         TrackBar(IDC_FIRE_DECAY, "Decay", 1, 100, 5, IDC_FIRE_DECAY_TEXT),
         DirectionButton(IDC_FIRE_NORTH, DIR_NORTH), DirectionButton(IDC_FIRE_SOUTH, DIR_SOUTH),
         DirectionButton(IDC_FIRE_EAST, DIR_EAST), DirectionButton(IDC_FIRE_WEST, DIR_WEST),
         DirectionButton(IDC_FIRE_NORTHEAST, DIR_NORTHEAST), DirectionButton(IDC_FIRE_NORTHWEST, DIR_NORTHWEST),
         DirectionButton(IDC_FIRE_SOUTHEAST, DIR_SOUTHEAST), DirectionButton(IDC_FIRE_SOUTHWEST, DIR_SOUTHWEST),
         DirectionButton(IDC_FIRE_GLOW, DIR_GLOW), CheckBox(IDC_FIRE_FIRE, "Fire"),
         CheckBox(IDC_FIRE_BACKGROUND, "ShowBackground"), NoReferenceBox(IDC_NO_REFERENCE)},
        NextFrameIsReference<IKRXFire>};
    return d;
}

// The smallest table with a reference picture: the enable box and the shared reference entries,
// with nothing of its own.
const PageDescription& GhostPageDescription() {
    static const PageDescription d = {
        L"Ghost property page", "Quellin Video EFX Ghost Filter", IDD_GHOST, IDS_GHOST_TITLE, &IID_IKRXGhost, false,
        {KRX_PAGE_PROPERTY(IKRXGhost, VARIANT_BOOL, Enabled), KRX_REFERENCE_PROPERTIES(IKRXGhost)},
        {EnableBox(IDC_GHOST_ENABLE), KRX_REFERENCE_CONTROLS},
        NextFrameIsReference<IKRXGhost>};
    return d;
}

// The pixel edits state no range here, unlike the track bars, and each spin is listed right after
// its edit. The two lists hold texts without their enum values, so check the order of the texts
// against the direction constants before changing it. The flag after the IID is true here and on
// Motion Scan, the two tables with numeric edits, and false in the others.
const PageDescription& PredatorPageDescription() {
    static const PageDescription d = {
        L"Predator property page", "Quellin Video EFX Predator Filter", IDD_PREDATOR, IDS_PREDATOR_TITLE,
        &IID_IKRXPredator, true,
        {KRX_PAGE_PROPERTY(IKRXPredator, VARIANT_BOOL, Enabled), KRX_REFERENCE_PROPERTIES(IKRXPredator),
         KRX_PAGE_PROPERTY(IKRXPredator, long, HorizontalPixels), KRX_PAGE_PROPERTY(IKRXPredator, long, VerticalPixels),
         KRX_PAGE_PROPERTY(IKRXPredator, HorizontalDirectionConstants, HorizontalDirection),
         KRX_PAGE_PROPERTY(IKRXPredator, VerticalDirectionConstants, VerticalDirection)},
        {EnableBox(IDC_PREDATOR_ENABLE), KRX_REFERENCE_CONTROLS,
         NumericEdit(IDC_PREDATOR_HORIZONTAL, "HorizontalPixels"), Spin(IDC_PREDATOR_HORIZONTAL_SPIN),
         NumericEdit(IDC_PREDATOR_VERTICAL, "VerticalPixels"), Spin(IDC_PREDATOR_VERTICAL_SPIN),
         DropList(IDC_PREDATOR_HORIZONTAL_DIRECTION, "HorizontalDirection", {"Left direction", "Right direction"}),
         DropList(IDC_PREDATOR_VERTICAL_DIRECTION, "VerticalDirection", {"Up direction", "Down direction"})},
        NextFrameIsReference<IKRXPredator>};
    return d;
}

// IDC_HUE, IDC_THRESHOLD and IDC_NO_REFERENCE recur in other tables. That works because a control
// id has to be unique just within its own dialog.
const PageDescription& HologramPageDescription() {
    static const PageDescription d = {
        L"Hologram property page", "Quellin Video EFX Hologram Filter", IDD_HOLOGRAM, IDS_HOLOGRAM_TITLE,
        &IID_IKRXHologram, false,
        {KRX_PAGE_PROPERTY(IKRXHologram, VARIANT_BOOL, Enabled), KRX_REFERENCE_PROPERTIES(IKRXHologram),
         KRX_PAGE_PROPERTY(IKRXHologram, long, Hue), KRX_PAGE_PROPERTY(IKRXHologram, long, Noise),
         KRX_PAGE_PROPERTY(IKRXHologram, VARIANT_BOOL, LineNoise),
         KRX_PAGE_PROPERTY(IKRXHologram, VARIANT_BOOL, NoReferenceFrame)},
        {EnableBox(IDC_HOLOGRAM_ENABLE), KRX_REFERENCE_CONTROLS, TrackBar(IDC_HUE, "Hue", 0, 360, 5, IDC_HUE_TEXT),
         TrackBar(IDC_NOISE, "Noise", 1, 100, 5, IDC_NOISE_TEXT), CheckBox(IDC_HOLOGRAM_LINE_NOISE, "LineNoise"),
         NoReferenceBox(IDC_NO_REFERENCE)},
        NextFrameIsReference<IKRXHologram>};
    return d;
}

// Threshold is listed by itself here, since the shared reference macro would also bring in
// FirstFrameIsReference and the reference button. With no such button the last member is null; a
// table that gains the button needs a handler there too.
const PageDescription& MotionBlurPageDescription() {
    static const PageDescription d = {
        L"Motion Blur property page", "Quellin Video EFX Motion Blur Filter", IDD_MOTIONBLUR, IDS_MOTIONBLUR_TITLE,
        &IID_IKRXMotionBlur, false,
        {KRX_PAGE_PROPERTY(IKRXMotionBlur, VARIANT_BOOL, Enabled), KRX_PAGE_PROPERTY(IKRXMotionBlur, long, Hue),
         KRX_PAGE_PROPERTY(IKRXMotionBlur, long, Threshold), KRX_PAGE_PROPERTY(IKRXMotionBlur, long, Interval)},
        {EnableBox(IDC_BLUR_ENABLE), TrackBar(IDC_HUE, "Hue", 0, 360, 5, IDC_HUE_TEXT),
         TrackBar(IDC_THRESHOLD, "Threshold", 1, 100, 5, IDC_THRESHOLD_TEXT),
         TrackBar(IDC_BLUR_INTERVAL, "Interval", 1, 200, 5, IDC_BLUR_INTERVAL_TEXT)},
        nullptr};
    return d;
}

// Two radio buttons share the one Boolean Embossp: false belongs to the emboss button and true to
// the bump map button. Both must name the same property, or choosing one would not replace the
// other's value.
const PageDescription& MotionEmbossPageDescription() {
    static const PageDescription d = {
        L"Motion Emboss property page", "Quellin Video EFX Motion Emboss Filter", IDD_MOTIONEMBOSS,
        IDS_MOTIONEMBOSS_TITLE, &IID_IKRXMotionEmboss, false,
        {KRX_PAGE_PROPERTY(IKRXMotionEmboss, VARIANT_BOOL, Enabled), KRX_REFERENCE_PROPERTIES(IKRXMotionEmboss),
         KRX_PAGE_PROPERTY(IKRXMotionEmboss, long, LightAngle), KRX_PAGE_PROPERTY(IKRXMotionEmboss, long, Elevation),
         KRX_PAGE_PROPERTY(IKRXMotionEmboss, long, Depth), KRX_PAGE_PROPERTY(IKRXMotionEmboss, VARIANT_BOOL, Embossp),
         KRX_PAGE_PROPERTY(IKRXMotionEmboss, VARIANT_BOOL, NoReferenceFrame)},
        {EnableBox(IDC_EMBOSS_ENABLE), KRX_REFERENCE_CONTROLS,
         TrackBar(IDC_EMBOSS_ANGLE, "LightAngle", 0, 360, 5, IDC_EMBOSS_ANGLE_TEXT),
         TrackBar(IDC_EMBOSS_ELEVATION, "Elevation", 0, 180, 5, IDC_EMBOSS_ELEVATION_TEXT),
         TrackBar(IDC_EMBOSS_DEPTH, "Depth", 1, 100, 5, IDC_EMBOSS_DEPTH_TEXT),
         Radio(IDC_EMBOSS_EMBOSS, "Embossp", false), Radio(IDC_EMBOSS_BUMPMAP, "Embossp", true),
         NoReferenceBox(IDC_NO_REFERENCE)},
        NextFrameIsReference<IKRXMotionEmboss>};
    return d;
}

// SquareSize runs from 1 to 64, so the bar cannot offer a square of size 0.
const PageDescription& MotionMosaicPageDescription() {
    static const PageDescription d = {
        L"Motion Mosaic property page", "Quellin Video EFX Motion Mosaic Filter", IDD_MOTIONMOSAIC,
        IDS_MOTIONMOSAIC_TITLE, &IID_IKRXMotionMosaic, false,
        {KRX_PAGE_PROPERTY(IKRXMotionMosaic, VARIANT_BOOL, Enabled), KRX_REFERENCE_PROPERTIES(IKRXMotionMosaic),
         KRX_PAGE_PROPERTY(IKRXMotionMosaic, long, SquareSize),
         KRX_PAGE_PROPERTY(IKRXMotionMosaic, VARIANT_BOOL, NoReferenceFrame)},
        {EnableBox(IDC_MOSAIC_ENABLE), KRX_REFERENCE_CONTROLS,
         TrackBar(IDC_MOSAIC_SIZE, "SquareSize", 1, 64, 5, IDC_MOSAIC_SIZE_TEXT), NoReferenceBox(IDC_NO_REFERENCE)},
        NextFrameIsReference<IKRXMotionMosaic>};
    return d;
}

// CMotionScanPage looks up LineIncrement, Left, Top, Right and Bottom by these texts, so a rename
// has to be made there as well. The edits have no fixed range because the page sets the spins from
// the input frame: unconnected, the height is taken as 1600 and the increment runs from 1 to 1599.
// The four edges and their spins follow Gate::EffectArea. The EffectAreaEnabled box itself carries
// no gate, for once cleared it could otherwise not be ticked again.
const PageDescription& MotionScanPageDescription() {
    static const PageDescription d = {
        L"Motion Scan property page", "Quellin Video EFX Motion Scan Filter", IDD_MOTIONSCAN, IDS_MOTIONSCAN_TITLE,
        &IID_IKRXMotionScan, true,
        {KRX_PAGE_PROPERTY(IKRXMotionScan, VARIANT_BOOL, Enabled),
         KRX_PAGE_PROPERTY(IKRXMotionScan, VARIANT_BOOL, ShowScanLine),
         KRX_PAGE_PROPERTY(IKRXMotionScan, long, LineIncrement),
         KRX_PAGE_PROPERTY(IKRXMotionScan, VARIANT_BOOL, EffectAreaEnabled),
         KRX_PAGE_PROPERTY(IKRXMotionScan, long, Left), KRX_PAGE_PROPERTY(IKRXMotionScan, long, Top),
         KRX_PAGE_PROPERTY(IKRXMotionScan, long, Right), KRX_PAGE_PROPERTY(IKRXMotionScan, long, Bottom)},
        {EnableBox(IDC_SCAN_ENABLE), CheckBox(IDC_SCAN_SHOW_LINE, "ShowScanLine"),
         NumericEdit(IDC_SCAN_INCREMENT, "LineIncrement"), Spin(IDC_SCAN_INCREMENT_SPIN),
         CheckBox(IDC_SCAN_AREA, "EffectAreaEnabled"),
         NumericEdit(IDC_SCAN_LEFT, "Left", Gate::EffectArea), Spin(IDC_SCAN_LEFT_SPIN, Gate::EffectArea),
         NumericEdit(IDC_SCAN_TOP, "Top", Gate::EffectArea), Spin(IDC_SCAN_TOP_SPIN, Gate::EffectArea),
         NumericEdit(IDC_SCAN_RIGHT, "Right", Gate::EffectArea), Spin(IDC_SCAN_RIGHT_SPIN, Gate::EffectArea),
         NumericEdit(IDC_SCAN_BOTTOM, "Bottom", Gate::EffectArea), Spin(IDC_SCAN_BOTTOM_SPIN, Gate::EffectArea)},
        nullptr};
    return d;
}

// Distortion has just six settings, 1 to 6. No reference picture is involved, so the handler is
// null.
const PageDescription& ParticlesPageDescription() {
    static const PageDescription d = {
        L"Particles property page", "Quellin Video EFX Particles Filter", IDD_PARTICLES, IDS_PARTICLES_TITLE,
        &IID_IKRXParticles, false,
        {KRX_PAGE_PROPERTY(IKRXParticles, VARIANT_BOOL, Enabled), KRX_PAGE_PROPERTY(IKRXParticles, long, Distortion)},
        {EnableBox(IDC_PARTICLES_ENABLE),
         TrackBar(IDC_PARTICLES_DISTORTION, "Distortion", 1, 6, 1, IDC_PARTICLES_DISTORTION_TEXT)},
        nullptr};
    return d;
}

// Both properties are Booleans shown as boxes, so this table has no range to keep.
const PageDescription& StreakPageDescription() {
    static const PageDescription d = {
        L"Streak property page", "Quellin Video EFX Streak Filter", IDD_STREAK, IDS_STREAK_TITLE, &IID_IKRXStreak,
        false,
        {KRX_PAGE_PROPERTY(IKRXStreak, VARIANT_BOOL, Enabled), KRX_PAGE_PROPERTY(IKRXStreak, VARIANT_BOOL, HeavyMode)},
        {EnableBox(IDC_STREAK_ENABLE), CheckBox(IDC_STREAK_HEAVY, "HeavyMode")},
        nullptr};
    return d;
}

// Ghost's set of entries plus NoReferenceFrame. That property and its NoReferenceBox go together,
// as on Fire, Hologram, Motion Emboss and Motion Mosaic; Brightness, Ghost and Predator have
// neither.
const PageDescription& LightningPageDescription() {
    static const PageDescription d = {
        L"Lightning property page", "Quellin Video EFX Lightning Filter", IDD_LIGHTNING, IDS_LIGHTNING_TITLE,
        &IID_IKRXLightning, false,
        {KRX_PAGE_PROPERTY(IKRXLightning, VARIANT_BOOL, Enabled), KRX_REFERENCE_PROPERTIES(IKRXLightning),
         KRX_PAGE_PROPERTY(IKRXLightning, VARIANT_BOOL, NoReferenceFrame)},
        {EnableBox(IDC_LIGHTNING_ENABLE), KRX_REFERENCE_CONTROLS, NoReferenceBox(IDC_NO_REFERENCE)},
        NextFrameIsReference<IKRXLightning>};
    return d;
}

// Like Motion Blur, this page has a Threshold without a reference picture, so it spells out the
// entry with the same id and the same 1 to 100 range as the shared macro. A change to the macro's
// range does not reach this table or Motion Blur's.
const PageDescription& WavePageDescription() {
    static const PageDescription d = {
        L"Wave property page", "Quellin Video EFX Wave Filter", IDD_WAVE, IDS_WAVE_TITLE, &IID_IKRXWave, false,
        {KRX_PAGE_PROPERTY(IKRXWave, VARIANT_BOOL, Enabled), KRX_PAGE_PROPERTY(IKRXWave, long, WaveSpeed),
         KRX_PAGE_PROPERTY(IKRXWave, long, Threshold)},
        {EnableBox(IDC_WAVE_ENABLE), TrackBar(IDC_WAVE_SPEED, "WaveSpeed", 1, 10, 1, IDC_WAVE_SPEED_TEXT),
         TrackBar(IDC_THRESHOLD, "Threshold", 1, 100, 5, IDC_THRESHOLD_TEXT)},
        nullptr};
    return d;
}

}  // namespace krx::win
