/*
 * Creates each filter through the supplied class object source, hosts its property pages in a real
 * but never activated window, and saves what that window shows as PNG. A PropertyFrame lives for
 * one filter: its constructor loads the pages and builds the window, show() activates a page,
 * capture() reads the pixels, and the destructor takes the pages down again. FrameSite is the
 * pages' way back to the frame and only has to enable the Apply button. COM must already be
 * initialised on the calling thread, which also pumps the window's messages.
 */
#include "page_shots.h"

#include <commctrl.h>
#include <ocidl.h>
#include <strmif.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "KRXMotionFX.h"
#include "image_files.h"
#include "win/dshow/com_ptr.h"

namespace krx::demo {

namespace {

using krx::ComPtr;

constexpr int kMargin = 7;
constexpr int kButtonWidth = 75, kButtonHeight = 23, kButtonGap = 6;
enum : int { kTabId = 1000, kApplyId = 1001, kHelpId = 1002 };

// The site handed to every page. Its count starts at 1 for the frame that creates it; pages that
// keep it add their own references, and the last release deletes it.
class FrameSite final : public IPropertyPageSite {
public:
    explicit FrameSite(HWND applyButton) : apply_(applyButton) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the object may be gone by the return.
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return ULONG(left);
    }
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        // A page reports dirty when a setting changes, and Apply then lights up as it would in a
        // system frame.
        if (flags & PROPPAGESTATUS_DIRTY) EnableWindow(apply_, TRUE);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (!locale) return E_POINTER;
        *locale = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        // Clears the output even though there is no container, so a caller that ignores the result
        // does not use a stale pointer.
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the frame did not handle the key.
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    HWND apply_;
    LONG refs_ = 1;
};

// Everything gets default handling: the buttons and tabs are there to be seen, and pages are
// switched through show().
LRESULT CALLBACK FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A property frame over one filter's pages.
class PropertyFrame {
public:
    // A failure cannot be returned from here, so it leaves hwnd_ null and ok() reports it. A page
    // that cannot be created, or that refuses the filter or gives no information, is left out and
    // the others are still shown.
    PropertyFrame(const ClassObjectSource& getClassObject, IUnknown* filter, const wchar_t* caption) {
        ComPtr<ISpecifyPropertyPages> specify;
        if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, specify.OutVoid()))) return;
        CAUUID ids = {0, nullptr};
        if (FAILED(specify->GetPages(&ids))) return;
        SIZE largest = {0, 0};
        std::vector<std::wstring> titles;
        for (ULONG i = 0; i < ids.cElems; ++i) {
            ComPtr<IClassFactory> factory;
            ComPtr<IPropertyPage> page;
            if (FAILED(getClassObject(ids.pElems[i], IID_IClassFactory, factory.OutVoid())) ||
                FAILED(factory->CreateInstance(nullptr, IID_IPropertyPage, page.OutVoid())))
                continue;
            IUnknown* object = filter;
            if (FAILED(page->SetObjects(1, &object))) continue;
            PROPPAGEINFO info = {};
            if (FAILED(page->GetPageInfo(&info))) continue;
            // The title is copied before its memory is freed below. Titles and pages are added
            // together after the last check that can skip a page, so tab i belongs to pages_[i].
            titles.push_back(info.pszTitle ? info.pszTitle : L"");
            largest.cx = std::max(largest.cx, info.size.cx);
            largest.cy = std::max(largest.cy, info.size.cy);
            CoTaskMemFree(info.pszTitle);
            CoTaskMemFree(info.pszHelpFile);
            CoTaskMemFree(info.pszDocString);
            pages_.push_back(page);
        }
        // GetPages hands over ownership of the array, which is needed until the loop has created
        // every page.
        CoTaskMemFree(ids.pElems);
        if (pages_.empty()) return;
        Create(caption, largest, titles);
    }

    ~PropertyFrame() {
        // Closed with Cancel: each page puts back what it found.
        if (active_ >= 0) pages_[size_t(active_)]->Deactivate();
        // Pages let go of the filter and the site before the frame drops its own reference, and
        // the window goes last because the pages' dialogs were created inside it.
        for (auto& page : pages_) {
            page->SetObjects(0, nullptr);
            page->SetPageSite(nullptr);
        }
        pages_.clear();
        if (site_) site_->Release();
        if (hwnd_) DestroyWindow(hwnd_);
    }

    bool ok() const { return hwnd_ != nullptr; }
    size_t pageCount() const { return pages_.size(); }

    // `index` must be below pageCount(). The former page is deactivated first so that two dialogs
    // do not share the same rectangle.
    void show(int index) {
        if (active_ >= 0) pages_[size_t(active_)]->Deactivate();
        active_ = index;
        // Selecting a tab by message sends no change notification, so the page has to be activated
        // explicitly as well.
        TabCtrl_SetCurSel(tab_, index);
        // The rectangle is in the frame's client coordinates because the frame, not the tab
        // control, is the parent.
        pages_[size_t(index)]->Activate(hwnd_, &pageRect_, FALSE);
        // The page goes above the tab control it sits on.
        HWND page = FindWindowExW(hwnd_, nullptr, L"#32770", nullptr);
        if (page) {
            // The tab control clips its siblings, so with the page above it in the order it does
            // not paint over the page.
            SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            // The mouse resting on the page's first control fills the help line.
            HWND first = GetWindow(page, GW_CHILD);
            if (first) SendMessageW(page, WM_SETCURSOR, WPARAM(first), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        }
        Settle();
    }

    // Returns the whole window, frame included, as a top-down RGB picture. Something must have
    // been shown first for a page to be in it.
    Picture capture() {
        Settle();
        RECT r;
        GetWindowRect(hwnd_, &r);
        const int w = r.right - r.left, h = r.bottom - r.top;
        Picture picture{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 3)};
        BITMAPINFO bmi = {};
        bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
        bmi.bmiHeader.biWidth = w;
        bmi.bmiHeader.biHeight = -h;  // top-down
        bmi.bmiHeader.biPlanes = 1;
        // At 32 bits a row has no padding for any width, so the copy loop below can run through
        // all pixels with one index.
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HDC windowDc = GetWindowDC(hwnd_);
        HDC memory = CreateCompatibleDC(windowDc);
        HBITMAP dib = CreateDIBSection(windowDc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, dib);
        // What the screen shows of the window, controls included. With no window
        // manager on the virtual display nobody draws the frame's border and caption,
        // so they are drawn here the way the system draws them.
        BitBlt(memory, 0, 0, w, h, windowDc, 0, 0, SRCCOPY);
        RECT whole = {0, 0, w, h};
        // The face colour goes under everything; the client area is then laid over it, and edge
        // and caption are drawn in the part that stays outside.
        FillRect(memory, &whole, GetSysColorBrush(COLOR_BTNFACE));
        POINT client = {0, 0};
        // The client origin minus the window origin is the client's offset in the window DC. A
        // window at (40, 40) with its client at (43, 62) gives (3, 22), used for both source and
        // target.
        ClientToScreen(hwnd_, &client);
        RECT clientRect;
        GetClientRect(hwnd_, &clientRect);
        BitBlt(memory, client.x - r.left, client.y - r.top, clientRect.right, clientRect.bottom, windowDc,
               client.x - r.left, client.y - r.top, SRCCOPY);
        DrawEdge(memory, &whole, EDGE_RAISED, BF_RECT);
        const int border = GetSystemMetrics(SM_CXDLGFRAME);
        // The caption strip runs between the side borders and stops one pixel above the client
        // area.
        RECT caption = {border, border, w - border, client.y - r.top - 1};
        DrawCaption(hwnd_, memory, &caption, DC_ACTIVE | DC_TEXT | DC_GRADIENT);
        // GDI may batch its drawing; without the flush, reading the bits directly could miss the
        // last calls.
        GdiFlush();
        const auto* px = static_cast<const uint8_t*>(bits);
        for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
            // DIB pixels are blue, green, red and an unused byte; the picture wants red first.
            picture.rgb[i * 3 + 0] = px[i * 4 + 2];
            picture.rgb[i * 3 + 1] = px[i * 4 + 1];
            picture.rgb[i * 3 + 2] = px[i * 4 + 0];
        }
        // A bitmap cannot be deleted while selected into a DC, so the old one goes back first.
        SelectObject(memory, old);
        DeleteObject(dib);
        DeleteDC(memory);
        ReleaseDC(hwnd_, windowDc);
        return picture;
    }

private:
    // Builds the window from the inside out: the largest page sets the tab control's size, that
    // sets the client area, and that the outer size. On failure hwnd_ stays null.
    void Create(const wchar_t* caption, SIZE page, const std::vector<std::wstring>& titles) {
        // The class is registered once per process, on the first frame; later frames reuse the
        // result, including a failed one.
        static ATOM atom = [] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = FrameProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
            wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
            wc.lpszClassName = L"KrxDemoPropertyFrame";
            return RegisterClassW(&wc);
        }();
        if (!atom) return;
        HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
        // The size is provisional; the real one is known after the tabs have been measured.
        hwnd_ = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_NOACTIVATE, L"KrxDemoPropertyFrame", caption, style, 40,
                                40, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!hwnd_) return;
        tab_ = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0,
                               page.cx, page.cy, hwnd_, HMENU(INT_PTR(kTabId)), nullptr, nullptr);
        SendMessageW(tab_, WM_SETFONT, WPARAM(font), FALSE);
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        for (size_t i = 0; i < titles.size(); ++i) {
            // The cast only satisfies the structure's type: inserting a tab copies the text and
            // does not write to it.
            item.pszText = const_cast<wchar_t*>(titles[i].c_str());
            TabCtrl_InsertItem(tab_, int(i), &item);
        }
        // Client layout: the tab control around the largest page, the buttons under it.
        RECT tabRect = {0, 0, page.cx, page.cy};
        // With TRUE the page rectangle grows to the control that would surround it, so left and
        // top turn negative. The tabs are already inserted because their height counts. If it
        // becomes (-4, -24), the shift by (11, 31) puts the corner at (7, 7).
        TabCtrl_AdjustRect(tab_, TRUE, &tabRect);
        OffsetRect(&tabRect, kMargin - tabRect.left, kMargin - tabRect.top);
        MoveWindow(tab_, tabRect.left, tabRect.top, tabRect.right - tabRect.left, tabRect.bottom - tabRect.top, FALSE);
        pageRect_ = tabRect;
        // FALSE goes the other way, from the moved control to the area inside it, where pages are
        // placed.
        TabCtrl_AdjustRect(tab_, FALSE, &pageRect_);
        const int clientW = tabRect.right + kMargin;
        const int buttonsTop = tabRect.bottom + kMargin;
        const int clientH = buttonsTop + kButtonHeight + kMargin;
        RECT outer = {0, 0, clientW, clientH};
        AdjustWindowRectEx(&outer, style, FALSE, WS_EX_DLGMODALFRAME);
        SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

        struct Button { const wchar_t* text; int id; };
        const Button buttons[] = {{L"OK", IDOK}, {L"Cancel", IDCANCEL}, {L"&Apply", kApplyId}, {L"Help", kHelpId}};
        // Aligns the row to the right margin. The buttons take 4 * 75 + 3 * 6 = 318, so a client
        // width of 400 starts them at 75 and ends them at 393.
        int x = clientW - kMargin - 4 * kButtonWidth - 3 * kButtonGap;
        HWND apply = nullptr;
        for (const Button& b : buttons) {
            HWND button = CreateWindowExW(0, L"BUTTON", b.text,
                                          WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                                              (b.id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                                          x, buttonsTop, kButtonWidth, kButtonHeight, hwnd_, HMENU(INT_PTR(b.id)),
                                          nullptr, nullptr);
            SendMessageW(button, WM_SETFONT, WPARAM(font), FALSE);
            if (b.id == kApplyId) apply = button;
            x += kButtonWidth + kButtonGap;
        }
        EnableWindow(apply, FALSE);  // nothing to apply yet
        // Made after the Apply button, whose handle it needs, and given to the pages before any is
        // activated.
        site_ = new FrameSite(apply);
        for (auto& p : pages_) p->SetPageSite(site_);
        ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    }

    // Repaints at once, then pumps messages for 20 rounds of at least 10 ms, about 200 ms or more,
    // so that posted messages and short timers take effect before the picture is taken.
    void Settle() {
        RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        for (int round = 0; round < 20; ++round) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            Sleep(10);
        }
    }

    std::vector<ComPtr<IPropertyPage>> pages_;
    FrameSite* site_ = nullptr;
    HWND hwnd_ = nullptr;
    HWND tab_ = nullptr;
    RECT pageRect_ = {};
    // Index of the activated page, or -1 before the first show(), when there is nothing to
    // deactivate.
    int active_ = -1;
};

}  // namespace

int SavePageScreenshots(const ClassObjectSource& getClassObject, const std::vector<PageShotFilter>& filters,
                        const std::string& dir) {
    // Registers the tab, slider and up-down classes; the frame's own tab control cannot be created
    // without them.
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&icc);
    CreateDirectoryA(dir.c_str(), nullptr);
    int failures = 0;
    bool aboutSaved = false;
    for (const PageShotFilter& f : filters) {
        ComPtr<IClassFactory> factory;
        ComPtr<IBaseFilter> filter;
        if (FAILED(getClassObject(*f.clsid, IID_IClassFactory, factory.OutVoid())) ||
            FAILED(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()))) {
            std::fprintf(stderr, "%s: no filter for its pages\n", f.name);
            ++failures;
            continue;
        }
        // Used when the filter has no IKRQCommon or gives no name.
        std::wstring caption = L"Properties";
        ComPtr<IKRQCommon> common;
        BSTR name = nullptr;
        if (SUCCEEDED(filter->QueryInterface(IID_IKRQCommon, common.OutVoid())) &&
            SUCCEEDED(common->get_FilterName(&name)) && name) {
            caption = std::wstring(name) + L" Properties";
            // The name belongs to the caller and has been copied into the caption.
            SysFreeString(name);
        }
        // Declared after the filter, so it is destroyed first, at the end of each round, and its
        // pages release the filter while it still exists.
        PropertyFrame frame(getClassObject, filter.Get(), caption.c_str());
        // Two pages are needed: index 0 is the filter's own and index 1 is the About page.
        if (!frame.ok() || frame.pageCount() < 2) {
            std::fprintf(stderr, "%s: its pages cannot be shown\n", f.name);
            ++failures;
            continue;
        }
        frame.show(0);
        const std::string path = dir + "/" + f.name + ".png";
        writePng(path, frame.capture());
        std::printf("%-13s page  %s\n", f.name, path.c_str());
        // One About picture serves all filters, taken from the first whose frame comes up.
        if (!aboutSaved) {
            frame.show(1);
            const std::string about = dir + "/About.png";
            writePng(about, frame.capture());
            std::printf("About         page  %s\n", about.c_str());
            aboutSaved = true;
        }
    }
    return failures;
}

}  // namespace krx::demo
