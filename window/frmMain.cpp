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

namespace korvex {

namespace {

// Positions and sizes are laid out in twips, 15 to the pixel at 96 DPI.
constexpr int TwipsPerPixel = 15;

QRect twips(int left, int top, int width, int height)
{
    return {left / TwipsPerPixel, top / TwipsPerPixel, width / TwipsPerPixel, height / TwipsPerPixel};
}

// Makes a named control at its place. Each control is put beneath the ones
// made before it, so controls are made from the top-most down.
template <class Widget>
Widget *make(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    widget->lower();
    return widget;
}

void setColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

const QColor Grey224(224, 224, 224);
const QColor Grey192(192, 192, 192);
const QColor CaptionGrey(64, 64, 64);

// The log's lines end in CR LF; Qt's multi-line text boxes hold LF.
QString toWidgetText(const std::string &text)
{
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::string fromWidgetText(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdString();
}

} // namespace

frmMain::frmMain(DeviceLibrary &device, QWidget *parent) : QWidget(parent), m_module(*this, device)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral(" Main"));
    QIcon icon;
    for (const int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/icons/panel-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFixedSize(ClientWidth, ClientHeight);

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

frmMain::~frmMain() = default;

void frmMain::createControls()
{
    Frame1 = make<QFrame>(this, "Frame1", twips(5010, 60, 4605, 2985));
    Frame1->setFrameShape(QFrame::StyledPanel);
    Frame1->setAutoFillBackground(true);
    Frame1->hide();
    Label4 = make<QLabel>(Frame1, "Label4", twips(660, 660, 3465, 195));
    Label4->setText(QStringLiteral("CONNECTING ---- Please wait"));
    setColour(Label4, QPalette::WindowText, QColor(0, 0, 255));
    Label1 = make<QLabel>(Frame1, "Label1", twips(1380, 1350, 2055, 255));
    Label1->setText(QStringLiteral("-- this can take a while"));

    btnClear = make<QPushButton>(this, "btnClear", twips(3720, 3030, 975, 255));
    btnClear->setText(QStringLiteral("clear msgs"));
    btnExit = make<QPushButton>(this, "btnExit", twips(3750, 3330, 915, 315));
    btnExit->setText(QStringLiteral("E&xit"));

    txtLogMaxSize = make<QLineEdit>(this, "txtLogMaxSize", twips(1710, 2700, 645, 285));
    txtLogMaxSize->setText(QStringLiteral("5000"));
    chkEnableAutoEnd = make<QCheckBox>(this, "chkEnableAutoEnd", twips(90, 2730, 1515, 255));
    chkEnableAutoEnd->setText(QStringLiteral("Enable auto-stop"));
    chkEnableAutoEnd->setChecked(true);

    Text7 = make<QLineEdit>(this, "Text7", twips(2820, 1470, 825, 195));
    Text7->setText(QStringLiteral("Device ID :"));
    Text7->setFrame(false);
    setColour(Text7, QPalette::Base, Grey224);

    txtScanVoltage = make<QPlainTextEdit>(this, "txtScanVoltage", twips(3030, 2010, 1605, 480));
    txtScanVoltage->setPlainText(toWidgetText(" Voltages will be \r\n logged to disk file\r\n"));
    txtScanVoltage->setReadOnly(true);
    txtScanVoltage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtScanVoltage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtScanVoltage->setEnabled(false);

    btnEndScan = make<QPushButton>(this, "btnEndScan", twips(1680, 2010, 1245, 465));
    btnEndScan->setText(QStringLiteral("EndScan"));
    btnEndScan->setEnabled(false);
    btnStartScan = make<QPushButton>(this, "btnStartScan", twips(150, 2010, 1335, 465));
    btnStartScan->setText(QStringLiteral("StartScan"));
    btnStartScan->setEnabled(false);

    Text5 = make<QLineEdit>(this, "Text5", twips(90, 1950, 4575, 555));
    setColour(Text5, QPalette::Base, palette().color(QPalette::Button));
    Text5->setEnabled(false);

    EditDevID = make<QLineEdit>(this, "EditDevID", twips(3660, 1380, 915, 375));
    EditDevID->setReadOnly(true);
    setColour(EditDevID, QPalette::Base, Grey192);

    EditMsg = make<QPlainTextEdit>(this, "EditMsg", twips(150, 120, 4455, 1065));
    EditMsg->setReadOnly(true);
    EditMsg->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    EditMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    EditMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    {
        // A selection stays visible when the log loses the focus.
        QPalette palette = EditMsg->palette();
        for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
            palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
        EditMsg->setPalette(palette);
    }

    BtnConnect = make<QPushButton>(this, "BtnConnect", twips(150, 1380, 2475, 405));
    BtnConnect->setText(QStringLiteral("Connect    ( auto-device-find ) "));

    Text2 = make<QLineEdit>(this, "Text2", twips(90, 60, 4545, 1185));
    Text6 = make<QLineEdit>(this, "Text6", twips(90, 1320, 4545, 495));
    setColour(Text6, QPalette::Base, Grey224);

    Label10 = make<QLabel>(this, "Label10", twips(90, 3180, 3045, 225));
    Label10->setText(QStringLiteral("Korvex Simplified sample application"));
    setColour(Label10, QPalette::WindowText, CaptionGrey);
    Label9 = make<QLabel>(this, "Label9", twips(90, 3450, 1785, 225));
    Label9->setText(QStringLiteral("Last Modified: 8-1-05"));
    setColour(Label9, QPalette::WindowText, CaptionGrey);

    Shape4 = make<QFrame>(this, "Shape4", twips(3720, 3300, 975, 375));
    Shape4->setAutoFillBackground(true);
    setColour(Shape4, QPalette::Window, QColor(255, 0, 0));

    Label8 = make<QLabel>(this, "Label8", twips(3330, 2760, 1335, 225));
    Label8->setText(QStringLiteral("( use no commas )"));
    setColour(Label8, QPalette::WindowText, CaptionGrey);
    Label7 = make<QLabel>(this, "Label7", twips(2400, 2760, 825, 225));
    Label7->setText(QStringLiteral("MaxFilesize"));
}

void frmMain::describeControls()
{
    // What a screen reader announces for each control a person reads or
    // writes; buttons and the check box announce their caption as well.
    const struct
    {
        QWidget *widget;
        const char *name;
        const char *description;
    } texts[] = {
        {EditMsg, "Message log", "Reports each step: connecting, scan started, scan ended"},
        {EditDevID, "Device ID", "Identifier of the connected device"},
        {txtLogMaxSize, "MaxFilesize",
         "Maximum size of the data log in KiB; the scan ends by itself when the log reaches it"},
        {chkEnableAutoEnd, "Enable auto-stop", "End the scan automatically when the data log reaches MaxFilesize"},
        {BtnConnect, "Connect", "Find the attached device and connect to it; this can take a while"},
        {btnStartScan, "StartScan", "Start a scan; the voltages are logged to a disk file"},
        {btnEndScan, "EndScan", "End the running scan"},
        {btnClear, "clear msgs", "Empty the message log"},
        {btnExit, "Exit", "Close the panel, ending a running scan first"},
        {txtScanVoltage, "Note", "Voltages will be logged to disk file"},
        {Frame1, "Connecting", "Connecting, please wait; this can take a while"},
    };
    for (const auto &text : texts) {
        text.widget->setAccessibleName(QString::fromLatin1(text.name));
        text.widget->setAccessibleDescription(QString::fromLatin1(text.description));
    }
    Label7->setBuddy(txtLogMaxSize);

    // Enter or Return clicks the focused button, as Space does.
    for (QPushButton *button : {BtnConnect, btnStartScan, btnEndScan, btnClear, btnExit})
        button->setAutoDefault(true);
}

void frmMain::setTabOrder()
{
    // In the order of the controls' tab indices; labels, the notice frame
    // and the red frame never take the focus.
    const QWidget *const chain[] = {BtnConnect,       EditMsg,       Text2,          EditDevID, Text5,
                                    btnStartScan,     btnEndScan,    txtScanVoltage, Text6,     Text7,
                                    chkEnableAutoEnd, txtLogMaxSize, btnExit,        btnClear};
    for (std::size_t i = 1; i < std::size(chain); ++i)
        QWidget::setTabOrder(const_cast<QWidget *>(chain[i - 1]), const_cast<QWidget *>(chain[i]));
    BtnConnect->setFocus();
}

void frmMain::wireEvents()
{
    connect(BtnConnect, &QPushButton::clicked, this, [this] { m_module.BtnConnect_Click(); });
    connect(btnStartScan, &QPushButton::clicked, this, [this] { m_module.btnStartScan_Click(); });
    connect(btnEndScan, &QPushButton::clicked, this, [this] { m_module.btnEndScan_Click(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClear_Click(); });
    connect(btnExit, &QPushButton::clicked, this, [this] { btnExit_Click(); });
}

void frmMain::Form_Load()
{
    // The notice is laid out beside the window; placed here it covers the
    // log, the connect row and the scan row whenever it is shown.
    Frame1->move(Frame1->x(), 30 / TwipsPerPixel);
    Frame1->move(90 / TwipsPerPixel, Frame1->y());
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

QWidget *frmMain::control(Control which) const
{
    switch (which) {
    case Control::Connect:
        return BtnConnect;
    case Control::StartScan:
        return btnStartScan;
    case Control::EndScan:
        return btnEndScan;
    case Control::Exit:
        return btnExit;
    case Control::ScanVoltage:
        return txtScanVoltage;
    }
    return nullptr;
}

void frmMain::setConnectingNoticeVisible(bool visible) { Frame1->setVisible(visible); }

void frmMain::setControlEnabled(Control which, bool enabled)
{
    if (QWidget *const widget = control(which))
        widget->setEnabled(enabled);
}

void frmMain::setDeviceIdText(const std::string &text) { EditDevID->setText(QString::fromStdString(text)); }

std::string frmMain::logText() const { return fromWidgetText(EditMsg->toPlainText()); }

void frmMain::setLogText(const std::string &text)
{
    EditMsg->setPlainText(toWidgetText(text));
    // Keep the newest message in view.
    EditMsg->moveCursor(QTextCursor::End);
    EditMsg->ensureCursorVisible();
}

PanelView::CheckState frmMain::autoEndState() const
{
    switch (chkEnableAutoEnd->checkState()) {
    case Qt::Checked:
        return CheckState::Checked;
    case Qt::PartiallyChecked:
        return CheckState::Grey;
    case Qt::Unchecked:
        break;
    }
    return CheckState::Unchecked;
}

std::string frmMain::logMaxSizeText() const { return txtLogMaxSize->text().toStdString(); }

void frmMain::focusEndScan()
{
    // After an end the button is disabled, and a disabled control takes no
    // focus: leave the focus where it is.
    if (btnEndScan->isEnabled())
        btnEndScan->setFocus(Qt::OtherFocusReason);
}

void frmMain::yield() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

} // namespace korvex
