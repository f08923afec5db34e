// The Predator page: the displacement edits are limited by the input frame size.
#include <cstdio>
#include <cstdlib>

#include "KRXMotionFX.h"
#include "resource.h"
#include "win/pages/page_factory.h"
#include "win/pages/page_tables.h"

namespace krx::win {

namespace {

// Adds two spin-and-edit pairs to the shared page. They need code because their upper limits are
// known only once the input frame size has been read.
class CPredatorPage final : public CVideoEffectPropertyPage {
public:
    explicit CPredatorPage(LPUNKNOWN outer) : CVideoEffectPropertyPage(PredatorPageDescription(), outer) {}

protected:
    struct Axis {
        int edit, spin, percent;
        const char* property;
    };
    static constexpr Axis kHorizontal = {IDC_PREDATOR_HORIZONTAL, IDC_PREDATOR_HORIZONTAL_SPIN,
                                         IDC_PREDATOR_HORIZONTAL_PERCENT, "HorizontalPixels"};
    static constexpr Axis kVertical = {IDC_PREDATOR_VERTICAL, IDC_PREDATOR_VERTICAL_SPIN,
                                       IDC_PREDATOR_VERTICAL_PERCENT, "VerticalPixels"};

    void SetUpEdits() override {
        // The cast relies on OnConnect having queried IKRQCommon, so this page's description must
        // set needsCommon; otherwise the pointer is null here.
        auto* common = static_cast<IKRQCommon*>(Common());
        long w = -1, h = -1;
        common->get_InWidth(0, &w);
        common->get_InHeight(0, &h);
        // Unconnected: the page offers the common 640 x 480.
        width_ = w == -1 ? 640 : std::labs(w);
        // The sign is dropped, so a reported height of -480 gives a limit of 480. The test for -1
        // has to come first, or labs would turn it into 1.
        height_ = h == -1 ? 480 : std::labs(h);
        for (const Axis& a : {kHorizontal, kVertical}) {
            const long limit = Limit(a);
            // The spin goes first because it rewrites its buddy's text; the edit is then set to
            // the stored value.
            SetSpin(a.spin, 0, limit, Working(a.property));
            CorrectEdit(a.edit, Working(a.property));
            ShowPercent(a);
        }
    }

    void OnEditChange(int id) override {
        const Axis& a = id == kHorizontal.edit ? kHorizontal : kVertical;
        long value = EditValue(a.edit);
        // Empty or non-numeric text also reads as 0, so it is replaced by "0" at once. With a 640
        // wide frame, typing 700 becomes 640 and shows 100.00%. Text already in range is left
        // alone, which keeps the caret where the user is typing.
        if (value <= 0) {
            value = 0;
            CorrectEdit(a.edit, value);
        } else if (value > Limit(a)) {
            value = Limit(a);
            CorrectEdit(a.edit, value);
        }
        Working(a.property) = value;
        ShowPercent(a);
        Write(a.property);
    }

private:
    long Limit(const Axis& a) const { return a.edit == kHorizontal.edit ? width_ : height_; }

    // Shows the displacement as a share of its frame dimension: 160 of 640 gives "25.00%". A limit
    // of 0 shows 0.00% instead of dividing by zero.
    void ShowPercent(const Axis& a) {
        const long limit = Limit(a);
        char text[32];
        std::snprintf(text, sizeof(text), "%.2f%%", limit > 0 ? double(Working(a.property)) / limit * 100.0 : 0.0);
        SetDlgItemTextA(Window(), a.percent, text);
    }

    long width_ = 640, height_ = 480;
};

}  // namespace

CUnknown* CreatePredatorPage(LPUNKNOWN outer, HRESULT* phr) { return CreatePage<CPredatorPage>(outer, phr); }

}  // namespace krx::win
