// What the scan-control handlers need of the window: the few operations
// below, all called on the one GUI thread. Each front end's frmMain
// implements it; the scan logic never sees a widget.
//
// Texts are UTF-8. The message log's lines end in CR LF; a front end whose
// text boxes use other line ends converts at its own boundary.
#pragma once

#include <string>

namespace korvex {

class PanelView
{
public:
    // The controls whose enabled state the handlers change.
    enum class Control { Connect, StartScan, EndScan, Exit, ScanVoltage };

    // State of the auto-stop check box, as the box reports it.
    enum class CheckState { Unchecked = 0, Checked = 1, Grey = 2 };

    virtual ~PanelView() = default;

    virtual void setConnectingNoticeVisible(bool visible) = 0;
    virtual void setControlEnabled(Control which, bool enabled) = 0;
    virtual void setDeviceIdText(const std::string &text) = 0;

    // The whole message log; lines end in CR LF.
    [[nodiscard]] virtual std::string logText() const = 0;
    virtual void setLogText(const std::string &text) = 0;

    [[nodiscard]] virtual CheckState autoEndState() const = 0;
    [[nodiscard]] virtual std::string logMaxSizeText() const = 0;

    // Moves the keyboard focus to the EndScan button; does nothing while
    // that button is disabled.
    virtual void focusEndScan() = 0;

    // Processes every window event already pending, running the handlers
    // they trigger, and returns when none is left.
    virtual void yield() = 0;

protected:
    PanelView() = default;
    PanelView(const PanelView &) = default;
    PanelView &operator=(const PanelView &) = default;
    PanelView(PanelView &&) = default;
    PanelView &operator=(PanelView &&) = default;
};

} // namespace korvex
