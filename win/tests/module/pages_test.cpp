// The registered pages as a host meets them: the About entries, and the
// platform's property frame over each filter's page list.
#include "win/tests/module/module_support.h"

#include <commctrl.h>
#include <olectl.h>
#include <prsht.h>

using namespace krxtest;

namespace {

constexpr int kAboutProduct = 5244;  // the About dialog's product line

const void* MethodTable(IUnknown* object) { return *reinterpret_cast<void* const*>(object); }

struct PageInfo {
    std::wstring title;
    SIZE size{};
};

PageInfo Info(IPropertyPage* page) {
    PROPPAGEINFO info = {};
    info.cb = sizeof(info);
    PageInfo out;
    EXPECT_EQ(page->GetPageInfo(&info), S_OK);
    if (info.pszTitle) out.title = info.pszTitle;
    out.size = info.size;
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    return out;
}

krx::ComPtr<IPropertyPage> CreatePage(REFCLSID clsid) {
    krx::ComPtr<IPropertyPage> page;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.OutVoid()), S_OK);
    return page;
}

// What the timer saw of the property frame, one step per tick: the tabs and the
// first page, then (after switching tabs) the About page, then it closes the frame.
struct FrameProbe {
    int ticks = 0;
    int step = 0;
    HWND frame = nullptr;
    std::vector<std::wstring> tabs;
    bool firstPageShown = false;
    std::wstring aboutProduct;
};
FrameProbe g_probe;

struct Search {
    int id;               // a control id, or 0 for any dialog
    HWND found;
};

BOOL CALLBACK Match(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t cls[32];
    GetClassNameW(window, cls, 32);
    bool match = search->id ? GetDlgCtrlID(window) == search->id : lstrcmpW(cls, L"#32770") == 0;
    if (!match || !IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
}

// A visible control `id` (0: a dialog) anywhere below `root`: the frame hosts each
// page's own dialog inside a page window of its own.
HWND VisibleDescendant(HWND root, int id) {
    Search search = {id, nullptr};
    if (root) EnumChildWindows(root, Match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK FindFrame(HWND window, LPARAM) {
    wchar_t cls[32];
    GetClassNameW(window, cls, 32);
    if (IsWindowVisible(window) && lstrcmpW(cls, L"#32770") == 0) {
        g_probe.frame = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK ProbeFrame(HWND, UINT, UINT_PTR timer, DWORD) {
    FrameProbe& p = g_probe;
    ++p.ticks;
    if (!p.frame) EnumThreadWindows(GetCurrentThreadId(), FindFrame, 0);
    if (!p.frame) {
        if (p.ticks > 200) KillTimer(nullptr, timer);  // no frame came up: the test fails on it
        return;
    }
    switch (p.step++) {
        case 0: {
            HWND tab = FindWindowExW(p.frame, nullptr, WC_TABCONTROLW, nullptr);
            for (int i = 0; tab && i < TabCtrl_GetItemCount(tab); ++i) {
                wchar_t text[128] = {};
                TCITEMW item = {};
                item.mask = TCIF_TEXT;
                item.pszText = text;
                item.cchTextMax = 128;
                TabCtrl_GetItem(tab, i, &item);
                p.tabs.push_back(text);
            }
            p.firstPageShown = VisibleDescendant(PropSheet_GetCurrentPageHwnd(p.frame), 0) != nullptr;
            PropSheet_SetCurSel(p.frame, nullptr, 1);
            break;
        }
        case 1: {
            wchar_t text[300] = {};
            HWND product = VisibleDescendant(PropSheet_GetCurrentPageHwnd(p.frame), kAboutProduct);
            if (product) GetWindowTextW(product, text, 300);
            p.aboutProduct = text;
            PostMessageW(p.frame, WM_COMMAND, IDCANCEL, 0);
            break;
        }
        default:
            // Still open: close it the hard way rather than wait for a person.
            if (p.step > 40) PostMessageW(p.frame, WM_CLOSE, 0, 0);
            break;
    }
}

}  // namespace

TEST_F(Registered, EveryAboutIdCreatesTheOneAboutPage) {
    std::vector<const void*> tables;
    for (const ModuleClass& c : ModuleClasses()) {
        if (c.kind != ClassKind::About) continue;
        SCOPED_TRACE(testing::Message() << c.name);
        krx::ComPtr<IPropertyPage> page = CreatePage(*c.clsid);
        ASSERT_TRUE(page);
        EXPECT_EQ(Info(page.Get()).title, L"About");
        tables.push_back(MethodTable(page.Get()));
    }
    ASSERT_EQ(tables.size(), 13u);
    for (const void* t : tables) EXPECT_EQ(t, tables.front()) << "one class behind every About id";
    krx::ComPtr<IPropertyPage> filterPage = CreatePage(CLSID_KRXBrightPropertyPage);
    ASSERT_TRUE(filterPage);
    EXPECT_NE(MethodTable(filterPage.Get()), tables.front()) << "a filter page is not the About page";
}

TEST_F(Registered, ThePlatformsPropertyFrameShowsEachFiltersPageAndTheAboutPage) {
    const std::vector<ModuleClass>& all = ModuleClasses();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].kind != ClassKind::Filter) continue;
        const ModuleClass& filter = all[i];
        SCOPED_TRACE(testing::Message() << filter.name);
        krx::ComPtr<IUnknown> object;
        ASSERT_EQ(CoCreateInstance(*filter.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()), S_OK);
        krx::ComPtr<ISpecifyPropertyPages> specify = object.As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
        ASSERT_TRUE(specify);
        CAUUID pages = {};
        ASSERT_EQ(specify->GetPages(&pages), S_OK);
        ASSERT_EQ(pages.cElems, 2u);
        // The page and About entries follow their filter in the table.
        EXPECT_TRUE(pages.pElems[0] == *all[i + 1].clsid);
        EXPECT_TRUE(pages.pElems[1] == *all[i + 2].clsid);

        g_probe = FrameProbe();
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, ProbeFrame);
        IUnknown* objects[] = {object.Get()};
        HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, filter.name, 1, objects, pages.cElems, pages.pElems, 0, 0,
                                            nullptr);
        KillTimer(nullptr, timer);
        CoTaskMemFree(pages.pElems);
        EXPECT_EQ(hr, S_OK);
        ASSERT_NE(g_probe.frame, nullptr) << "no property frame came up";
        ASSERT_EQ(g_probe.tabs.size(), 2u);
        EXPECT_EQ(g_probe.tabs[0], filter.pageTitle);
        EXPECT_EQ(g_probe.tabs[1], L"About");
        EXPECT_TRUE(g_probe.firstPageShown);
        EXPECT_EQ(g_probe.aboutProduct, filter.name) << "the About page names the filter it shows";
    }
}
