// The panel's one window on Qt: every control of the form as a widget, the
// wiring of their events, and the window's own load, clear and exit
// handlers. The scan-control handlers live in Module1 and reach the window
// through PanelView.
#pragma once

#include "DeviceLibrary.h"
#include "Form.h"
#include "Module1.h"
#include "WindowView.h"

#include <QWidget>

#include <array>

namespace korvex {

class frmMain final : public QWidget, public WindowView
{
    Q_OBJECT

public:
    explicit frmMain(DeviceLibrary &device, QWidget *parent = nullptr);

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

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void describeControls();
    void setTabOrder();
    void wireEvents();

    void Form_Load();
    void btnClear_Click();
    void btnExit_Click();

    // The widget of the form's control at index, as the kind it was made.
    template <class Widget>
    [[nodiscard]] Widget *widget(std::size_t index) const
    {
        return static_cast<Widget *>(m_controls.at(index));
    }

    Module1 m_module;
    bool m_placed = false;
    // The form's controls, in the form's order.
    std::array<QWidget *, form::Controls.size()> m_controls{};
};

} // namespace korvex
