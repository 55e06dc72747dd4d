// What the two windows (window/qt/, window/win32/) share beyond the form: a
// PanelView whose message log is the whole text of one text box, and the
// control of the form that the handlers mean by each PanelView::Control.
#pragma once

#include "Form.h"
#include "PanelView.h"

#include <cstddef>
#include <string>

namespace korvex {

class WindowView : public PanelView
{
public:
    // The whole text of the log box; lines end in CR LF.
    [[nodiscard]] virtual std::string logText() const = 0;
    virtual void setLogText(const std::string &text) = 0;

    void setLog(const std::string &text, Tone /*tone*/) final { setLogText(text); }
    void appendLog(const std::string &message, Tone /*tone*/) final { setLogText(logText() + message + LineEnd); }
    // A window polls again at once, once what is pending has been handled.
    void pollPause() final { yield(); }

    // The place in form::Controls of the control that the handlers mean by
    // which. No default: a new Control does not compile until it has a case.
    static constexpr std::size_t formIndex(Control which)
    {
        switch (which) {
        case Control::Connect:
            return form::id::BtnConnect;
        case Control::StartScan:
            return form::id::btnStartScan;
        case Control::EndScan:
            return form::id::btnEndScan;
        case Control::Exit:
            return form::id::btnExit;
        case Control::ScanVoltage:
            return form::id::txtScanVoltage;
        }
        return form::Controls.size(); // no control: not a value of Control
    }
};

} // namespace korvex
