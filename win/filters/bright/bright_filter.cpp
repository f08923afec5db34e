/*
 * Creates the brightness filter for COM; when the allocation fails, CreateInstance returns null
 * and reports E_OUTOFMEMORY through phr if one was given.
 */
#include "win/filters/bright/bright_filter.h"

#include <new>

namespace krx::win {

CBrightFilter::CBrightFilter(LPUNKNOWN outer, HRESULT* phr)
    : CEffectFilter(L"Quellin Video EFX Brightness Filter", outer, CLSID_KRXBright, phr) {}

CUnknown* WINAPI CBrightFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CBrightFilter* filter = new (std::nothrow) CBrightFilter(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

}  // namespace krx::win
