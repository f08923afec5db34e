#pragma once
// CVideoEffectPropertyPage: the behaviour all thirteen filter pages share, driven
// by a description of the page (its dialog, its properties, its controls). A page
// that needs more than the table says derives from it.
#include <windows.h>

#include <string>
#include <vector>

#include "win/dshow/property_page.h"

namespace krx::win {

// One property of the filter's dual interface, read and written as a 32-bit value
// (VARIANT_BOOL properties hold -1 or 0, as the getters return them).
struct PageProperty {
    const char* name;
    HRESULT (*get)(IUnknown* filter, long* value);
    HRESULT (*put)(IUnknown* filter, long value);
};

// get_Name / put_Name of `Interface` with value type `Type`, as a PageProperty.
#define KRX_PAGE_PROPERTY(Interface, Type, Name)                                           \
    PageProperty {                                                                          \
        #Name,                                                                              \
        [](IUnknown* f, long* v) -> HRESULT {                                               \
            Type t{};                                                                       \
            HRESULT hr = static_cast<Interface*>(f)->get_##Name(&t);                        \
            *v = long(t);                                                                   \
            return hr;                                                                      \
        },                                                                                  \
        [](IUnknown* f, long v) -> HRESULT { return static_cast<Interface*>(f)->put_##Name(static_cast<Type>(v)); } \
    }

enum class ControlKind {
    EnableBox,         // the page's Enable check box
    TrackBar,          // range, page size and a value text
    CheckBox,          // toggles its property between VARIANT_TRUE and VARIANT_FALSE
    NoReferenceBox,    // stores its check state (1 or 0)
    ReferenceButton,   // SetReferenceFrame for the next frame
    DirectionButton,   // one bit of a direction set
    RadioWhenFalse,    // checked while its property is VARIANT_FALSE
    RadioWhenTrue,     // checked while its property is VARIANT_TRUE
    DropList,          // the selected index is the property
    NumericEdit,       // handled by the page (ranges depend on the frame size)
    Spin,              // the up-down buddy of a numeric edit
};

// What a control's enabled state follows.
enum class Gate {
    Always,
    Effect,      // Enabled is VARIANT_TRUE
    Reference,   // ... and NoReferenceFrame is 0 on pages that have it
    EffectArea,  // ... and EffectAreaEnabled is VARIANT_TRUE
};

struct PageControl {
    int id = 0;
    ControlKind kind = ControlKind::CheckBox;
    const char* property = nullptr;  // null for controls without one
    Gate gate = Gate::Effect;
    int minimum = 0, maximum = 0, pageSize = 0, valueText = 0;  // track bars
    long bit = 0;                                               // direction buttons
    std::vector<const char*> items;                             // drop-down lists
};

// Row builders, so a page table reads as one line per control.
PageControl EnableBox(int id);
PageControl TrackBar(int id, const char* property, int minimum, int maximum, int pageSize, int valueText);
PageControl CheckBox(int id, const char* property, Gate gate = Gate::Effect);
PageControl NoReferenceBox(int id);
PageControl FirstFrameBox(int id);
PageControl ReferenceButton(int id);
PageControl DirectionButton(int id, long bit);
PageControl Radio(int id, const char* property, bool whenTrue);
PageControl DropList(int id, const char* property, std::vector<const char*> items);
PageControl NumericEdit(int id, const char* property, Gate gate = Gate::Effect);
PageControl Spin(int id, Gate gate = Gate::Effect);

struct PageDescription {
    const wchar_t* objectName;  // for debugging
    const char* filterName;     // the page's own name for its filter
    int dialogId;
    int titleId;
    const IID* iid;           // the filter's dual interface
    bool needsCommon;         // the page reads the input frame size through IKRQCommon
    std::vector<PageProperty> properties;  // Enabled first
    std::vector<PageControl> controls;
    HRESULT (*setReference)(IUnknown* filter);  // null on pages without a reference picture
};

class CVideoEffectPropertyPage : public CBasePropertyPage {
public:
    CVideoEffectPropertyPage(const PageDescription& description, LPUNKNOWN outer);
    ~CVideoEffectPropertyPage() override;

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;

    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

protected:
    // Page-specific set-up at activation, after the table's controls.
    virtual void SetUpEdits() {}
    // EN_CHANGE of a numeric edit while the page is not rewriting it itself.
    virtual void OnEditChange(int id) {}
    // Writes every value to the filter (Apply and revert).
    virtual void WriteAll(const std::vector<long>& values);

    long& Working(const char* property);
    long Committed(const char* property) const;
    // Writes the working value to the filter and marks the page dirty (unless the
    // page only fits a stored value to the frame).
    void Write(const char* property, bool markDirty = true);
    // Reads the property back from the filter into the working value.
    long ReadBack(const char* property);
    void ApplyEnableRule();

    // Numeric edits: the text as a signed integer (0 when it is not a number),
    // and a correction written back with the whole text selected, caret at the end.
    long EditValue(int id) const;
    void CorrectEdit(int id, long value);
    void SetSpin(int spinId, long minimum, long maximum, long position);
    void SetSpinPosition(int spinId, long position);

    IUnknown* Filter() const { return filter_; }
    IUnknown* Common() const { return common_; }
    bool Updating() const { return updating_; }

private:
    int PropertyIndex(const char* property) const;
    const PageControl* ControlById(int id) const;
    void ReadAll(std::vector<long>& values);
    void SetUpControls();
    bool GateOpen(Gate gate) const;
    void SetDirections(long value);
    INT_PTR OnCommand(int id, int code);

    const PageDescription& page_;
    IUnknown* filter_ = nullptr;  // the dual interface
    IUnknown* common_ = nullptr;  // IKRQCommon, on pages that need it
    std::vector<long> committed_;
    std::vector<long> working_;
    bool activated_ = false;
    std::string filterName_;
    HWND helpControl_ = nullptr;
    bool updating_ = false;
};

}  // namespace krx::win
