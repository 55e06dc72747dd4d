// The Qt window itself: its controls at start, layout, colours, order,
// captions, accessibility, keyboard use, the connecting notice's paint and
// exit. What the scan-control handlers do through it is in tst_scenarios.
#include "Form.h"
#include "PanelFixture.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

using namespace korvex;
using namespace korvex::test;

namespace {

// What the form asks of each control, as the Qt window must show it: the
// form's place at 96 DPI (15 twips to the pixel), Frame1 where the load
// handler puts it.
struct ExpectedControl
{
    // Points into the form table's own name, with no copy. It is read as a C string by get() and
    // newRow(), so the name must end in a null.
    const char *name;
    const char *className;
    // In pixels relative to the parent widget, as QWidget::geometry() reports it, so a control
    // inside a frame is measured from that frame and not from the window.
    QRect geometry;
    QString text;
    bool enabled;
    bool visible; // on the shown window
    int tab;      // form::NoTab: never takes the focus
};

// Frame and Shape share QFrame, so the class check cannot tell those two apart. The result goes to
// QObject::inherits(), which also accepts a subclass of the class named here.
const char *classFor(form::Kind kind)
{
    switch (kind) {
    case form::Kind::Frame:
    case form::Kind::Shape:
        return "QFrame";
    case form::Kind::Label:
        return "QLabel";
    case form::Kind::Button:
        return "QPushButton";
    case form::Kind::CheckBox:
        return "QCheckBox";
    case form::Kind::Edit:
        return "QLineEdit";
    case form::Kind::MultiLineEdit:
        return "QPlainTextEdit";
    }
    // Reached only by a kind with no case above. No widget inherits from a class with an empty
    // name, so such a control fails controlsAtStart instead of passing unnoticed.
    return "";
}

// Turns one entry of the form's table into what the window should report. Positions and sizes are
// divided as integers, so a remainder is dropped: 1215 twips give 81 pixels, and 1220 give 81 as
// well.
ExpectedControl expected(const form::ControlDesign &control)
{
    form::Rect place = control.place;
    if (control.name == "Frame1")
        place = {form::Frame1LoadLeft, form::Frame1LoadTop, place.width, place.height};
    // A control without a container stands in for its own, which makes the visibility test below
    // count the same flag twice and change nothing. Only the direct container is looked at, so a
    // deeper nesting would need a walk up the chain.
    const form::ControlDesign &container = control.container.empty() ? control : form::control(control.container);
    // The values are matched to the members of ExpectedControl by position, so a member added or
    // moved there has to be added or moved here too.
    return {control.name.data(),
            classFor(control.kind),
            {place.left / 15, place.top / 15, place.width / 15, place.height / 15},
            QString::fromUtf8(control.caption.data(), qsizetype(control.caption.size())),
            control.enabled(),
            control.visible() && container.visible(),
            control.tab};
}

// Keeps the order of form::Controls, which stackingOrder depends on. It is filled during static
// initialisation, before main() creates the application, so it may hold plain values such as QRect
// and QString but no widgets.
const std::vector<ExpectedControl> Controls = [] {
    std::vector<ExpectedControl> all;
    all.reserve(form::Controls.size());
    for (const form::ControlDesign &control : form::Controls)
        all.push_back(expected(control));
    return all;
}();

// The text of a control in the form's notation. QPlainTextEdit has no "text" property and
// separates its lines with a bare line feed, so it is read directly and its breaks are widened to
// match the captions of the form.
QString textOf(const QWidget *widget)
{
    if (const auto *edit = qobject_cast<const QPlainTextEdit *>(widget))
        return edit->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Labels, buttons, check boxes and line edits all have this property. A plain QFrame has none,
    // and the invalid value it returns becomes an empty string.
    return widget->property("text").toString();
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    // Only observes: the base class returns false, so the event still reaches the widget and the
    // painting takes place. Returning true would swallow the paint that is being counted.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Every test builds its own PanelFixture, so no test or data row sees the log, focus or device
// calls left by another. Qt Test pairs a slot with the one of the same name ending in _data and
// runs it once for each row.
class tst_frmMain : public QObject
{
    Q_OBJECT

private slots:
    void controlsAtStart_data();
    void controlsAtStart();
    void window();
    void colours_data();
    void colours();
    void stackingOrder();
    void tabOrder();
    void captionsFit();

    void connectShowsNoticeBeforeBlocking();
    void logShowsNewest();

    void accessibleTexts_data();
    void accessibleTexts();
    void keyboardOnly();

    void exit_data();
    void exit();
    void programExitsAfterCloseDuringScan();
};

// A row carries the index into Controls, so ExpectedControl need not be known to Qt's type system.
// The control's name serves as the row name and so appears in a failure.
void tst_frmMain::controlsAtStart_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(Controls)); ++i)
        QTest::newRow(Controls[i].name) << i;
}

void tst_frmMain::controlsAtStart()
{
    QFETCH(int, index);
    const ExpectedControl &expected = Controls[index];
    PanelFixture panel;
    const QWidget *widget = panel.get(expected.name);

    QVERIFY2(widget->inherits(expected.className), widget->metaObject()->className());
    QCOMPARE(widget->geometry(), expected.geometry);
    // The string_view makes this a comparison of characters; two const char pointers would be
    // compared by address. Frames are left out because a QFrame has no text to set against the
    // form's caption.
    if (expected.className != std::string_view("QFrame"))
        QCOMPARE(textOf(widget), expected.text);
    QCOMPARE(widget->isEnabled(), expected.enabled);
    // A widget reports itself visible only if its ancestors are too, which is why the expected
    // value already includes the container's visibility.
    QCOMPARE(widget->isVisible(), expected.visible);
    if (expected.tab < 0)
        QCOMPARE(widget->focusPolicy(), Qt::NoFocus);
    else
        QVERIFY(widget->focusPolicy() & Qt::TabFocus);
}

void tst_frmMain::window()
{
    PanelFixture panel;
    frmMain &w = *panel.window;
    QCOMPARE(w.objectName(), QStringLiteral("frmMain"));
    QCOMPARE(w.windowTitle(), QStringLiteral(" Main"));
    QCOMPARE(w.size(), QSize(319, 250));
    // Equal limits are what keep the user from resizing the window.
    QCOMPARE(w.minimumSize(), w.maximumSize());

    const QRect area = w.screen()->availableGeometry();
    // The frame geometry includes the title bar, so the window is centred as the user sees it.
    // Both centres are rounded to whole pixels, hence the tolerance of one pixel below.
    const QPoint offCentre = w.frameGeometry().center() - area.center();
    QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
             qPrintable(QStringLiteral("%1,%2 off the centre").arg(offCentre.x()).arg(offCentre.y())));

    // The project's icon, compiled in at the sizes a title bar and a task
    // switcher draw it at, and no larger: every size the window carries is
    // decoded at start-up.
    QVERIFY(!w.windowIcon().isNull());
    QCOMPARE(w.windowIcon().availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}}));
    // The size is taken in device-independent pixels, so the comparison also holds on a scaled
    // screen, where the pixmap itself may have more pixels.
    for (const int size : {16, 32, 48})
        QCOMPARE(w.windowIcon().pixmap(size).deviceIndependentSize().toSize(), QSize(size, size));
    QVERIFY(panel.log().isEmpty());
    QVERIFY(panel.devIdText().isEmpty());
    QVERIFY(panel.get<QCheckBox>("chkEnableAutoEnd")->isChecked());
    QCOMPARE(panel.focus(), QStringLiteral("BtnConnect"));
    QVERIFY(panel.get<QPlainTextEdit>("EditMsg")->isReadOnly());
    QVERIFY(panel.get<QPlainTextEdit>("txtScanVoltage")->isReadOnly());
    QVERIFY(panel.get<QLineEdit>("EditDevID")->isReadOnly());
    QVERIFY(!panel.get<QLineEdit>("txtLogMaxSize")->isReadOnly());
    QCOMPARE(panel.get<QPlainTextEdit>("EditMsg")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!panel.get<QLineEdit>("Text7")->hasFrame());
}

void tst_frmMain::colours_data()
{
    // Each colour of the form that is an RGB value: a text colour is the
    // label's, a background the text box's base or the shape's fill.
    QTest::addColumn<QString>("name");
    // The role travels as an int and is cast back to QPalette::ColorRole in colours().
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour");
    for (const form::ControlDesign &control : form::Controls) {
        const QString name = QString::fromUtf8(control.name.data(), qsizetype(control.name.size()));
        const auto rgb = [](const form::Colour &colour) { return QColor(colour.red, colour.green, colour.blue); };
        // A control with both colours gets two rows; the suffix keeps their names apart. Colours
        // from any other source are skipped, since they have no fixed RGB value in the form to
        // compare with.
        if (control.text.source == form::Colour::Source::Rgb)
            QTest::newRow(qPrintable(name + " text")) << name << int(QPalette::WindowText) << rgb(control.text);
        if (control.back.source == form::Colour::Source::Rgb)
            QTest::newRow(qPrintable(name + " back"))
                << name << int(control.kind == form::Kind::Shape ? QPalette::Window : QPalette::Base)
                << rgb(control.back);
    }
}

void tst_frmMain::colours()
{
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QColor, colour);
    PanelFixture panel;
    const QWidget *widget = panel.get(qPrintable(name));
    // Naming the Active group keeps the result independent of whether the window has the
    // activation at this moment.
    QCOMPARE(widget->palette().color(QPalette::Active, QPalette::ColorRole(role)), colour);

    // Text5 is drawn in the button face colour even though it is disabled.
    const QWidget *text5 = panel.get("Text5");
    QCOMPARE(text5->palette().color(QPalette::Disabled, QPalette::Base),
             panel.window->palette().color(QPalette::Button));

    // What is drawn, not only what is set: the red frame behind btnExit.
    const QImage image = panel.window->grab().toImage();
    // Samples one pixel in from the corner. The shape's geometry is used directly as a position in
    // the image, which requires it to be a direct child of the window and the image to have one
    // pixel per unit.
    QCOMPARE(image.pixelColor(panel.get("Shape4")->geometry().topLeft() + QPoint(1, 1)), QColor(255, 0, 0));
}

void tst_frmMain::stackingOrder()
{
    PanelFixture panel;
    // Qt paints later siblings over earlier ones: a control listed earlier
    // must come later among its parent's children.
    int previous = std::numeric_limits<int>::max();
    const QObject *parent = panel.window.get();
    for (const ExpectedControl &expected : Controls) {
        QWidget *widget = panel.get(expected.name);
        // Indexes can be compared only among siblings, so controls inside a frame are passed over.
        if (widget->parent() != parent)
            continue;
        // Of three siblings listed A, B, C, the children must hold C, B, A: the positions seen are
        // 2, 1, 0, strictly falling. The start value lets the first one pass.
        const auto position = int(parent->children().indexOf(widget));
        QVERIFY2(position < previous, expected.name);
        previous = position;
    }
    // Where they overlap, the control that is listed first is the one hit.
    const QPoint inLog = panel.get("EditMsg")->geometry().center();
    QWidget *hit = panel.window->childAt(inLog);
    QVERIFY(hit != nullptr);
    // childAt() returns the deepest child at the point, which for a QPlainTextEdit is its
    // viewport, so a descendant counts as a hit too.
    QVERIFY(hit == panel.get("EditMsg") || panel.get("EditMsg")->isAncestorOf(hit));
    // childAt() ignores hidden widgets, so the notice has to be shown before its place above the
    // log can be tested.
    panel.get("Frame1")->show();
    hit = panel.window->childAt(inLog);
    QVERIFY(hit == panel.get("Frame1") || panel.get("Frame1")->isAncestorOf(hit));
    QVERIFY(panel.window->childAt(panel.get("btnExit")->geometry().center()) == panel.get("btnExit"));
}

void tst_frmMain::tabOrder()
{
    PanelFixture panel;
    QStringList expected;
    std::vector<std::pair<int, QString>> byTab;
    QStringList named;
    for (const ExpectedControl &expected : Controls) {
        named << QString::fromLatin1(expected.name);
        if (expected.tab >= 0)
            byTab.emplace_back(expected.tab, QString::fromLatin1(expected.name));
    }
    // Pairs sort by tab index first and by name only where two indexes are equal.
    std::sort(byTab.begin(), byTab.end());
    for (const auto &entry : byTab)
        expected << entry.second;

    QStringList chain;
    QWidget *start = panel.get("BtnConnect");
    QWidget *widget = start;
    // The focus chain is a ring that also holds inner widgets such as viewports, which the name
    // filter drops. Disabled controls stay in, as only the policy is tested. The walk ends back at
    // BtnConnect, so that must have the lowest tab index; the size limit ends it after one surplus
    // entry, which then fails the comparison.
    do {
        if (named.contains(widget->objectName()) && (widget->focusPolicy() & Qt::TabFocus))
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != start && chain.size() <= expected.size());
    QCOMPARE(chain, expected);

    // Tab from the focused BtnConnect really moves to the next enabled
    // control, skipping the disabled ones.
    QVERIFY(QTest::qWaitForWindowActive(panel.window.get()));
    panel.get("BtnConnect")->setFocus();
    QTest::keyClick(panel.window->focusWidget(), Qt::Key_Tab);
    QCOMPARE(panel.focus(), QStringLiteral("EditMsg"));
}

void tst_frmMain::captionsFit()
{
    PanelFixture panel;
    QStringList clipped;
    for (const ExpectedControl &expected : Controls) {
        QWidget *widget = panel.get(expected.name);
        const QFontMetrics metrics = widget->fontMetrics();
        QString text = textOf(widget);
        // The ampersand marks the access key and is not drawn, so it must not add to the measured
        // width.
        text.remove(QLatin1Char('&'));
        int room = 0;
        int needed = 0;
        if (auto *button = qobject_cast<QPushButton *>(widget)) {
            QStyleOptionButton option;
            option.initFrom(button);
            // Half the style's button margin is taken off each side: for a margin of 6 that is 2 *
            // 6 / 2, or 6 pixels in all.
            room = widget->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width()
                   - 2 * widget->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, button) / 2;
            needed = metrics.horizontalAdvance(text);
        } else if (auto *box = qobject_cast<QCheckBox *>(widget)) {
            QStyleOptionButton option;
            option.initFrom(box);
            room = widget->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
            needed = metrics.horizontalAdvance(text);
        } else if (qobject_cast<QLabel *>(widget) != nullptr) {
            room = widget->contentsRect().width();
            needed = metrics.horizontalAdvance(text);
        } else if (auto *line = qobject_cast<QLineEdit *>(widget)) {
            // QLineEdit keeps 2 px of its own on each side inside the frame.
            const int frame = line->hasFrame() ? widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
            room = widget->width() - 2 * frame - 4;
            needed = metrics.horizontalAdvance(text);
        } else if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) {
            // The viewport already excludes the frame and the scroll bar; only the document's
            // margin is left to subtract, once per side. Each line is measured whole, so one that
            // would have to wrap counts as clipped.
            room = edit->viewport()->width() - 2 * int(edit->document()->documentMargin());
            for (const QString &line : text.split(QStringLiteral("\r\n")))
                needed = std::max(needed, metrics.horizontalAdvance(line));
            const int lines = int(text.count(QStringLiteral("\r\n")));
            if (lines > 0 && edit->viewport()->height() < lines * metrics.height())
                clipped << QStringLiteral("%1 (height)").arg(QLatin1String(expected.name));
        }
        // Misfits are collected over all controls, so one run reports the full list, each with its
        // needed and available width.
        if (needed > room)
            clipped << QStringLiteral("%1 (%2 > %3)").arg(QLatin1String(expected.name)).arg(needed).arg(room);
        if (qobject_cast<QLabel *>(widget) != nullptr || qobject_cast<QAbstractButton *>(widget) != nullptr) {
            if (metrics.height() > widget->contentsRect().height())
                clipped << QStringLiteral("%1 (height)").arg(QLatin1String(expected.name));
        }
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
}

void tst_frmMain::connectShowsNoticeBeforeBlocking()
{
    PanelFixture panel;
    PaintCounter painted;
    panel.get("Label4")->installEventFilter(&painted);
    panel.window->setLogText("before\r\n");
    // Queued before the click; only a yield ahead of EX_Connect delivers it.
    panel.post([&panel] { panel.window->setLogText("delivered by the yield"); });

    bool noticeShown = false;
    bool exitDisabled = false;
    int paintsBeforeCall = 0;
    QString logAtCall;
    // Runs inside the device call, while the click's handler is still waiting for it. The state is
    // only copied here and checked after the click, because a failing QVERIFY would return from
    // this lambda and not from the test.
    panel.device.onCall = [&](const std::string &name, int) {
        if (name != "EX_Connect")
            return;
        noticeShown = panel.get("Frame1")->isVisible() && panel.get("Label4")->isVisible();
        exitDisabled = !panel.button("btnExit")->isEnabled();
        paintsBeforeCall = painted.paints;
        logAtCall = panel.log();
    };
    panel.click("BtnConnect");

    QVERIFY(noticeShown);
    QVERIFY(exitDisabled);
    QVERIFY2(paintsBeforeCall > 0, "the notice was not painted before EX_Connect");
    QCOMPARE(logAtCall, QStringLiteral("delivered by the yield"));
    // Once the call has returned, the notice must be gone and Exit usable again.
    QVERIFY(!panel.get("Frame1")->isVisible());
    QVERIFY(panel.button("btnExit")->isEnabled());
}

void tst_frmMain::logShowsNewest()
{
    // A log longer than its box: after each message the newest line is the
    // one in view, at the bottom.
    PanelFixture panel;
    panel.connectDevice();
    auto *const log = panel.get<QPlainTextEdit>("EditMsg");
    QScrollBar *const bar = log->verticalScrollBar();
    for (int scan = 0; scan < 12; ++scan) {
        panel.device.autoEndOnPoll = 1;
        panel.click("btnStartScan");
        // The maximum is 0 as long as the log fits its box; from then on the bar must stand at its
        // end after every scan.
        QVERIFY(bar->maximum() == 0 || bar->value() == bar->maximum());
    }
    // Without this the loop could pass with a log that never needed to scroll.
    QVERIFY2(bar->maximum() > 0, "the log never grew past its box");
    QCOMPARE(bar->value(), bar->maximum());
    // The user scrolls up to read; the next message brings the newest back.
    bar->setValue(0);
    panel.window->appendLog("newest", PanelView::Tone::Step);
    QCOMPARE(bar->value(), bar->maximum());
    // find() returns a cursor on the match, and its rectangle is in viewport coordinates, so this
    // tests what is actually in view and not just the bar's value.
    const QRect line = log->cursorRect(log->document()->find(QStringLiteral("newest")));
    QVERIFY2(log->viewport()->rect().contains(line), "the newest line is not in view");
}

void tst_frmMain::accessibleTexts_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("log") << "EditMsg"
                         << "Message log";
    QTest::newRow("device id") << "EditDevID"
                               << "Device ID";
    QTest::newRow("size") << "txtLogMaxSize"
                          << "MaxFilesize";
    QTest::newRow("check box") << "chkEnableAutoEnd"
                               << "Enable auto-stop";
    QTest::newRow("connect") << "BtnConnect"
                             << "Connect";
    QTest::newRow("start") << "btnStartScan"
                           << "StartScan";
    QTest::newRow("end") << "btnEndScan"
                         << "EndScan";
    QTest::newRow("clear") << "btnClear"
                           << "clear msgs";
    QTest::newRow("exit") << "btnExit"
                          << "Exit";
}

void tst_frmMain::accessibleTexts()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    PanelFixture panel;
    // Through the accessibility interface a screen reader uses.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(panel.get(qPrintable(control)));
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    // The wording of the description is left free; it only has to exist.
    QVERIFY(!accessible->text(QAccessible::Description).isEmpty());
}

void tst_frmMain::keyboardOnly()
{
    PanelFixture panel;
    // QApplication::focusWidget() is null while no window of the program is active, and press()
    // sends its keys there.
    QVERIFY(QTest::qWaitForWindowActive(panel.window.get()));
    panel.device.autoEndOnPoll = 3;
    auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    // Gives up after 20 presses, so an unreachable control makes the caller's QVERIFY fail instead
    // of looping for ever.
    auto tabTo = [&](const QString &name) {
        for (int i = 0; i < 20 && panel.focus() != name; ++i)
            press(Qt::Key_Tab);
        return panel.focus() == name;
    };

    QCOMPARE(panel.focus(), QStringLiteral("BtnConnect"));
    press(Qt::Key_Return);
    QCOMPARE(panel.log(), QStringLiteral("Connected to: 1\r\n"));

    QVERIFY(tabTo(QStringLiteral("chkEnableAutoEnd")));
    press(Qt::Key_Space);
    QVERIFY(!panel.get<QCheckBox>("chkEnableAutoEnd")->isChecked());
    QVERIFY(tabTo(QStringLiteral("btnStartScan")));
    press(Qt::Key_Space);
    // The device was not cleared after connecting, so EX_Connect is still listed. With the box
    // unchecked there is no EX_SetDataLogOptions, and the three polls match autoEndOnPoll.
    QCOMPARE(panel.device.folded(),
             (std::vector<std::string>{"EX_Connect", "EX_Run", "EX_CheckScanStatus*3", "EX_Stop", "EX_StopComplete"}));

    // Starts from a fixed control, wherever the scan left the focus.
    panel.get<QPlainTextEdit>("EditMsg")->setFocus();
    QVERIFY(tabTo(QStringLiteral("btnClear")));
    press(Qt::Key_Enter);
    QCOMPARE(panel.log(), QString());

    press(Qt::Key_X, Qt::AltModifier);
    QTRY_VERIFY(!panel.window->isVisible());
}

void tst_frmMain::exit_data()
{
    QTest::addColumn<bool>("altX");
    QTest::newRow("click") << false;
    QTest::newRow("Alt+X") << true;
}

void tst_frmMain::exit()
{
    QFETCH(bool, altX);
    PanelFixture panel;
    QVERIFY(QTest::qWaitForWindowActive(panel.window.get()));
    // Has to be in place before the press, or the click could go uncounted.
    QSignalSpy clicked(panel.button("btnExit"), &QAbstractButton::clicked);
    if (altX)
        QTest::keyClick(panel.window->focusWidget(), Qt::Key_X, Qt::AltModifier);
    else
        panel.click("btnExit");
    // The access key presses the button visibly and clicks it a moment later.
    QTRY_COMPARE(clicked.size(), 1);
    QVERIFY(!panel.window->isVisible());
    // Leaving without having connected must not touch the device at all.
    QVERIFY(panel.device.calls.empty());
}

void tst_frmMain::programExitsAfterCloseDuringScan()
{
    // The whole program: its event loop, a scan started from it, and the
    // window closed while the scan runs.
    PanelFixture panel;
    panel.connectDevice();
    // The close is posted from within a poll, so it arrives at the scan handler's next yield, as a
    // user's would, and not in the middle of the device call.
    panel.device.onCall = [&panel](const std::string &name, int n) {
        if (name == "EX_CheckScanStatus" && n == 20)
            panel.post([&panel] { panel.window->close(); });
    };
    // Queued so that the scan starts inside exec(). A direct click would run the scan and close
    // the window before the event loop exists, and the loop would then miss the closing that is
    // meant to end it.
    panel.postClick("btnStartScan");
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); }); // would mean a hang

    const int status = QApplication::exec();

    // 0 means the loop ended because the last window closed; 99 would come from the timer above.
    QCOMPARE(status, 0);
    QCOMPARE(panel.device.count("EX_Stop"), 1);
    // The final group is a single status poll, so no call follows it, EX_StopComplete included.
    QCOMPARE(panel.device.folded().back(), std::string("EX_CheckScanStatus*1"));
    QVERIFY(panel.log().endsWith(QStringLiteral("Scan Ended\r\n")));
}

QTEST_MAIN(tst_frmMain)
#include "tst_frmMain.moc"
