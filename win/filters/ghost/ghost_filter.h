/*
 * Binds the ghost effect to its COM identity: a name and three class ids. It overrides no property
 * members, so its behaviour comes from CReferenceEffectFilter and GhostEffect.
 */
#pragma once
#include "core/effects/ghost/ghost_effect.h"
#include "win/filters/effect_filter.h"

namespace krx::win {

class CGhostFilter final : public CReferenceEffectFilter<GhostEffect, IKRXGhost> {
public:
    static constexpr const wchar_t* kName = L"Quellin Video EFX Ghost Filter";
    CGhostFilter(LPUNKNOWN outer, HRESULT* phr)
        : CReferenceEffectFilter(kName, outer,
                                 {CLSID_KRXGhost, CLSID_KRXGhostPropertyPage, CLSID_KRXGhostAbout},
                                 phr) {}
};

}  // namespace krx::win
