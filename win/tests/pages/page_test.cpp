// The filter pages through IPropertyPage, with the real filters of the module.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "resource.h"
#include "win/tests/pages/page_harness.h"
#include "win/tests/support/graph_support.h"

namespace krxtest {
namespace {

using krx::ComPtr;

// Members are destroyed from last to first, so the page closes while its filter is still alive.
// OpenFilterPage leaves graph and source empty.
struct Opened {
    std::unique_ptr<TestGraph> graph;
    Held<CPushSource> source;
    ComPtr<IBaseFilter> filter;
    std::unique_ptr<OpenPage> page;
};

// Makes a fresh filter with its default settings and opens that filter's own page on it. Failures
// are only recorded, because a function that returns a value cannot use the ASSERT macros.
Opened OpenFilterPage(const char* effect) {
    Opened o;
    const FilterInfo& f = Filter(effect);
    o.filter = CreateModuleFilter(*f.clsid);
    EXPECT_TRUE(o.filter) << effect;
    o.page = std::make_unique<OpenPage>(*f.page, o.filter.Get());
    EXPECT_EQ(o.page->connectResult(), S_OK) << effect;
    return o;
}

// Reads from the filter itself and not from the page, so a test can tell a value that was written
// from one that is merely shown.
long Prop(const Opened& o, const wchar_t* name) { return GetLongProperty(o.filter.Get(), name); }

// ---- track bars ----

struct TrackCase {
    const char* effect;
    int id;
    const wchar_t* property;
    // valueText is the id of the control that shows the position as a number.
    int minimum, maximum, pageSize, valueText;
    int moveTo;
};

// Control ids have a meaning only together with their effect: 160 is the number beside Brightness
// on the Bright page, but the Hue track bar on the Hologram page.
const TrackCase kTrackBars[] = {
    {"Bright", 162, L"Threshold", 1, 100, 5, 159, 42},
    {"Bright", 195, L"Brightness", -1000, 1000, 10, 160, 300},
    {"Bright", 195, L"Brightness", -1000, 1000, 10, 160, -1000},  // the low end of a range below 0
    {"Fire", 128, L"GradientLevel", 0, 100, 5, 140, 50},
    {"Fire", 129, L"ColorsOffset", 0, 1000, 5, 141, 777},
    {"Fire", 138, L"Decay", 1, 100, 5, 142, 9},
    {"Fire", 162, L"Threshold", 1, 100, 5, 159, 100},
    {"Ghost", 162, L"Threshold", 1, 100, 5, 159, 3},
    {"Predator", 162, L"Threshold", 1, 100, 5, 159, 57},
    {"Hologram", 160, L"Hue", 0, 360, 5, 157, 359},
    {"Hologram", 161, L"Noise", 1, 100, 5, 158, 12},
    {"Hologram", 162, L"Threshold", 1, 100, 5, 159, 61},
    {"MotionBlur", 160, L"Hue", 0, 360, 5, 157, 200},
    {"MotionBlur", 162, L"Threshold", 1, 100, 5, 159, 8},
    {"MotionBlur", 206, L"Interval", 1, 200, 5, 161, 150},
    {"MotionEmboss", 145, L"LightAngle", 0, 360, 5, 147, 90},
    {"MotionEmboss", 146, L"Elevation", 0, 180, 5, 148, 33},
    {"MotionEmboss", 187, L"Depth", 1, 100, 5, 149, 70},
    {"MotionEmboss", 162, L"Threshold", 1, 100, 5, 159, 14},
    {"MotionMosaic", 167, L"SquareSize", 1, 64, 5, 168, 64},
    {"MotionMosaic", 162, L"Threshold", 1, 100, 5, 159, 2},
    {"Particles", 164, L"Distortion", 1, 6, 1, 165, 6},
    {"Wave", 172, L"WaveSpeed", 1, 10, 1, 182, 7},
    {"Wave", 162, L"Threshold", 1, 100, 5, 159, 77},
    {"Lightning", 162, L"Threshold", 1, 100, 5, 159, 44},
};

// Each row gets a new filter and page, so no move carries over to the next row.
TEST(PageTrackBars, RangeAndPageFromTheTableMovesWriteLive) {
    for (const TrackCase& c : kTrackBars) {
        SCOPED_TRACE(std::string(c.effect) + " track bar " + std::to_string(c.id));
        Opened o = OpenFilterPage(c.effect);
        HWND track = o.page->control(c.id);
        // Without the control the other checks would mean nothing, so the whole test stops here.
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(SendMessageW(track, TBM_GETRANGEMIN, 0, 0), c.minimum);
        EXPECT_EQ(SendMessageW(track, TBM_GETRANGEMAX, 0, 0), c.maximum);
        EXPECT_EQ(SendMessageW(track, TBM_GETPAGESIZE, 0, 0), c.pageSize);
        // Shown as the filter holds it.
        const long before = Prop(o, c.property);
        // The starting value is whatever the filter reports; the table fixes the range but no
        // default.
        EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), before);
        EXPECT_EQ(o.page->text(c.valueText), std::to_string(before));

        o.page->moveTrackBar(c.id, c.moveTo);
        // The property has changed although Apply was not called: the page writes to the filter as
        // the control moves.
        EXPECT_EQ(Prop(o, c.property), c.moveTo);
        EXPECT_EQ(o.page->text(c.valueText), std::to_string(c.moveTo));
        EXPECT_EQ(o.page->page()->IsPageDirty(), S_OK);
        // At least one report is required; the exact number is left open.
        EXPECT_GE(o.page->site().dirtyReports, 1);
    }
}

// ---- check boxes ----

struct CheckCase {
    // One check box and the boolean property it stands for.
    const char* effect;
    int id;
    const wchar_t* property;
};

// The same id may serve several pages: 154 is FirstFrameIsReference wherever it occurs in this
// table.
const CheckCase kCheckBoxes[] = {
    {"MotionScan", 113, L"Enabled"},     {"MotionScan", 114, L"ShowScanLine"},
    {"MotionScan", 117, L"EffectAreaEnabled"},
    {"Streak", 124, L"Enabled"},         {"Streak", 123, L"HeavyMode"},
    {"Fire", 126, L"Enabled"},           {"Fire", 127, L"Fire"},
    {"Fire", 143, L"ShowBackground"},    {"Fire", 154, L"FirstFrameIsReference"},
    {"Hologram", 155, L"Enabled"},       {"Hologram", 156, L"LineNoise"},
    {"Hologram", 154, L"FirstFrameIsReference"},
    {"Particles", 163, L"Enabled"},      {"MotionMosaic", 166, L"Enabled"},
    {"MotionMosaic", 154, L"FirstFrameIsReference"},
    {"MotionBlur", 169, L"Enabled"},     {"Wave", 170, L"Enabled"},
    {"Lightning", 184, L"Enabled"},      {"Lightning", 154, L"FirstFrameIsReference"},
    {"MotionEmboss", 152, L"Enabled"},   {"MotionEmboss", 154, L"FirstFrameIsReference"},
    {"Ghost", 189, L"Enabled"},          {"Ghost", 154, L"FirstFrameIsReference"},
    {"Bright", 193, L"Enabled"},         {"Bright", 154, L"FirstFrameIsReference"},
    {"Predator", 198, L"Enabled"},       {"Predator", 154, L"FirstFrameIsReference"},
};

// The effect is not switched on first. That is no obstacle, since click() sends its messages to
// the dialog whether or not the control is enabled.
TEST(PageCheckBoxes, EachClickTogglesThePropertyLive) {
    for (const CheckCase& c : kCheckBoxes) {
        SCOPED_TRACE(std::string(c.effect) + " check box " + std::to_string(c.id));
        Opened o = OpenFilterPage(c.effect);
        const long before = Prop(o, c.property);
        // The boolean is read as a long, so true is VARIANT_TRUE, which is -1. A 1 would stop the
        // test.
        ASSERT_TRUE(before == VARIANT_TRUE || before == VARIANT_FALSE);
        EXPECT_EQ(o.page->checked(c.id), before == VARIANT_TRUE);
        o.page->click(c.id);
        EXPECT_EQ(Prop(o, c.property), before == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE);
        o.page->click(c.id);
        EXPECT_EQ(Prop(o, c.property), before);
        // Two clicks bring the old value back, yet the page still counts as dirty: it records that
        // something was edited, not that a value differs.
        EXPECT_EQ(o.page->page()->IsPageDirty(), S_OK);
    }
}

// ---- Cancel and Apply over every page ----

struct PageCase {
    // When trackId is 0 the trackProperty is null and must not be read, so the tests check trackId
    // first.
    const char* effect;
    int enableId;
    int trackId;              // 0: the page has none
    const wchar_t* trackProperty;
};

// One row for each effect, with its Enable box and, where there is one, a track bar to move.
const PageCase kPages[] = {
    {"MotionScan", 113, 0, nullptr},          {"Streak", 124, 0, nullptr},
    {"Fire", 126, 129, L"ColorsOffset"},      {"Hologram", 155, 160, L"Hue"},
    {"Particles", 163, 164, L"Distortion"},   {"MotionMosaic", 166, 167, L"SquareSize"},
    {"MotionBlur", 169, 206, L"Interval"},    {"Wave", 170, 172, L"WaveSpeed"},
    {"Lightning", 184, 162, L"Threshold"},    {"MotionEmboss", 152, 145, L"LightAngle"},
    {"Ghost", 189, 162, L"Threshold"},        {"Bright", 193, 195, L"Brightness"},
    {"Predator", 198, 162, L"Threshold"},
};

// A position of the track bar other than `current`, inside its range.
int OtherPosition(HWND track, long current) {
    const long low = long(SendMessageW(track, TBM_GETRANGEMIN, 0, 0));
    return int(current == low ? low + 1 : low);
}

// Edits reach the filter at once, so cancelling has to write the old values back.
TEST(PageLifecycle, ClosingWithoutApplyRestoresWhatThePageFound) {
    for (const PageCase& c : kPages) {
        SCOPED_TRACE(c.effect);
        Opened o = OpenFilterPage(c.effect);
        const long enabled = Prop(o, L"Enabled");
        // Both values are read before the first edit, as they are what the page must restore.
        const long track = c.trackId ? Prop(o, c.trackProperty) : 0;
        o.page->click(c.enableId);
        // The click may just have switched the effect off and disabled this bar; the move still
        // works because it is sent as messages.
        if (c.trackId) o.page->moveTrackBar(c.trackId, OtherPosition(o.page->control(c.trackId), track));
        // Shows that the edits did reach the filter. Without this, the checks after close() would
        // pass even if nothing had ever been written.
        EXPECT_NE(Prop(o, L"Enabled"), enabled);  // live
        if (c.trackId) {
            EXPECT_NE(Prop(o, c.trackProperty), track);
        }
        o.page->close();  // Cancel: deactivate, disconnect while dirty
        EXPECT_EQ(Prop(o, L"Enabled"), enabled);
        if (c.trackId) {
            EXPECT_EQ(Prop(o, c.trackProperty), track);
        }
    }
}

// The counterpart of the cancel test: the same edits followed by Apply must survive the same
// close().
TEST(PageLifecycle, ApplyCommitsAndClosingKeepsTheValues) {
    for (const PageCase& c : kPages) {
        SCOPED_TRACE(c.effect);
        Opened o = OpenFilterPage(c.effect);
        const long enabled = Prop(o, L"Enabled");
        o.page->click(c.enableId);
        long moved = 0;
        if (c.trackId) {
            // The position is kept in moved because it is compared again after the page has
            // closed.
            moved = OtherPosition(o.page->control(c.trackId), Prop(o, c.trackProperty));
            o.page->moveTrackBar(c.trackId, int(moved));
        }
        EXPECT_EQ(o.page->page()->IsPageDirty(), S_OK);
        EXPECT_EQ(o.page->page()->Apply(), S_OK);
        // S_FALSE is the answer of a clean page, so Apply has to clear the dirty state as well as
        // keep the values.
        EXPECT_EQ(o.page->page()->IsPageDirty(), S_FALSE);
        o.page->close();
        EXPECT_NE(Prop(o, L"Enabled"), enabled);
        if (c.trackId) {
            EXPECT_EQ(Prop(o, c.trackProperty), moved);
        }
    }
}

// Apply moves the point to which closing returns. Here 300 is applied and -250 only tried, so
// closing gives 300 and not the value found when the page was opened.
TEST(PageLifecycle, EditsAfterApplyAreUndoneToTheAppliedValues) {
    Opened o = OpenFilterPage("Bright");
    o.page->moveTrackBar(195, 300);
    ASSERT_EQ(o.page->page()->Apply(), S_OK);
    o.page->moveTrackBar(195, -250);
    // The unapplied value is live in the filter before the close, so the 300 read afterwards is a
    // real restore.
    EXPECT_EQ(Prop(o, L"Brightness"), -250);
    o.page->close();
    EXPECT_EQ(Prop(o, L"Brightness"), 300);
}

TEST(PageLifecycle, EachActivationShowsTheFiltersCurrentValues) {
    Opened o = OpenFilterPage("Bright");
    // Called on the page itself and not through close(), which would also disconnect the filter.
    // The page stays connected and can be activated again.
    o.page->page()->Deactivate();
    // Changed while no dialog exists, so the page can learn of it only by reading the filter at
    // the next activation.
    ASSERT_EQ(PutProperty(o.filter.Get(), L"Brightness", LongValue(-77)), S_OK);
    RECT r = {0, 0, 400, 300};
    ASSERT_EQ(o.page->page()->Activate(o.page->frame(), &r, FALSE), S_OK);
    // The second activation makes a new dialog, while o.page->dialog() still holds the handle of
    // the first, so the window is looked up again.
    HWND dialog = FindWindowExW(o.page->frame(), nullptr, nullptr, nullptr);
    char text[16] = "";
    GetDlgItemTextA(dialog, 160, text, sizeof(text));
    // The number and the track bar are checked separately, as each is filled on its own; -77 also
    // covers a value below zero.
    EXPECT_STREQ(text, "-77");
    EXPECT_EQ(SendDlgItemMessageW(dialog, 195, TBM_GETPOS, 0, 0), -77);
}

// The button asks the filter for a new reference frame. It is an action and not a setting, so
// there is nothing to apply or to cancel.
TEST(PageLifecycle, ReferenceButtonChangesNoSetting) {
    for (const char* effect : {"Bright", "Fire", "Ghost", "Predator", "Hologram", "MotionEmboss", "MotionMosaic",
                               "Lightning"}) {
        SCOPED_TRACE(effect);
        Opened o = OpenFilterPage(effect);
        o.page->click(IDC_SET_REFERENCE);
        EXPECT_EQ(o.page->page()->IsPageDirty(), S_FALSE);
        // The dirty flag and the reports to the site are separate, and both must stay untouched.
        EXPECT_EQ(o.page->site().dirtyReports, 0);
    }
}

// Works without OpenPage, because that class activates a page only after an object has been
// connected. This page gets neither an object nor a site.
TEST(PageLifecycle, WithoutAFilterTheDialogShowsNothingAndHooksNothing) {
    ComPtr<IPropertyPage> page = CreateModulePage(*Filter("Bright").page);
    ASSERT_TRUE(page);
    HWND frame = CreateTestFrame();
    // Remembered so that a replaced window procedure, the usual way to hook a window, would show
    // up after activation.
    const LONG_PTR frameProc = GetWindowLongPtrW(frame, GWLP_WNDPROC);
    RECT r = {0, 0, 400, 300};
    ASSERT_TRUE(SUCCEEDED(page->Activate(frame, &r, FALSE)));
    HWND dialog = FindWindowExW(frame, nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    // Starts with other text, so the empty string below must come from the dialog and not from the
    // buffer's first state.
    char text[16] = "unset";
    GetDlgItemTextA(dialog, 160, text, sizeof(text));
    EXPECT_STREQ(text, "");  // no value shown
    EXPECT_EQ(GetWindowLongPtrW(frame, GWLP_WNDPROC), frameProc);
    // Clicks reach no filter and change nothing.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(193, BN_CLICKED), LPARAM(GetDlgItem(dialog, 193)));
    // There is no filter to write to, so the click must not leave the page dirty either.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Deactivate(), S_OK);
    // The test made this frame itself and has to destroy it, after the page has taken its dialog
    // down.
    DestroyWindow(frame);
}

// The object is a valid filter of the same module but the wrong one for these pages, so the
// refusal concerns the interface and not a missing object.
TEST(PageLifecycle, AnObjectWithoutThePagesInterfaceIsRefused) {
    ComPtr<IBaseFilter> fire = CreateModuleFilter(*Filter("Fire").clsid);
    for (const char* effect : {"Bright", "Predator", "MotionScan"}) {
        ComPtr<IPropertyPage> page = CreateModulePage(*Filter(effect).page);
        ASSERT_TRUE(page) << effect;
        IUnknown* object = fire.Get();
        EXPECT_EQ(page->SetObjects(1, &object), E_NOINTERFACE) << effect;
    }
}

// ---- the enable rule ----

struct EnableCase {
    const char* effect;
    int enableId;
    // Controls that are usable only while the effect is enabled.
    std::vector<int> dependents;
    bool noReference;  // the page has "&No reference frame"
};

// The rows with noReference set are the ones that list 153. MotionScan's row leaves out the
// rectangle controls, which need a second condition and have their own test.
const EnableCase kEnableRules[] = {
    {"Bright", 193, {162, 195, 154, 139}, false},
    {"Fire", 126, {128, 129, 138, 162, 127, 143, 153, 130, 131, 132, 133, 134, 135, 136, 137, 144, 154, 139}, true},
    {"Ghost", 189, {162, 154, 139}, false},
    {"Predator", 198, {162, 200, 202, 201, 203, 154, 139, 40018, 40019}, false},
    {"Hologram", 155, {160, 161, 162, 156, 153, 154, 139}, true},
    {"MotionBlur", 169, {160, 162, 206}, false},
    {"MotionEmboss", 152, {187, 146, 145, 151, 150, 162, 153, 154, 139}, true},
    {"MotionMosaic", 166, {167, 162, 153, 154, 139}, true},
    {"MotionScan", 113, {114, 115, 116, 117}, false},
    {"Particles", 163, {164}, false},
    {"Streak", 124, {123}, false},
    {"Lightning", 184, {162, 153, 154, 139}, true},
    {"Wave", 170, {172, 162}, false},
};

// Switching the effect off must disable its controls without resetting them, so that switching it
// on again finds the same settings.
TEST(PageEnableRule, DependentControlsFollowEnabledAndKeepTheirValues) {
    for (const EnableCase& c : kEnableRules) {
        SCOPED_TRACE(c.effect);
        Opened o = OpenFilterPage(c.effect);
        // Set directly on the filter, which the open page need not notice. The page is therefore
        // deactivated and activated again to start from an enabled effect, whatever the default
        // is.
        ASSERT_EQ(PutProperty(o.filter.Get(), L"Enabled", BoolValue(VARIANT_TRUE)), S_OK);
        o.page->page()->Deactivate();
        RECT r = {0, 0, 400, 300};
        ASSERT_EQ(o.page->page()->Activate(o.page->frame(), &r, FALSE), S_OK);
        OpenPage& p = *o.page;
        // The helper methods of OpenPage still refer to the first dialog, so the rest of this test
        // addresses the new one by its own handle.
        HWND dialog = FindWindowExW(p.frame(), nullptr, nullptr, nullptr);
        const int enableId = c.enableId;
        auto enabled = [&](int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; };
        for (int id : c.dependents) EXPECT_TRUE(enabled(id)) << id;

        std::vector<long> positions;
        // Sent to each dependent control, whatever its kind. Only a track bar answers with a
        // position; for the others it is enough that the answer is the same before and after.
        for (int id : c.dependents) positions.push_back(long(SendDlgItemMessageW(dialog, id, TBM_GETPOS, 0, 0)));
        // The box is cleared before the command is sent, in the order an automatic check box would
        // follow.
        CheckDlgButton(dialog, enableId, BST_UNCHECKED);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(enableId, BN_CLICKED), LPARAM(GetDlgItem(dialog, enableId)));
        EXPECT_EQ(Prop(o, L"Enabled"), VARIANT_FALSE);
        // The Enable box must stay usable, or the effect could not be switched on again from the
        // page.
        EXPECT_TRUE(enabled(enableId));
        for (size_t i = 0; i < c.dependents.size(); ++i) {
            EXPECT_FALSE(enabled(c.dependents[i])) << c.dependents[i];
            EXPECT_EQ(SendDlgItemMessageW(dialog, c.dependents[i], TBM_GETPOS, 0, 0), positions[i]);
        }
        o.page->page()->Deactivate();
    }
}

// Two conditions act on the reference controls: the effect must be enabled and "no reference
// frame" must be off. The test holds the first one true and switches the second.
TEST(PageEnableRule, NoReferenceFrameDisablesTheReferenceControls) {
    for (const EnableCase& c : kEnableRules) {
        if (!c.noReference) continue;
        SCOPED_TRACE(c.effect);
        Opened o = OpenFilterPage(c.effect);
        // Brings the page to a known start, effect on and "no reference frame" off, without
        // relying on the filter's defaults.
        if (!o.page->checked(c.enableId)) o.page->click(c.enableId);
        if (o.page->checked(IDC_NO_REFERENCE)) o.page->click(IDC_NO_REFERENCE);
        EXPECT_TRUE(o.page->enabled(IDC_FIRST_FRAME));
        EXPECT_TRUE(o.page->enabled(IDC_SET_REFERENCE));

        o.page->click(IDC_NO_REFERENCE);
        EXPECT_EQ(Prop(o, L"NoReferenceFrame"), VARIANT_TRUE);
        EXPECT_FALSE(o.page->enabled(IDC_FIRST_FRAME));
        EXPECT_FALSE(o.page->enabled(IDC_SET_REFERENCE));
        EXPECT_TRUE(o.page->enabled(IDC_THRESHOLD));  // the effect itself is still on
        EXPECT_TRUE(o.page->enabled(IDC_NO_REFERENCE));

        // A second click must free the controls again, so the rule works in both directions.
        o.page->click(IDC_NO_REFERENCE);
        EXPECT_EQ(Prop(o, L"NoReferenceFrame"), VARIANT_FALSE);
        EXPECT_TRUE(o.page->enabled(IDC_FIRST_FRAME));
        EXPECT_TRUE(o.page->enabled(IDC_SET_REFERENCE));
    }
}

// The rule must hold from the first display and not only after a click, so the filter is prepared
// before the page is opened.
TEST(PageEnableRule, NoReferenceFrameFoundSetDisablesAtActivation) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter("Hologram").clsid);
    ASSERT_EQ(PutProperty(filter.Get(), L"Enabled", BoolValue(VARIANT_TRUE)), S_OK);
    ASSERT_EQ(PutProperty(filter.Get(), L"NoReferenceFrame", BoolValue(VARIANT_TRUE)), S_OK);
    OpenPage p(*Filter("Hologram").page, filter.Get());
    EXPECT_TRUE(p.checked(IDC_NO_REFERENCE));
    EXPECT_FALSE(p.enabled(IDC_FIRST_FRAME));
    EXPECT_FALSE(p.enabled(IDC_SET_REFERENCE));
    // Hue is still usable, which shows that the reference controls are disabled by the second
    // condition and not because the effect is off.
    EXPECT_TRUE(p.enabled(160));
}

// The rectangle is usable only when both Enabled and EffectAreaEnabled are true. The test goes
// from area off to both on, then switches the effect off while the area stays on.
TEST(PageEnableRule, MotionScanRectangleNeedsTheEffectArea) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter("MotionScan").clsid);
    ASSERT_EQ(PutProperty(filter.Get(), L"Enabled", BoolValue(VARIANT_TRUE)), S_OK);
    ASSERT_EQ(PutProperty(filter.Get(), L"EffectAreaEnabled", BoolValue(VARIANT_FALSE)), S_OK);
    OpenPage p(*Filter("MotionScan").page, filter.Get());
    // 119, 106, 107 and 108 are the edits for Left, Top, Right and Bottom; 109 and 111 are the
    // spin controls of Left and Right.
    const int rectangle[] = {119, 109, 106, 110, 107, 111, 108, 112};
    for (int id : rectangle) EXPECT_FALSE(p.enabled(id)) << id;
    // The line increment depends on Enabled alone.
    EXPECT_TRUE(p.enabled(115));
    p.click(117);
    for (int id : rectangle) EXPECT_TRUE(p.enabled(id)) << id;
    p.click(113);  // the effect off: everything but Enable
    for (int id : rectangle) EXPECT_FALSE(p.enabled(id)) << id;
    EXPECT_FALSE(p.enabled(117));
}

// ---- Fire's directions ----

TEST(FirePage, DirectionButtonsSetBitsAndAnEmptySetGlows) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter("Fire").clsid);
    // Starts from one known direction, so the sums below do not depend on the filter's default.
    ASSERT_EQ(PutProperty(filter.Get(), L"DIRECTION", LongValue(1)), S_OK);  // DIR_NORTH
    OpenPage p(*Filter("Fire").page, filter.Get());
    // The tested values fit one bit for each place in this list: 130 is 1, 132 is 4 and 144 is
    // 256.
    const int buttons[] = {130, 131, 132, 133, 134, 135, 136, 137, 144};
    for (int id : buttons) EXPECT_EQ(p.checked(id), id == 130) << id;

    p.click(132);  // E
    // Directions add up: 1 with 4 makes 5, and both buttons stay checked.
    EXPECT_EQ(GetLongProperty(filter.Get(), L"DIRECTION"), 1 | 4);
    EXPECT_TRUE(p.checked(130));
    EXPECT_TRUE(p.checked(132));
    p.click(130);  // N off
    EXPECT_EQ(GetLongProperty(filter.Get(), L"DIRECTION"), 4);
    p.click(132);  // the only direction off: the filter glows
    // Clearing the last direction would leave 0; the filter holds 256 instead.
    EXPECT_EQ(GetLongProperty(filter.Get(), L"DIRECTION"), 256);
    // Button 144 was not clicked, so the page must have updated its buttons from the new value.
    for (int id : buttons) EXPECT_EQ(p.checked(id), id == 144) << id;
}

// ---- Motion Emboss's radio pair ----

TEST(MotionEmbossPage, RadioPairSwitchesEmbossp) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter("MotionEmboss").clsid);
    // The starting value is written first, so that choosing 151 is certain to be a change.
    ASSERT_EQ(PutProperty(filter.Get(), L"Embossp", BoolValue(VARIANT_FALSE)), S_OK);
    OpenPage p(*Filter("MotionEmboss").page, filter.Get());
    EXPECT_TRUE(p.checked(150));
    EXPECT_FALSE(p.checked(151));
    p.chooseRadio(151);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Embossp"), VARIANT_TRUE);
    // Exactly one report: changing the pair counts as a single edit, although two buttons change
    // their state.
    EXPECT_EQ(p.site().dirtyReports, 1);
    p.chooseRadio(151);  // already chosen: nothing to write
    EXPECT_EQ(p.site().dirtyReports, 1);
    p.chooseRadio(150);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Embossp"), VARIANT_FALSE);
}

// ---- Predator ----

TEST(PredatorPage, DirectionListsWriteTheSelectedIndex) {
    // The lists are filled by the page, and the property takes the index of the chosen entry, so
    // the order of the entries matters as much as their text.
    Opened o = OpenFilterPage("Predator");
    char item[64] = "";
    SendMessageA(o.page->control(40018), CB_GETLBTEXT, 1, LPARAM(item));
    EXPECT_STREQ(item, "Right direction");
    SendMessageA(o.page->control(40019), CB_GETLBTEXT, 0, LPARAM(item));
    EXPECT_STREQ(item, "Up direction");
    o.page->select(40018, 1);
    EXPECT_EQ(Prop(o, L"HorizontalDirection"), 1);
    o.page->select(40019, 1);
    EXPECT_EQ(Prop(o, L"VerticalDirection"), 1);
    // Goes back to 0 after 1, so both values are seen to be written by the page.
    o.page->select(40018, 0);
    EXPECT_EQ(Prop(o, L"HorizontalDirection"), 0);
}

// With no input connected there is no frame size, and the page takes 640 by 480 as its limits.
// Typed values are corrected in the edit itself, and the percentage is the share of the limit.
TEST(PredatorPage, UnconnectedEditsAreLimitedTo640By480) {
    struct Case {
        int edit;
        const char* typed;
        const char* shown;
        const char* percent;
        const wchar_t* property;
        long stored;
    };
    // The percentages come from the corrected number: 64 of 640 is 10.00%, 120 of 480 is 25.00%,
    // and 1 of 480 is 0.208..., shown as 0.21%. The twenty nines exceed a 64-bit integer and must
    // still end at the upper limit instead of wrapping round.
    const Case cases[] = {
        {200, "700", "640", "100.00%", L"HorizontalPixels", 640},   // above the width
        {200, "64", "64", "10.00%", L"HorizontalPixels", 64},
        {200, "-5", "0", "0.00%", L"HorizontalPixels", 0},          // below 0
        {200, "abc", "0", "0.00%", L"HorizontalPixels", 0},         // not a number
        {200, "", "0", "0.00%", L"HorizontalPixels", 0},            // empty
        {200, "99999999999999999999", "640", "100.00%", L"HorizontalPixels", 640},
        {201, "500", "480", "100.00%", L"VerticalPixels", 480},
        {201, "120", "120", "25.00%", L"VerticalPixels", 120},
        {201, "1", "1", "0.21%", L"VerticalPixels", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        Opened o = OpenFilterPage("Predator");
        // Edit 200 goes with spin control 202 and percentage 205, edit 201 with 203 and 204.
        HWND spin = o.page->control(c.edit == 200 ? 202 : 203);
        // UDM_GETRANGE returns the upper limit in the low word and the lower limit in the high
        // word.
        EXPECT_EQ(LOWORD(SendMessageW(spin, UDM_GETRANGE, 0, 0)), c.edit == 200 ? 640 : 480);
        o.page->type(c.edit, c.typed);
        EXPECT_EQ(o.page->text(c.edit), c.shown);
        EXPECT_EQ(o.page->text(c.edit == 200 ? 205 : 204), c.percent);
        EXPECT_EQ(Prop(o, c.property), c.stored);
    }
}

// Once connected, the input's size replaces the default limits: 700 becomes 320, and 50 of 200
// lines is 25.00%, where 480 lines would give 10.42%.
TEST(PredatorPage, ConnectedInputLimitsTheEditsToItsSize) {
    TestGraph graph;
    Held<CPushSource> source = MakeSource(Rgb24Type(320, 200), {});
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter("Predator").clsid);
    ASSERT_EQ(graph.Add(source.filter.Get(), L"source"), S_OK);
    ASSERT_EQ(graph.Add(filter.Get(), L"predator"), S_OK);
    ComPtr<IPin> in;
    ASSERT_EQ(filter->FindPin(L"In", in.Out()), S_OK);
    ASSERT_EQ(graph.ConnectDirect(source.object->OutputPin(), in.Get()), S_OK);
    // The page is opened after the connection, so the frame size is already known when it is
    // activated.
    OpenPage p(*Filter("Predator").page, filter.Get());
    p.type(200, "700");
    EXPECT_EQ(p.text(200), "320");
    EXPECT_EQ(p.text(205), "100.00%");
    p.type(201, "50");
    EXPECT_EQ(p.text(204), "25.00%");
    EXPECT_EQ(GetLongProperty(filter.Get(), L"VerticalPixels"), 50);
    // Closed while the filter is still connected, so anything the page writes back meets the same
    // frame size as before.
    p.close();
    graph.Remove(filter.Get());
}

// ---- Motion Scan ----

class MotionScanPage : public ::testing::Test {
protected:
    void SetUp() override {
        // On a repeated call the old page has to close before its filter leaves the old graph, and
        // the graph is replaced after that. On the first call there is nothing to undo.
        page.reset();
        if (filter) graph->Remove(filter.Get());
        graph = std::make_unique<TestGraph>();
        source = MakeSource(Rgb24Type(640, 480), {});
        filter = CreateModuleFilter(*Filter("MotionScan").clsid);
        ASSERT_TRUE(filter);
        // The filter fits its rectangle into the connected frame: 640 x 480.
        ASSERT_EQ(graph->Add(source.filter.Get(), L"source"), S_OK);
        ASSERT_EQ(graph->Add(filter.Get(), L"scan"), S_OK);
        ComPtr<IPin> in;
        ASSERT_EQ(filter->FindPin(L"In", in.Out()), S_OK);
        ASSERT_EQ(graph->ConnectDirect(source.object->OutputPin(), in.Get()), S_OK);
        Put(L"Enabled", BoolValue(VARIANT_TRUE));
        Put(L"EffectAreaEnabled", BoolValue(VARIANT_TRUE));
        // Far edges first: the filter keeps each edge inside the other.
        Put(L"Right", LongValue(300));
        Put(L"Bottom", LongValue(250));
        Put(L"Left", LongValue(100));
        Put(L"Top", LongValue(50));
        Put(L"LineIncrement", LongValue(4));
        // Opened last, so the values set above are the ones the page finds and returns to when it
        // is cancelled.
        page = std::make_unique<OpenPage>(*Filter("MotionScan").page, filter.Get());
    }
    // Also runs when SetUp stopped early, hence the test for a filter.
    void TearDown() override {
        page.reset();
        if (filter) graph->Remove(filter.Get());
    }
    // A failed ASSERT leaves only this helper; the calling function goes on.
    void Put(const wchar_t* name, VARIANT v) { ASSERT_EQ(PutProperty(filter.Get(), name, v), S_OK) << name; }
    long Get(const wchar_t* name) { return GetLongProperty(filter.Get(), name); }

    // The page is declared last and so destroyed first, ahead of the filter and graph it depends
    // on.
    std::unique_ptr<TestGraph> graph;
    Held<CPushSource> source;
    ComPtr<IBaseFilter> filter;
    std::unique_ptr<OpenPage> page;
};

TEST_F(MotionScanPage, ShowsTheRectangleAndLineIncrement) {
    EXPECT_EQ(page->text(119), "100");
    EXPECT_EQ(page->text(106), "50");
    EXPECT_EQ(page->text(107), "300");
    EXPECT_EQ(page->text(108), "250");
    EXPECT_EQ(page->text(115), "4");
    EXPECT_EQ(LOWORD(SendMessageW(page->control(116), UDM_GETRANGE, 0, 0)), 479);  // H - 1
    EXPECT_EQ(LOWORD(SendMessageW(page->control(111), UDM_GETRANGE, 0, 0)), 640);  // Right up to W
    // The spin limits follow the opposite edge: with Left at 100, Right may go down to 101, and
    // with Right at 300, Left may go up to 299.
    EXPECT_EQ(HIWORD(SendMessageW(page->control(111), UDM_GETRANGE, 0, 0)), 101);  // above Left
    EXPECT_EQ(LOWORD(SendMessageW(page->control(109), UDM_GETRANGE, 0, 0)), 299);  // Left below Right
    // Filling the controls at activation must not count as an edit.
    EXPECT_EQ(page->page()->IsPageDirty(), S_FALSE);
}

// Left and Top must stay below Right and Bottom. A value that does not is refused and the old one
// returns to the edit, while the opposite edge keeps its place. With Right at 300, 299 is the
// highest Left accepted.
TEST_F(MotionScanPage, LowEdgeCorrections) {
    struct Case {
        int edit;
        const char* typed;
        const char* shown;
        const wchar_t* property;
        long stored;
    };
    const Case cases[] = {
        {119, "300", "100", L"Left", 100},  // equal to Right: the old value comes back
        {119, "900", "100", L"Left", 100},  // above Right
        {119, "299", "299", L"Left", 299},
        {119, "", "0", L"Left", 0},         // empty reads as 0
        {119, "x", "0", L"Left", 0},
        {106, "250", "50", L"Top", 50},
        {106, "7", "7", L"Top", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\" into " + std::to_string(c.edit));
        // Rebuilds everything, because an accepted value would change the limits for the next row.
        SetUp();
        page->type(c.edit, c.typed);
        EXPECT_EQ(page->text(c.edit), c.shown);
        EXPECT_EQ(Get(c.property), c.stored);
    }
}

// Right and Bottom follow another rule than Left and Top: the typed edge wins and the opposite one
// gives way, down to one below it. Typing 100 for Right moves Left from 100 to 99.
TEST_F(MotionScanPage, HighEdgeCorrections) {
    struct Case {
        int edit;
        const char* typed;
        const char* shown;
        const char* oppositeShown;
        long high, low;  // Right/Bottom and Left/Top in the filter afterwards
    };
    // The shown and the stored value can differ: for 900 the edit keeps 900 while the filter holds
    // 640. The smallest high edge is 1, which leaves room for a low edge of 0.
    const Case cases[] = {
        {107, "500", "500", "100", 500, 100},  // above Left: taken
        {107, "900", "900", "100", 640, 100},  // typed beyond W: the page takes it, the filter fits it
        {107, "100", "100", "99", 100, 99},    // not above Left: Left follows below it
        {107, "0", "1", "0", 1, 0},            // below 1: 1, Left 0
        {107, "", "1", "0", 1, 0},
        {108, "51", "51", "50", 51, 50},
        {108, "20", "20", "19", 20, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\" into " + std::to_string(c.edit));
        SetUp();
        // 107 is Right, so its opposite is Left in edit 119; the other rows type into Bottom,
        // opposite Top in edit 106.
        const bool columns = c.edit == 107;
        page->type(c.edit, c.typed);
        EXPECT_EQ(page->text(c.edit), c.shown);
        EXPECT_EQ(page->text(columns ? 119 : 106), c.oppositeShown);
        EXPECT_EQ(Get(columns ? L"Right" : L"Bottom"), c.high);
        EXPECT_EQ(Get(columns ? L"Left" : L"Top"), c.low);
    }
}

// The value is held between 1 and the frame height less one, here 479.
TEST_F(MotionScanPage, LineIncrementStaysBelowTheFrameHeight) {
    struct Case { const char* typed; const char* shown; long stored; };
    const Case cases[] = {{"5000", "479", 479}, {"480", "479", 479}, {"479", "479", 479}, {"0", "1", 1},
                          {"-3", "1", 1}, {"", "1", 1}, {"12", "12", 12}};
    // The rows share one page without a new SetUp(), since the limits depend on the frame and not
    // on the value typed before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        page->type(115, c.typed);
        EXPECT_EQ(page->text(115), c.shown);
        EXPECT_EQ(Get(L"LineIncrement"), c.stored);
    }
}

TEST_F(MotionScanPage, CancelPutsTheWholeRectangleBack) {
    // The far edges are widened first. With Right still at 300, a Left of 500 would be refused and
    // fall back to 100.
    page->type(107, "640");
    page->type(119, "500");
    page->type(108, "480");
    page->type(106, "400");
    EXPECT_EQ(Get(L"Left"), 500);
    EXPECT_EQ(Get(L"Top"), 400);
    page->close();
    // All four edges are checked, because the old Right of 300 lies left of the edited Left of 500
    // and the filter keeps each edge inside the other.
    EXPECT_EQ(Get(L"Left"), 100);
    EXPECT_EQ(Get(L"Top"), 50);
    EXPECT_EQ(Get(L"Right"), 300);
    EXPECT_EQ(Get(L"Bottom"), 250);
}

// Covers a filter with no input: the page then works with a frame 1600 wide and 1600 high, and
// must cope with a rectangle whose edges are equal.
TEST(MotionScanPageUnconnected, WorksInA1600FrameAndKeepsAnEmptySpan) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter("MotionScan").clsid);
    {
        // Connected once and disconnected, the filter's own frame is empty: any edge
        // then leaves Right equal to Left.
        TestGraph graph;
        Held<CPushSource> source = MakeSource(Rgb24Type(64, 48), {});
        ASSERT_EQ(graph.Add(source.filter.Get(), L"source"), S_OK);
        ASSERT_EQ(graph.Add(filter.Get(), L"scan"), S_OK);
        ComPtr<IPin> in;
        ASSERT_EQ(filter->FindPin(L"In", in.Out()), S_OK);
        ASSERT_EQ(graph.ConnectDirect(source.object->OutputPin(), in.Get()), S_OK);
        ASSERT_EQ(graph.Remove(filter.Get()), S_OK);
    }
    ASSERT_EQ(PutProperty(filter.Get(), L"Right", LongValue(5)), S_OK);
    // Confirms the starting state. If the edges differed, the checks below would test the ordinary
    // case instead.
    ASSERT_EQ(GetLongProperty(filter.Get(), L"Right"), GetLongProperty(filter.Get(), L"Left"));
    OpenPage p(*Filter("MotionScan").page, filter.Get());
    // The empty span is shown as it is; opening the page does not push Right above Left.
    EXPECT_EQ(p.text(119), "0");
    EXPECT_EQ(p.text(107), "0");
    const LRESULT right = SendMessageW(p.control(111), UDM_GETRANGE, 0, 0);
    EXPECT_EQ(HIWORD(right), 0);      // from Left, not one above it
    EXPECT_EQ(LOWORD(right), 1600);
    // The same rule as in a connected frame, height less one, gives 1599, and typed values are
    // held to it as well.
    EXPECT_EQ(LOWORD(SendMessageW(p.control(116), UDM_GETRANGE, 0, 0)), 1599);
    p.type(115, "5000");
    EXPECT_EQ(p.text(115), "1599");
}

// ---- the help line ----

TEST(PageHelpLine, ShowsTheTextOfTheControlUnderTheMouse) {
    struct Case { const char* effect; int id; const char* text; };
    const Case cases[] = {
        {"Bright", 162, "Controls the object detection level."},
        {"Fire", 162, "Controls the object detection level."},
        {"Wave", 162, "Controls the object detection level."},
        {"Bright", 195, "Brightness value"},
        {"Bright", 139, "Set a new refere frame (The current frame if playing, or the first frame after playing if stopped)."},
        {"Particles", 164, "Controls the level of distortion, more distortion will take more time, and more memory resources, value 4 is recomended."},
        {"Predator", 200, "Number of horizontal pixels that will be displace."},
        {"Predator", 202, ""},  // a spin control has no text
        {"Predator", 203, ""},
        {"Predator", 40019, "Vertical displacement direction."},
        {"Fire", 144, "Draw fire around the object."},
        {"Fire", 137, "South west."},
        {"MotionScan", 109, "Left value of the effect rectangle."},
        {"MotionScan", 116, "Number of lines to skip before next scan line."},
        {"MotionEmboss", 151, "Bump map texture."},
        {"Streak", 123, "Heavy mode results in longer streaking effect (longer transition)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + std::to_string(c.id));
        Opened o = OpenFilterPage(c.effect);
        o.page->hover(IDC_HELP_LINE);  // something else first, so the move is a change
        // Marks the line, so that the empty text expected for the spin controls proves that the
        // page cleared it.
        SetDlgItemTextA(o.page->dialog(), IDC_HELP_LINE, "stale");
        o.page->hover(c.id);
        EXPECT_EQ(o.page->text(IDC_HELP_LINE), c.text);
    }
}

// The page rewrites the line only when the mouse reaches another control. Text put there by hand
// between two hovers over 162 therefore survives.
TEST(PageHelpLine, StaysWhileTheMouseStaysOnOneControl) {
    Opened o = OpenFilterPage("Bright");
    o.page->hover(162);
    SetDlgItemTextA(o.page->dialog(), IDC_HELP_LINE, "kept");
    o.page->hover(162);
    EXPECT_EQ(o.page->text(IDC_HELP_LINE), "kept");
}

// ---- page information ----

TEST(PageInfo, TitleSizeAndHelpFile) {
    struct Case { const char* effect; const wchar_t* title; const wchar_t* helpFile; };
    // Each page names its own help file, and titles are compared exactly, including the small
    // "settings" of Bright and Predator.
    const Case cases[] = {
        {"MotionScan", L"Motion Scan Settings", L"QuellinVideoEFXMotionScanFilter.htm"},
        {"Streak", L"Streak Settings", L"QuellinVideoEFXStreakFilter.htm"},
        {"Fire", L"Fire Settings", L"QuellinVideoEFXFireFilter.htm"},
        {"Hologram", L"Hologram Settings", L"QuellinVideoEFXHologramFilter.htm"},
        {"Particles", L"Particles Settings", L"QuellinVideoEFXParticlesFilter.htm"},
        {"MotionMosaic", L"Motion Mosaic Settings", L"QuellinVideoEFXMotionMosaicFilter.htm"},
        {"MotionBlur", L"Motion Blur Settings", L"QuellinVideoEFXMotionBlurFilter.htm"},
        {"Wave", L"Wave Settings", L"QuellinVideoEFXWaveFilter.htm"},
        {"Lightning", L"Lightning Settings", L"QuellinVideoEFXLightningFilter.htm"},
        {"MotionEmboss", L"Motion Emboss Settings", L"QuellinVideoEFXMotionEmbossFilter.htm"},
        {"Ghost", L"Ghost Settings", L"QuellinVideoEFXGhostFilter.htm"},
        {"Bright", L"Brightness settings", L"QuellinVideoEFXBrightnessFilter.htm"},
        {"Predator", L"Predator settings", L"QuellinVideoEFXPredatorFilter.htm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter(c.effect).clsid);
        ComPtr<IPropertyPage> page = CreateModulePage(*Filter(c.effect).page);
        ASSERT_TRUE(page);
        IUnknown* object = filter.Get();
        ASSERT_EQ(page->SetObjects(1, &object), S_OK);
        PROPPAGEINFO info = {};
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_STREQ(info.pszTitle, c.title);
        // Checked first because the comparison below needs a string.
        ASSERT_NE(info.pszHelpFile, nullptr);
        EXPECT_STREQ(info.pszHelpFile, c.helpFile);
        EXPECT_EQ(info.pszDocString, nullptr);
        EXPECT_EQ(info.dwHelpContext, 0u);
        // The size is in pixels and depends on the dialog font, so only a lower bound is tested.
        EXPECT_GT(info.size.cx, 300);  // 250 dialog units
        EXPECT_GT(info.size.cy, 50);
        // GetPageInfo hands its strings over to the caller, who frees them with the COM allocator.
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszHelpFile);
        EXPECT_EQ(page->TranslateAccelerator(nullptr), E_NOTIMPL);
        // Disconnects the page before the local pointers release it and the filter.
        page->SetObjects(0, nullptr);
    }
}

}  // namespace
}  // namespace krxtest
