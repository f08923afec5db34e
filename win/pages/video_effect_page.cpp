/*
 * Runs a filter's property page from its description table. OnConnect takes the filter's
 * interfaces and reads its values into committed_, the state to return to; working_ holds what the
 * controls show. Each edit changes working_ and goes to the filter at once, so the effect is seen
 * live. Apply copies working_ to committed_, while disconnecting a dirty page writes committed_
 * back. OnActivate fills the controls before activated_ lets their messages through, and updating_
 * silences edits that the page rewrites itself.
 */
#include "win/pages/video_effect_page.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>

#include "KRXMotionFX.h"
#include "resource.h"
#include "win/dshow/class_factory.h"
#include "win/pages/help_support.h"
#include "win/pages/page_look.h"

namespace krx::win {

namespace {

// Only -1 counts as true; a plain 1, as the NoReferenceBox stores, does not.
bool IsTrue(long v) { return v == VARIANT_TRUE; }

// Sixteen characters are enough for the longest 32-bit value, "-2147483648", and its terminator.
void SetDecimalText(HWND dialog, int id, long value) {
    char text[16];
    _itoa(int(value), text, 10);
    SetDlgItemTextA(dialog, id, text);
}

}  // namespace

namespace {

// Fills the fields common to all rows; the builders below add what their kind needs. Unless told
// otherwise, a control is enabled only while the effect is on.
PageControl Row(int id, ControlKind kind, const char* property, Gate gate = Gate::Effect) {
    PageControl c;
    c.id = id;
    c.kind = kind;
    c.property = property;
    c.gate = gate;
    return c;
}

}  // namespace

PageControl EnableBox(int id) { return Row(id, ControlKind::EnableBox, "Enabled", Gate::Always); }
PageControl TrackBar(int id, const char* property, int minimum, int maximum, int pageSize, int valueText) {
    PageControl c = Row(id, ControlKind::TrackBar, property);
    c.minimum = minimum;
    c.maximum = maximum;
    c.pageSize = pageSize;
    c.valueText = valueText;
    return c;
}
PageControl CheckBox(int id, const char* property, Gate gate) { return Row(id, ControlKind::CheckBox, property, gate); }
PageControl NoReferenceBox(int id) { return Row(id, ControlKind::NoReferenceBox, "NoReferenceFrame"); }
PageControl FirstFrameBox(int id) {
    return Row(id, ControlKind::CheckBox, "FirstFrameIsReference", Gate::Reference);
}
PageControl ReferenceButton(int id) { return Row(id, ControlKind::ReferenceButton, nullptr, Gate::Reference); }
// All direction buttons of a page share the one DIRECTION property, each owning the bit given
// here.
PageControl DirectionButton(int id, long bit) {
    PageControl c = Row(id, ControlKind::DirectionButton, "DIRECTION");
    c.bit = bit;
    return c;
}
// Two radio buttons normally name the same property, one for each value, so exactly one of them
// matches a VARIANT_BOOL.
PageControl Radio(int id, const char* property, bool whenTrue) {
    return Row(id, whenTrue ? ControlKind::RadioWhenTrue : ControlKind::RadioWhenFalse, property);
}
PageControl DropList(int id, const char* property, std::vector<const char*> items) {
    PageControl c = Row(id, ControlKind::DropList, property);
    c.items = std::move(items);
    return c;
}
PageControl NumericEdit(int id, const char* property, Gate gate) {
    return Row(id, ControlKind::NumericEdit, property, gate);
}
PageControl Spin(int id, Gate gate) { return Row(id, ControlKind::Spin, nullptr, gate); }

// The description is held by reference, not copied. Both value vectors run parallel to its
// properties, so one index serves the table, committed_ and working_.
CVideoEffectPropertyPage::CVideoEffectPropertyPage(const PageDescription& description, LPUNKNOWN outer)
    : CBasePropertyPage(description.objectName, outer, description.dialogId, description.titleId),
      page_(description),
      committed_(description.properties.size(), 0),
      working_(description.properties.size(), 0) {}

// Covers a page destroyed while still connected; OnDisconnect nulls both pointers, so nothing is
// released twice.
CVideoEffectPropertyPage::~CVideoEffectPropertyPage() {
    if (filter_) filter_->Release();
    if (common_) common_->Release();
}

// Compares the text, not the pointer, and is case-sensitive. A result of -1 means the page has no
// such property; GateOpen is the caller that allows for it.
int CVideoEffectPropertyPage::PropertyIndex(const char* property) const {
    for (size_t i = 0; i < page_.properties.size(); ++i)
        if (std::strcmp(page_.properties[i].name, property) == 0) return int(i);
    return -1;
}

const PageControl* CVideoEffectPropertyPage::ControlById(int id) const {
    for (const PageControl& c : page_.controls)
        if (c.id == id) return &c;
    return nullptr;
}

// The name must be in the page's table: the index is not checked, and -1 would reach far outside
// the vector. The same holds for Committed, Write and ReadBack.
long& CVideoEffectPropertyPage::Working(const char* property) { return working_[size_t(PropertyIndex(property))]; }
long CVideoEffectPropertyPage::Committed(const char* property) const {
    return committed_[size_t(PropertyIndex(property))];
}

// A getter that fails leaves the previous entry in place, so one failure does not spoil the other
// values.
void CVideoEffectPropertyPage::ReadAll(std::vector<long>& values) {
    for (size_t i = 0; i < page_.properties.size(); ++i) {
        long v = 0;
        if (SUCCEEDED(page_.properties[i].get(filter_, &v))) values[i] = v;
    }
}

// Writes in table order, so Enabled, which the tables list first, reaches the filter before the
// settings that follow it.
void CVideoEffectPropertyPage::WriteAll(const std::vector<long>& values) {
    for (size_t i = 0; i < page_.properties.size(); ++i) page_.properties[i].put(filter_, values[i]);
}

void CVideoEffectPropertyPage::Write(const char* property, bool markDirty) {
    const int i = PropertyIndex(property);
    page_.properties[size_t(i)].put(filter_, working_[size_t(i)]);
    if (markDirty) SetDirty();
}

// For properties whose setter may store something other than what was sent. If the getter fails,
// the working value stays as it was.
long CVideoEffectPropertyPage::ReadBack(const char* property) {
    const int i = PropertyIndex(property);
    long v = working_[size_t(i)];
    if (SUCCEEDED(page_.properties[size_t(i)].get(filter_, &v))) working_[size_t(i)] = v;
    return working_[size_t(i)];
}

// Each successful QueryInterface leaves a reference that the page owns until OnDisconnect or the
// destructor. The pointer in filter_ must be the one returned for page_.iid, since the property
// functions cast it straight to that interface.
HRESULT CVideoEffectPropertyPage::OnConnect(IUnknown* object) {
    if (!object) return E_POINTER;
    if (FAILED(object->QueryInterface(*page_.iid, reinterpret_cast<void**>(&filter_))) || !filter_) {
        filter_ = nullptr;
        return E_NOINTERFACE;
    }
    // Without the frame size interface the page cannot work, so the filter is let go again and the
    // page is left fully unconnected.
    if (page_.needsCommon &&
        (FAILED(object->QueryInterface(IID_IKRQCommon, reinterpret_cast<void**>(&common_))) || !common_)) {
        common_ = nullptr;
        filter_->Release();
        filter_ = nullptr;
        return E_NOINTERFACE;
    }
    // This snapshot is what an unapplied close restores, so it is taken before any control can
    // write to the filter.
    ReadAll(committed_);
    working_ = committed_;
    if (!QueryFilterName(object, &filterName_)) filterName_ = page_.filterName;
    activated_ = false;
    return S_OK;
}

HRESULT CVideoEffectPropertyPage::OnDisconnect() {
    if (!filter_) return E_UNEXPECTED;
    // Closed without Apply: the live edits are undone.
    if (IsDirty()) WriteAll(committed_);
    filter_->Release();
    filter_ = nullptr;
    if (common_) common_->Release();
    common_ = nullptr;
    return S_OK;
}

// Runs each time the page is shown. Only working_ is read again: edits made before a switch to
// another page are still live in the filter, while committed_ must keep the last applied values
// for the revert.
HRESULT CVideoEffectPropertyPage::OnActivate() {
    if (!filter_) return S_FALSE;
    ReadAll(working_);
    SetUpControls();
    SetUpEdits();
    ApplyEnableRule();
    HRESULT hr = InstallHelpHook(Window(), filterName_);
    if (FAILED(hr)) return hr;
    helpControl_ = nullptr;
    // Set last, because filling the controls sends notifications such as EN_CHANGE that would
    // otherwise be taken for user input. If the help hook fails, the page stays deaf to edits.
    activated_ = true;
    return S_OK;
}

HRESULT CVideoEffectPropertyPage::OnDeactivate() {
    RemoveHelpHook(Window());
    activated_ = false;
    return S_OK;
}

// From here on the new values are the ones a later disconnect returns to.
HRESULT CVideoEffectPropertyPage::OnApplyChanges() {
    committed_ = working_;
    WriteAll(committed_);
    return S_OK;
}

void CVideoEffectPropertyPage::SetUpControls() {
    HWND dialog = Window();
    for (const PageControl& c : page_.controls) {
        HWND control = GetDlgItem(dialog, c.id);
        // Spins and the reference button have no property and must not reach Working.
        const long value = c.property ? Working(c.property) : 0;
        switch (c.kind) {
            case ControlKind::TrackBar:
                // Separate minimum and maximum: a 16-bit pair cannot carry -1000.
                SendMessageW(control, TBM_SETRANGEMIN, FALSE, c.minimum);
                SendMessageW(control, TBM_SETRANGEMAX, TRUE, c.maximum);
                SendMessageW(control, TBM_SETPAGESIZE, 0, c.pageSize);
                SendMessageW(control, TBM_SETPOS, TRUE, value);
                SetDecimalText(dialog, c.valueText, value);
                break;
            case ControlKind::EnableBox:
            case ControlKind::CheckBox:
            case ControlKind::NoReferenceBox:
                CheckDlgButton(dialog, c.id, IsTrue(value) ? BST_CHECKED : BST_UNCHECKED);
                break;
            case ControlKind::DirectionButton:
                CheckDlgButton(dialog, c.id, (value & c.bit) ? BST_CHECKED : BST_UNCHECKED);
                break;
            case ControlKind::RadioWhenFalse:
                CheckDlgButton(dialog, c.id, value == VARIANT_FALSE ? BST_CHECKED : BST_UNCHECKED);
                break;
            case ControlKind::RadioWhenTrue:
                CheckDlgButton(dialog, c.id, IsTrue(value) ? BST_CHECKED : BST_UNCHECKED);
                break;
            case ControlKind::DropList:
                // Emptied first so that a second activation does not append the items again. The
                // property value is the item's index, so the table's item order must follow the
                // filter's numbering.
                SendMessageW(control, CB_RESETCONTENT, 0, 0);
                for (const char* item : c.items) SendMessageA(control, CB_ADDSTRING, 0, LPARAM(item));
                SendMessageW(control, CB_SETCURSEL, WPARAM(value), 0);
                break;
            default:
                break;
        }
    }
}

// Decides from working_ rather than from the filter, so a click takes effect on the gates as soon
// as its value is stored.
bool CVideoEffectPropertyPage::GateOpen(Gate gate) const {
    // Pages may lack some of these properties. A missing NoReferenceFrame counts as 0 and leaves
    // the Reference gate open, while a missing EffectAreaEnabled keeps its gate shut.
    auto value = [&](const char* property, long missing) {
        const int i = PropertyIndex(property);
        return i < 0 ? missing : working_[size_t(i)];
    };
    const bool effect = IsTrue(value("Enabled", VARIANT_FALSE));
    switch (gate) {
        case Gate::Always: return true;
        case Gate::Effect: return effect;
        case Gate::Reference: return effect && value("NoReferenceFrame", 0) == 0;
        case Gate::EffectArea: return effect && IsTrue(value("EffectAreaEnabled", VARIANT_FALSE));
    }
    return true;
}

void CVideoEffectPropertyPage::ApplyEnableRule() {
    for (const PageControl& c : page_.controls)
        if (c.gate != Gate::Always) EnableWindow(GetDlgItem(Window(), c.id), GateOpen(c.gate));
}

// CheckDlgButton sends no BN_CLICKED, so redrawing the whole set does not come back through
// OnCommand.
void CVideoEffectPropertyPage::SetDirections(long value) {
    for (const PageControl& c : page_.controls)
        if (c.kind == ControlKind::DirectionButton)
            CheckDlgButton(Window(), c.id, (value & c.bit) ? BST_CHECKED : BST_UNCHECKED);
}

// Reading stops at the first character that is not a digit, so "12abc" gives 12.
long CVideoEffectPropertyPage::EditValue(int id) const {
    char text[32] = "";
    GetDlgItemTextA(Window(), id, text, int(sizeof(text)));
    return std::atol(text);
}

void CVideoEffectPropertyPage::CorrectEdit(int id, long value) {
    HWND edit = GetDlgItem(Window(), id);
    // Setting the text sends EN_CHANGE before the call returns; the flag makes OnCommand ignore
    // it, so OnEditChange does not call itself again.
    updating_ = true;
    SetDecimalText(Window(), id, value);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, EM_SETSEL, WPARAM(-1), -1);
    updating_ = false;
}

void CVideoEffectPropertyPage::SetSpin(int spinId, long minimum, long maximum, long position) {
    HWND spin = GetDlgItem(Window(), spinId);
    // The earlier state is restored rather than cleared, so a call made while the page is already
    // updating does not end the suppression early.
    const bool wasUpdating = updating_;
    updating_ = true;  // the spin rewrites its buddy's text
    // The maximum goes in the low word and the minimum in the high word. The range is set before
    // the position, which the control limits to it.
    SendMessageW(spin, UDM_SETRANGE, 0, MAKELPARAM(short(maximum), short(minimum)));
    SendMessageW(spin, UDM_SETPOS, 0, MAKELPARAM(short(position), 0));
    updating_ = wasUpdating;
}

void CVideoEffectPropertyPage::SetSpinPosition(int spinId, long position) {
    const bool wasUpdating = updating_;
    updating_ = true;
    SendDlgItemMessageW(Window(), spinId, UDM_SETPOS, 0, MAKELPARAM(short(position), 0));
    updating_ = wasUpdating;
}

// Handles a notification by changing the working value and then writing it to the filter. FALSE
// means it was not consumed, and OnReceiveMessage then passes it to the base class.
INT_PTR CVideoEffectPropertyPage::OnCommand(int id, int code) {
    const PageControl* c = ControlById(id);
    if (!c) return FALSE;
    HWND dialog = Window();
    switch (c->kind) {
        case ControlKind::EnableBox:
        case ControlKind::CheckBox: {
            if (code != BN_CLICKED) return FALSE;
            long& v = Working(c->property);
            // Toggles the stored value instead of asking the button, so the two stay in step only
            // because SetUpControls sets the check mark from the same value.
            v = IsTrue(v) ? VARIANT_FALSE : VARIANT_TRUE;
            ApplyEnableRule();
            Write(c->property);
            return TRUE;
        }
        case ControlKind::NoReferenceBox:
            if (code != BN_CLICKED) return FALSE;
            Working(c->property) = IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
            Write(c->property);
            ApplyEnableRule();
            return TRUE;
        case ControlKind::ReferenceButton:
            if (code != BN_CLICKED || !page_.setReference) return FALSE;
            page_.setReference(filter_);  // asks for the next frame; changes no setting
            return TRUE;
        case ControlKind::DirectionButton: {
            if (code != BN_CLICKED) return FALSE;
            long& v = Working(c->property);
            // Only this button's bit changes: with a set of 5, releasing the button for bit 4
            // leaves 1.
            if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) v |= c->bit;
            else v &= ~c->bit;
            Write(c->property);
            // The filter's setter may choose another set (an empty one glows).
            SetDirections(ReadBack(c->property));
            return TRUE;
        }
        case ControlKind::RadioWhenFalse:
        case ControlKind::RadioWhenTrue: {
            if (code != BN_CLICKED) return FALSE;
            const long wanted = c->kind == ControlKind::RadioWhenTrue ? VARIANT_TRUE : VARIANT_FALSE;
            long& v = Working(c->property);
            // Clicking the button that is already chosen must not mark the page dirty.
            if (v != wanted) {
                v = wanted;
                Write(c->property);
            }
            return TRUE;
        }
        case ControlKind::DropList: {
            if (code != CBN_SELCHANGE) return FALSE;
            const LRESULT selected = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
            if (selected == CB_ERR) return TRUE;
            Working(c->property) = long(selected);
            Write(c->property);
            return TRUE;
        }
        case ControlKind::NumericEdit:
            // Notifications caused by the page's own rewriting of the text are dropped here.
            if (code != EN_CHANGE || updating_) return FALSE;
            OnEditChange(id);
            return TRUE;
        default:
            return FALSE;
    }
}

// Messages not fully handled here go on to the base class, including commands and scrolls that
// arrive before activation is complete.
INT_PTR CVideoEffectPropertyPage::OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETCURSOR: {
            HWND under = reinterpret_cast<HWND>(wParam);
            // The message repeats with every mouse move, so the help line is reloaded only when
            // the pointer reaches another window. A control's help text is the string resource
            // with the control's own id; without one the line is cleared.
            if (under != helpControl_) {
                helpControl_ = under;
                char text[512] = "";
                if (!LoadStringA(KrxModuleInstance(), UINT(GetDlgCtrlID(under)), text, int(sizeof(text))))
                    text[0] = '\0';
                SetDlgItemTextA(hwnd, IDC_HELP_LINE, text);
            }
            return 1;
        }
        case WM_HELP:
            ShowHelp(filterName_);
            return 1;
        case WM_COMMAND:
            if (activated_ && OnCommand(LOWORD(wParam), HIWORD(wParam))) return TRUE;
            break;
        case WM_HSCROLL: {
            // lParam is null when the scroll comes from the window's own scroll bar rather than
            // from a track bar.
            if (!activated_ || !lParam) break;
            const PageControl* c = ControlById(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)));
            if (!c || c->kind != ControlKind::TrackBar) break;
            const long position = long(SendMessageW(reinterpret_cast<HWND>(lParam), TBM_GETPOS, 0, 0));
            Working(c->property) = position;
            SetDecimalText(hwnd, c->valueText, position);
            Write(c->property);
            return 0;
        }
        case WM_CTLCOLORSTATIC:
            // Only the help line gets the highlighted look; other static controls keep the base
            // class's colours.
            if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_HELP_LINE) return HighlightedStatic(wParam);
            break;
        default:
            break;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, message, wParam, lParam);
}

STDMETHODIMP CVideoEffectPropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    HRESULT hr = CBasePropertyPage::GetPageInfo(info);
    if (FAILED(hr)) return hr;
    // The host may ask before OnConnect has found the filter's name, so the name in the
    // description stands in.
    AddPageHelpFile(info, filterName_.empty() ? page_.filterName : filterName_);
    return S_OK;
}

STDMETHODIMP CVideoEffectPropertyPage::Help(LPCOLESTR) {
    ShowHelp(filterName_.empty() ? page_.filterName : filterName_);
    return S_OK;
}

// Tells the host that the page has no accelerator keys of its own.
STDMETHODIMP CVideoEffectPropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

}  // namespace krx::win
