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

// What a control is at start beyond its kind: none, one or several.
enum Setting : std::uint8_t {
    NoBorder = 1,       // a text box without its sunken border
    ReadOnly = 2,       // a text box the user cannot change
    Disabled = 4,       // greyed, taking no input, until enabled
    Hidden = 8,         // not shown until shown
    Checked = 16,       // a check box, checked
    ScrollBar = 32,     // a multi-line text box with a vertical scroll bar
    KeepSelection = 64, // its selection stays shown without the focus
};

// One control of the form as designed: what a front end makes it from.
struct ControlDesign
{
    std::string_view name;
    Kind kind;
    Rect place; // twips, within the container
    std::string_view caption;
    int tab = NoTab; // focus order; NoTab: never takes the focus
    Colour text{};
    Colour back{};
    unsigned settings = 0;
    std::string_view container{}; // empty: the window itself

    [[nodiscard]] constexpr bool has(Setting setting) const { return (settings & setting) != 0; }
    [[nodiscard]] constexpr bool enabled() const { return !has(Disabled); }
    [[nodiscard]] constexpr bool visible() const { return !has(Hidden); }
    [[nodiscard]] constexpr bool border() const { return !has(NoBorder); }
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
inline constexpr std::array<ControlDesign, 22> Controls = {{
    {"Frame1", Kind::Frame, {5010, 60, 4605, 2985}, "", NoTab, {}, {}, Hidden},
    {"Label4", Kind::Label, {660, 660, 3465, 195}, "CONNECTING ---- Please wait", NoTab, rgb(0, 0, 255), {}, 0,
     "Frame1"},
    {"Label1", Kind::Label, {1380, 1350, 2055, 255}, "-- this can take a while", NoTab, {}, {}, 0, "Frame1"},
    {"btnClear", Kind::Button, {3720, 3030, 975, 255}, "clear msgs", 20},
    {"btnExit", Kind::Button, {3750, 3330, 915, 315}, "E&xit", 14},
    {"txtLogMaxSize", Kind::Edit, {1710, 2700, 645, 285}, "5000", 11},
    {"chkEnableAutoEnd", Kind::CheckBox, {90, 2730, 1515, 255}, "Enable auto-stop", 10, {}, {}, Checked},
    {"Text7", Kind::Edit, {2820, 1470, 825, 195}, "Device ID :", 9, {}, Grey224, NoBorder},
    {"txtScanVoltage", Kind::MultiLineEdit, {3030, 2010, 1605, 480}, " Voltages will be \r\n logged to disk file\r\n", 7,
     {}, {}, ReadOnly | Disabled},
    {"btnEndScan", Kind::Button, {1680, 2010, 1245, 465}, "EndScan", 6, {}, {}, Disabled},
    {"btnStartScan", Kind::Button, {150, 2010, 1335, 465}, "StartScan", 5, {}, {}, Disabled},
    {"Text5", Kind::Edit, {90, 1950, 4575, 555}, "", 4, {}, ButtonFace, Disabled},
    {"EditDevID", Kind::Edit, {3660, 1380, 915, 375}, "", 3, {}, rgb(192, 192, 192), ReadOnly},
    {"EditMsg", Kind::MultiLineEdit, {150, 120, 4455, 1065}, "", 1, {}, {}, ReadOnly | ScrollBar | KeepSelection},
    {"BtnConnect", Kind::Button, {150, 1380, 2475, 405}, "Connect    ( auto-device-find ) ", 0},
    {"Text2", Kind::Edit, {90, 60, 4545, 1185}, "", 2},
    {"Text6", Kind::Edit, {90, 1320, 4545, 495}, "", 8, {}, Grey224},
    {"Label10", Kind::Label, {90, 3180, 3045, 225}, "Korvex Simplified sample application", NoTab, CaptionGrey},
    {"Label9", Kind::Label, {90, 3450, 1785, 225}, "Last Modified: 8-1-05", NoTab, CaptionGrey},
    {"Shape4", Kind::Shape, {3720, 3300, 975, 375}, "", NoTab, {}, rgb(255, 0, 0)},
    {"Label8", Kind::Label, {3330, 2760, 1335, 225}, "( use no commas )", NoTab, CaptionGrey},
    {"Label7", Kind::Label, {2400, 2760, 825, 225}, "MaxFilesize", NoTab},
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
constexpr const ControlDesign &control(std::string_view name) { return Controls.at(indexOf(name)); }

// The place of the control of that name, at compile time: a name that is
// not in the form does not compile.
consteval std::size_t at(std::string_view name)
{
    if (indexOf(name) == Controls.size())
        throw "no control of that name in the form";
    return indexOf(name);
}

// The places in Controls of the controls that the front ends handle by name.
namespace id {
inline constexpr std::size_t Frame1 = at("Frame1");
inline constexpr std::size_t btnClear = at("btnClear");
inline constexpr std::size_t btnExit = at("btnExit");
inline constexpr std::size_t txtLogMaxSize = at("txtLogMaxSize");
inline constexpr std::size_t chkEnableAutoEnd = at("chkEnableAutoEnd");
inline constexpr std::size_t txtScanVoltage = at("txtScanVoltage");
inline constexpr std::size_t btnEndScan = at("btnEndScan");
inline constexpr std::size_t btnStartScan = at("btnStartScan");
inline constexpr std::size_t EditDevID = at("EditDevID");
inline constexpr std::size_t EditMsg = at("EditMsg");
inline constexpr std::size_t BtnConnect = at("BtnConnect");
inline constexpr std::size_t Label7 = at("Label7");
} // namespace id

// Pixels at dpi for a length in twips.
constexpr int toPixels(int twips, int dpi) { return twips * dpi / TwipsPerInch; }

} // namespace korvex::form
