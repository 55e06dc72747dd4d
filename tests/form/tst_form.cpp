// The form's own values, written out here once more by hand: each window's
// tests check the real controls against the form, so a wrong entry in the
// form would pass there by being compared with itself. This is the one
// place that says what the form must hold.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "Form.h"
#include "WindowView.h"

#include <doctest/doctest.h>

#include <string>

using namespace korvex::form;

namespace {

// In the order the form lists a control's values.
struct Expected // NOLINT(clang-analyzer-optin.performance.Padding)
{
    const char *name;
    Kind kind;
    const char *container;
    Rect place;
    const char *caption;
    int tab;
    Colour text;
    Colour back;
    bool border, readOnly, enabled, visible, checked, scrollBar, keepSelection;
};

const Colour None{};
const Colour Grey{Colour::Source::Rgb, 224, 224, 224};
const Colour Dim{Colour::Source::Rgb, 64, 64, 64};

// From the top-most down. The bools: border, read-only, enabled, visible,
// checked, scroll bar, selection kept.
// clang-format off
const Expected Table[] = {
    {"Frame1", Kind::Frame, "", {5010, 60, 4605, 2985}, "", -1,
     None, None, true, false, true, false, false, false, false},
    {"Label4", Kind::Label, "Frame1", {660, 660, 3465, 195}, "CONNECTING ---- Please wait", -1,
     {Colour::Source::Rgb, 0, 0, 255}, None, true, false, true, true, false, false, false},
    {"Label1", Kind::Label, "Frame1", {1380, 1350, 2055, 255}, "-- this can take a while", -1,
     None, None, true, false, true, true, false, false, false},
    {"btnClear", Kind::Button, "", {3720, 3030, 975, 255}, "clear msgs", 20,
     None, None, true, false, true, true, false, false, false},
    {"btnExit", Kind::Button, "", {3750, 3330, 915, 315}, "E&xit", 14,
     None, None, true, false, true, true, false, false, false},
    {"txtLogMaxSize", Kind::Edit, "", {1710, 2700, 645, 285}, "5000", 11,
     None, None, true, false, true, true, false, false, false},
    {"chkEnableAutoEnd", Kind::CheckBox, "", {90, 2730, 1515, 255}, "Enable auto-stop", 10,
     None, None, true, false, true, true, true, false, false},
    {"Text7", Kind::Edit, "", {2820, 1470, 825, 195}, "Device ID :", 9,
     None, Grey, false, false, true, true, false, false, false},
    {"txtScanVoltage", Kind::MultiLineEdit, "", {3030, 2010, 1605, 480}, " Voltages will be \r\n logged to disk file\r\n", 7,
     None, None, true, true, false, true, false, false, false},
    {"btnEndScan", Kind::Button, "", {1680, 2010, 1245, 465}, "EndScan", 6,
     None, None, true, false, false, true, false, false, false},
    {"btnStartScan", Kind::Button, "", {150, 2010, 1335, 465}, "StartScan", 5,
     None, None, true, false, false, true, false, false, false},
    {"Text5", Kind::Edit, "", {90, 1950, 4575, 555}, "", 4,
     None, {Colour::Source::ButtonFace, 0, 0, 0}, true, false, false, true, false, false, false},
    {"EditDevID", Kind::Edit, "", {3660, 1380, 915, 375}, "", 3,
     None, {Colour::Source::Rgb, 192, 192, 192}, true, true, true, true, false, false, false},
    {"EditMsg", Kind::MultiLineEdit, "", {150, 120, 4455, 1065}, "", 1,
     None, None, true, true, true, true, false, true, true},
    {"BtnConnect", Kind::Button, "", {150, 1380, 2475, 405}, "Connect    ( auto-device-find ) ", 0,
     None, None, true, false, true, true, false, false, false},
    {"Text2", Kind::Edit, "", {90, 60, 4545, 1185}, "", 2,
     None, None, true, false, true, true, false, false, false},
    {"Text6", Kind::Edit, "", {90, 1320, 4545, 495}, "", 8,
     None, Grey, true, false, true, true, false, false, false},
    {"Label10", Kind::Label, "", {90, 3180, 3045, 225}, "Korvex Simplified sample application", -1,
     Dim, None, true, false, true, true, false, false, false},
    {"Label9", Kind::Label, "", {90, 3450, 1785, 225}, "Last Modified: 8-1-05", -1,
     Dim, None, true, false, true, true, false, false, false},
    {"Shape4", Kind::Shape, "", {3720, 3300, 975, 375}, "", -1,
     None, {Colour::Source::Rgb, 255, 0, 0}, true, false, true, true, false, false, false},
    {"Label8", Kind::Label, "", {3330, 2760, 1335, 225}, "( use no commas )", -1,
     Dim, None, true, false, true, true, false, false, false},
    {"Label7", Kind::Label, "", {2400, 2760, 825, 225}, "MaxFilesize", -1,
     None, None, true, false, true, true, false, false, false},
};
// clang-format on

} // namespace

TEST_CASE("the window")
{
    CHECK(Caption == " Main");
    CHECK(ClientWidth == 4785);
    CHECK(ClientHeight == 3750);
    CHECK(Frame1LoadTop == 30);
    CHECK(Frame1LoadLeft == 90);
    // 15 twips to the pixel at 96 DPI: the 319 x 250 client area.
    CHECK(toPixels(ClientWidth, 96) == 319);
    CHECK(toPixels(ClientHeight, 96) == 250);
    CHECK(toPixels(ClientWidth, 144) == 478);
}

TEST_CASE("every control, in stacking order")
{
    REQUIRE(Controls.size() == std::size(Table));
    for (std::size_t i = 0; i < Controls.size(); ++i) {
        const ControlDesign &got = Controls[i];
        const Expected &want = Table[i];
        INFO("control " << want.name);
        CHECK(got.name == want.name);
        CHECK(got.kind == want.kind);
        CHECK(got.container == want.container);
        CHECK(got.place == want.place);
        CHECK(got.caption == want.caption);
        CHECK(got.tab == want.tab);
        CHECK(got.text == want.text);
        CHECK(got.back == want.back);
        CHECK(got.border() == want.border);
        CHECK(got.has(ReadOnly) == want.readOnly);
        CHECK(got.enabled() == want.enabled);
        CHECK(got.visible() == want.visible);
        CHECK(got.has(Checked) == want.checked);
        CHECK(got.has(ScrollBar) == want.scrollBar);
        CHECK(got.has(KeepSelection) == want.keepSelection);
        CHECK(got.has(NoBorder) == !want.border);
        CHECK(got.has(Disabled) == !want.enabled);
        CHECK(got.has(Hidden) == !want.visible);
        CHECK(indexOf(want.name) == i);
    }
}

TEST_CASE("the controls the scan handlers change")
{
    using Control = korvex::PanelView::Control;
    using korvex::WindowView;
    CHECK(Controls[WindowView::formIndex(Control::Connect)].name == "BtnConnect");
    CHECK(Controls[WindowView::formIndex(Control::StartScan)].name == "btnStartScan");
    CHECK(Controls[WindowView::formIndex(Control::EndScan)].name == "btnEndScan");
    CHECK(Controls[WindowView::formIndex(Control::Exit)].name == "btnExit");
    CHECK(Controls[WindowView::formIndex(Control::ScanVoltage)].name == "txtScanVoltage");
    CHECK(indexOf("no such control") == Controls.size());
}
