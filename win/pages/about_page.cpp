/*
 * Shows the connected filter's name, or a fixed product line, on a property page and opens a web
 * link when its link text is clicked. OnConnect settles the name, the shown text and the link, so
 * it has to run before OnActivate, which hands the name to the frame's F1 hook. OnDeactivate takes
 * the hook off again. Between the two, the message handler draws the link and tracks the mouse
 * over it; F1 and the Help button both end in ShowHelp with the same name.
 */
#include "win/pages/about_page.h"

#include <shellapi.h>

#include "resource.h"
#include "win/dshow/class_factory.h"
#include "win/dshow/com_ptr.h"
#include "win/pages/help_support.h"
#include "win/pages/page_factory.h"
#include "win/pages/page_look.h"

namespace krx::win {

namespace {

constexpr const char* kProductLine = "Quellin Multimedia Processor";
constexpr const char* kPortalHost = "http://www.quellin.example";

}  // namespace

CAboutPage::CAboutPage(LPUNKNOWN outer) : CBasePropertyPage(L"About", outer, IDD_ABOUT, IDS_ABOUT_TITLE) {}

std::string CAboutPage::PortalLink(const std::string& product) {
    return std::string(kPortalHost) + "/adtk/quellinportal.asp?SrcOrigin=" + product + "&Dest=/video-codec.htm";
}

// A filter that cannot give a name leaves name_ empty while product_ keeps the product line, so
// the page always connects with S_OK.
HRESULT CAboutPage::OnConnect(IUnknown* object) {
    product_ = kProductLine;
    name_.clear();
    ComPtr<IBaseFilter> filter;
    if (object && SUCCEEDED(object->QueryInterface(IID_IBaseFilter, filter.OutVoid())) && filter) {
        std::string name;
        if (QueryFilterName(filter.Get(), &name)) {
            name_ = name;
            product_ = name;
        }
    }
    link_ = PortalLink(product_);
    return S_OK;
}

HRESULT CAboutPage::OnActivate() {
    handShown_ = false;
    buttonDown_ = false;
    return InstallHelpHook(Window(), name_);
}

// RemoveHelpHook finds the frame as the parent of Window(), so the page's window must still exist
// here.
HRESULT CAboutPage::OnDeactivate() {
    RemoveHelpHook(Window());
    if (linkWithoutCursor_) {
        SetClassLongPtrW(linkWithoutCursor_, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(linkClassCursor_));
        linkWithoutCursor_ = nullptr;
    }
    return S_OK;
}

INT_PTR CAboutPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SHOWWINDOW:
            SetDlgItemTextA(hwnd, IDC_ABOUT_PRODUCT, product_.c_str());
            return 0;
        case WM_SETCURSOR: {
            const UINT mouse = HIWORD(lParam);
            HWND link = GetDlgItem(hwnd, IDC_ABOUT_LINK);
            if (reinterpret_cast<HWND>(wParam) == link) {
                if (!handShown_) {
                    // The link's class cursor would replace the hand at every move.
                    linkClassCursor_ = reinterpret_cast<HCURSOR>(SetClassLongPtrW(link, GCLP_HCURSOR, 0));
                    linkWithoutCursor_ = link;
                    savedCursor_ = SetCursor(LoadCursor(nullptr, IDC_HAND));
                    handShown_ = true;
                }
                // WM_SETCURSOR carries the triggering mouse message in the high word of lParam.
                // The link opens on a release that follows a press on the link; a press begun
                // elsewhere does not count.
                if (mouse == WM_LBUTTONDOWN) {
                    buttonDown_ = true;
                } else if (mouse == WM_LBUTTONUP && buttonDown_) {
                    buttonDown_ = false;
                    ShellExecuteA(nullptr, "open", link_.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
                }
                return 1;
            }
            if (handShown_) {
                SetCursor(savedCursor_);
                handShown_ = false;
            }
            // A release off the link cancels the press, or a later release over the link would
            // open it.
            if (mouse == WM_LBUTTONUP) buttonDown_ = false;
            return 1;
        }
        case WM_HELP:
            ShowHelp(name_);
            return 1;
        case WM_CTLCOLORSTATIC:
            if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_ABOUT_LINK) return HighlightedStatic(wParam);
            break;
        default:
            break;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
}

// The base fills the structure first, and its failure is returned before a help name is allocated.
STDMETHODIMP CAboutPage::GetPageInfo(PROPPAGEINFO* info) {
    HRESULT hr = CBasePropertyPage::GetPageInfo(info);
    if (FAILED(hr)) return hr;
    AddPageHelpFile(info, name_);
    return S_OK;
}

STDMETHODIMP CAboutPage::Help(LPCOLESTR) {
    ShowHelp(name_);
    return S_OK;
}

CUnknown* CreateAboutPage(LPUNKNOWN outer, HRESULT* phr) { return CreatePage<CAboutPage>(outer, phr); }

}  // namespace krx::win
