// The panel's one window, described once for every front end: the window's
// caption and client size, and each control's name, kind, place, caption,
// colours and state at start. Each front end maps the kinds to its own
// controls and converts twips to pixels at its own DPI; nothing of the form
// is written anywhere else.
//
// Places are in twips (1/1440 inch, 15 to the pixel at 96 DPI), within the
// control's container. Captions are UTF-8 with CR LF line ends; '&' marks
// the access key of a button. The controls are listed in stacking order,
// from the top-most down: one listed earlier covers a later one where they
// overlap.
#pragma once

#include "PanelView.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex::form {

inline constexpr int TwipsPerInch = 1440;

enum class Kind : std::uint8_t {
    Frame,         // a panel that holds other controls
    Label,         // one line of text
    Button,        // a push button
    CheckBox,      // a check box with unchecked, checked and grey states
    Edit,          // a one-line text box
    MultiLineEdit, // a multi-line text box
    Shape,         // a filled rectangle
};

// A colour of a control: its own default, an RGB value, or the system's
// button-face colour.
struct Colour
{
    enum class Source : std::uint8_t { Default, Rgb, ButtonFace };
    Source source = Source::Default;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    [[nodiscard]] constexpr bool isDefault() const { return source == Source::Default; }
    friend constexpr bool operator==(const Colour &, const Colour &) = default;
};

constexpr Colour rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return {Colour::Source::Rgb, red, green, blue};
}
inline constexpr Colour ButtonFace{Colour::Source::ButtonFace};

struct Rect
{
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    friend constexpr bool operator==(const Rect &, const Rect &) = default;
};

inline constexpr int NoTab = -1;

struct Control
{
    std::string_view name;
    Kind kind;
    std::string_view container; // "" for the window itself
    Rect place;                 // twips, within the container
    std::string_view caption;
    int tab = NoTab; // focus order; NoTab: never takes the focus
    Colour text{};
    Colour back{};
    bool border = true; // text boxes: drawn with a sunken border
    bool readOnly = false;
    bool enabled = true;
    bool visible = true;
    bool checked = false;       // check boxes: checked at start
    bool scrollBar = false;     // multi-line text boxes: a vertical scroll bar
    bool keepSelection = false; // the selection stays shown without the focus
};

inline constexpr std::string_view Caption = " Main";
// The client area, in twips.
inline constexpr int ClientWidth = 4785;
inline constexpr int ClientHeight = 3750;

// Where the load handler moves Frame1, designed outside the client area:
// first its top, then its left.
inline constexpr int Frame1LoadTop = 30;
inline constexpr int Frame1LoadLeft = 90;

inline constexpr Colour Grey224 = rgb(224, 224, 224);
inline constexpr Colour CaptionGrey = rgb(64, 64, 64);

// clang-format off
inline constexpr std::array<Control, 22> Controls = {{
    {.name = "Frame1", .kind = Kind::Frame, .container = "", .place = {5010, 60, 4605, 2985}, .caption = "",
     .visible = false},
    {.name = "Label4", .kind = Kind::Label, .container = "Frame1", .place = {660, 660, 3465, 195},
     .caption = "CONNECTING ---- Please wait", .text = rgb(0, 0, 255)},
    {.name = "Label1", .kind = Kind::Label, .container = "Frame1", .place = {1380, 1350, 2055, 255},
     .caption = "-- this can take a while"},
    {.name = "btnClear", .kind = Kind::Button, .container = "", .place = {3720, 3030, 975, 255},
     .caption = "clear msgs", .tab = 20},
    {.name = "btnExit", .kind = Kind::Button, .container = "", .place = {3750, 3330, 915, 315},
     .caption = "E&xit", .tab = 14},
    {.name = "txtLogMaxSize", .kind = Kind::Edit, .container = "", .place = {1710, 2700, 645, 285},
     .caption = "5000", .tab = 11},
    {.name = "chkEnableAutoEnd", .kind = Kind::CheckBox, .container = "", .place = {90, 2730, 1515, 255},
     .caption = "Enable auto-stop", .tab = 10, .checked = true},
    {.name = "Text7", .kind = Kind::Edit, .container = "", .place = {2820, 1470, 825, 195},
     .caption = "Device ID :", .tab = 9, .back = Grey224, .border = false},
    {.name = "txtScanVoltage", .kind = Kind::MultiLineEdit, .container = "", .place = {3030, 2010, 1605, 480},
     .caption = " Voltages will be \r\n logged to disk file\r\n", .tab = 7, .readOnly = true, .enabled = false},
    {.name = "btnEndScan", .kind = Kind::Button, .container = "", .place = {1680, 2010, 1245, 465},
     .caption = "EndScan", .tab = 6, .enabled = false},
    {.name = "btnStartScan", .kind = Kind::Button, .container = "", .place = {150, 2010, 1335, 465},
     .caption = "StartScan", .tab = 5, .enabled = false},
    {.name = "Text5", .kind = Kind::Edit, .container = "", .place = {90, 1950, 4575, 555}, .caption = "",
     .tab = 4, .back = ButtonFace, .enabled = false},
    {.name = "EditDevID", .kind = Kind::Edit, .container = "", .place = {3660, 1380, 915, 375}, .caption = "",
     .tab = 3, .back = rgb(192, 192, 192), .readOnly = true},
    {.name = "EditMsg", .kind = Kind::MultiLineEdit, .container = "", .place = {150, 120, 4455, 1065},
     .caption = "", .tab = 1, .readOnly = true, .scrollBar = true, .keepSelection = true},
    {.name = "BtnConnect", .kind = Kind::Button, .container = "", .place = {150, 1380, 2475, 405},
     .caption = "Connect    ( auto-device-find ) ", .tab = 0},
    {.name = "Text2", .kind = Kind::Edit, .container = "", .place = {90, 60, 4545, 1185}, .caption = "",
     .tab = 2},
    {.name = "Text6", .kind = Kind::Edit, .container = "", .place = {90, 1320, 4545, 495}, .caption = "",
     .tab = 8, .back = Grey224},
    {.name = "Label10", .kind = Kind::Label, .container = "", .place = {90, 3180, 3045, 225},
     .caption = "Korvex Simplified sample application", .text = CaptionGrey},
    {.name = "Label9", .kind = Kind::Label, .container = "", .place = {90, 3450, 1785, 225},
     .caption = "Last Modified: 8-1-05", .text = CaptionGrey},
    {.name = "Shape4", .kind = Kind::Shape, .container = "", .place = {3720, 3300, 975, 375}, .caption = "",
     .back = rgb(255, 0, 0)},
    {.name = "Label8", .kind = Kind::Label, .container = "", .place = {3330, 2760, 1335, 225},
     .caption = "( use no commas )", .text = CaptionGrey},
    {.name = "Label7", .kind = Kind::Label, .container = "", .place = {2400, 2760, 825, 225},
     .caption = "MaxFilesize"},
}};
// clang-format on

// The place of a control in Controls, or Controls.size() if none has that name.
constexpr std::size_t indexOf(std::string_view name)
{
    for (std::size_t i = 0; i < Controls.size(); ++i) {
        if (Controls[i].name == name)
            return i;
    }
    return Controls.size();
}

// The control of that name; the name must be one of the form's.
constexpr const Control &control(std::string_view name) { return Controls.at(indexOf(name)); }

// The places in Controls of the controls that the front ends handle by name.
namespace id {
inline constexpr std::size_t Frame1 = indexOf("Frame1");
inline constexpr std::size_t btnClear = indexOf("btnClear");
inline constexpr std::size_t btnExit = indexOf("btnExit");
inline constexpr std::size_t txtLogMaxSize = indexOf("txtLogMaxSize");
inline constexpr std::size_t chkEnableAutoEnd = indexOf("chkEnableAutoEnd");
inline constexpr std::size_t txtScanVoltage = indexOf("txtScanVoltage");
inline constexpr std::size_t btnEndScan = indexOf("btnEndScan");
inline constexpr std::size_t btnStartScan = indexOf("btnStartScan");
inline constexpr std::size_t EditDevID = indexOf("EditDevID");
inline constexpr std::size_t EditMsg = indexOf("EditMsg");
inline constexpr std::size_t BtnConnect = indexOf("BtnConnect");
inline constexpr std::size_t Shape4 = indexOf("Shape4");
inline constexpr std::size_t Label7 = indexOf("Label7");
} // namespace id
static_assert(std::max({id::Frame1, id::btnClear, id::btnExit, id::txtLogMaxSize, id::chkEnableAutoEnd,
                        id::txtScanVoltage, id::btnEndScan, id::btnStartScan, id::EditDevID, id::EditMsg,
                        id::BtnConnect, id::Shape4, id::Label7})
                  < Controls.size(),
              "every control named above is in the form");

// The control that the scan-control handlers mean by which.
constexpr std::size_t indexOf(PanelView::Control which)
{
    switch (which) {
    case PanelView::Control::Connect:
        return id::BtnConnect;
    case PanelView::Control::StartScan:
        return id::btnStartScan;
    case PanelView::Control::EndScan:
        return id::btnEndScan;
    case PanelView::Control::Exit:
        return id::btnExit;
    case PanelView::Control::ScanVoltage:
        return id::txtScanVoltage;
    }
    return Controls.size();
}

// Pixels at dpi for a length in twips.
constexpr int toPixels(int twips, int dpi) { return twips * dpi / TwipsPerInch; }

} // namespace korvex::form
