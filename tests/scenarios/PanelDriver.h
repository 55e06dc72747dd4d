// How the shared scan scenarios drive a front end: real clicks on the real
// window, and what a person would see of it afterwards. Each front end's
// test implements it over its own frmMain (Qt widgets, Win32 controls).
#pragma once

#include "PanelView.h"

#include <string>

namespace korvex::test {

// Controls by their names in the window: "BtnConnect", "btnStartScan",
// "btnEndScan", "btnClear", "btnExit", "txtLogMaxSize", "EditMsg", ...
using ControlName = std::string;

// How a close during a scan reaches the window.
enum class CloseBy { WindowManager, ExitButton, AltX };

class PanelDriver
{
public:
    virtual ~PanelDriver() = default;

    // A real click of the button (as the mouse gives it), handled before it
    // returns: a scan started this way has ended when it returns.
    virtual void click(const ControlName &button) = 0;
    // The same click, queued now and delivered by the next yield of
    // whatever handler is running (the way a click reaches a running scan).
    virtual void postClick(const ControlName &button) = 0;
    // A close queued now, delivered by the next yield.
    virtual void postClose(CloseBy how) = 0;

    virtual void setAutoEnd(PanelView::CheckState state) = 0;
    virtual void setMaxSizeText(const std::string &text) = 0;
    virtual void setFocus(const ControlName &control) = 0;

    // The message log as PanelView sees it: lines end in CR LF.
    [[nodiscard]] virtual std::string log() const = 0;
    [[nodiscard]] virtual std::string deviceIdText() const = 0;
    [[nodiscard]] virtual bool enabled(const ControlName &control) const = 0;
    // Name of the control holding the keyboard focus, "(none)" if none.
    [[nodiscard]] virtual ControlName focused() const = 0;
    [[nodiscard]] virtual bool noticeVisible() const = 0;
    // Whether the window is still shown (false once it has been closed).
    [[nodiscard]] virtual bool windowShown() const = 0;

protected:
    PanelDriver() = default;
    PanelDriver(const PanelDriver &) = default;
    PanelDriver &operator=(const PanelDriver &) = default;
    PanelDriver(PanelDriver &&) = default;
    PanelDriver &operator=(PanelDriver &&) = default;
};

} // namespace korvex::test
