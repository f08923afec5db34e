// The module's class factory table, in registration order. Each filter has its own
// fixed class id (the type library's coclass) and a setup record for the default
// DirectShow filter category; each page and each About entry has a class id of its
// own, and all About entries create the one About page.
#include "win/module/factory_table.h"

#include "win/module/class_ids.h"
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
#include "win/pages/page_factory.h"

using namespace krx::win;

namespace {

// Every filter takes any video on "Input" and offers it on "Output"; the thirteen
// setup records share these two pin records.
const AMOVIESETUP_MEDIATYPE kAnyVideo = {&MEDIATYPE_Video, &GUID_NULL};
// The second flag is bOutput, the only one in which the two records differ. The structure declares
// its names as writable strings, hence the casts; the literals themselves must never be written
// to.
const AMOVIESETUP_PIN kFilterPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"Output", 1, &kAnyVideo},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 1, &kAnyVideo},
};

// Each pair of filter class and class id gets a setup record of its own with static lifetime, so
// the factory table can hold its address. The 2 is the number of records in kFilterPins and must
// change together with that array.
template <class Filter, const CLSID* Id>
const AMOVIESETUP_FILTER kFilterSetup = {Id, Filter::kName, kKrxFilterMerit, 2, kFilterPins};

}  // namespace

// The entry and its setup record both take their name from Class::kName and their id from the same
// argument, so the two cannot drift apart. For example, KRX_FILTER_ENTRY(CWaveFilter,
// CLSID_KRXWave) yields CWaveFilter::kName, the address of CLSID_KRXWave,
// CreateFilterInstance<CWaveFilter> and the address of kFilterSetup<CWaveFilter, &CLSID_KRXWave>.
#define KRX_FILTER_ENTRY(Class, clsid) \
    {Class::kName, &clsid, CreateFilterInstance<Class>, &kFilterSetup<Class, &clsid>}
// The null setup record marks an entry that is not a filter. The loops in DllRegisterServer and
// DllUnregisterServer skip such entries, so pages never appear in the module's filter category.
#define KRX_PAGE_ENTRY(name, clsid, create) {name, &clsid, create, nullptr}

// Rows come in threes: filter, property page, About page. Thirteen filters make 39 entries, of
// which 13 carry a setup record and go into the module's category. Registration there follows this
// order and stops at the first failure: if the Hologram filter failed, Motion Scan, Streak and
// Fire would already be registered. A new filter needs all three rows, each with a class id not
// used elsewhere in the table, because a class object is requested by that id alone.
CFactoryTemplate g_Templates[] = {
    KRX_FILTER_ENTRY(CMotionScanFilter, CLSID_KRXMotionScan),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Motion Scan Filter Property Page", CLSID_KRXMotionScanPropertyPage, CreateMotionScanPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Motion Scan Filter", CLSID_KRXMotionScanAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CStreakFilter, CLSID_KRXStreak),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Streak Filter Property Page", CLSID_KRXStreakPropertyPage, CreateStreakPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Streak Filter", CLSID_KRXStreakAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CFireFilter, CLSID_KRXFire),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Fire Filter Property Page", CLSID_KRXFirePropertyPage, CreateFirePage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Fire Filter", CLSID_KRXFireAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CHologramFilter, CLSID_KRXHologram),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Hologram Filter Property Page", CLSID_KRXHologramPropertyPage, CreateHologramPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Hologram Filter", CLSID_KRXHologramAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CParticlesFilter, CLSID_KRXParticles),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Particles Filter Property Page", CLSID_KRXParticlesPropertyPage, CreateParticlesPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Particles Filter", CLSID_KRXParticlesAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CMotionMosaicFilter, CLSID_KRXMotionMosaic),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Motion Mosaic Filter Property Page", CLSID_KRXMotionMosaicPropertyPage, CreateMotionMosaicPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Motion Mosaic Filter", CLSID_KRXMotionMosaicAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CMotionBlurFilter, CLSID_KRXMotionBlur),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Motion Blur Filter Property Page", CLSID_KRXMotionBlurPropertyPage, CreateMotionBlurPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Motion Blur Filter", CLSID_KRXMotionBlurAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CWaveFilter, CLSID_KRXWave),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Wave Filter Property Page", CLSID_KRXWavePropertyPage, CreateWavePage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Wave Filter", CLSID_KRXWaveAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CLightningFilter, CLSID_KRXLightning),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Lightning Filter Property Page", CLSID_KRXLightningPropertyPage, CreateLightningPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Lightning Filter", CLSID_KRXLightningAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CMotionEmbossFilter, CLSID_KRXMotionEmboss),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Motion Emboss Filter Property Page", CLSID_KRXMotionEmbossPropertyPage, CreateMotionEmbossPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Motion Emboss Filter", CLSID_KRXMotionEmbossAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CGhostFilter, CLSID_KRXGhost),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Ghost Filter Property Page", CLSID_KRXGhostPropertyPage, CreateGhostPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Ghost Filter", CLSID_KRXGhostAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CBrightFilter, CLSID_KRXBright),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Brightness Filter Property Page", CLSID_KRXBrightPropertyPage, CreateBrightPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Brightness Filter Filter", CLSID_KRXBrightAbout, CreateAboutPage),
    KRX_FILTER_ENTRY(CPredatorFilter, CLSID_KRXPredator),
    KRX_PAGE_ENTRY(L"Quellin Video EFX Predator Filter Property Page", CLSID_KRXPredatorPropertyPage, CreatePredatorPage),
    KRX_PAGE_ENTRY(L"About Quellin Video EFX Predator Filter Filter", CLSID_KRXPredatorAbout, CreateAboutPage),
};
// Taken from the array itself, so added rows are counted without further edits; at present it
// gives 39. It has to stand in this file, where the array's size is known, and the registration
// loops use it as their upper bound.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
