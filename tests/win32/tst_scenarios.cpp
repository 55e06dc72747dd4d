// The shared scan-control scenarios (tests/scenarios/) on the Win32 window:
// clicks are BM_CLICK messages to the real buttons (pressed and released as
// a mouse click does it), closes arrive as the title bar, btnExit and Alt+X
// send them, and what the scenarios read comes from the controls themselves.
#include "Scenarios.h"
#include "WideText.h"
#include "WindowText.h"
#include "frmMain.h"

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include <windows.h>

namespace korvex::test {

namespace {

using win32::narrow;
using win32::widen;
using win32::windowText;

class Win32Panel final : public PanelDriver
{
public:
    explicit Win32Panel(FakeDevice &device) : m_window(device)
    {
        m_window.show();
        m_window.yield();
    }
    ~Win32Panel() override
    {
        if (m_window.hwnd() != nullptr)
            DestroyWindow(m_window.hwnd());
        // The window's end posts the program's WM_QUIT; it is not the next
        // scenario's.
        MSG quit{};
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }
    Win32Panel(const Win32Panel &) = delete;
    Win32Panel &operator=(const Win32Panel &) = delete;

    void click(const ControlName &button) override { SendMessageW(get(button), BM_CLICK, 0, 0); }
    void postClick(const ControlName &button) override { PostMessageW(get(button), BM_CLICK, 0, 0); }
    void postClose(CloseBy how) override
    {
        switch (how) {
        case CloseBy::WindowManager:
            // What the title bar's close button and Alt+F4 send.
            PostMessageW(m_window.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
            break;
        case CloseBy::ExitButton:
            postClick("btnExit");
            break;
        case CloseBy::AltX:
            // The character of X with Alt held, as TranslateMessage makes it
            // from the key press, to the control holding the focus.
            PostMessageW(GetFocus() != nullptr ? GetFocus() : m_window.hwnd(), WM_SYSCHAR, 'x',
                         static_cast<LPARAM>(1U << 29));
            break;
        }
    }

    void setAutoEnd(PanelView::CheckState state) override
    {
        SendMessageW(get("chkEnableAutoEnd"), BM_SETCHECK, static_cast<WPARAM>(state), 0);
    }
    void setMaxSizeText(const std::string &text) override { SetWindowTextW(get("txtLogMaxSize"), widen(text).c_str()); }
    void setFocus(const ControlName &control) override { SetFocus(get(control)); }

    [[nodiscard]] std::string log() const override { return narrow(windowText(get("EditMsg"))); }
    [[nodiscard]] std::string deviceIdText() const override { return narrow(windowText(get("EditDevID"))); }
    [[nodiscard]] bool enabled(const ControlName &control) const override { return IsWindowEnabled(get(control)); }
    [[nodiscard]] ControlName focused() const override
    {
        const std::string_view name = m_window.nameOf(GetFocus());
        return name.empty() ? "(none)" : std::string(name);
    }
    [[nodiscard]] bool noticeVisible() const override { return IsWindowVisible(get("Frame1")); }
    [[nodiscard]] bool windowShown() const override
    {
        return m_window.hwnd() != nullptr && IsWindowVisible(m_window.hwnd());
    }

private:
    // A control by name; null once the window is gone.
    [[nodiscard]] HWND get(const ControlName &name) const
    {
        HWND control = m_window.control(name);
        if (control == nullptr && m_window.hwnd() != nullptr)
            FAIL("no control named " << name);
        return control;
    }

    frmMain m_window;
};

} // namespace

std::unique_ptr<PanelDriver> makePanel(FakeDevice &device) { return std::make_unique<Win32Panel>(device); }

} // namespace korvex::test
