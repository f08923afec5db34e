/*
 * Opens property pages from the module under test and works them with window messages, with no
 * visible window and no input from a person. An OpenPage makes the page, hands it a TestPageSite,
 * connects one object and activates the page in a popup frame; its action methods then send the
 * dialog the messages that a control would cause. Closing runs the same path backwards, so the
 * page is deactivated before it is disconnected. HelpPathSetting and ScratchDirectory prepare
 * registry and disk state and remove it in their destructors.
 */
#include "win/tests/pages/page_harness.h"

#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

namespace krxtest {

namespace {

LRESULT CALLBACK FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The module the page tests drive (loaded once by the module fixture; this adds a
// reference to the same module).
HMODULE PageModule() {
    // The static keeps the first result, a failed load included, and this reference is not
    // released.
    static const HMODULE module = LoadLibraryA((ProgramDirectory() + "KRXMtnFX.dll").c_str());
    return module;
}

}  // namespace

ModulePromptRecorder::ModulePromptRecorder(bool realHelpViewer) : PromptRecorder(PageModule(), realHelpViewer) {}

STDMETHODIMP TestPageSite::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        // The caller receives a reference of its own and must release it.
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) TestPageSite::Release() {
    // The count is kept in a local because refs_ is gone once the object deletes itself.
    LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return ULONG(left);
}

STDMETHODIMP TestPageSite::OnStatusChange(DWORD flags) {
    // Counts calls that carry the dirty bit, not distinct edits.
    if (flags & PROPPAGESTATUS_DIRTY) ++dirtyReports;
    return S_OK;
}

STDMETHODIMP TestPageSite::GetLocaleID(LCID* locale) {
    if (!locale) return E_POINTER;
    *locale = LOCALE_USER_DEFAULT;
    return S_OK;
}

STDMETHODIMP TestPageSite::GetPageContainer(IUnknown** container) {
    if (container) *container = nullptr;
    return E_NOTIMPL;
}

HWND CreateTestFrame() {
    // A class name can be registered only once per process, so the static runs this on the first
    // call alone.
    static ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = FrameProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KrxTestFrame";
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        return RegisterClassW(&wc);
    }();
    if (!atom) {
        ADD_FAILURE() << "frame class not registered: " << GetLastError();
        return nullptr;
    }
    // Created without WS_VISIBLE, so it stays hidden. The caller owns the window and destroys it.
    HWND frame = CreateWindowExW(WS_EX_NOACTIVATE, L"KrxTestFrame", L"Properties", WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                                 600, 500, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!frame) ADD_FAILURE() << "no frame window: " << GetLastError();
    return frame;
}

krx::ComPtr<IPropertyPage> CreateModulePage(REFCLSID clsid) {
    krx::ComPtr<IClassFactory> factory;
    krx::ComPtr<IPropertyPage> page;
    // If either step fails the returned pointer is empty, which callers must test.
    if (SUCCEEDED(ModuleGetClassObject(clsid, IID_IClassFactory, factory.OutVoid())))
        factory->CreateInstance(nullptr, IID_IPropertyPage, page.OutVoid());
    return page;
}

// Each stage needs the one before it: site, object, activation. When SetObjects fails the page is
// left unactivated and connectResult() tells why.
OpenPage::OpenPage(REFCLSID pageClsid, IUnknown* object, HWND frame) : site_(new TestPageSite) {
    // The track bar and up-down classes must exist before a dialog that uses them is created.
    static bool commonControls = [] {
        INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES | ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)commonControls;
    page_ = CreateModulePage(pageClsid);
    if (!page_) {
        ADD_FAILURE() << "page not created";
        return;
    }
    frame_ = frame;
    if (!frame_) {
        frame_ = CreateTestFrame();
        // Only a frame made here is destroyed by the destructor; a frame passed in stays the
        // caller's.
        ownFrame_ = true;
    }
    EXPECT_EQ(page_->SetPageSite(site_), S_OK);
    connect_ = page_->SetObjects(1, &object);
    if (FAILED(connect_)) return;
    RECT r = {0, 0, 500, 400};
    EXPECT_EQ(page_->Activate(frame_, &r, FALSE), S_OK);
    dialog_ = FindWindowExW(frame_, nullptr, nullptr, nullptr);
    // The newest child is the first in z-order.
    open_ = dialog_ != nullptr;
    EXPECT_TRUE(open_);
}

// The page is told to drop the site before this object gives up its own reference, and the frame
// goes last.
OpenPage::~OpenPage() {
    close();
    if (page_) page_->SetPageSite(nullptr);
    site_->Release();
    if (ownFrame_ && frame_) DestroyWindow(frame_);
}

// May be called twice: the first call resets open_ and connect_, so the destructor's call finds
// nothing left to undo.
void OpenPage::close() {
    if (!page_) return;
    if (open_) page_->Deactivate();
    open_ = false;
    if (SUCCEEDED(connect_)) page_->SetObjects(0, nullptr);
    connect_ = E_FAIL;
}

std::string OpenPage::text(int id) const {
    // Text beyond 1023 characters is cut.
    char buffer[1024] = "";
    GetDlgItemTextA(dialog_, id, buffer, sizeof(buffer));
    return buffer;
}

void OpenPage::click(int id) {
    HWND button = control(id);
    const LONG style = LONG(GetWindowLongPtrW(button, GWL_STYLE)) & BS_TYPEMASK;
    // A real click makes an automatic check box toggle itself before the dialog hears of it. The
    // command is sent directly here, so the toggle is done by hand, and it works on a disabled
    // control too.
    if (style == BS_AUTOCHECKBOX)
        CheckDlgButton(dialog_, id, checked(id) ? BST_UNCHECKED : BST_CHECKED);
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// GetNextDlgGroupItem goes round the group in a circle, so the loop ends when it is back at the
// chosen button.
void OpenPage::chooseRadio(int id) {
    HWND radio = control(id);
    // An automatic radio button checks itself and clears the others of its group.
    for (HWND other = GetNextDlgGroupItem(dialog_, radio, FALSE); other && other != radio;
         other = GetNextDlgGroupItem(dialog_, other, FALSE))
        SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(radio, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(radio));
}

void OpenPage::moveTrackBar(int id, int position) {
    HWND track = control(id);
    // TBM_SETPOS does not notify the parent, hence the WM_HSCROLL. It carries the position in 16
    // bits: -1000 travels as 0xFC18 and must be read as signed.
    SendMessageW(track, TBM_SETPOS, TRUE, position);
    SendMessageW(dialog_, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(track));
}

// The text arrives as one change, so typing "700" never shows the page a "7".
void OpenPage::type(int id, const char* text) {
    // Setting an edit's text makes it report EN_CHANGE to the page, as typing does.
    SetDlgItemTextA(dialog_, id, text);
}

void OpenPage::select(int id, int index) {
    // CB_SETCURSEL raises no CBN_SELCHANGE, so it is sent separately.
    SendDlgItemMessageW(dialog_, id, CB_SETCURSEL, WPARAM(index), 0);
    SendMessageW(dialog_, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control(id)));
}

void OpenPage::hover(int id) {
    SendMessageW(dialog_, WM_SETCURSOR, reinterpret_cast<WPARAM>(control(id)), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

namespace {
constexpr const char* kHelpKey = "SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Help";
}

HelpPathSetting::HelpPathSetting(const std::string* value) {
    // Clears any earlier key first, so a null value really means no key. The earlier setting is
    // not saved.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kHelpKey);
    if (!value) return;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kHelpKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot write the help path";
        return;
    }
    // The stored size of a REG_SZ includes the terminating null.
    RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()), DWORD(value->size() + 1));
    RegCloseKey(key);
}

HelpPathSetting::~HelpPathSetting() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kHelpKey); }

std::string ProgramDirectory() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    // Cuts after the last separator and so keeps it: "C:\t\a.exe" gives "C:\t\".
    return p.substr(0, p.find_last_of("\\/") + 1);
}

ScratchDirectory::ScratchDirectory(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // GetTempPathA already ends its result with a backslash.
    path_ = std::string(temp) + "krx_pages_" + name + "\\";
    CreateDirectoryA(path_.c_str(), nullptr);
}

ScratchDirectory::~ScratchDirectory() {
    // Files go first because RemoveDirectoryA takes only empty directories; reverse order removes
    // later ones before earlier ones.
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) DeleteFileA(it->c_str());
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) RemoveDirectoryA(it->c_str());
    RemoveDirectoryA(path_.c_str());
}

void ScratchDirectory::addFile(const std::string& relative) {
    const size_t slash = relative.find_last_of('\\');
    if (slash != std::string::npos) {
        const std::string dir = path_ + relative.substr(0, slash);
        // Creation fails for a directory that exists, so a second file in it does not record it
        // again.
        if (CreateDirectoryA(dir.c_str(), nullptr)) dirs_.push_back(dir);
    }
    const std::string file = path_ + relative;
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << file;
    CloseHandle(h);
    files_.push_back(file);
}

}  // namespace krxtest
