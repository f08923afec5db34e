// The module's class factory table, in registration order. Each filter has its own
// fixed class id (the type library's coclass) and a setup record for the default
// DirectShow filter category.
#include "win/module/factory_table.h"

#include "win/dshow/class_factory.h"
#include "win/filters/bright/bright_filter.h"
#include "win/filters/fire/fire_filter.h"
#include "win/filters/ghost/ghost_filter.h"
#include "win/filters/hologram/hologram_filter.h"
#include "win/filters/lightning/lightning_filter.h"
#include "win/filters/motion_blur/motion_blur_filter.h"
#include "win/filters/motion_emboss/motion_emboss_filter.h"
#include "win/filters/motion_mosaic/motion_mosaic_filter.h"
#include "win/filters/motion_scan/motion_scan_filter.h"
#include "win/filters/particles/particles_filter.h"
#include "win/filters/predator/predator_filter.h"
#include "win/filters/streak/streak_filter.h"
#include "win/filters/wave/wave_filter.h"

using namespace krx::win;

namespace {

// Every filter takes any video on "Input" and offers it on "Output"; the thirteen
// setup records share these two pin records.
const AMOVIESETUP_MEDIATYPE kAnyVideo = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_PIN kFilterPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output", 1, &kAnyVideo},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 1, &kAnyVideo},
};

template <class Filter, const CLSID* Id>
const AMOVIESETUP_FILTER kFilterSetup = {Id, Filter::kName, kKrxFilterMerit, 2, kFilterPins};

}  // namespace

#define KRX_FILTER_ENTRY(Class, clsid) \
    {Class::kName, &clsid, CreateFilterInstance<Class>, &kFilterSetup<Class, &clsid>}

CFactoryTemplate g_Templates[] = {
    KRX_FILTER_ENTRY(CMotionScanFilter, CLSID_KRXMotionScan),
    KRX_FILTER_ENTRY(CStreakFilter, CLSID_KRXStreak),
    KRX_FILTER_ENTRY(CFireFilter, CLSID_KRXFire),
    KRX_FILTER_ENTRY(CHologramFilter, CLSID_KRXHologram),
    KRX_FILTER_ENTRY(CParticlesFilter, CLSID_KRXParticles),
    KRX_FILTER_ENTRY(CMotionMosaicFilter, CLSID_KRXMotionMosaic),
    KRX_FILTER_ENTRY(CMotionBlurFilter, CLSID_KRXMotionBlur),
    KRX_FILTER_ENTRY(CWaveFilter, CLSID_KRXWave),
    KRX_FILTER_ENTRY(CLightningFilter, CLSID_KRXLightning),
    KRX_FILTER_ENTRY(CMotionEmbossFilter, CLSID_KRXMotionEmboss),
    KRX_FILTER_ENTRY(CGhostFilter, CLSID_KRXGhost),
    KRX_FILTER_ENTRY(CBrightFilter, CLSID_KRXBright),
    KRX_FILTER_ENTRY(CPredatorFilter, CLSID_KRXPredator),
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
