/*
 * Runs a property page through its life in the host: SetObjects connects the edited object,
 * Activate creates the dialog, SetDirty and Apply handle changes, and Deactivate destroys the
 * dialog again. The page pointer travels as the dialog's creation parameter into DWLP_USER, where
 * DialogProc finds it for later messages. The window handle, the site, the connected flag and the
 * dirty flag are the shared state that decides which calls are accepted. Connecting and activating
 * are independent here, but Apply needs a connected object, and Show and Move need a window.
 */
#include "win/dshow/property_page.h"

#include "win/dshow/class_factory.h"

namespace {

wchar_t* TaskString(const wchar_t* text) {
    // The terminator is counted too: "abc" takes (3 + 1) * 2 = 8 bytes.
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (copy) memcpy(copy, text, bytes);
    return copy;
}

// Handles nothing, so the dialog that DialogSize measures never reaches a page object or its
// hooks.
INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCTSTR name, LPUNKNOWN outer, int dialogId, int titleId)
    : CUnknown(name, outer), dialogId_(dialogId), titleId_(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
    // A host that never deactivated or disconnected the page must not leave a
    // dialog behind that calls into a deleted object.
    if (hwnd_) {
        // Cleared first, because DestroyWindow sends messages synchronously; with a null page
        // DialogProc returns FALSE instead of calling into an object whose derived part is already
        // gone.
        SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        DestroyWindow(hwnd_);
    }
    if (site_) site_->Release();
}

HRESULT STDMETHODCALLTYPE CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* page = reinterpret_cast<CBasePropertyPage*>(lParam);
        // Stored here so that the window is known before CreateDialogParamW returns to Activate.
        // Messages that arrive before WM_INITDIALOG find no page and get FALSE.
        if (page) page->hwnd_ = hwnd;
        return TRUE;
    }
    auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!page) return FALSE;
    return page->OnReceiveMessage(hwnd, message, wParam, lParam);
}

void CBasePropertyPage::SetDirty() {
    // Set before the site is told, so a host that asks IsPageDirty from within the notification
    // sees the change.
    dirty_ = true;
    if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site) {
        // A second site is refused until the first is removed with a null pointer, which keeps the
        // single reference balanced.
        if (site_) return E_UNEXPECTED;
        site_ = site;
        site_->AddRef();
    } else if (site_) {
        site_->Release();
        site_ = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    return KrxComGuard([&]() -> HRESULT {
        if (count == 0) {
            if (!connected_) return S_OK;
            // Cleared before the hook runs, so the page counts as disconnected even when
            // OnDisconnect fails.
            connected_ = false;
            HRESULT hr = OnDisconnect();
            dirty_ = false;
            return hr;
        }
        if (!objects || !objects[0]) return E_POINTER;
        if (count != 1) return E_UNEXPECTED;  // a page edits one filter
        // A new object replaces the old one without a call with count 0 in between; the result of
        // this implicit disconnect is dropped.
        if (connected_) {
            OnDisconnect();
            connected_ = false;
        }
        dirty_ = false;
        HRESULT hr = OnConnect(objects[0]);
        // After a failed OnConnect the page stays unconnected, and Apply answers E_UNEXPECTED.
        connected_ = SUCCEEDED(hr);
        return hr;
    });
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL modal) {
    if (!rect) return E_POINTER;
    if (hwnd_) return E_UNEXPECTED;
    HWND hwnd = CreateDialogParamW(KrxModuleInstance(), MAKEINTRESOURCEW(dialogId_), parent, DialogProc,
                                   reinterpret_cast<LPARAM>(this));
    if (!hwnd) return HRESULT_FROM_WIN32(GetLastError());
    hwnd_ = hwnd;
    HRESULT hr = KrxComGuard([&] { return OnActivate(); });
    // A failed hook takes the dialog down again without OnDeactivate; the null handle lets a later
    // Activate start afresh.
    if (FAILED(hr)) {
        SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
        return hr;
    }
    Move(rect);
    return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!hwnd_) return E_UNEXPECTED;
    // The hook runs while the dialog and its controls still exist. Its failure is returned but
    // does not keep the window alive.
    HRESULT hr = KrxComGuard([&] { return OnDeactivate(); });
    SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    return hr;
}

HRESULT CBasePropertyPage::DialogSize(SIZE* size) {
    // The template's size in dialog units becomes pixels through the dialog's own
    // font: measured on a hidden instance of the dialog.
    HWND probe = CreateDialogParamW(KrxModuleInstance(), MAKEINTRESOURCEW(dialogId_), GetDesktopWindow(),
                                    MeasureProc, 0);
    if (!probe) return HRESULT_FROM_WIN32(GetLastError());
    RECT r;
    GetWindowRect(probe, &r);
    DestroyWindow(probe);
    size->cx = r.right - r.left;
    size->cy = r.bottom - r.top;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    wchar_t title[256] = L"";
    // A title that cannot be loaded stays empty, and a longer one is cut to 255 characters plus
    // the terminator.
    LoadStringW(KrxModuleInstance(), UINT(titleId_), title, int(sizeof(title) / sizeof(title[0])));
    SIZE size = {0, 0};
    HRESULT hr = DialogSize(&size);
    if (FAILED(hr)) return hr;
    // The host takes ownership of this copy and frees it with CoTaskMemFree. It is made after the
    // measuring, so a failure there leaves nothing to free.
    wchar_t* pageTitle = TaskString(title);
    if (!pageTitle) return E_OUTOFMEMORY;
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = pageTitle;
    info->size = size;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Show(UINT command) {
    if (!hwnd_) return E_UNEXPECTED;
    if (command != SW_SHOW && command != SW_SHOWNORMAL && command != SW_HIDE) return E_INVALIDARG;
    ShowWindow(hwnd_, int(command));
    InvalidateRect(hwnd_, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!hwnd_) return E_UNEXPECTED;
    // The edges become a width and height: left 10 and right 210 give 200 pixels.
    MoveWindow(hwnd_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return dirty_ ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
    if (!connected_) return E_UNEXPECTED;
    if (!dirty_) return S_OK;
    HRESULT hr = KrxComGuard([&] { return OnApplyChanges(); });
    // A failed apply leaves the page dirty, so it can be tried again.
    if (SUCCEEDED(hr)) dirty_ = false;
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }
