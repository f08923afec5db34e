#pragma once
// Pages of the module driven the way a property frame drives them: created
// through the module's class objects, given a page site of the test's own and a
// frame window (an unactivated popup), and worked through their dialog messages.
// The module's message boxes, shell opens and help-viewer calls are recorded.
#include <windows.h>
#include <ocidl.h>

#include <string>
#include <vector>

#include "win/dshow/com_ptr.h"
#include "win/tests/filters/module_fixture.h"
#include "win/tests/support/prompt_recorder.h"

namespace krxtest {

// Records the page module's prompts for the life of the object (none is shown;
// with `realHelpViewer` the compiled-help viewer is the platform's own).
class ModulePromptRecorder : public PromptRecorder {
public:
    explicit ModulePromptRecorder(bool realHelpViewer = false);
};

class TestPageSite final : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP OnStatusChange(DWORD flags) override;
    STDMETHODIMP GetLocaleID(LCID* locale) override;
    STDMETHODIMP GetPageContainer(IUnknown** container) override;
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    int dirtyReports = 0;

private:
    LONG refs_ = 1;
};

// A frame window for pages: never activated, never shown to a person.
HWND CreateTestFrame();

krx::ComPtr<IPropertyPage> CreateModulePage(REFCLSID clsid);

class OpenPage {
public:
    // The page `pageClsid` connected to `object` and activated in `frame` (a new
    // test frame when null).
    OpenPage(REFCLSID pageClsid, IUnknown* object, HWND frame = nullptr);
    ~OpenPage();

    IPropertyPage* page() const { return page_.Get(); }
    TestPageSite& site() { return *site_; }
    HWND dialog() const { return dialog_; }
    HWND frame() const { return frame_; }
    HRESULT connectResult() const { return connect_; }

    HWND control(int id) const { return GetDlgItem(dialog_, id); }
    std::string text(int id) const;
    bool checked(int id) const { return IsDlgButtonChecked(dialog_, id) == BST_CHECKED; }
    bool enabled(int id) const { return IsWindowEnabled(control(id)) != FALSE; }

    // A person's actions, as the controls report them to the page.
    void click(int id);                     // button: check boxes toggle first
    void chooseRadio(int id);               // radio button of a group
    void moveTrackBar(int id, int position);
    void type(int id, const char* text);    // replaces an edit's text
    void select(int id, int index);         // drop-down list
    void hover(int id);                     // the mouse over a control

    // Deactivates and disconnects the page (the frame closing).
    void close();

private:
    krx::ComPtr<IPropertyPage> page_;
    TestPageSite* site_;
    HWND frame_ = nullptr;
    bool ownFrame_ = false;
    HWND dialog_ = nullptr;
    HRESULT connect_ = E_FAIL;
    bool open_ = false;
};

// The help path in the machine's registry for the life of the object
// (`value` null: no help key at all).
class HelpPathSetting {
public:
    explicit HelpPathSetting(const std::string* value);
    ~HelpPathSetting();
};

// A new empty directory (Windows path, ending with '\'), removed with its files.
class ScratchDirectory {
public:
    explicit ScratchDirectory(const char* name);
    ~ScratchDirectory();
    const std::string& path() const { return path_; }
    void addFile(const std::string& relative);

private:
    std::string path_;
    std::vector<std::string> files_, dirs_;
};

// Directory of the test program (and of the module), ending with '\'.
std::string ProgramDirectory();

}  // namespace krxtest
