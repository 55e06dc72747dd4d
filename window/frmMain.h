// The panel's one window: every control, the wiring of their events, and
// the window's own load, clear and exit handlers. The scan-control
// handlers live in Module1 and reach the window through PanelView.
#pragma once

#include "DeviceLibrary.h"
#include "Module1.h"
#include "PanelView.h"

#include <QWidget>

// Joins a Qt widget to the scan logic: the window owns Module1 as a member and is also the
// PanelView through which outside code reads and changes its controls. Strings cross that
// interface as std::string, so its callers need no Qt types. Both sides work on the same widgets,
// held as pointers that start null, so the controls have to be made before anything uses them.
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace korvex {

// QWidget has to stay the first base: moc expects the QObject side ahead of any other.
class frmMain final : public QWidget, public PanelView
{
    Q_OBJECT

public:
    // Size of the client area in pixels at 96 dots per inch.
    static constexpr int ClientWidth = 319;
    static constexpr int ClientHeight = 250;

    // The device is taken by reference; main declares it before the window, so it is destroyed
    // after it.
    explicit frmMain(DeviceLibrary &device, QWidget *parent = nullptr);
    ~frmMain() override;

    frmMain(const frmMain &) = delete;
    frmMain &operator=(const frmMain &) = delete;
    frmMain(frmMain &&) = delete;
    frmMain &operator=(frmMain &&) = delete;

    // PanelView
    void setConnectingNoticeVisible(bool visible) override;
    void setControlEnabled(Control which, bool enabled) override;
    void setDeviceIdText(const std::string &text) override;
    [[nodiscard]] std::string logText() const override;
    void setLogText(const std::string &text) override;
    [[nodiscard]] CheckState autoEndState() const override;
    // Returns text, not a number, so parsing and bad input are left to the caller.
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

    // The const covers the stored pointers, not the widgets: the caller may change what it gets.
    [[nodiscard]] QWidget *control(Control which) const;

    // Declared ahead of the pointers below, so it is constructed before they are even set to null.
    Module1 m_module;
    bool m_placed = false;

    QFrame *Frame1 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *btnClear = nullptr;
    QPushButton *btnExit = nullptr;
    QLineEdit *txtLogMaxSize = nullptr;
    QCheckBox *chkEnableAutoEnd = nullptr;
    QLineEdit *Text7 = nullptr;
    QPlainTextEdit *txtScanVoltage = nullptr;
    QPushButton *btnEndScan = nullptr;
    QPushButton *btnStartScan = nullptr;
    QLineEdit *Text5 = nullptr;
    QLineEdit *EditDevID = nullptr;
    QPlainTextEdit *EditMsg = nullptr;
    QPushButton *BtnConnect = nullptr;
    QLineEdit *Text2 = nullptr;
    QLineEdit *Text6 = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label9 = nullptr;
    QFrame *Shape4 = nullptr;
    QLabel *Label8 = nullptr;
    QLabel *Label7 = nullptr;
};

} // namespace korvex
