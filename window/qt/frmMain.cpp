#include "frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace korvex {

namespace {

// The window is laid out at 96 DPI; Qt scales it for other screens.
constexpr int LayoutDpi = 96;

int pixels(int twips) { return form::toPixels(twips, LayoutDpi); }

QRect pixels(const form::Rect &twips)
{
    return {pixels(twips.left), pixels(twips.top), pixels(twips.width), pixels(twips.height)};
}

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// The log's lines end in CR LF; Qt's multi-line text boxes hold LF.
QString toWidgetText(std::string_view utf8) { return text(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

std::string fromWidgetText(QString widgetText)
{
    return widgetText.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdString();
}

void setColour(QWidget *widget, QPalette::ColorRole role, const form::Colour &colour)
{
    if (colour.isDefault())
        return;
    QPalette palette = widget->palette();
    palette.setColor(role, colour.source == form::Colour::Source::ButtonFace
                               ? palette.color(QPalette::Button)
                               : QColor(colour.red, colour.green, colour.blue));
    widget->setPalette(palette);
}

// A widget for a control of the form, in its start state but for its
// colours, place and name.
QWidget *make(const form::ControlDesign &control, QWidget *parent)
{
    using form::Kind;
    switch (control.kind) {
    case Kind::Frame:
    case Kind::Shape: {
        auto *frame = new QFrame(parent);
        if (control.kind == Kind::Frame)
            frame->setFrameShape(QFrame::StyledPanel);
        frame->setAutoFillBackground(true);
        return frame;
    }
    case Kind::Label:
        return new QLabel(text(control.caption), parent);
    case Kind::Button: {
        auto *button = new QPushButton(text(control.caption), parent);
        // Enter or Return clicks the focused button, as Space does.
        button->setAutoDefault(true);
        return button;
    }
    case Kind::CheckBox: {
        auto *box = new QCheckBox(text(control.caption), parent);
        box->setChecked(control.has(form::Checked));
        return box;
    }
    case Kind::Edit: {
        auto *edit = new QLineEdit(text(control.caption), parent);
        edit->setReadOnly(control.has(form::ReadOnly));
        edit->setFrame(control.border());
        return edit;
    }
    case Kind::MultiLineEdit: {
        auto *edit = new QPlainTextEdit(toWidgetText(control.caption), parent);
        edit->setReadOnly(control.has(form::ReadOnly));
        edit->setVerticalScrollBarPolicy(control.has(form::ScrollBar) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (control.has(form::KeepSelection)) {
            // Selectable by keyboard too, and the selection drawn alike with
            // the focus and without it.
            edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            QPalette palette = edit->palette();
            for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
                palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
            edit->setPalette(palette);
        }
        return edit;
    }
    }
    return new QWidget(parent);
}

} // namespace

frmMain::frmMain(DeviceLibrary &device, QWidget *parent) : QWidget(parent), m_module(*this, device)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(text(form::Caption));
    // The sizes a title bar and a task switcher show; each one the window
    // carries is decoded and handed to the window system at start-up. The
    // menu entry has the scalable icon.
    QIcon icon;
    for (const int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/panel-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFixedSize(form::toPixels(form::ClientWidth, 96), form::toPixels(form::ClientHeight, 96));

    // Every caption fits its fixed-size control in these fonts at 10 px;
    // where neither is installed the nearest sans-serif takes their place.
    QFont panelFont;
    panelFont.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Arial")});
    panelFont.setStyleHint(QFont::SansSerif);
    panelFont.setPixelSize(10);
    // The application's font too: a line edit lays out its text in the
    // application font while it is being made, before it takes the
    // window's, which would load a second font at start-up for nothing.
    QApplication::setFont(panelFont);
    setFont(panelFont);

    createControls();
    describeControls();
    setTabOrder();
    wireEvents();
    Form_Load();
}

void frmMain::createControls()
{
    // Each control is put beneath the ones made before it, so that the
    // form's order, from the top-most down, is the stacking order.
    for (std::size_t i = 0; i < form::Controls.size(); ++i) {
        const form::ControlDesign &control = form::Controls[i];
        QWidget *const parent = control.container.empty() ? this : m_controls.at(form::indexOf(control.container));
        QWidget *const made = make(control, parent);
        // A text colour is a label's; a background, a text box's base or a
        // frame's fill.
        setColour(made, QPalette::WindowText, control.text);
        const bool box = control.kind == form::Kind::Edit || control.kind == form::Kind::MultiLineEdit;
        setColour(made, box ? QPalette::Base : QPalette::Window, control.back);
        made->setObjectName(text(control.name));
        made->setGeometry(pixels(control.place));
        made->setEnabled(control.enabled());
        if (!control.visible())
            made->hide();
        made->lower();
        m_controls[i] = made;
    }
}

void frmMain::describeControls()
{
    // What a screen reader announces for each control a person reads or
    // writes; buttons and the check box announce their caption as well.
    const struct
    {
        std::size_t control;
        const char *name;
        const char *description;
    } texts[] = {
        {form::id::EditMsg, "Message log", "Reports each step: connecting, scan started, scan ended"},
        {form::id::EditDevID, "Device ID", "Identifier of the connected device"},
        {form::id::txtLogMaxSize, "MaxFilesize",
         "Maximum size of the data log in KiB; the scan ends by itself when the log reaches it"},
        {form::id::chkEnableAutoEnd, "Enable auto-stop",
         "End the scan automatically when the data log reaches MaxFilesize"},
        {form::id::BtnConnect, "Connect", "Find the attached device and connect to it; this can take a while"},
        {form::id::btnStartScan, "StartScan", "Start a scan; the voltages are logged to a disk file"},
        {form::id::btnEndScan, "EndScan", "End the running scan"},
        {form::id::btnClear, "clear msgs", "Empty the message log"},
        {form::id::btnExit, "Exit", "Close the panel, ending a running scan first"},
        {form::id::txtScanVoltage, "Note", "Voltages will be logged to disk file"},
        {form::id::Frame1, "Connecting", "Connecting, please wait; this can take a while"},
    };
    for (const auto &described : texts) {
        QWidget *const control = m_controls.at(described.control);
        control->setAccessibleName(QString::fromLatin1(described.name));
        control->setAccessibleDescription(QString::fromLatin1(described.description));
    }
    widget<QLabel>(form::id::Label7)->setBuddy(m_controls[form::id::txtLogMaxSize]);
}

void frmMain::setTabOrder()
{
    // In the order of the controls' tab indices; the others never take the
    // focus (labels and frames do not by themselves).
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < form::Controls.size(); ++i) {
        if (form::Controls[i].tab != form::NoTab)
            chain.push_back(i);
    }
    std::sort(chain.begin(), chain.end(),
              [](std::size_t a, std::size_t b) { return form::Controls[a].tab < form::Controls[b].tab; });
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(m_controls[chain[i - 1]], m_controls[chain[i]]);
    m_controls[chain.front()]->setFocus();
}

void frmMain::wireEvents()
{
    const auto button = [this](std::size_t control) { return widget<QPushButton>(control); };
    connect(button(form::id::BtnConnect), &QPushButton::clicked, this, [this] { m_module.BtnConnect_Click(); });
    connect(button(form::id::btnStartScan), &QPushButton::clicked, this, [this] { m_module.btnStartScan_Click(); });
    connect(button(form::id::btnEndScan), &QPushButton::clicked, this, [this] { m_module.btnEndScan_Click(); });
    connect(button(form::id::btnClear), &QPushButton::clicked, this, [this] { btnClear_Click(); });
    connect(button(form::id::btnExit), &QPushButton::clicked, this, [this] { btnExit_Click(); });
}

void frmMain::Form_Load()
{
    // The notice is laid out beside the window; placed here it covers the
    // log, the connect row and the scan row whenever it is shown.
    QWidget *const frame = m_controls[form::id::Frame1];
    frame->move(frame->x(), pixels(form::Frame1LoadTop));
    frame->move(pixels(form::Frame1LoadLeft), frame->y());
    m_module.ScanRunning = 0;
}

void frmMain::btnClear_Click() { setLogText({}); }

void frmMain::btnExit_Click() { close(); }

void frmMain::showEvent(QShowEvent *event)
{
    if (!m_placed && !event->spontaneous()) {
        m_placed = true;
        if (const QScreen *const where = screen()) {
            // The window with its frame, where the platform already knows it.
            const QRect area = where->availableGeometry();
            const QSize outer = frameGeometry().size();
            move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
        }
    }
    QWidget::showEvent(event);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // A scan still running would go on behind a closed window: end it the
    // same way EndScan does, so the device is stopped and its data log
    // completed. The poll loop then ends at its next pass.
    if (m_module.ScanRunning != 0)
        m_module.btnEndScan_Click();
    event->accept();
}

void frmMain::setConnectingNoticeVisible(bool visible) { m_controls[form::id::Frame1]->setVisible(visible); }

void frmMain::setControlEnabled(Control which, bool enabled) { m_controls.at(formIndex(which))->setEnabled(enabled); }

void frmMain::setDeviceIdText(const std::string &text)
{
    widget<QLineEdit>(form::id::EditDevID)->setText(QString::fromStdString(text));
}

std::string frmMain::logText() const
{
    return fromWidgetText(widget<QPlainTextEdit>(form::id::EditMsg)->toPlainText());
}

void frmMain::setLogText(const std::string &text)
{
    auto *const log = widget<QPlainTextEdit>(form::id::EditMsg);
    log->setPlainText(toWidgetText(text));
    // Keep the newest message in view.
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
}

PanelView::CheckState frmMain::autoEndState() const
{
    const Qt::CheckState state = widget<QCheckBox>(form::id::chkEnableAutoEnd)->checkState();
    return state == Qt::Checked            ? CheckState::Checked
           : state == Qt::PartiallyChecked ? CheckState::Grey
                                           : CheckState::Unchecked;
}

std::string frmMain::logMaxSizeText() const { return widget<QLineEdit>(form::id::txtLogMaxSize)->text().toStdString(); }

void frmMain::focusEndScan()
{
    // After an end the button is disabled, and a disabled control takes no
    // focus: leave the focus where it is.
    QWidget *const button = m_controls[form::id::btnEndScan];
    if (button->isEnabled())
        button->setFocus(Qt::OtherFocusReason);
}

void frmMain::yield() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

} // namespace korvex
