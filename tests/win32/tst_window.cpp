// The Win32 window against the form it is built from (window/form/Form.h):
// its controls at start, at the window's DPI; the window itself; colours;
// stacking and tab order; the captions against their controls; the
// keyboard; the yield; the log's text; a change of DPI. What each control
// should be is read from the form, and what the Win32 front end makes of a
// kind of control from the rules here.
//
// KORVEX_EXPECT_DPI, where set, names the DPI the test is run at (set up in
// the Wine prefix), so that a setting that did not take cannot pass for the
// default.
#include "FakeDevice.h"
#include "Form.h"
#include "WideText.h"
#include "WindowText.h"
#include "frmMain.h"

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace korvex;
using form::Kind;
using korvex::test::FakeDevice;
using win32::narrow;
using win32::widen;
using win32::windowText;

namespace {

// The Windows class of each kind of control; nullptr: the window's own
// class for frames.
const wchar_t *classFor(Kind kind)
{
    switch (kind) {
    case Kind::Frame:
        return nullptr;
    case Kind::Label:
    case Kind::Shape:
        return L"Static";
    case Kind::Button:
    case Kind::CheckBox:
        return L"Button";
    case Kind::Edit:
    case Kind::MultiLineEdit:
        return L"Edit";
    }
    return nullptr;
}

bool isEdit(Kind kind) { return kind == Kind::Edit || kind == Kind::MultiLineEdit; }

// Where a control is after the load handler, in twips within its
// container: its place in the form, Frame1 moved where the load puts it.
form::Rect placeAtStart(std::size_t index)
{
    form::Rect place = form::Controls[index].place;
    if (index == form::id::Frame1) {
        place.left = form::Frame1LoadLeft;
        place.top = form::Frame1LoadTop;
    }
    return place;
}

form::Rect placeAtStart(std::string_view name) { return placeAtStart(form::indexOf(name)); }

// Shown at start: the control and its container.
bool shownAtStart(const form::ControlDesign &c)
{
    return c.visible() && (c.container.empty() || form::control(c.container).visible());
}

// The controls that take the focus, in the tab order: shown, and enabled at
// start or, after a connect, by it.
std::vector<std::string> tabOrder(bool connected)
{
    std::vector<const form::ControlDesign *> order;
    for (const form::ControlDesign &c : form::Controls) {
        const std::size_t index = form::indexOf(c.name);
        const bool enabled = c.enabled()
                             || (connected
                                 && (index == WindowView::formIndex(PanelView::Control::StartScan)
                                     || index == WindowView::formIndex(PanelView::Control::ScanVoltage)));
        if (c.tab != form::NoTab && shownAtStart(c) && enabled)
            order.push_back(&c);
    }
    std::sort(order.begin(), order.end(), [](const auto *a, const auto *b) { return a->tab < b->tab; });
    std::vector<std::string> names;
    for (const form::ControlDesign *c : order)
        names.emplace_back(c->name);
    return names;
}

// The colour the front end gives a form colour; def where the form has
// none.
COLORREF colourOf(const form::Colour &colour, COLORREF def)
{
    switch (colour.source) {
    case form::Colour::Source::Rgb:
        return RGB(colour.red, colour.green, colour.blue);
    case form::Colour::Source::ButtonFace:
        return GetSysColor(COLOR_BTNFACE);
    case form::Colour::Source::Default:
        break;
    }
    return def;
}

int pixels(int twips, UINT dpi) { return twips * static_cast<int>(dpi) / 1440; }

RECT pixelRect(const form::Rect &r, UINT dpi)
{
    const int left = pixels(r.left, dpi);
    const int top = pixels(r.top, dpi);
    return {left, top, left + pixels(r.width, dpi), top + pixels(r.height, dpi)};
}

std::string text(const RECT &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x"
           + std::to_string(r.bottom - r.top);
}

// Where a control is in its parent's client area.
RECT placeOf(HWND control)
{
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT *>(&r), 2);
    return r;
}

std::wstring className(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

LONG_PTR style(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }

// Takes and handles every message that is waiting, through the window.
void pump(frmMain &window)
{
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT)
        window.dispatch(message);
}

// A key press as the keyboard gives it, handled through the window.
void press(frmMain &window, WPARAM key, bool shift = false)
{
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    MSG down{GetFocus(), WM_KEYDOWN, key, 1, 0, {}};
    window.dispatch(down);
    MSG up{GetFocus(), WM_KEYUP, key, static_cast<LPARAM>(0xC0000001), 0, {}};
    window.dispatch(up);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    pump(window);
}

// The window, shown, on a fake device.
struct Panel
{
    FakeDevice device;
    frmMain window{device};

    Panel()
    {
        window.show();
        pump(window);
    }
    ~Panel()
    {
        if (window.hwnd() != nullptr)
            DestroyWindow(window.hwnd());
        // The window's end posts the program's WM_QUIT; it is not this test's.
        MSG quit{};
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;

    [[nodiscard]] HWND get(std::string_view name) const
    {
        HWND control = window.control(name);
        REQUIRE_MESSAGE(control != nullptr, "no control " << std::string(name));
        return control;
    }
    [[nodiscard]] std::string focus() const
    {
        const std::string_view name = window.nameOf(GetFocus());
        return name.empty() ? "(none)" : std::string(name);
    }
    void connect()
    {
        SendMessageW(get("BtnConnect"), BM_CLICK, 0, 0);
        REQUIRE(window.logText() == "Connected to: 1\r\n");
    }
};

// Counts the BM_CLICK messages that reach a control, while it lives.
struct ClickCounter
{
    HWND control;
    int count = 0;

    explicit ClickCounter(HWND watched) : control(watched)
    {
        SetWindowSubclass(control, &proc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    ~ClickCounter() { RemoveWindowSubclass(control, &proc, 1); }
    ClickCounter(const ClickCounter &) = delete;
    ClickCounter &operator=(const ClickCounter &) = delete;

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/,
                                 DWORD_PTR self)
    {
        if (message == BM_CLICK)
            ++reinterpret_cast<ClickCounter *>(self)->count;
        return DefSubclassProc(window, message, wParam, lParam);
    }
};

// The metrics of a control's own font.
TEXTMETRICW fontMetrics(HWND control)
{
    HDC dc = GetDC(control);
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return metrics;
}

// The DPI the test is meant to run at; 0 for whatever the system has.
UINT expectedDpi()
{
    const char *dpi = std::getenv("KORVEX_EXPECT_DPI");
    return dpi != nullptr ? static_cast<UINT>(std::atoi(dpi)) : 0;
}

} // namespace

TEST_CASE("the controls at start, at the window's DPI")
{
    Panel panel;
    const UINT dpi = panel.window.dpi();
    if (expectedDpi() != 0)
        REQUIRE(dpi == expectedDpi());
    for (std::size_t i = 0; i < form::Controls.size(); ++i) {
        const form::ControlDesign &c = form::Controls[i];
        const std::string named(c.name);
        CAPTURE(named);
        HWND control = panel.get(c.name);
        if (classFor(c.kind) != nullptr)
            CHECK(className(control) == classFor(c.kind));
        CHECK(GetParent(control) == (c.container.empty() ? panel.window.hwnd() : panel.get(c.container)));
        CHECK(text(placeOf(control)) == text(pixelRect(placeAtStart(i), dpi)));
        CHECK(windowText(control) == widen(c.caption));
        CHECK(static_cast<bool>(IsWindowEnabled(control)) == c.enabled());
        CHECK(static_cast<bool>(IsWindowVisible(control)) == shownAtStart(c));
        CHECK(((style(control) & WS_TABSTOP) != 0) == (c.tab != form::NoTab));
        CHECK(GetDlgCtrlID(control) != IDOK);

        // The form's settings in the control's styles.
        const auto has = [&control](LONG_PTR bits) { return (style(control) & bits) == bits; };
        if (isEdit(c.kind)) {
            CHECK(has(ES_READONLY) == c.has(form::ReadOnly));
            CHECK(has(ES_MULTILINE) == (c.kind == Kind::MultiLineEdit));
            CHECK(has(WS_VSCROLL) == c.has(form::ScrollBar));
            CHECK(has(ES_AUTOVSCROLL) == c.has(form::ScrollBar));
            CHECK(has(ES_NOHIDESEL) == c.has(form::KeepSelection));
            CHECK_FALSE(has(WS_HSCROLL));
            CHECK_FALSE(has(WS_BORDER));
            CHECK(((GetWindowLongPtrW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) == c.border());
        }
        if (c.kind == Kind::Label)
            CHECK(has(SS_NOPREFIX)); // a '&' in a label is no access key
        if (c.kind == Kind::Shape)
            CHECK((style(control) & SS_TYPEMASK) == SS_OWNERDRAW);
        if (c.kind == Kind::CheckBox)
            CHECK(SendMessageW(control, BM_GETCHECK, 0, 0) == (c.has(form::Checked) ? BST_CHECKED : BST_UNCHECKED));
    }
    CHECK(panel.focus() == tabOrder(false).front());
    CHECK(panel.focus() == "BtnConnect");
    CHECK(panel.window.module().ScanRunning == 0);
    CHECK(panel.window.module().DevID == 0);
}

TEST_CASE("the window: caption, fixed size, centred, per-monitor DPI and themed controls")
{
    Panel panel;
    HWND window = panel.window.hwnd();
    CHECK(windowText(window) == widen(form::Caption));
    RECT client{};
    GetClientRect(window, &client);
    const UINT dpi = panel.window.dpi();
    CHECK(text(client) == text(pixelRect({0, 0, form::ClientWidth, form::ClientHeight}, dpi)));
    CHECK((style(window) & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) == (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
    CHECK((style(window) & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT outer{};
    GetWindowRect(window, &outer);
    const RECT &area = monitor.rcWork;
    CHECK(std::abs((outer.left + outer.right) - (area.left + area.right)) <= 2);
    CHECK(std::abs((outer.top + outer.bottom) - (area.top + area.bottom)) <= 2);

    // The manifest compiled in asks for per-monitor DPI awareness (v2) and
    // the themed controls; the system gives both.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    REQUIRE(found != nullptr);
    const std::string manifest(static_cast<const char *>(LockResource(LoadResource(nullptr, found))),
                               SizeofResource(nullptr, found));
    CHECK(manifest.find(">PerMonitorV2, PerMonitor<") != std::string::npos);
    CHECK(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") != std::string::npos);
    CHECK(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window)) == DPI_AWARENESS_PER_MONITOR_AWARE);
    // Only the themed (version 6) buttons know their ideal size.
    SIZE ideal{};
    CHECK(SendMessageW(panel.get("BtnConnect"), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) == TRUE);
}

TEST_CASE("colours, as the controls ask for them and as they are painted")
{
    Panel panel;
    // Every label and text box: the form's colours, and where it gives
    // none a text box's own (greyed once disabled) and a label's on the
    // window's face. A read-only or disabled text box asks as a label does.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    for (const form::ControlDesign &c : form::Controls) {
        if (c.kind != Kind::Label && !isEdit(c.kind))
            continue;
        const std::string named(c.name);
        CAPTURE(named);
        HWND control = panel.get(c.name);
        const bool edit = isEdit(c.kind);
        const UINT message = edit && !c.has(form::ReadOnly) && c.enabled() ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC;
        const COLORREF text = colourOf(c.text, GetSysColor(edit ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
        const COLORREF back = colourOf(c.back, GetSysColor(edit && c.enabled() ? COLOR_WINDOW : COLOR_BTNFACE));
        const auto brush = reinterpret_cast<HBRUSH>(
            SendMessageW(GetParent(control), message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
        REQUIRE(brush != nullptr);
        LOGBRUSH fill{};
        GetObjectW(brush, sizeof fill, &fill);
        CHECK(fill.lbColor == back);
        CHECK(GetBkColor(dc) == back);
        CHECK(GetTextColor(dc) == text);
    }
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);

    // What is drawn: the red frame around btnExit, not over it.
    HWND window = panel.window.hwnd();
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    const RECT shape = placeOf(panel.get("Shape4"));
    const RECT exit = placeOf(panel.get("btnExit"));
    HDC painted = GetDC(window);
    const COLORREF red = colourOf(form::control("Shape4").back, CLR_INVALID);
    CHECK(GetPixel(painted, shape.left + 1, shape.top + 1) == red);
    CHECK(GetPixel(painted, shape.right - 1, shape.bottom - 1) == red);
    CHECK(GetPixel(painted, (exit.left + exit.right) / 2, exit.top + 2) != red);
    ReleaseDC(window, painted);
}

TEST_CASE("stacking order: the controls from the top-most down")
{
    Panel panel;
    std::vector<std::string> expected;
    std::vector<std::string> expectedInFrame;
    for (const form::ControlDesign &c : form::Controls) {
        if (c.container.empty())
            expected.emplace_back(c.name);
        else if (c.container == "Frame1")
            expectedInFrame.emplace_back(c.name);
    }
    std::vector<std::string> actual;
    for (HWND child = GetWindow(panel.window.hwnd(), GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        actual.emplace_back(panel.window.nameOf(child));
    CHECK(actual == expected);

    std::vector<std::string> inFrame;
    for (HWND child = GetWindow(panel.get("Frame1"), GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        inFrame.emplace_back(panel.window.nameOf(child));
    CHECK(inFrame == expectedInFrame);
}

TEST_CASE("Tab and Shift+Tab follow the tab order over the controls that can take the focus")
{
    Panel panel;
    // Once round the order from its first control, and on to the second.
    const auto round = [&panel](const std::vector<std::string> &order) {
        std::vector<std::string> expected{order.front()};
        std::vector<std::string> walked{panel.focus()};
        for (std::size_t i = 1; i <= order.size() + 1; ++i) {
            press(panel.window, VK_TAB);
            walked.push_back(panel.focus());
            expected.push_back(order[i % order.size()]);
        }
        CHECK(walked == expected);
    };
    SUBCASE("before connecting") { round(tabOrder(false)); }
    SUBCASE("connected")
    {
        panel.connect();
        SetFocus(panel.get("BtnConnect"));
        round(tabOrder(true));
    }
    SUBCASE("backwards")
    {
        const std::vector<std::string> order = tabOrder(false);
        press(panel.window, VK_TAB, true);
        CHECK(panel.focus() == order[order.size() - 1]);
        press(panel.window, VK_TAB, true);
        CHECK(panel.focus() == order[order.size() - 2]);
    }
    SUBCASE("tabbing into a text box selects its text")
    {
        SetFocus(panel.get("chkEnableAutoEnd"));
        press(panel.window, VK_TAB);
        REQUIRE(panel.focus() == "txtLogMaxSize");
        DWORD from = 0;
        DWORD to = 0;
        SendMessageW(panel.get("txtLogMaxSize"), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                     reinterpret_cast<LPARAM>(&to));
        CHECK(from == 0);
        CHECK(to == widen(form::control("txtLogMaxSize").caption).size());
    }
}

// Each caption measured in the control's own font against the room the
// control gives it: a button's or check box's ideal size (caption, box and
// margins) within its size, a text box's lines within its formatting
// rectangle, a label's text within its client area.
TEST_CASE("every caption fits its control")
{
    Panel panel;
    for (const form::ControlDesign &c : form::Controls) {
        if (c.caption.empty())
            continue;
        const std::string named(c.name);
        CAPTURE(named);
        HWND control = panel.get(c.name);
        const std::wstring caption = widen(c.caption);
        RECT room{};
        GetClientRect(control, &room);
        const std::wstring kind = className(control);
        if (kind == L"Button") {
            SIZE ideal{};
            REQUIRE(SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
            CHECK(ideal.cx <= room.right);
            CHECK(ideal.cy <= room.bottom);
            continue;
        }
        if (kind == L"Edit")
            SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
        HDC dc = GetDC(control);
        const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        int lines = 0;
        for (std::wstring_view rest = caption; !rest.empty(); ++lines) {
            const std::wstring_view line = rest.substr(0, rest.find(L"\r\n"));
            rest.remove_prefix(std::min(rest.size(), line.size() + 2));
            SIZE extent{};
            GetTextExtentPoint32W(dc, line.data(), static_cast<int>(line.size()), &extent);
            CHECK(extent.cx <= room.right - room.left);
        }
        CHECK(lines * metrics.tmHeight <= room.bottom - room.top);
        SelectObject(dc, previous);
        ReleaseDC(control, dc);
    }
}

TEST_CASE("the keyboard: Alt+X, Enter and Space")
{
    Panel panel;
    SUBCASE("Alt+X clicks btnExit, which closes the window")
    {
        MSG alt{panel.get("BtnConnect"), WM_SYSCHAR, 'x', static_cast<LPARAM>(1U << 29), 0, {}};
        panel.window.dispatch(alt);
        CHECK(panel.window.hwnd() == nullptr);
        MSG quit{};
        CHECK(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        CHECK(quit.wParam == 0);
    }
    SUBCASE("Alt+X does nothing while btnExit is disabled")
    {
        panel.window.setControlEnabled(PanelView::Control::Exit, false);
        MSG alt{panel.get("BtnConnect"), WM_SYSCHAR, 'x', static_cast<LPARAM>(1U << 29), 0, {}};
        panel.window.dispatch(alt);
        CHECK(panel.window.hwnd() != nullptr);
    }
    for (const WPARAM key : {WPARAM(VK_RETURN), WPARAM(VK_SPACE)}) {
        SUBCASE(key == VK_RETURN ? "Enter clicks the focused button" : "Space clicks the focused button")
        {
            panel.window.setLogText("something\r\n");
            SetFocus(panel.get("btnClear"));
            press(panel.window, key);
            CHECK(panel.window.logText().empty());
        }
    }
    SUBCASE("Enter clicks no control but a button")
    {
        for (const std::string name : {"txtLogMaxSize", "EditMsg", "chkEnableAutoEnd"}) {
            CAPTURE(name);
            panel.window.setLogText("something\r\n");
            const ClickCounter clicks(panel.get(name.c_str()));
            SetFocus(panel.get(name.c_str()));
            press(panel.window, VK_RETURN);
            CHECK(clicks.count == 0);
            CHECK(panel.window.logText() == "something\r\n");
            CHECK(panel.window.hwnd() != nullptr);
            CHECK(panel.window.autoEndState() == PanelView::CheckState::Checked);
        }
    }
    SUBCASE("a bare x presses nothing, and is typed into a text box")
    {
        // x is Exit's access key with Alt only.
        SendMessageW(panel.get("txtLogMaxSize"), EM_SETSEL, 0, -1);
        for (const std::string name : {"BtnConnect", "btnClear", "chkEnableAutoEnd", "txtLogMaxSize"}) {
            CAPTURE(name);
            SetFocus(panel.get(name.c_str()));
            press(panel.window, 'X');
            REQUIRE(panel.window.hwnd() != nullptr);
            CHECK(IsWindowVisible(panel.window.hwnd()));
            CHECK(panel.window.autoEndState() == PanelView::CheckState::Checked);
        }
        MSG quit{};
        CHECK_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
        CHECK(panel.window.logMaxSizeText() == "x");
    }
}

TEST_CASE("a click on the check box checks an unchecked or grey box and unchecks a checked one")
{
    Panel panel;
    HWND box = panel.get("chkEnableAutoEnd");
    const struct
    {
        WPARAM before;
        PanelView::CheckState after;
    } cases[] = {
        {BST_UNCHECKED, PanelView::CheckState::Checked},
        {BST_CHECKED, PanelView::CheckState::Unchecked},
        {BST_INDETERMINATE, PanelView::CheckState::Checked},
    };
    for (const auto &c : cases) {
        CAPTURE(c.before);
        SendMessageW(box, BM_SETCHECK, c.before, 0);
        SendMessageW(box, BM_CLICK, 0, 0);
        CHECK(panel.window.autoEndState() == c.after);
    }
}

TEST_CASE("the device identifier's line sits in the middle of its box, on the box's background")
{
    Panel panel;
    HWND box = panel.get("EditDevID");
    panel.window.setDeviceIdText("-32768");
    RECT line{};
    SendMessageW(box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&line));
    MapWindowPoints(box, HWND_DESKTOP, reinterpret_cast<POINT *>(&line), 2);
    RECT outer{};
    GetWindowRect(box, &outer);
    CAPTURE(text(line));
    CAPTURE(text(outer));
    CHECK(line.bottom - line.top >= fontMetrics(box).tmHeight);
    CHECK(std::abs((line.top + line.bottom) - (outer.top + outer.bottom)) <= 2);
    CHECK(windowText(box) == L"-32768");

    // Above and below the line the box is drawn in its own background.
    RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_UPDATENOW);
    HDC dc = GetWindowDC(box);
    const int middle = (outer.right - outer.left) / 2;
    const COLORREF grey = colourOf(form::control("EditDevID").back, CLR_INVALID);
    CHECK(GetPixel(dc, middle, line.top - outer.top - 1) == grey);
    CHECK(GetPixel(dc, middle, line.bottom - outer.top) == grey);
    ReleaseDC(box, dc);
}

TEST_CASE("a yield handles what is waiting, and passes a WM_QUIT on to the loop outside")
{
    Panel panel;
    panel.window.setLogText("something\r\n");
    PostMessageW(panel.get("btnClear"), BM_CLICK, 0, 0);
    PostQuitMessage(3);
    panel.window.yield();
    CHECK(panel.window.logText().empty());
    // A second yield returns too, and the quit is still there for the loop.
    panel.window.yield();
    MSG quit{};
    REQUIRE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    CHECK(quit.wParam == 3);
}

TEST_CASE("the event loop ends with the window, with status 0")
{
    Panel panel;
    PostMessageW(panel.window.hwnd(), WM_CLOSE, 0, 0);
    CHECK(panel.window.run() == 0);
    CHECK(panel.window.hwnd() == nullptr);
}

TEST_CASE("the log holds UTF-8 text with CR LF line ends, and shows its newest line")
{
    Panel panel;
    const std::string text = "Connected to: -7\r\nMaxFilesize \"5 000\" \xc3\xa9\xe2\x82\xac\r\n";
    panel.window.setLogText(text);
    CHECK(panel.window.logText() == text);
    CHECK(windowText(panel.get("EditMsg")) == L"Connected to: -7\r\nMaxFilesize \"5 000\" \u00e9\u20ac\r\n");

    std::string many;
    for (int i = 1; i <= 40; ++i)
        many += "line " + std::to_string(i) + "\r\n";
    panel.window.setLogText(many);
    HWND log = panel.get("EditMsg");
    const auto lines = SendMessageW(log, EM_GETLINECOUNT, 0, 0);
    const auto first = SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0);
    RECT room{};
    SendMessageW(log, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
    const LONG shown = (room.bottom - room.top) / fontMetrics(log).tmHeight;
    CHECK(first > 0);
    CHECK(lines - 1 < first + shown);
}

TEST_CASE("a move to a monitor of another DPI lays the window out again")
{
    Panel panel;
    HWND window = panel.window.hwnd();
    const UINT start = panel.window.dpi();
    for (const UINT dpi : {start == 144U ? 96U : 144U, start}) {
        CAPTURE(dpi);
        RECT suggested{};
        GetWindowRect(window, &suggested);
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        CHECK(panel.window.dpi() == dpi);
        RECT client{};
        GetClientRect(window, &client);
        CHECK(client.right == pixels(form::ClientWidth, dpi));
        CHECK(client.bottom == pixels(form::ClientHeight, dpi));
        for (const char *name : {"BtnConnect", "Label4", "Shape4"})
            CHECK(text(placeOf(panel.get(name))) == text(pixelRect(placeAtStart(name), dpi)));
        LOGFONTW font{};
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(panel.get("BtnConnect"), WM_GETFONT, 0, 0)), sizeof font,
                   &font);
        CHECK(std::abs(font.lfHeight) * 96 >= 8 * static_cast<LONG>(dpi)); // at least 8 px at 96 DPI, scaled
    }
}
