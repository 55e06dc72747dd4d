// The panel's one window on Windows: every control as a real Windows
// control, the wiring of their events, and the window's own load, clear
// and exit handlers. The scan-control handlers live in Module1 and reach
// the window through PanelView, exactly as with the Qt window.
//
// The window is built from the form (window/form/Form.h): each kind of
// control becomes a Windows control of its class and styles, and its place
// in twips is converted with the window's DPI (form::toPixels), again
// whenever the window moves to a monitor of another DPI. The controls are
// made in the form's order, from the top-most down, so their z-order is the
// stacking order. That order differs from the tab order (the background
// panels lie beneath controls that come after them in the tab order), so
// Tab and Shift+Tab follow the form's tab indices; the rest of the keyboard
// interface (Alt+X, Enter, Space) is IsDialogMessage's, except that a plain
// character never presses a button by its access key (only Alt with the
// letter does).
//
// Closing the window (title bar, Alt+F4, btnExit, Alt+X) ends a running scan
// first, hides the window at once and destroys it once no handler is running
// any more; its WM_DESTROY posts the WM_QUIT that ends the program.
#pragma once

#include "DeviceLibrary.h"
#include "Form.h"
#include "Module1.h"
#include "WindowView.h"

#include <windows.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korvex {

class frmMain final : public WindowView
{
public:
    // Creates the window, hidden, with every control in its start state,
    // and runs the load handler.
    explicit frmMain(DeviceLibrary &device);
    ~frmMain() override;

    frmMain(const frmMain &) = delete;
    frmMain &operator=(const frmMain &) = delete;
    frmMain(frmMain &&) = delete;
    frmMain &operator=(frmMain &&) = delete;

    // Shows the window, at the centre of the work area the first time, with
    // the focus on BtnConnect.
    void show(int showCommand = SW_SHOWNORMAL);
    // Handles one message taken from the thread's queue: the window's
    // keyboard interface first, then the control it is for.
    void dispatch(MSG &message);
    // The program's event loop: runs until the window is gone and returns
    // the exit code of its WM_QUIT.
    int run();

    [[nodiscard]] Module1 &module() { return m_module; }
    // The window; null once it has been destroyed.
    [[nodiscard]] HWND hwnd() const { return m_hwnd; }
    // A control by its name ("BtnConnect", "EditMsg", ...); null if there
    // is none of that name.
    [[nodiscard]] HWND control(std::string_view name) const;
    // The name of a control, empty for a window that is not one.
    [[nodiscard]] std::string_view nameOf(HWND window) const;
    [[nodiscard]] UINT dpi() const { return m_dpi; }

    // PanelView
    void setConnectingNoticeVisible(bool visible) override;
    void setControlEnabled(Control which, bool enabled) override;
    void setDeviceIdText(const std::string &text) override;
    [[nodiscard]] std::string logText() const override;
    void setLogText(const std::string &text) override;
    [[nodiscard]] CheckState autoEndState() const override;
    [[nodiscard]] std::string logMaxSizeText() const override;
    void focusEndScan() override;
    void yield() override;

private:
    struct GdiDeleter
    {
        void operator()(void *object) const { DeleteObject(static_cast<HGDIOBJ>(object)); }
    };
    using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiDeleter>;
    using Brush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiDeleter>;

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    void createControls();
    // The window at dpi: its font, every control's place and font, and its
    // size, at the top left of suggested if given.
    void rescale(UINT dpi, const RECT *suggested);
    void place(std::size_t index);
    void makeFont();
    void resizeWindow(const RECT *suggested);
    void centre();

    // The click of the control at index; nothing for any other index.
    void command(std::size_t index);
    // Sets the colours of a label or text box in dc and returns its
    // background brush; null for any other window, left to the system.
    HBRUSH colours(HDC dc, HWND window);
    HBRUSH brush(COLORREF colour);
    // Moves the focus to the next control in the tab order that is shown
    // and enabled, after from (backwards: before it).
    void moveFocus(HWND from, bool backwards);
    // The control's place in the form; form::Controls.size() for a window
    // that is not one.
    [[nodiscard]] std::size_t indexOf(HWND window) const;

    void Form_Load();
    void btnClear_Click();
    void btnExit_Click();
    void Form_Close();

    // Counts a handler running for the time it runs; the last one to return
    // after a close destroys the window.
    class Busy
    {
    public:
        explicit Busy(frmMain &window);
        ~Busy();
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        frmMain &m_window;
    };

    Module1 m_module;
    HWND m_hwnd = nullptr;
    std::array<HWND, form::Controls.size()> m_controls{};
    // Frame1's place, in twips: the form's until the load handler moves it.
    form::Rect m_frame1 = form::Controls[form::id::Frame1].place;
    std::vector<std::size_t> m_tabOrder;
    UINT m_dpi = USER_DEFAULT_SCREEN_DPI;
    Font m_font;
    std::map<COLORREF, Brush> m_brushes;
    HWND m_lastFocus = nullptr;
    bool m_placed = false;
    int m_handlersRunning = 0;
    bool m_closing = false;
};

} // namespace korvex
