// The Motion Scan page: the effect rectangle's edits keep Left below Right and
// Top below Bottom inside the input frame, and the line increment below its height.
#include <algorithm>

#include "KRXMotionFX.h"
#include "resource.h"
#include "win/pages/page_factory.h"
#include "win/pages/page_tables.h"

namespace krx::win {

namespace {

// One dimension of the rectangle: the low edge (Left, Top) and the high edge
// (Right, Bottom) with their edits and spins, and the frame's extent along it.
struct Span {
    int lowEdit, lowSpin, highEdit, highSpin;
    const char* low;
    const char* high;
};
constexpr Span kColumns = {IDC_SCAN_LEFT, IDC_SCAN_LEFT_SPIN, IDC_SCAN_RIGHT, IDC_SCAN_RIGHT_SPIN, "Left", "Right"};
constexpr Span kRows = {IDC_SCAN_TOP, IDC_SCAN_TOP_SPIN, IDC_SCAN_BOTTOM, IDC_SCAN_BOTTOM_SPIN, "Top", "Bottom"};

class CMotionScanPage final : public CVideoEffectPropertyPage {
public:
    explicit CMotionScanPage(LPUNKNOWN outer) : CVideoEffectPropertyPage(MotionScanPageDescription(), outer) {}

protected:
    void SetUpEdits() override {
        auto* common = static_cast<IKRQCommon*>(Common());
        VARIANT_BOOL connected = VARIANT_FALSE;
        common->get_IsQuellinInputPinConnected(0, &connected);
        connected_ = connected == VARIANT_TRUE;
        long w = 1600, h = 1600;
        if (connected_) {
            common->get_InWidth(0, &w);
            common->get_InHeight(0, &h);
            w = std::labs(w);
            h = std::labs(h);
        }
        width_ = w;
        height_ = h;

        // The stored values are fitted to the frame before they are shown, and the
        // filter is given the fitted values.
        const std::vector<long> found = {Working("LineIncrement"), Working("Left"), Working("Top"), Working("Right"),
                                         Working("Bottom")};
        long& increment = Working("LineIncrement");
        increment = std::max(1L, std::min(increment, height_ - 1));
        for (const Span* s : {&kColumns, &kRows}) {
            const long extent = Extent(*s);
            long& low = Working(s->low);
            long& high = Working(s->high);
            if (low < 0) low = 0;
            if (low > extent) low = extent - 1;
            if (high < low + 1 && !(!connected_ && high == low)) high = low + 1;
            if (high > extent) high = extent;
            if (low >= high) low = high - 1;
            // An empty span of an unconnected filter (Right equal to Left at 0) must
            // not push Left off the frame.
            if (low < 0) low = 0;
        }
        const char* const fittedNames[] = {"LineIncrement", "Left", "Top", "Right", "Bottom"};
        for (size_t i = 0; i < found.size(); ++i)
            if (Working(fittedNames[i]) != found[i]) Write(fittedNames[i], false);

        SetSpin(IDC_SCAN_INCREMENT_SPIN, 1, height_ - 1, increment);
        CorrectEdit(IDC_SCAN_INCREMENT, increment);
        for (const Span* s : {&kColumns, &kRows}) {
            const long low = Working(s->low), high = Working(s->high);
            SetSpin(s->lowSpin, 0, high - 1, low);
            SetSpin(s->highSpin, connected_ ? low + 1 : low, Extent(*s), high);
            CorrectEdit(s->lowEdit, low);
            CorrectEdit(s->highEdit, high);
        }
    }

    void OnEditChange(int id) override {
        if (id == IDC_SCAN_INCREMENT) {
            long value = EditValue(id);
            if (value > height_ - 1) CorrectEdit(id, value = height_ - 1);
            if (value < 1) CorrectEdit(id, value = 1);
            Working("LineIncrement") = value;
            Write("LineIncrement");
            return;
        }
        for (const Span* s : {&kColumns, &kRows}) {
            if (id == s->lowEdit) return LowEdgeChanged(*s);
            if (id == s->highEdit) return HighEdgeChanged(*s);
        }
    }

    // Apply and revert: the filter fits each edge against the other, so an edge
    // written before its partner may be bent; the second round sets it straight.
    void WriteAll(const std::vector<long>& values) override {
        CVideoEffectPropertyPage::WriteAll(values);
        CVideoEffectPropertyPage::WriteAll(values);
    }

private:
    long Extent(const Span& s) const { return &s == &kColumns ? width_ : height_; }

    void LowEdgeChanged(const Span& s) {
        const long value = EditValue(s.lowEdit);
        if (value >= EditValue(s.highEdit)) {
            CorrectEdit(s.lowEdit, Working(s.low));
            return;
        }
        if (value <= 0) CorrectEdit(s.lowEdit, 0);
        Working(s.low) = std::max(0L, value);
        SetSpinPosition(s.lowSpin, Working(s.low));
        Write(s.low);
    }

    void HighEdgeChanged(const Span& s) {
        long value = EditValue(s.highEdit);
        const long opposite = EditValue(s.lowEdit);
        if (value > opposite) {
            if (value == 0) CorrectEdit(s.highEdit, 0);
            Working(s.high) = value;
            SetSpin(s.lowSpin, 0, value - 1, Working(s.low));
            SetSpin(s.highSpin, 1, Extent(s), value);
            // Only the arrows stop at the frame's edge: a typed value beyond it stays.
            if (value > Extent(s)) CorrectEdit(s.highEdit, value);
            Write(s.high);
            return;
        }
        if (value < 1) CorrectEdit(s.highEdit, value = 1);
        Working(s.high) = value;
        Working(s.low) = value - 1;
        CorrectEdit(s.lowEdit, value - 1);
        SetSpinPosition(s.lowSpin, value - 1);
        Write(s.high);
        Write(s.low);
    }

    bool connected_ = false;
    long width_ = 1600, height_ = 1600;
};

}  // namespace

CUnknown* CreateMotionScanPage(LPUNKNOWN outer, HRESULT* phr) { return CreatePage<CMotionScanPage>(outer, phr); }

}  // namespace krx::win
