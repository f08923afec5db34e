#pragma once
// Creation functions of the property pages and the About page, for the module's
// factory table.
#include <new>

#include "win/dshow/com_object.h"

namespace krx::win {

CUnknown* CreateMotionScanPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateStreakPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateFirePage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateHologramPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateParticlesPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMotionMosaicPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMotionBlurPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateWavePage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateLightningPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateMotionEmbossPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateGhostPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateBrightPage(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreatePredatorPage(LPUNKNOWN outer, HRESULT* phr);
// Every About entry of the table creates the same page.
CUnknown* CreateAboutPage(LPUNKNOWN outer, HRESULT* phr);

// Allocates and constructs a page; E_OUTOFMEMORY when the allocation fails.
template <class Page, class... Args>
CUnknown* CreatePage(LPUNKNOWN outer, HRESULT* phr, Args&&... args) {
    Page* page = new (std::nothrow) Page(static_cast<Args&&>(args)..., outer);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

}  // namespace krx::win
