#pragma once
// The About page every filter shares: the product line or the connected filter's
// name, the maker's notice and a link to the maker's portal.
#include <string>

#include "win/dshow/property_page.h"

namespace krx::win {

class CAboutPage final : public CBasePropertyPage {
public:
    explicit CAboutPage(LPUNKNOWN outer);

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override { return S_OK; }
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override { return S_OK; }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;

    // The portal's address for a product text.
    static std::string PortalLink(const std::string& product);

private:
    std::string product_;
    std::string name_;
    std::string link_;
    HCURSOR savedCursor_ = nullptr;
    bool handShown_ = false;
    bool buttonDown_ = false;
    HWND linkWithoutCursor_ = nullptr;  // whose class cursor was cleared
    HCURSOR linkClassCursor_ = nullptr;
};

}  // namespace krx::win
