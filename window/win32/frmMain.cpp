#include "frmMain.h"

#include "CentredLine.h"
#include "WideText.h"
#include "WindowText.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <ranges>
#include <system_error>
#include <utility>

namespace korvex {

using win32::narrow;
using win32::widen;
using win32::windowText;

namespace {

constexpr wchar_t WindowClass[] = L"korvex-panel.frmMain";
constexpr wchar_t FrameClass[] = L"korvex-panel.Frame";
constexpr int FirstControlId = 1000;
using form::Kind;
namespace id = form::id;

// The one line of the form's shortest labels, in twips: the font must fit it.
constexpr int LineTwips = std::ranges::min(
    form::Controls | std::views::filter([](const form::ControlDesign &c) { return c.kind == Kind::Label; })
    | std::views::transform([](const form::ControlDesign &c) { return c.place.height; }));
// The largest font the form's captions are made for, in pixels at 96 DPI.
constexpr int LargestFontPixels = 10;

constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

int toPixels(int twips, UINT dpi) { return form::toPixels(twips, static_cast<int>(dpi)); }

bool isEdit(Kind kind) { return kind == Kind::Edit || kind == Kind::MultiLineEdit; }

// The Windows control for a control of the form: its class, and the styles
// of its kind and of its state at start.
std::pair<const wchar_t *, DWORD> nativeOf(const form::ControlDesign &c)
{
    // Each control a group of its own: the arrow keys move no focus.
    const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_GROUP | (c.visible() ? WS_VISIBLE : 0)
                        | (c.enabled() ? 0 : WS_DISABLED) | (c.tab != form::NoTab ? WS_TABSTOP : 0);
    const DWORD edit = style | (c.has(form::ReadOnly) ? ES_READONLY : 0)
                       | (c.has(form::ScrollBar) ? WS_VSCROLL | ES_AUTOVSCROLL : 0)
                       | (c.has(form::KeepSelection) ? ES_NOHIDESEL : 0);
    switch (c.kind) {
    case Kind::Frame:
        return {FrameClass, style | WS_CLIPCHILDREN};
    case Kind::Label:
        return {WC_STATICW, style | SS_LEFTNOWORDWRAP | SS_NOPREFIX};
    case Kind::Shape:
        return {WC_STATICW, style | SS_OWNERDRAW};
    case Kind::Button:
        return {WC_BUTTONW, style | BS_PUSHBUTTON};
    case Kind::CheckBox:
        // Three states, as the panel reads them; a click toggles between
        // checked and unchecked only (see command()).
        return {WC_BUTTONW, style | BS_3STATE};
    case Kind::Edit:
        return {WC_EDITW, edit | ES_AUTOHSCROLL};
    case Kind::MultiLineEdit:
        return {WC_EDITW, edit | ES_MULTILINE};
    }
    return {WC_STATICW, style};
}

// A colour of the form as Windows gives it; the system colour fallback
// where the form leaves the control its default.
COLORREF colourOf(const form::Colour &colour, int fallback)
{
    if (colour.source == form::Colour::Source::Rgb)
        return RGB(colour.red, colour.green, colour.blue);
    return GetSysColor(colour.source == form::Colour::Source::ButtonFace ? COLOR_BTNFACE : fallback);
}

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

// Frame1: a panel that paints its background and an etched edge, and holds
// the notice's two labels.
LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(window, &paint);
        RECT client{};
        GetClientRect(window, &client);
        DrawEdge(dc, &client, EDGE_ETCHED, BF_RECT);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        // The notice's labels take their colours from the window.
        return SendMessageW(GetParent(window), message, wParam, lParam);
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The classes of Frame1 and of the window, whose icon is the program's
// (resource 1) at the sizes of the title bar and the taskbar. Called once.
bool registerClasses(WNDPROC windowProc)
{
    WNDCLASSEXW frame{};
    frame.cbSize = sizeof frame;
    frame.lpfnWndProc = frameProc;
    frame.hInstance = instance();
    frame.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    frame.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    frame.lpszClassName = FrameClass;
    RegisterClassExW(&frame);
    const auto icon = [](int sizeX, int sizeY) {
        return static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(sizeX),
                                             GetSystemMetrics(sizeY), LR_DEFAULTCOLOR | LR_SHARED));
    };
    WNDCLASSEXW window = frame;
    window.lpfnWndProc = windowProc;
    window.hIcon = icon(SM_CXICON, SM_CYICON);
    window.hIconSm = icon(SM_CXSMICON, SM_CYSMICON);
    window.lpszClassName = WindowClass;
    return RegisterClassExW(&window) != 0;
}

} // namespace

frmMain::frmMain(DeviceLibrary &device) : m_module(*this, device)
{
    // The themed (version 6) controls that the manifest asks for.
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    [[maybe_unused]] static const bool registered = registerClasses(&windowProc);

    for (std::size_t i = 0; i < form::Controls.size(); ++i) {
        if (form::Controls[i].tab != form::NoTab)
            m_tabOrder.push_back(i);
    }
    std::ranges::sort(m_tabOrder, {}, [](std::size_t i) { return form::Controls[i].tab; });

    CreateWindowExW(0, WindowClass, widen(form::Caption).c_str(), WindowStyle, CW_USEDEFAULT, 0, 0, 0, nullptr, nullptr,
                    instance(), this);
    if (m_hwnd == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "the window");
    createControls();
    rescale(GetDpiForWindow(m_hwnd), nullptr);
    m_lastFocus = m_controls[id::BtnConnect];
    Form_Load();
}

frmMain::~frmMain()
{
    if (m_hwnd != nullptr)
        DestroyWindow(m_hwnd);
}

void frmMain::createControls()
{
    for (std::size_t i = 0; i < form::Controls.size(); ++i) {
        const form::ControlDesign &c = form::Controls[i];
        const auto [className, style] = nativeOf(c);
        const DWORD exStyle = isEdit(c.kind) && c.border() ? WS_EX_CLIENTEDGE : 0;
        // A container comes before what it holds.
        HWND parent = c.container.empty() ? m_hwnd : m_controls.at(form::indexOf(c.container));
        HWND &control = m_controls[i];
        control =
            CreateWindowExW(exStyle, className, widen(c.caption).c_str(), style, 0, 0, 0, 0, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(FirstControlId + i)), instance(), nullptr);
        if (control == nullptr)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), std::string(c.name));
        // Beneath every control made before it.
        SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        if (c.kind == Kind::CheckBox && c.has(form::Checked))
            SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    }
    // The log holds as much as a long session writes to it.
    SendMessageW(m_controls[id::EditMsg], EM_SETLIMITTEXT, 0, 0);
    win32::centreLine(m_controls[id::EditDevID]);
}

void frmMain::rescale(UINT dpi, const RECT *suggested)
{
    m_dpi = dpi;
    makeFont();
    const int margin = MulDiv(1, static_cast<int>(m_dpi), USER_DEFAULT_SCREEN_DPI);
    for (std::size_t i = 0; i < form::Controls.size(); ++i) {
        place(i);
        SendMessageW(m_controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(m_font.get()), TRUE);
        // A borderless text box used as a caption: the margins of a caption.
        if (isEdit(form::Controls[i].kind) && !form::Controls[i].border())
            SendMessageW(m_controls[i], EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
    }
    resizeWindow(suggested);
}

void frmMain::place(std::size_t index)
{
    const form::Rect &twips = index == id::Frame1 ? m_frame1 : form::Controls[index].place;
    SetWindowPos(m_controls[index], nullptr, toPixels(twips.left, m_dpi), toPixels(twips.top, m_dpi),
                 toPixels(twips.width, m_dpi), toPixels(twips.height, m_dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

void frmMain::makeFont()
{
    // The system's message font at this DPI, at most as large as the
    // layout's captions are made for, and no taller than its one-line
    // labels.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, m_dpi)) {
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        metrics.lfMessageFont.lfHeight =
            MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(m_dpi), static_cast<int>(GetDpiForSystem()));
    }
    LOGFONTW font = metrics.lfMessageFont;
    const int largest = MulDiv(LargestFontPixels, static_cast<int>(m_dpi), USER_DEFAULT_SCREEN_DPI);
    if (std::abs(font.lfHeight) > largest)
        font.lfHeight = font.lfHeight < 0 ? -largest : largest;
    HDC dc = GetDC(m_hwnd);
    for (;; font.lfHeight += font.lfHeight < 0 ? 1 : -1) {
        m_font.reset(CreateFontIndirectW(&font));
        const HGDIOBJ previous = SelectObject(dc, m_font.get());
        TEXTMETRICW text{};
        GetTextMetricsW(dc, &text);
        SelectObject(dc, previous);
        if (text.tmHeight <= toPixels(LineTwips, m_dpi) || std::abs(font.lfHeight) <= 1)
            break;
    }
    ReleaseDC(m_hwnd, dc);
}

void frmMain::resizeWindow(const RECT *suggested)
{
    const int width = toPixels(form::ClientWidth, m_dpi);
    const int height = toPixels(form::ClientHeight, m_dpi);
    RECT outer{0, 0, width, height};
    AdjustWindowRectExForDpi(&outer, WindowStyle, FALSE, 0, m_dpi);
    const RECT at = suggested != nullptr ? *suggested : RECT{};
    SetWindowPos(m_hwnd, nullptr, at.left, at.top, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (suggested != nullptr ? 0 : SWP_NOMOVE));
    // Where the frame the system draws is not the one computed (a caption
    // bar of another height), make up the difference: the client area is
    // what has to be exact.
    RECT client{};
    GetClientRect(m_hwnd, &client);
    if (client.right != width || client.bottom != height)
        SetWindowPos(m_hwnd, nullptr, 0, 0, outer.right - outer.left + width - client.right,
                     outer.bottom - outer.top + height - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void frmMain::centre()
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(m_hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return;
    RECT window{};
    GetWindowRect(m_hwnd, &window);
    const RECT &area = monitor.rcWork;
    SetWindowPos(m_hwnd, nullptr, area.left + (area.right - area.left - (window.right - window.left)) / 2,
                 area.top + (area.bottom - area.top - (window.bottom - window.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void frmMain::show(int showCommand)
{
    if (m_hwnd == nullptr)
        return;
    if (!m_placed) {
        m_placed = true;
        centre();
        // Centring may have moved it to a monitor of another DPI.
        if (const UINT dpi = GetDpiForWindow(m_hwnd); dpi != m_dpi) {
            rescale(dpi, nullptr);
            centre();
        }
    }
    ShowWindow(m_hwnd, showCommand);
    UpdateWindow(m_hwnd);
    SetFocus(m_lastFocus);
}

void frmMain::dispatch(MSG &message)
{
    if (m_hwnd != nullptr && message.message == WM_KEYDOWN && message.wParam == VK_TAB
        && (message.hwnd == m_hwnd || IsChild(m_hwnd, message.hwnd)) && GetKeyState(VK_CONTROL) >= 0
        && GetKeyState(VK_MENU) >= 0) {
        moveFocus(GetFocus(), GetKeyState(VK_SHIFT) < 0);
        // Keyboard use: show the focus rectangles from now on.
        SendMessageW(m_hwnd, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
        return;
    }
    // A plain character goes to the control with the focus, which takes it
    // or, a button or the check box, ignores it, as in the Qt panel: the
    // dialog manager would take a bare "x" for Exit's access key. Only Alt
    // and the letter (WM_SYSCHAR) press a button by its access key.
    if (m_hwnd != nullptr && message.message != WM_CHAR && IsDialogMessageW(m_hwnd, &message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

int frmMain::run()
{
    MSG message{};
    BOOL got = FALSE;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0)
        dispatch(message);
    return got < 0 ? EXIT_FAILURE : static_cast<int>(message.wParam);
}

HWND frmMain::control(std::string_view name) const
{
    const std::size_t index = form::indexOf(name);
    return index < m_controls.size() ? m_controls[index] : nullptr;
}

std::string_view frmMain::nameOf(HWND window) const
{
    const std::size_t index = indexOf(window);
    return index < form::Controls.size() ? form::Controls[index].name : std::string_view();
}

std::size_t frmMain::indexOf(HWND window) const
{
    const auto found = window != nullptr ? std::ranges::find(m_controls, window) : m_controls.end();
    return static_cast<std::size_t>(found - m_controls.begin());
}

LRESULT CALLBACK frmMain::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *self = static_cast<frmMain *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        self->m_hwnd = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<frmMain *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self != nullptr ? self->handle(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT frmMain::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
            command(indexOf(reinterpret_cast<HWND>(lParam)));
        } else if (LOWORD(wParam) == IDOK && lParam == 0) {
            // Enter: clicks the focused button, as Space does.
            HWND focus = GetFocus();
            const std::size_t index = indexOf(focus);
            if (index < form::Controls.size() && form::Controls[index].kind == Kind::Button)
                SendMessageW(focus, BM_CLICK, 0, 0);
        }
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        if (HBRUSH background = colours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)))
            return reinterpret_cast<LRESULT>(background);
        break;
    case WM_DRAWITEM: {
        const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        const std::size_t index = indexOf(item->hwndItem);
        if (index >= form::Controls.size() || form::Controls[index].kind != Kind::Shape)
            break;
        FillRect(item->hDC, &item->rcItem, brush(colourOf(form::Controls[index].back, COLOR_BTNFACE)));
        return TRUE;
    }
    case WM_ACTIVATE:
        // A plain window does not keep its focused control across a switch
        // to another window and back; the panel does, as a dialog would.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (indexOf(focus) < form::Controls.size())
                m_lastFocus = focus;
        } else if (m_lastFocus != nullptr && IsWindowEnabled(m_lastFocus)) {
            SetFocus(m_lastFocus);
        } else {
            moveFocus(nullptr, false);
        }
        return 0;
    case WM_DPICHANGED:
        rescale(HIWORD(wParam), reinterpret_cast<const RECT *>(lParam));
        return 0;
    case WM_CLOSE:
        Form_Close();
        return 0;
    case WM_DESTROY:
        // The program's only window: once it is gone, the program ends.
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        m_hwnd = nullptr;
        m_controls.fill(nullptr);
        m_lastFocus = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

void frmMain::command(std::size_t index)
{
    const Busy busy(*this);
    switch (index) {
    case id::BtnConnect:
        m_module.BtnConnect_Click();
        break;
    case id::btnStartScan:
        m_module.btnStartScan_Click();
        break;
    case id::btnEndScan:
        m_module.btnEndScan_Click();
        break;
    case id::btnClear:
        btnClear_Click();
        break;
    case id::btnExit:
        btnExit_Click();
        break;
    case id::chkEnableAutoEnd:
        // A click checks an unchecked or grey box and unchecks a checked one.
        SendMessageW(m_controls[index], BM_SETCHECK,
                     autoEndState() == CheckState::Checked ? BST_UNCHECKED : BST_CHECKED, 0);
        break;
    default:
        break;
    }
}

HBRUSH frmMain::colours(HDC dc, HWND window)
{
    const std::size_t index = indexOf(window);
    if (index >= form::Controls.size()
        || (form::Controls[index].kind != Kind::Label && !isEdit(form::Controls[index].kind)))
        return nullptr;
    const form::ControlDesign &c = form::Controls[index];
    // Where the form gives none: a text box's own colours, its background
    // greyed only once it is disabled (a read-only one keeps it), and a
    // label's on the window's face.
    const COLORREF back = colourOf(c.back, isEdit(c.kind) && IsWindowEnabled(window) ? COLOR_WINDOW : COLOR_BTNFACE);
    SetTextColor(dc, colourOf(c.text, isEdit(c.kind) ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(dc, back);
    return brush(back);
}

HBRUSH frmMain::brush(COLORREF colour)
{
    Brush &made = m_brushes[colour];
    if (!made)
        made.reset(CreateSolidBrush(colour));
    return made.get();
}

void frmMain::moveFocus(HWND from, bool backwards)
{
    const auto count = static_cast<std::ptrdiff_t>(m_tabOrder.size());
    const auto current = std::ranges::find(m_tabOrder, indexOf(from));
    std::ptrdiff_t at = current == m_tabOrder.end() ? (backwards ? 0 : -1) : current - m_tabOrder.begin();
    for (std::ptrdiff_t step = 0; step < count; ++step) {
        at = (at + (backwards ? count - 1 : 1)) % count;
        const std::size_t index = m_tabOrder[static_cast<std::size_t>(at)];
        HWND next = m_controls[index];
        if (next == from || !IsWindowVisible(next) || !IsWindowEnabled(next))
            continue;
        SetFocus(next);
        // Tabbing into a one-line text box selects its text; a multi-line
        // one keeps its caret and its view.
        if (form::Controls[index].kind == Kind::Edit)
            SendMessageW(next, EM_SETSEL, 0, -1);
        return;
    }
}

void frmMain::Form_Load()
{
    // The notice is laid out beside the window; placed here it covers the
    // log, the connect row and the scan row whenever it is shown.
    // First its top, then its left.
    m_frame1.top = form::Frame1LoadTop;
    place(id::Frame1);
    m_frame1.left = form::Frame1LoadLeft;
    place(id::Frame1);
    m_module.ScanRunning = 0;
}

void frmMain::btnClear_Click() { setLogText({}); }

void frmMain::btnExit_Click() { SendMessageW(m_hwnd, WM_CLOSE, 0, 0); }

void frmMain::Form_Close()
{
    const Busy busy(*this);
    // A scan still running would go on behind a closed window: end it the
    // same way EndScan does, so the device is stopped and its data log
    // completed. The poll loop then ends at its next pass.
    if (m_module.ScanRunning != 0)
        m_module.btnEndScan_Click();
    // Gone from the screen now; destroyed, which ends the program, once no
    // handler is running any more (the poll loop may be, beneath this one).
    m_closing = true;
    if (m_hwnd != nullptr)
        ShowWindow(m_hwnd, SW_HIDE);
}

frmMain::Busy::Busy(frmMain &window) : m_window(window) { ++m_window.m_handlersRunning; }

frmMain::Busy::~Busy()
{
    if (--m_window.m_handlersRunning == 0 && m_window.m_closing && m_window.m_hwnd != nullptr)
        DestroyWindow(m_window.m_hwnd);
}

void frmMain::setConnectingNoticeVisible(bool visible)
{
    ShowWindow(m_controls[id::Frame1], visible ? SW_SHOWNA : SW_HIDE);
}

void frmMain::setControlEnabled(Control which, bool enabled)
{
    HWND window = m_controls[formIndex(which)];
    if (window == nullptr)
        return;
    // A disabled control cannot keep the focus: pass it on to the next
    // control in the tab order first, as Tab would.
    if (!enabled && GetFocus() == window)
        moveFocus(window, false);
    EnableWindow(window, enabled ? TRUE : FALSE);
}

void frmMain::setDeviceIdText(const std::string &text)
{
    SetWindowTextW(m_controls[id::EditDevID], widen(text).c_str());
}

std::string frmMain::logText() const { return narrow(windowText(m_controls[id::EditMsg])); }

void frmMain::setLogText(const std::string &text)
{
    HWND log = m_controls[id::EditMsg];
    SetWindowTextW(log, widen(text).c_str());
    // Keep the newest message in view.
    const auto end = static_cast<WPARAM>(GetWindowTextLengthW(log));
    SendMessageW(log, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

PanelView::CheckState frmMain::autoEndState() const
{
    // The box reports the panel's states by their numbers.
    static_assert(BST_UNCHECKED == static_cast<int>(CheckState::Unchecked)
                  && BST_CHECKED == static_cast<int>(CheckState::Checked)
                  && BST_INDETERMINATE == static_cast<int>(CheckState::Grey));
    return static_cast<CheckState>(SendMessageW(m_controls[id::chkEnableAutoEnd], BM_GETCHECK, 0, 0));
}

std::string frmMain::logMaxSizeText() const { return narrow(windowText(m_controls[id::txtLogMaxSize])); }

void frmMain::focusEndScan()
{
    // After an end the button is disabled, and a disabled control takes no
    // focus: leave the focus where it is.
    if (IsWindowEnabled(m_controls[id::btnEndScan]))
        SetFocus(m_controls[id::btnEndScan]);
}

void frmMain::yield()
{
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // For the event loop outside: it ends the program.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        dispatch(message);
    }
}

} // namespace korvex
