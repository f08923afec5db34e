// The module's class factory table, in registration order. Each filter has its own
// fixed class id (the type library's coclass).
#include "win/dshow/class_factory.h"
#include "win/filters/bright/bright_filter.h"
#include "win/filters/fire/fire_filter.h"
#include "win/filters/motion_blur/motion_blur_filter.h"
#include "win/filters/particles/particles_filter.h"
#include "win/filters/streak/streak_filter.h"

using namespace krx::win;

#define KRX_FILTER_ENTRY(Class, clsid) {Class::kName, &clsid, CreateFilterInstance<Class>, nullptr}

CFactoryTemplate g_Templates[] = {
    KRX_FILTER_ENTRY(CStreakFilter, CLSID_KRXStreak),
    KRX_FILTER_ENTRY(CFireFilter, CLSID_KRXFire),
    KRX_FILTER_ENTRY(CParticlesFilter, CLSID_KRXParticles),
    KRX_FILTER_ENTRY(CMotionBlurFilter, CLSID_KRXMotionBlur),
    KRX_FILTER_ENTRY(CBrightFilter, CLSID_KRXBright),
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
