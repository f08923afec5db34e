// Help from the pages: the lookup over the machine's help path, the hook on the
// property frame, the About page and its link. Nothing is shown to a person: the
// module's prompts are recorded.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "resource.h"
#include "win/tests/pages/page_harness.h"

namespace krxtest {
namespace {

using krx::ComPtr;

// The filter's name with its spaces removed. It serves as a loose file's name, with .htm added,
// and as the topic's name inside the compiled file.
const char kBrightTopic[] = "QuellinVideoEFXBrightnessFilter";

// Connects the Brightness filter to its page without opening a window, for tests that call Help
// directly. The destructor disconnects the page while both pointers are still held; after that the
// page, declared last, is released before the filter.
struct BrightPage {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter("Bright").clsid);
    ComPtr<IPropertyPage> page = CreateModulePage(*Filter("Bright").page);
    BrightPage() {
        IUnknown* object = filter.Get();
        EXPECT_EQ(page->SetObjects(1, &object), S_OK);
    }
    // A count of zero tells a property page to let go of the objects it was given.
    ~BrightPage() { page->SetObjects(0, nullptr); }
};

// What F1 on the Brightness page does under the help path `helpPath` (null: no
// help key).
std::vector<PromptCall> BrightHelpWith(const std::string* helpPath) {
    // The help path and the recorder are in place before the page exists and outlive it, since
    // locals are destroyed in reverse order. The returned list is made before any of them goes.
    HelpPathSetting setting(helpPath);
    ModulePromptRecorder prompts;
    BrightPage bright;
    // The page gets no help directory and has to find the topic by itself. S_OK is expected even
    // when no topic turns up, so only the recorded prompts tell what happened.
    EXPECT_EQ(bright.page->Help(nullptr), S_OK);
    return prompts.calls();
}

std::string LooseTopicBesideTheModule(const char* topic) {
    // The directory has to end in a backslash, because the parts are joined without one.
    return ProgramDirectory() + "Filters\\" + topic + ".htm";
}

TEST(HelpLookup, CompiledFileInTheSecondHelpDirectoryOpensTheTopic) {
    ScratchDirectory first("first"), second("second");
    // The first directory stays empty, so the lookup has to go on past an entry that has nothing
    // to offer.
    second.addFile("qxfilters.chm");
    std::string path = first.path().substr(0, first.path().size() - 1) + ";" + second.path();
    // The first entry of the path has lost its trailing backslash and the second keeps it, so both
    // spellings are covered. The address expected below has exactly one separator before the file
    // name.
    const auto calls = BrightHelpWith(&path);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, PromptCall::HtmlHelp);
    // The part before "::" is the file on disk; the part after it is the topic inside that file,
    // written with forward slashes.
    EXPECT_EQ(calls[0].text, second.path() + "qxfilters.chm::/Filters/" + kBrightTopic + ".htm");
    // The page was never activated and has no frame that could own the viewer, so the desktop
    // window is expected.
    EXPECT_EQ(calls[0].owner, GetDesktopWindow());
    EXPECT_EQ(calls[0].command, 0u);  // display topic
}

TEST(HelpLookup, LooseTopicsOpenWithTheShellVerbOnly) {
    struct Case { const char* what; const char* file; };
    const Case cases[] = {
        {"first loose name", "Filters\\QuellinVideoEFXBrightnessFilter.htm"},
        {"second loose name", "Filters\\QuellinVideoEFXBrightnessFilter_UI.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a directory that holds nothing but its own file, so the second case shows
        // that a missing first name does not end the search.
        ScratchDirectory dir("loose");
        dir.addFile(c.file);
        std::string path = dir.path() + ";";  // a trailing separator adds no entry
        const auto calls = BrightHelpWith(&path);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, PromptCall::ShellExecute);
        EXPECT_EQ(calls[0].caption, "open");
        EXPECT_EQ(calls[0].text, dir.path() + c.file);
        EXPECT_EQ(calls[0].extra, "<null>");  // no parameters
        EXPECT_EQ(calls[0].command, UINT(SW_SHOWNORMAL));
    }
}

TEST(HelpLookup, TopicsBesideTheModuleAreTheLastResort) {
    ScratchDirectory empty("empty");
    std::string path = empty.path();
    const auto calls = BrightHelpWith(&path);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, PromptCall::ShellExecute);
    EXPECT_EQ(calls[0].text, LooseTopicBesideTheModule(kBrightTopic));
    // The shell call is only recorded, so a path to a topic that is not there would go unnoticed
    // without this check.
    EXPECT_NE(GetFileAttributesA(calls[0].text.c_str()), INVALID_FILE_ATTRIBUTES) << "built help topics";
}

TEST(HelpLookup, WithoutTheHelpKeyOnlyTheShortMessageAppears) {
    // A missing key differs from an empty path: with an empty path the topics beside the module
    // still answer, while here not even those are tried.
    const auto calls = BrightHelpWith(nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, PromptCall::MessageBox);
    EXPECT_EQ(calls[0].text, "Can't find help file.");
    EXPECT_EQ(calls[0].caption, "Quellin Video EFX Brightness Filter");
    EXPECT_EQ(calls[0].command, UINT(MB_OK));
}

TEST(HelpLookup, AHelpPathLongerThanItsBufferIsCut) {
    ScratchDirectory dir("cut");
    dir.addFile("qxfilters.chm");
    {
        // Within the first 2599 characters: found.
        std::string path = dir.path() + ";" + std::string(4000, 'x');
        // The directory comes first and the cut falls among the 4000 filler characters, so its
        // entry survives whole.
        const auto calls = BrightHelpWith(&path);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, PromptCall::HtmlHelp);
    }
    {
        // Beyond them: not searched, the module's own topics answer.
        std::string path = std::string(3000, 'x') + ";" + dir.path();
        // The filler alone is longer than the 2599 characters that are kept, so the separator and
        // the directory, which start at character 3001, are lost.
        const auto calls = BrightHelpWith(&path);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, PromptCall::ShellExecute);
        EXPECT_EQ(calls[0].text, LooseTopicBesideTheModule(kBrightTopic));
    }
}

TEST(HelpLookup, F1OnThePageRunsTheLookup) {
    HelpPathSetting none(nullptr);
    ModulePromptRecorder prompts;
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter("Wave").clsid);
    OpenPage p(*Filter("Wave").page, filter.Get());
    HELPINFO info = {};
    info.cbSize = sizeof(info);
    // Windows reports F1 to a dialog as WM_HELP; sending the message directly needs neither the
    // keyboard nor the focus.
    SendMessageW(p.dialog(), WM_HELP, 0, LPARAM(&info));
    const auto calls = prompts.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Without a help key the prompt is the short message, and its caption shows which filter the
    // lookup ran for.
    EXPECT_EQ(calls[0].caption, "Quellin Video EFX Wave Filter");
}

// ---- the hook on the frame ----

TEST(HelpHook, TwoPagesOfOneFrameInstallItOnce) {
    std::string path = "";  // an empty help path: the module's topics answer
    HelpPathSetting setting(&path);
    ModulePromptRecorder prompts;
    HWND frame = CreateTestFrame();
    const LONG_PTR originalProc = GetWindowLongPtrW(frame, GWLP_WNDPROC);
    // The hook keeps its record in this same slot. A window starts with zero there, so only a
    // value other than zero can tell restoring from mere clearing.
    SetWindowLongPtrW(frame, GWLP_USERDATA, 0x5EED);  // the frame's own user data

    ComPtr<IBaseFilter> bright = CreateModuleFilter(*Filter("Bright").clsid);
    {
        OpenPage first(*Filter("Bright").page, bright.Get(), frame);
        const LONG_PTR hookProc = GetWindowLongPtrW(frame, GWLP_WNDPROC);
        const LONG_PTR record = GetWindowLongPtrW(frame, GWLP_USERDATA);
        EXPECT_NE(hookProc, originalProc);
        EXPECT_NE(record, 0x5EED);
        {
            OpenPage about(*Filter("Bright").about, bright.Get(), frame);
            // The second page has to find the hook and leave both slots alone. Hooking again would
            // save the hook as the frame's original procedure, and messages passed on would come
            // back to it.
            EXPECT_EQ(GetWindowLongPtrW(frame, GWLP_WNDPROC), hookProc);
            EXPECT_EQ(GetWindowLongPtrW(frame, GWLP_USERDATA), record);

            // F1 on the frame: the first page's filter.
            HELPINFO info = {};
            info.cbSize = sizeof(info);
            // The result 1 shows that the hook answered the message. The topic checked below is
            // the Brightness filter's, although the About page was opened last.
            EXPECT_EQ(SendMessageW(frame, WM_HELP, 0, LPARAM(&info)), 1);
            const auto calls = prompts.calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].text, LooseTopicBesideTheModule(kBrightTopic));
            // Other messages still reach the frame's own procedure.
            SetWindowTextW(frame, L"renamed");
            wchar_t title[32] = L"";
            GetWindowTextW(frame, title, 32);
            EXPECT_STREQ(title, L"renamed");
        }
        // The first deactivation detaches the record and restores the frame.
        EXPECT_EQ(GetWindowLongPtrW(frame, GWLP_WNDPROC), originalProc);
        EXPECT_EQ(GetWindowLongPtrW(frame, GWLP_USERDATA), 0x5EED);
    }
    // When the first page closes, the hook is already gone; closing must not write to the two
    // slots again.
    EXPECT_EQ(GetWindowLongPtrW(frame, GWLP_WNDPROC), originalProc);
    EXPECT_EQ(GetWindowLongPtrW(frame, GWLP_USERDATA), 0x5EED);
    DestroyWindow(frame);
}

// ---- the About page ----

TEST(AboutPage, ShowsTheFiltersNameAndOpensThePortal) {
    ModulePromptRecorder prompts;
    ComPtr<IBaseFilter> fire = CreateModuleFilter(*Filter("Fire").clsid);
    OpenPage about(*Filter("Fire").about, fire.Get());
    EXPECT_EQ(about.text(IDC_ABOUT_PRODUCT), "Quellin Video EFX Fire Filter");
    HWND link = about.control(IDC_ABOUT_LINK);
    // While the mouse is over a child window, its parent gets WM_SETCURSOR with that child in
    // wParam and the hit test and mouse message in lParam. The page recognizes a click from these,
    // so the test can play one without moving the real pointer.
    auto mouse = [&](HWND over, UINT message) {
        SendMessageW(about.dialog(), WM_SETCURSOR, WPARAM(over), MAKELPARAM(HTCLIENT, message));
    };
    // Pressed elsewhere, released over the link: no click.
    mouse(about.dialog(), WM_LBUTTONDOWN);
    mouse(link, WM_LBUTTONUP);
    EXPECT_TRUE(prompts.calls().empty());
    // Pressed over the link, released elsewhere: no click either.
    mouse(link, WM_LBUTTONDOWN);
    mouse(about.dialog(), WM_LBUTTONUP);
    // The release elsewhere has to forget the press. If it did not, this second release over the
    // link would complete the click.
    mouse(link, WM_LBUTTONUP);
    EXPECT_TRUE(prompts.calls().empty());
    // Press and release over the link.
    mouse(link, WM_MOUSEMOVE);
    mouse(link, WM_LBUTTONDOWN);
    mouse(link, WM_LBUTTONUP);
    const auto calls = prompts.calls();
    // The recorder has collected since the start of the test, so one entry also means that the
    // mouse move and the two incomplete clicks opened nothing.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, PromptCall::ShellExecute);
    EXPECT_EQ(calls[0].caption, "open");
    EXPECT_EQ(calls[0].extra, "<null>");
    EXPECT_EQ(calls[0].text,
              "http://www.quellin.example/adtk/quellinportal.asp?SrcOrigin=Quellin Video EFX Fire Filter"
              "&Dest=/video-codec.htm");
}

TEST(AboutPage, EveryAboutEntryCreatesThePageWithItsTitle) {
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IPropertyPage> page = CreateModulePage(*f.about);
        ASSERT_TRUE(page);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        IUnknown* object = filter.Get();
        // The object is connected before the page is asked for its information, because the
        // expected help file name is built from the filter's name.
        ASSERT_EQ(page->SetObjects(1, &object), S_OK);
        PROPPAGEINFO info = {};
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_STREQ(info.pszTitle, L"About");
        // The file name is the filter's name without spaces: "Quellin Video EFX Fire Filter"
        // becomes "QuellinVideoEFXFireFilter.htm".
        std::wstring expected;
        for (const wchar_t* c = f.name; *c; ++c)
            if (*c != L' ') expected += *c;
        EXPECT_EQ(std::wstring(info.pszHelpFile), expected + L".htm");
        // GetPageInfo hands out strings from the COM task allocator, and the caller has to free
        // them.
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszHelpFile);
        // Apply has to succeed even though the page has never been activated.
        EXPECT_EQ(page->Apply(), S_OK);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    }
}

// An object that is not one of the module's filters.
class PlainObject final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        // COM requires the out pointer to be null when an interface is refused. Refusing
        // everything but IUnknown leaves the page nothing by which to recognize one of the
        // module's filters.
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object lives on its test's stack and must not delete
    // itself. It therefore has to outlive every holder, which is why the test declares it before
    // the page.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

TEST(AboutPage, ForAnotherObjectTheProductLineAndAnEmptyNameAreUsed) {
    std::string path = "";
    HelpPathSetting setting(&path);
    ModulePromptRecorder prompts;
    PlainObject object;
    OpenPage about(*Filter("Bright").about, &object);
    // The page has to accept an unknown object and fall back to the product line, not refuse the
    // connection.
    ASSERT_EQ(about.connectResult(), S_OK);
    EXPECT_EQ(about.text(IDC_ABOUT_PRODUCT), "Quellin Multimedia Processor");
    // F1: the empty name has an empty topic that no file carries.
    HELPINFO info = {};
    info.cbSize = sizeof(info);
    SendMessageW(about.dialog(), WM_HELP, 0, LPARAM(&info));
    const auto calls = prompts.calls();
    // The help key exists here, though its path is empty, so a list of the files searched for
    // comes before the short message. Without the key only the short message appears.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, PromptCall::MessageBox);
    EXPECT_EQ(calls[0].caption, "");
    EXPECT_EQ(calls[0].text,
              "The following help files were not found in the help path(s): \n\n"
              "- ...\\Filters\\.htm\n- ...\\Filters\\_UI.htm\n- ...\\qxfilters.chm\n");
    EXPECT_EQ(calls[1].text, "Can't find help file.");
    // The link carries the product line.
    HWND link = about.control(IDC_ABOUT_LINK);
    SendMessageW(about.dialog(), WM_SETCURSOR, WPARAM(link), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    SendMessageW(about.dialog(), WM_SETCURSOR, WPARAM(link), MAKELPARAM(HTCLIENT, WM_LBUTTONUP));
    // The variable above is a copy from before the click, so the recorder is asked again; the
    // link's call follows the two message boxes as the third entry.
    ASSERT_EQ(prompts.calls().size(), 3u);
    EXPECT_EQ(prompts.calls()[2].text,
              "http://www.quellin.example/adtk/quellinportal.asp?SrcOrigin=Quellin Multimedia Processor"
              "&Dest=/video-codec.htm");
}

// ---- the platform's help viewer, once ----

BOOL CALLBACK FindViewer(HWND hwnd, LPARAM found) {
    char cls[64] = "";
    GetClassNameA(hwnd, cls, sizeof(cls));
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    // Only windows of this process count, so a help viewer that another program has open is
    // neither taken for the result nor destroyed.
    if (pid == GetCurrentProcessId() && std::string(cls) == "HH Parent") {
        *reinterpret_cast<HWND*>(found) = hwnd;
        return FALSE;
    }
    return TRUE;
}

TEST(HelpViewer, ThePlatformsControlOpensTheCompiledTopic) {
    const std::string chm = ProgramDirectory() + "qxfilters.chm";
    ASSERT_NE(GetFileAttributesA(chm.c_str()), INVALID_FILE_ATTRIBUTES) << "built compiled help";
    std::string path = ProgramDirectory();
    HelpPathSetting setting(&path);
    // The viewer embeds a browser control: it runs on a thread of a single-threaded
    // apartment, as a host's window thread is.
    ModulePromptRecorder prompts(true);  // a message box would wait for a person: recorded instead
    HWND viewer = nullptr;
    std::string title;
    std::thread host([&] {
        OleInitialize(nullptr);
        {
            // The inner block releases the page and the filter before OleUninitialize ends COM on
            // this thread.
            BrightPage bright;
            bright.page->Help(nullptr);
            // Gives the viewer up to 200 rounds with 25 ms of sleep, about five seconds. Each
            // round first dispatches this thread's waiting messages, because a window whose
            // messages are not dispatched makes no progress.
            for (int i = 0; i < 200 && !viewer; ++i) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
                EnumWindows(FindViewer, LPARAM(&viewer));
                if (!viewer) Sleep(25);
            }
            if (viewer) {
                char text[256] = "";
                GetWindowTextA(viewer, text, sizeof(text));
                title = text;
                // The title is read before this point because the window is gone afterwards; from
                // here on the handle only shows that a viewer was found.
                DestroyWindow(viewer);
            }
        }
        OleUninitialize();
    });
    host.join();
    // The viewer, title and record are read after the join. An entry here would mean that the
    // lookup ended in a recorded prompt instead of the platform's viewer.
    EXPECT_TRUE(prompts.calls().empty());
    ASSERT_NE(viewer, nullptr) << "no help viewer window";
    std::printf("help viewer: \"%s\"\n", title.c_str());
}

}  // namespace
}  // namespace krxtest
