#pragma once
// The base of the module's property pages: IPropertyPage over a dialog resource
// of the module. A page derives from it and answers the virtual hooks; the base
// keeps the page site, the dirty flag and the dialog window.
#include <windows.h>
#include <ocidl.h>

#include "win/dshow/com_object.h"

class CBasePropertyPage : public CUnknown, public IPropertyPage {
public:
    CBasePropertyPage(LPCTSTR name, LPUNKNOWN outer, int dialogId, int titleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The hooks a page overrides, called by the IPropertyPage members below.
    virtual HRESULT OnConnect(IUnknown* object) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // Every message of the page's dialog after its creation; the result is the
    // dialog procedure's.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // IPropertyPage.
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

protected:
    // Marks the page changed and tells the site so it can enable Apply.
    void SetDirty();
    bool IsDirty() const { return dirty_; }
    HWND Window() const { return hwnd_; }
    IPropertyPageSite* PageSite() const { return site_; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HRESULT DialogSize(SIZE* size);

    const int dialogId_;
    const int titleId_;
    HWND hwnd_ = nullptr;
    IPropertyPageSite* site_ = nullptr;
    bool connected_ = false;
    bool dirty_ = false;
};
