// The pages that their table describes completely.
#include "win/pages/page_factory.h"
#include "win/pages/page_tables.h"

namespace krx::win {

// The argument is pasted into both names: Streak defines CreateStreakPage, which passes
// StreakPageDescription() to the shared class, so the spelling must match the accessor's.
#define KRX_TABLE_PAGE(Effect)                                                             \
    CUnknown* Create##Effect##Page(LPUNKNOWN outer, HRESULT* phr) {                         \
        return CreatePage<CVideoEffectPropertyPage>(outer, phr, Effect##PageDescription()); \
    }

// Predator is not listed because its create function builds a derived class.
KRX_TABLE_PAGE(Streak)
KRX_TABLE_PAGE(Fire)
KRX_TABLE_PAGE(Hologram)
KRX_TABLE_PAGE(Particles)
KRX_TABLE_PAGE(MotionMosaic)
KRX_TABLE_PAGE(MotionBlur)
KRX_TABLE_PAGE(Wave)
KRX_TABLE_PAGE(Lightning)
KRX_TABLE_PAGE(MotionEmboss)
KRX_TABLE_PAGE(Ghost)
KRX_TABLE_PAGE(Bright)

}  // namespace krx::win
