#include "frmMain.h"

#include "WideText.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace korvex {

std::wstring win32::windowText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

using win32::narrow;
using win32::widen;
using win32::windowText;

namespace {

constexpr wchar_t WindowClass[] = L"korvex-panel.frmMain";
constexpr wchar_t FrameClass[] = L"korvex-panel.Frame";
constexpr int FirstControlId = 1000;
constexpr int TwipsPerInch = 1440;
// The client area, in twips.
constexpr int ClientWidthTwips = 4785;
constexpr int ClientHeightTwips = 3750;

enum class Kind { Frame, Label, Button, CheckBox, Edit, MultiLineEdit, Shape };

// No colour of its own: the control's default.
constexpr COLORREF Default = CLR_INVALID;
// The system's button-face colour, looked up when it is used.
constexpr COLORREF ButtonFace = 0x01000000;

struct ControlLayout
{
    const char *name;
    Kind kind;
    bool inFrame1;
    int left, top, width, height; // twips, within the parent
    const wchar_t *caption;
    DWORD style; // beyond the kind's own
    int tab;     // -1: never takes the focus
    COLORREF text = Default;
    COLORREF back = Default;
    bool border = true; // text boxes only
};

constexpr COLORREF Grey224 = RGB(224, 224, 224);
constexpr COLORREF CaptionGrey = RGB(64, 64, 64);

// The window's controls from the top-most down.
constexpr std::array<ControlLayout, frmMain::ControlCount> Controls = {{
    {"Frame1", Kind::Frame, false, 5010, 60, 4605, 2985, L"", 0, -1},
    {"Label4", Kind::Label, true, 660, 660, 3465, 195, L"CONNECTING ---- Please wait", WS_VISIBLE, -1, RGB(0, 0, 255)},
    {"Label1", Kind::Label, true, 1380, 1350, 2055, 255, L"-- this can take a while", WS_VISIBLE, -1},
    {"btnClear", Kind::Button, false, 3720, 3030, 975, 255, L"clear msgs", WS_VISIBLE, 20},
    {"btnExit", Kind::Button, false, 3750, 3330, 915, 315, L"E&xit", WS_VISIBLE, 14},
    {"txtLogMaxSize", Kind::Edit, false, 1710, 2700, 645, 285, L"5000", WS_VISIBLE, 11},
    {"chkEnableAutoEnd", Kind::CheckBox, false, 90, 2730, 1515, 255, L"Enable auto-stop", WS_VISIBLE, 10},
    {"Text7", Kind::Edit, false, 2820, 1470, 825, 195, L"Device ID :", WS_VISIBLE, 9, Default, Grey224, false},
    {"txtScanVoltage", Kind::MultiLineEdit, false, 3030, 2010, 1605, 480,
     L" Voltages will be \r\n logged to disk file\r\n", WS_VISIBLE | ES_READONLY | WS_DISABLED, 7},
    {"btnEndScan", Kind::Button, false, 1680, 2010, 1245, 465, L"EndScan", WS_VISIBLE | WS_DISABLED, 6},
    {"btnStartScan", Kind::Button, false, 150, 2010, 1335, 465, L"StartScan", WS_VISIBLE | WS_DISABLED, 5},
    {"Text5", Kind::Edit, false, 90, 1950, 4575, 555, L"", WS_VISIBLE | WS_DISABLED, 4, Default, ButtonFace},
    {"EditDevID", Kind::Edit, false, 3660, 1380, 915, 375, L"", WS_VISIBLE | ES_READONLY, 3, Default,
     RGB(192, 192, 192)},
    {"EditMsg", Kind::MultiLineEdit, false, 150, 120, 4455, 1065, L"",
     WS_VISIBLE | ES_READONLY | WS_VSCROLL | ES_AUTOVSCROLL | ES_NOHIDESEL, 1},
    {"BtnConnect", Kind::Button, false, 150, 1380, 2475, 405, L"Connect    ( auto-device-find ) ", WS_VISIBLE, 0},
    {"Text2", Kind::Edit, false, 90, 60, 4545, 1185, L"", WS_VISIBLE, 2},
    {"Text6", Kind::Edit, false, 90, 1320, 4545, 495, L"", WS_VISIBLE, 8, Default, Grey224},
    {"Label10", Kind::Label, false, 90, 3180, 3045, 225, L"Korvex Simplified sample application", WS_VISIBLE, -1,
     CaptionGrey},
    {"Label9", Kind::Label, false, 90, 3450, 1785, 225, L"Last Modified: 8-1-05", WS_VISIBLE, -1, CaptionGrey},
    {"Shape4", Kind::Shape, false, 3720, 3300, 975, 375, L"", WS_VISIBLE, -1, Default, RGB(255, 0, 0)},
    {"Label8", Kind::Label, false, 3330, 2760, 1335, 225, L"( use no commas )", WS_VISIBLE, -1, CaptionGrey},
    {"Label7", Kind::Label, false, 2400, 2760, 825, 225, L"MaxFilesize", WS_VISIBLE, -1},
}};

constexpr std::size_t indexNamed(std::string_view name)
{
    for (std::size_t i = 0; i < Controls.size(); ++i) {
        if (Controls[i].name == name)
            return i;
    }
    return Controls.size();
}

constexpr std::size_t Frame1 = indexNamed("Frame1");
constexpr std::size_t btnClear = indexNamed("btnClear");
constexpr std::size_t btnExit = indexNamed("btnExit");
constexpr std::size_t txtLogMaxSize = indexNamed("txtLogMaxSize");
constexpr std::size_t chkEnableAutoEnd = indexNamed("chkEnableAutoEnd");
constexpr std::size_t txtScanVoltage = indexNamed("txtScanVoltage");
constexpr std::size_t btnEndScan = indexNamed("btnEndScan");
constexpr std::size_t btnStartScan = indexNamed("btnStartScan");
constexpr std::size_t EditDevID = indexNamed("EditDevID");
constexpr std::size_t EditMsg = indexNamed("EditMsg");
constexpr std::size_t BtnConnect = indexNamed("BtnConnect");
constexpr std::size_t Shape4 = indexNamed("Shape4");

// The one line of the layout's shortest labels, in twips: the font must
// fit it.
constexpr int LineTwips = 195;
// The largest font the layout's captions are made for, in pixels at 96 DPI.
constexpr int LargestFontPixels = 10;

constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

int toPixels(int twips, UINT dpi) { return twips * static_cast<int>(dpi) / TwipsPerInch; }

bool isEdit(Kind kind) { return kind == Kind::Edit || kind == Kind::MultiLineEdit; }

const wchar_t *classOf(Kind kind)
{
    switch (kind) {
    case Kind::Frame:
        return FrameClass;
    case Kind::Label:
    case Kind::Shape:
        return WC_STATICW;
    case Kind::Button:
    case Kind::CheckBox:
        return WC_BUTTONW;
    case Kind::Edit:
    case Kind::MultiLineEdit:
        return WC_EDITW;
    }
    return WC_STATICW;
}

DWORD styleOf(const ControlLayout &layout)
{
    // Each control a group of its own: the arrow keys move no focus.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_GROUP | layout.style;
    if (layout.tab >= 0)
        style |= WS_TABSTOP;
    switch (layout.kind) {
    case Kind::Frame:
        return style | WS_CLIPCHILDREN;
    case Kind::Label:
        return style | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
    case Kind::Shape:
        return style | SS_OWNERDRAW;
    case Kind::Button:
        return style | BS_PUSHBUTTON;
    case Kind::CheckBox:
        // Three states, as the panel reads them; a click toggles between
        // checked and unchecked only (see command()).
        return style | BS_3STATE;
    case Kind::Edit:
        return style | ES_AUTOHSCROLL;
    case Kind::MultiLineEdit:
        return style | ES_MULTILINE;
    }
    return style;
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

// Has the frame of a control worked out anew.
void refreshFrame(HWND control)
{
    SetWindowPos(control, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The height of the one line of a text box, in its font.
int lineHeight(HWND box)
{
    HDC dc = GetDC(box);
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(box, dc);
    return metrics.tmHeight;
}

// A one-line text box whose line sits in the middle of its height, as the
// Qt panel shows it: the room above and below the line becomes part of the
// box's frame (its non-client area), painted in the box's background, and
// a click there is a click into the box.
LRESULT CALLBACK centredLine(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/, DWORD_PTR /*data*/)
{
    switch (message) {
    case WM_NCCALCSIZE: {
        // lParam: a NCCALCSIZE_PARAMS or a RECT, both with the client first.
        const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
        RECT &client = *reinterpret_cast<RECT *>(lParam);
        const int room = client.bottom - client.top - lineHeight(box);
        if (room > 1) {
            client.top += room / 2;
            client.bottom -= room - room / 2;
        }
        return result;
    }
    case WM_NCPAINT: {
        DefSubclassProc(box, message, wParam, lParam);
        // The client area in window coordinates; the frame's edge is as
        // wide at the top and bottom as at the sides.
        RECT window{};
        RECT client{};
        GetWindowRect(box, &window);
        GetClientRect(box, &client);
        MapWindowPoints(box, HWND_DESKTOP, reinterpret_cast<POINT *>(&client), 2);
        OffsetRect(&client, -window.left, -window.top);
        const int edge = client.left;
        const RECT above{client.left, edge, client.right, client.top};
        const RECT below{client.left, client.bottom, client.right, window.bottom - window.top - edge};
        HDC dc = GetWindowDC(box);
        const bool readOnly = (GetWindowLongPtrW(box, GWL_STYLE) & ES_READONLY) != 0 || !IsWindowEnabled(box);
        const auto background =
            reinterpret_cast<HBRUSH>(SendMessageW(GetParent(box), readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                                  reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(box)));
        for (const RECT &strip : {above, below})
            FillRect(dc, &strip, background != nullptr ? background : GetSysColorBrush(COLOR_WINDOW));
        ReleaseDC(box, dc);
        return 0;
    }
    case WM_SETFONT: {
        // Another font, another line height: the frame again.
        const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
        refreshFrame(box);
        return result;
    }
    case WM_NCHITTEST: {
        const LRESULT hit = DefSubclassProc(box, message, wParam, lParam);
        return hit == HTNOWHERE ? HTCLIENT : hit;
    }
    case WM_NCDESTROY:
        RemoveWindowSubclass(box, centredLine, 0);
        break;
    default:
        break;
    }
    return DefSubclassProc(box, message, wParam, lParam);
}

void registerClasses(WNDPROC windowProc)
{
    static const bool registered = [windowProc] {
        WNDCLASSEXW window{};
        window.cbSize = sizeof window;
        window.lpfnWndProc = windowProc;
        window.hInstance = instance();
        window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        // The program's icon (resource 1) at the sizes of the title bar and the taskbar.
        const auto icon = [](int sizeX, int sizeY) {
            return static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(sizeX),
                                                 GetSystemMetrics(sizeY), LR_DEFAULTCOLOR | LR_SHARED));
        };
        window.hIcon = icon(SM_CXICON, SM_CYICON);
        window.hIconSm = icon(SM_CXSMICON, SM_CYSMICON);
        window.lpszClassName = WindowClass;
        RegisterClassExW(&window);

        WNDCLASSEXW frame = window;
        frame.lpfnWndProc = frameProc;
        frame.hIcon = nullptr;
        frame.hIconSm = nullptr;
        frame.lpszClassName = FrameClass;
        RegisterClassExW(&frame);
        return true;
    }();
    (void)registered;
}

} // namespace

frmMain::frmMain(DeviceLibrary &device) : m_module(*this, device)
{
    // The themed (version 6) controls that the manifest asks for.
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    registerClasses(&windowProc);

    for (std::size_t i = 0; i < Controls.size(); ++i) {
        const ControlLayout &layout = Controls[i];
        m_places[i] = {layout.left, layout.top, layout.left + layout.width, layout.top + layout.height};
        if (layout.tab >= 0)
            m_tabOrder.push_back(i);
    }
    std::sort(m_tabOrder.begin(), m_tabOrder.end(),
              [](std::size_t a, std::size_t b) { return Controls[a].tab < Controls[b].tab; });

    CreateWindowExW(0, WindowClass, L" Main", WindowStyle, CW_USEDEFAULT, 0, 0, 0, nullptr, nullptr, instance(), this);
    if (m_hwnd == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "the window");
    m_dpi = GetDpiForWindow(m_hwnd);
    makeFont();
    createControls();
    resizeWindow(nullptr);
    m_lastFocus = m_controls[BtnConnect];
    Form_Load();
}

frmMain::~frmMain()
{
    if (m_hwnd != nullptr)
        DestroyWindow(m_hwnd);
}

void frmMain::createControls()
{
    for (std::size_t i = 0; i < Controls.size(); ++i) {
        const ControlLayout &layout = Controls[i];
        const DWORD exStyle = isEdit(layout.kind) && layout.border ? WS_EX_CLIENTEDGE : 0;
        HWND parent = layout.inFrame1 ? m_controls[Frame1] : m_hwnd;
        HWND control =
            CreateWindowExW(exStyle, classOf(layout.kind), layout.caption, styleOf(layout), 0, 0, 0, 0, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(FirstControlId + i)), instance(), nullptr);
        if (control == nullptr)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), layout.name);
        // Beneath every control made before it.
        SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        m_controls[i] = control;
        place(i);
        applyFont(i, false);
    }
    // The log holds as much as a long session writes to it.
    SendMessageW(m_controls[EditMsg], EM_SETLIMITTEXT, 0, 0);
    SendMessageW(m_controls[chkEnableAutoEnd], BM_SETCHECK, BST_CHECKED, 0);
    SetWindowSubclass(m_controls[EditDevID], centredLine, 0, 0);
    refreshFrame(m_controls[EditDevID]);
}

void frmMain::place(std::size_t index)
{
    const RECT &twips = m_places[index];
    SetWindowPos(m_controls[index], nullptr, toPixels(twips.left, m_dpi), toPixels(twips.top, m_dpi),
                 toPixels(twips.right - twips.left, m_dpi), toPixels(twips.bottom - twips.top, m_dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void frmMain::layout()
{
    for (std::size_t i = 0; i < Controls.size(); ++i) {
        place(i);
        applyFont(i, true);
    }
}

void frmMain::applyFont(std::size_t index, bool redraw)
{
    HWND control = m_controls[index];
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.get()), redraw ? TRUE : FALSE);
    // A borderless text box used as a caption: the margins of a caption.
    if (isEdit(Controls[index].kind) && !Controls[index].border) {
        const int margin = MulDiv(1, static_cast<int>(m_dpi), USER_DEFAULT_SCREEN_DPI);
        SendMessageW(control, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
    }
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
    const int line = toPixels(LineTwips, m_dpi);
    HDC dc = GetDC(m_hwnd);
    for (;;) {
        Font candidate(CreateFontIndirectW(&font));
        TEXTMETRICW text{};
        const HGDIOBJ previous = SelectObject(dc, candidate.get());
        GetTextMetricsW(dc, &text);
        SelectObject(dc, previous);
        if (text.tmHeight <= line || std::abs(font.lfHeight) <= 1) {
            m_font = std::move(candidate);
            break;
        }
        font.lfHeight += font.lfHeight < 0 ? 1 : -1;
    }
    ReleaseDC(m_hwnd, dc);
}

void frmMain::resizeWindow(const RECT *suggested)
{
    RECT outer{0, 0, toPixels(ClientWidthTwips, m_dpi), toPixels(ClientHeightTwips, m_dpi)};
    AdjustWindowRectExForDpi(&outer, WindowStyle, FALSE, 0, m_dpi);
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int x = 0;
    int y = 0;
    if (suggested != nullptr) {
        x = suggested->left;
        y = suggested->top;
    } else {
        flags |= SWP_NOMOVE;
    }
    SetWindowPos(m_hwnd, nullptr, x, y, outer.right - outer.left, outer.bottom - outer.top, flags);
    // Where the frame the system draws is not the one computed (a caption
    // bar of another height), make up the difference: the client area is
    // what has to be exact.
    RECT client{};
    GetClientRect(m_hwnd, &client);
    const int wider = toPixels(ClientWidthTwips, m_dpi) - client.right;
    const int taller = toPixels(ClientHeightTwips, m_dpi) - client.bottom;
    if (wider != 0 || taller != 0)
        SetWindowPos(m_hwnd, nullptr, 0, 0, outer.right - outer.left + wider, outer.bottom - outer.top + taller,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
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
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    SetWindowPos(m_hwnd, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void frmMain::show(int showCommand)
{
    if (m_hwnd == nullptr)
        return;
    if (!m_placed) {
        m_placed = true;
        centre();
        // Centring may have moved it to a monitor of another DPI.
        const UINT dpi = GetDpiForWindow(m_hwnd);
        if (dpi != m_dpi) {
            m_dpi = dpi;
            makeFont();
            layout();
            resizeWindow(nullptr);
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
    const std::size_t index = indexNamed(name);
    return index < m_controls.size() ? m_controls[index] : nullptr;
}

std::string_view frmMain::nameOf(HWND window) const
{
    const std::size_t index = indexOf(window);
    return index < Controls.size() ? Controls[index].name : std::string_view();
}

std::size_t frmMain::indexOf(HWND window) const
{
    if (window == nullptr)
        return Controls.size();
    return static_cast<std::size_t>(std::find(m_controls.begin(), m_controls.end(), window) - m_controls.begin());
}

LRESULT CALLBACK frmMain::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto *self = static_cast<frmMain *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        self->m_hwnd = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<frmMain *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT frmMain::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
            const std::size_t index = indexOf(reinterpret_cast<HWND>(lParam));
            if (index < Controls.size())
                command(index);
        } else if (LOWORD(wParam) == IDOK && lParam == 0) {
            // Enter: clicks the focused button, as Space does.
            HWND focus = GetFocus();
            const std::size_t index = indexOf(focus);
            if (index < Controls.size() && Controls[index].kind == Kind::Button)
                SendMessageW(focus, BM_CLICK, 0, 0);
        }
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        return colours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), message, wParam, lParam);
    case WM_DRAWITEM: {
        const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        if (item->hwndItem != m_controls[Shape4])
            break;
        FillRect(item->hDC, &item->rcItem, brush(Controls[Shape4].back));
        return TRUE;
    }
    case WM_ACTIVATE:
        // A plain window does not keep its focused control across a switch
        // to another window and back; the panel does, as a dialog would.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (indexOf(focus) < Controls.size())
                m_lastFocus = focus;
        } else if (m_lastFocus != nullptr && IsWindowEnabled(m_lastFocus)) {
            SetFocus(m_lastFocus);
        } else {
            moveFocus(nullptr, false);
        }
        return 0;
    case WM_DPICHANGED:
        m_dpi = HIWORD(wParam);
        makeFont();
        layout();
        resizeWindow(reinterpret_cast<const RECT *>(lParam));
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
    case BtnConnect:
        m_module.BtnConnect_Click();
        break;
    case btnStartScan:
        m_module.btnStartScan_Click();
        break;
    case btnEndScan:
        m_module.btnEndScan_Click();
        break;
    case btnClear:
        btnClear_Click();
        break;
    case btnExit:
        btnExit_Click();
        break;
    case chkEnableAutoEnd: {
        // A click checks an unchecked or grey box and unchecks a checked one.
        HWND box = m_controls[chkEnableAutoEnd];
        const bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
        SendMessageW(box, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
        break;
    }
    default:
        break;
    }
}

LRESULT frmMain::colours(HDC dc, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const std::size_t index = indexOf(window);
    if (index >= Controls.size())
        return DefWindowProcW(m_hwnd, message, wParam, lParam);
    const ControlLayout &layout = Controls[index];
    COLORREF back = layout.back;
    // A read-only text box keeps a text box's background; only a disabled
    // one is drawn greyed.
    if (back == Default && isEdit(layout.kind) && IsWindowEnabled(window))
        back = GetSysColor(COLOR_WINDOW);
    if (back == Default && layout.text == Default)
        return DefWindowProcW(m_hwnd, message, wParam, lParam);
    if (back == Default)
        back = ButtonFace;
    if (layout.text != Default)
        SetTextColor(dc, layout.text);
    else
        SetTextColor(dc, GetSysColor(isEdit(layout.kind) ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(dc, back == ButtonFace ? GetSysColor(COLOR_BTNFACE) : back);
    return reinterpret_cast<LRESULT>(brush(back));
}

HBRUSH frmMain::brush(COLORREF colour)
{
    if (colour == ButtonFace)
        return GetSysColorBrush(COLOR_BTNFACE);
    const auto found =
        std::find_if(m_brushes.begin(), m_brushes.end(), [colour](const auto &entry) { return entry.first == colour; });
    if (found != m_brushes.end())
        return found->second.get();
    m_brushes.emplace_back(colour, Brush(CreateSolidBrush(colour)));
    return m_brushes.back().second.get();
}

void frmMain::moveFocus(HWND from, bool backwards)
{
    const auto count = static_cast<std::ptrdiff_t>(m_tabOrder.size());
    const auto current = std::find(m_tabOrder.begin(), m_tabOrder.end(), indexOf(from));
    std::ptrdiff_t at = current == m_tabOrder.end() ? (backwards ? 0 : -1) : current - m_tabOrder.begin();
    for (std::ptrdiff_t step = 0; step < count; ++step) {
        at = (at + (backwards ? count - 1 : 1)) % count;
        HWND next = m_controls[m_tabOrder[static_cast<std::size_t>(at)]];
        if (next == from || !IsWindowVisible(next) || !IsWindowEnabled(next))
            continue;
        SetFocus(next);
        // Tabbing into a one-line text box selects its text; a multi-line
        // one keeps its caret and its view.
        if (Controls[m_tabOrder[static_cast<std::size_t>(at)]].kind == Kind::Edit)
            SendMessageW(next, EM_SETSEL, 0, -1);
        return;
    }
}

HWND frmMain::controlFor(Control which) const
{
    switch (which) {
    case Control::Connect:
        return m_controls[BtnConnect];
    case Control::StartScan:
        return m_controls[btnStartScan];
    case Control::EndScan:
        return m_controls[btnEndScan];
    case Control::Exit:
        return m_controls[btnExit];
    case Control::ScanVoltage:
        return m_controls[txtScanVoltage];
    }
    return nullptr;
}

void frmMain::Form_Load()
{
    // The notice is laid out beside the window; placed here it covers the
    // log, the connect row and the scan row whenever it is shown.
    RECT &frame = m_places[Frame1];
    OffsetRect(&frame, 0, 30 - frame.top);
    place(Frame1);
    OffsetRect(&frame, 90 - frame.left, 0);
    place(Frame1);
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
    ShowWindow(m_controls[Frame1], visible ? SW_SHOWNA : SW_HIDE);
}

void frmMain::setControlEnabled(Control which, bool enabled)
{
    HWND window = controlFor(which);
    if (window == nullptr)
        return;
    // A disabled control cannot keep the focus: pass it on to the next
    // control in the tab order first, as Tab would.
    if (!enabled && GetFocus() == window)
        moveFocus(window, false);
    EnableWindow(window, enabled ? TRUE : FALSE);
}

void frmMain::setDeviceIdText(const std::string &text) { SetWindowTextW(m_controls[EditDevID], widen(text).c_str()); }

std::string frmMain::logText() const { return narrow(windowText(m_controls[EditMsg])); }

void frmMain::setLogText(const std::string &text)
{
    HWND log = m_controls[EditMsg];
    SetWindowTextW(log, widen(text).c_str());
    // Keep the newest message in view.
    const auto end = static_cast<WPARAM>(GetWindowTextLengthW(log));
    SendMessageW(log, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

PanelView::CheckState frmMain::autoEndState() const
{
    switch (SendMessageW(m_controls[chkEnableAutoEnd], BM_GETCHECK, 0, 0)) {
    case BST_CHECKED:
        return CheckState::Checked;
    case BST_INDETERMINATE:
        return CheckState::Grey;
    default:
        return CheckState::Unchecked;
    }
}

std::string frmMain::logMaxSizeText() const { return narrow(windowText(m_controls[txtLogMaxSize])); }

void frmMain::focusEndScan()
{
    // After an end the button is disabled, and a disabled control takes no
    // focus: leave the focus where it is.
    HWND button = m_controls[btnEndScan];
    if (button != nullptr && IsWindowEnabled(button))
        SetFocus(button);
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
