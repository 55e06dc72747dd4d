// The scan run: start, the poll loop, the automatic and the clicked end,
// driven through the real window against the scripted fake device.
#include "PanelFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QWindow>
#include <QtTest>

using namespace korvex;
using namespace korvex::test;

namespace {

// Drives scans from a button click to their end and checks the traces they leave: the calls the
// fake device recorded, the panel's log, its buttons and the running flag. The device script has
// to be set before btnStartScan is clicked, because a direct click returns only when the scan is
// over. Anything that must happen in mid-scan is queued from the device's onCall hook and
// delivered when the poll loop yields. A recorded call carries a snapshot of the panel, so the
// order of steps inside the window can still be checked afterwards.
const QString Idle = QStringLiteral("C S e");
// A running scan flips the case of all three letters. These strings are compared with
// panel.buttons() and with the start of a call's snapshot, where " focus=" follows them.
const QString Scanning = QStringLiteral("c s E");

// Ends every message with CRLF, the last one included, so the result can be compared with a whole
// log or with its tail. lines({"a", "b"}) gives "a\r\nb\r\n".
QString lines(std::initializer_list<const char *> messages)
{
    QString out;
    for (const char *message : messages)
        out += QLatin1String(message) + QStringLiteral("\r\n");
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with the suffix _data fills the table for
// the slot of the same name, which then runs once per row. The tests share no members; each builds
// its own panel, so a scan left in a bad state cannot leak into the next test.
class tst_scanRun : public QObject
{
    Q_OBJECT

private slots:
    void withoutAutoEnd_data();
    void withoutAutoEnd();
    void withAutoEnd();
    void automaticEnd();
    void clickedEnd();
    void secondClickOfEndScan();
    void clearDuringScan();
    void statusVariables();
    void pollAfterClickedEndReportsAutoEnd();
    void runFails();
    void logMaxSizeText_data();
    void logMaxSizeText();
    void missingFunction_data();
    void missingFunction();
    void closeDuringScan_data();
    void closeDuringScan();
    void programExitsAfterCloseDuringScan();
};

void tst_scanRun::withoutAutoEnd_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("unchecked") << int(Qt::Unchecked);
    QTest::newRow("grey") << int(Qt::PartiallyChecked);
}

// Both box states other than checked must skip EX_SetDataLogOptions, so EX_Run comes first and the
// size text is never looked at. The scan still ends by itself at the third poll.
void tst_scanRun::withoutAutoEnd()
{
    QFETCH(int, state);
    PanelFixture panel;
    panel.connectDevice(4);
    panel.get<QCheckBox>("chkEnableAutoEnd")->setCheckState(Qt::CheckState(state));
    // Not a number: would be refused if it were read.
    panel.get<QLineEdit>("txtLogMaxSize")->setText(QStringLiteral("not read"));
    panel.device.autoEndOnPoll = 3; // the bit is honoured with the box unchecked too

    panel.click("btnStartScan");

    // folded() joins neighbouring polls into one entry with a count, so "EX_CheckScanStatus*3"
    // stands for three calls in a row.
    QCOMPARE(panel.device.folded(), (QStringList{"EX_Run", "EX_CheckScanStatus*3", "EX_Stop", "EX_StopComplete"}));
    for (const auto &call : panel.device.calls)
        QCOMPARE(call.args[0], 4); // DevID in every call
    QCOMPARE(panel.log(), lines({"Connected to: 4", "Scan Started", "Scan Ended"}));
    // Shows that the loop ended on its own and not because the fake device cut off an endless run
    // of polls.
    QVERIFY(!panel.device.pollLimitHit);
}

// Checks the order of a start with the box checked: options first, then the run, then the log
// lines and the button swap, all before the first poll. The negative device id must pass through
// unchanged.
void tst_scanRun::withAutoEnd()
{
    PanelFixture panel;
    panel.connectDevice(-2);
    panel.device.autoEndOnPoll = 2;

    panel.click("btnStartScan");

    QCOMPARE(panel.device.names().mid(0, 2), (QStringList{"EX_SetDataLogOptions", "EX_Run"}));
    // The third argument is the size taken from the text field, here left at its initial 5000.
    QCOMPARE(panel.device.calls[0].args, (std::vector<long long>{-2, 9, 5000, 0}));
    // At the first poll the scan has started and the buttons have swapped.
    const QString atFirstPoll = panel.device.calls[2].snapshot;
    QVERIFY2(atFirstPoll.startsWith(Scanning + QStringLiteral(" focus=")), qPrintable(atFirstPoll));
    QVERIFY(atFirstPoll.contains(QStringLiteral(" running=-1 ")));
    // The log is the last part of a snapshot, so endsWith compares its tail. "Scan Ended" must not
    // be there yet.
    QVERIFY(atFirstPoll.endsWith(lines({"Connected to: -2", "Scan Started", "Configured for automatic scan-end"})));
    QCOMPARE(panel.log(),
             lines({"Connected to: -2", "Scan Started", "Configured for automatic scan-end", "Scan Ended"}));
    QCOMPARE(panel.buttons(), Idle);
}

// Looks inside the automatic end through the snapshot taken at EX_Stop: by then the running flag
// is already cleared and the focus moved, while the log line is still to come. A second start then
// proves that nothing from the first scan blocks it.
void tst_scanRun::automaticEnd()
{
    PanelFixture panel;
    panel.connectDevice();
    panel.device.autoEndOnPoll = 5;
    // Give the focus to another control first, so its move is visible.
    panel.get("txtLogMaxSize")->setFocus();

    panel.click("btnStartScan");

    // The focus moved to EndScan before the stop, and before "Scan Ended".
    const auto *stop = panel.device.last("EX_Stop");
    // QVERIFY leaves the test when it fails, so the pointer is not dereferenced below if EX_Stop
    // was never called.
    QVERIFY(stop != nullptr);
    QVERIFY2(stop->snapshot.contains(QStringLiteral("focus=btnEndScan")), qPrintable(stop->snapshot));
    QVERIFY(!stop->snapshot.contains(QStringLiteral("Scan Ended")));
    QVERIFY(stop->snapshot.contains(QStringLiteral(" running=0 ")));
    QCOMPARE(panel.device.folded(),
             (QStringList{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*5", "EX_Stop", "EX_StopComplete"}));
    QVERIFY(panel.log().endsWith(QStringLiteral("Scan Ended\r\n")));
    QCOMPARE(panel.buttons(), Idle);
    QCOMPARE(panel.window->module().ScanRunning, std::int16_t(0));

    // And the panel can start again.
    panel.device.forget();
    panel.click("btnStartScan");
    QCOMPARE(panel.device.count("EX_Run"), 1);
    QCOMPARE(panel.buttons(), Idle);
}

void tst_scanRun::clickedEnd()
{
    PanelFixture panel;
    panel.connectDevice();
    // The hook gets the function's name and how many times that function has been called, so n ==
    // 5 is the fifth poll and not the fifth call overall. The click is posted because a direct one
    // would run the end procedure inside the status call, before the loop had its result.
    panel.device.onCall = [&panel](const std::string &name, int n) {
        if (name == "EX_CheckScanStatus" && n == 5)
            panel.postClick("btnEndScan");
    };

    panel.click("btnStartScan");

    // The click arrives in the yield after the 5th poll; the loop then makes
    // exactly one more status call and ends.
    QCOMPARE(panel.device.folded(), (QStringList{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*5", "EX_Stop",
                                                 "EX_StopComplete", "EX_CheckScanStatus*1"}));
    // The last poll already sees the idle buttons, so the end procedure had finished before the
    // loop made that call.
    QVERIFY(panel.device.calls.back().snapshot.startsWith(Idle));
    QCOMPARE(panel.log().count(QStringLiteral("Scan Ended")), 1);
    QCOMPARE(panel.buttons(), Idle);
}

// Two clicks queued at the same poll must end the scan once. The first starts the end procedure
// and the second arrives while that is still at work, so without a guard there would be two stops
// and two "Scan Ended" lines.
void tst_scanRun::secondClickOfEndScan()
{
    PanelFixture panel;
    panel.connectDevice();
    panel.device.onCall = [&panel](const std::string &name, int n) {
        if (name == "EX_CheckScanStatus" && n == 3) {
            // The second click is delivered by the end procedure's own
            // yield, while EndScan is still enabled.
            panel.postClick("btnEndScan");
            panel.postClick("btnEndScan");
        }
    };

    panel.click("btnStartScan");

    QCOMPARE(panel.device.count("EX_Stop"), 1);
    QCOMPARE(panel.device.count("EX_StopComplete"), 1);
    QCOMPARE(panel.log().count(QStringLiteral("Scan Ended")), 1);
    QCOMPARE(panel.buttons(), Idle);
}

// Clears the log at the second poll and ends the scan at the fourth, which shows that the loop
// goes on after a clear and that later messages go into the emptied log.
void tst_scanRun::clearDuringScan()
{
    PanelFixture panel;
    panel.connectDevice();
    panel.device.onCall = [&panel](const std::string &name, int n) {
        if (name != "EX_CheckScanStatus")
            return;
        if (n == 2)
            panel.postClick("btnClear");
        if (n == 4)
            panel.postClick("btnEndScan");
    };

    panel.click("btnStartScan");

    // calls: options, run, poll 1, poll 2 (posts the click), poll 3
    QCOMPARE(panel.device.calls[4].snapshot.section(QStringLiteral(" log="), 1), QString());
    QCOMPARE(panel.log(), QStringLiteral("Scan Ended\r\n"));
}

// Checks that the three status values are passed by reference from poll to poll. The scan runs
// twice to show that the second does not inherit the values left by the first.
void tst_scanRun::statusVariables()
{
    PanelFixture panel;
    panel.connectDevice();
    // The library writes its own values; each call must get back exactly
    // what the previous one left, and a new scan starts from zeros.
    panel.device.fillStatus = [](int poll, std::int32_t &a, std::uint8_t &b, std::int32_t &flags) {
        a = -100000 * poll;
        b = std::uint8_t(250 + poll);
        flags = 0x70000000 | (poll << 4); // never the automatic-end bit
    };
    panel.device.autoEndOnPoll = 6;

    for (int scan = 0; scan < 2; ++scan) {
        panel.device.forget();
        panel.click("btnStartScan");
        // Arguments are recorded as they were on entry, so the first poll must show zeros and poll
        // n what poll n - 1 wrote. Poll 2, for example, must receive -100000, 251 and 0x70000010.
        std::vector<long long> expected{0, 0, 0};
        int poll = 0;
        for (const auto &call : panel.device.calls) {
            if (call.name != "EX_CheckScanStatus")
                continue;
            ++poll;
            // Skips the first argument, the device id, and compares just the three status values.
            QCOMPARE(std::vector<long long>(call.args.begin() + 1, call.args.end()), expected);
            expected = {-100000LL * poll, std::uint8_t(250 + poll), (0x70000000LL | (poll << 4)) | (poll >= 6 ? 8 : 0)};
        }
        // Without this count the loop above would also pass if no poll had been made.
        QCOMPARE(poll, 6);
    }
}

// The click is posted at poll 4, so the scan is already stopped when poll 5 reports the automatic
// end. That late report must not run the end procedure again: one EX_Stop, one "Scan Ended", and
// no focus moved to the disabled button.
void tst_scanRun::pollAfterClickedEndReportsAutoEnd()
{
    PanelFixture panel;
    panel.connectDevice();
    panel.device.onCall = [&panel](const std::string &name, int n) {
        if (name == "EX_CheckScanStatus" && n == 4)
            panel.postClick("btnEndScan");
    };
    // The poll after the clicked end finds the data log full as well.
    panel.device.autoEndOnPoll = 5;
    panel.get("txtLogMaxSize")->setFocus();

    panel.click("btnStartScan");

    QCOMPARE(panel.device.folded(), (QStringList{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*4", "EX_Stop",
                                                 "EX_StopComplete", "EX_CheckScanStatus*1"}));
    QCOMPARE(panel.log().count(QStringLiteral("Scan Ended")), 1);
    QCOMPARE(panel.buttons(), Idle);
    QVERIFY(panel.focus() != QStringLiteral("btnEndScan")); // a disabled button holds no focus
}

// A zero from EX_Run means the start failed: no poll follows, "Scan Started" is not logged, and
// the buttons and the running flag stay idle.
void tst_scanRun::runFails()
{
    PanelFixture panel;
    panel.connectDevice();
    panel.device.runResult = 0;

    panel.click("btnStartScan");

    // The options call stays as it was; nothing undoes it.
    QCOMPARE(panel.device.names(), (QStringList{"EX_SetDataLogOptions", "EX_Run"}));
    QCOMPARE(panel.log(), lines({"Connected to: 1", "Failed to start scan"}));
    QCOMPARE(panel.buttons(), Idle);
    QCOMPARE(panel.window->module().ScanRunning, std::int16_t(0));
}

// The accepted texts are an optional sign and ASCII decimal digits, with blanks allowed around
// them, within the 32-bit signed range. In the refused rows the size is a filler that the test
// does not read.
void tst_scanRun::logMaxSizeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("size");
    QTest::newRow("plain") << "8" << true << 8;
    QTest::newRow("spaces around") << "  42 \t" << true << 42;
    QTest::newRow("plus sign") << "+7" << true << 7;
    QTest::newRow("leading zeros") << "0005000" << true << 5000;
    QTest::newRow("negative, for the library to judge") << "-3" << true << -3;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // Written as a long long and then narrowed, because 2147483648 without its sign does not fit
    // in an int.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("only spaces") << "   " << false << 0;
    QTest::newRow("comma") << "5,000" << false << 0;
    QTest::newRow("decimal") << "50.5" << false << 0;
    QTest::newRow("exponent") << "1e3" << false << 0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0;
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("too small") << "-2147483649" << false << 0;
    QTest::newRow("far too large") << "99999999999999999999" << false << 0;
    // Unicode counts these as decimal digits, so a check built on QChar::isDigit would let them
    // through.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0665\u0660\u0660\u0660") << false << 0;
    QTest::newRow("fullwidth digits") << QString::fromUtf8("\uFF15\uFF10") << false << 0;
    QTest::newRow("trailing letters") << "12abc" << false << 0;
    QTest::newRow("two signs") << "+-5" << false << 0;
    QTest::newRow("sign apart") << "- 5" << false << 0;
    QTest::newRow("inner space") << "50 00" << false << 0;
    QTest::newRow("sign alone") << "-" << false << 0;
}

// An accepted text must reach the device as a number in the third argument, and the scan then ends
// at its first poll. A refused one must stop the start before any device call and add a single log
// line that quotes the text as typed.
void tst_scanRun::logMaxSizeText()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, size);
    PanelFixture panel;
    panel.connectDevice();
    panel.get<QLineEdit>("txtLogMaxSize")->setText(text);
    panel.device.autoEndOnPoll = 1;

    panel.click("btnStartScan");

    if (accepted) {
        QCOMPARE(panel.device.calls.at(0).name, std::string("EX_SetDataLogOptions"));
        QCOMPARE(panel.device.calls.at(0).args[2], size);
        QVERIFY(panel.log().endsWith(QStringLiteral("Scan Ended\r\n")));
        return;
    }
    QVERIFY(panel.device.calls.empty());
    // Cuts off the connect line, so the checks below see only what the refused start added.
    const QString added = panel.log().mid(QStringLiteral("Connected to: 1\r\n").size());
    QVERIFY2(added.startsWith(QStringLiteral("Scan not started: MaxFilesize \"") + text + u'"'), qPrintable(added));
    QVERIFY(added.endsWith(QStringLiteral("\r\n")));
    QCOMPARE(added.count(QStringLiteral("\r\n")), 1);
    QCOMPARE(panel.buttons(), Idle);
    QCOMPARE(panel.window->module().ScanRunning, std::int16_t(0));
}

// Each row removes one function from the library and lists the calls still attempted. Before the
// scan has started, a missing function stops the start; afterwards the end procedure has to run
// through, so a missing EX_Stop does not keep EX_StopComplete from being called.
void tst_scanRun::missingFunction_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<bool>("autoEnd");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("started");
    QTest::newRow("EX_SetDataLogOptions, wanted")
        << "EX_SetDataLogOptions" << true << QStringList{"EX_SetDataLogOptions"} << false;
    QTest::newRow("EX_SetDataLogOptions, not wanted")
        << "EX_SetDataLogOptions" << false
        << QStringList{"EX_Run", "EX_CheckScanStatus*3", "EX_Stop", "EX_StopComplete"} << true;
    QTest::newRow("EX_Run") << "EX_Run" << true << QStringList{"EX_SetDataLogOptions", "EX_Run"} << false;
    // The failed first poll ends the scan, hence one poll and then the normal stop calls.
    QTest::newRow("EX_CheckScanStatus") << "EX_CheckScanStatus" << true
                                        << QStringList{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*1",
                                                       "EX_Stop", "EX_StopComplete"}
                                        << true;
    QTest::newRow("EX_Stop") << "EX_Stop" << true
                             << QStringList{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*3", "EX_Stop",
                                            "EX_StopComplete"}
                             << true;
    QTest::newRow("EX_StopComplete") << "EX_StopComplete" << true
                                     << QStringList{"EX_SetDataLogOptions", "EX_Run", "EX_CheckScanStatus*3", "EX_Stop",
                                                    "EX_StopComplete"}
                                     << true;
}

void tst_scanRun::missingFunction()
{
    QFETCH(QString, function);
    QFETCH(bool, autoEnd);
    QFETCH(QStringList, calls);
    QFETCH(bool, started);
    PanelFixture panel;
    panel.connectDevice();
    panel.get<QCheckBox>("chkEnableAutoEnd")->setChecked(autoEnd);
    panel.device.missing = {function.toStdString()};
    panel.device.autoEndOnPoll = 3;

    panel.click("btnStartScan");

    QCOMPARE(panel.device.folded(), calls);
    QCOMPARE(panel.buttons(), Idle);
    QCOMPARE(panel.window->module().ScanRunning, std::int16_t(0));
    const bool reported = panel.log().contains(QStringLiteral("function %1 not found").arg(function));
    // The fake device records a call even if the function is missing. The message must appear
    // exactly when the function was called, so the row that does not want the options must log
    // nothing about them.
    QCOMPARE(reported, panel.device.count(function.toStdString()) > 0);
    if (started) {
        QVERIFY2(panel.log().endsWith(QStringLiteral("Scan Ended\r\n")), qPrintable(panel.log()));
        QCOMPARE(panel.log().count(QStringLiteral("Scan Ended")), 1);
    } else {
        QVERIFY(!panel.log().contains(QStringLiteral("Scan Started")));
        // The colon and space tell this message, which goes on with a reason, from the bare
        // "Failed to start scan" of a run that returned zero.
        QVERIFY(panel.log().contains(QStringLiteral("Failed to start scan: ")));
    }
}

void tst_scanRun::closeDuringScan_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("window manager") << "window manager";
    QTest::newRow("btnExit") << "btnExit";
    QTest::newRow("Alt+X") << "Alt+X";
}

// Closing the window in mid-scan must end the scan in the normal way first. The fixture still owns
// the window after it is closed, so its log and module can be read at the end.
void tst_scanRun::closeDuringScan()
{
    QFETCH(QString, how);
    PanelFixture panel;
    // Qt matches a window's keyboard shortcuts only while that window is active, which the Alt+X
    // row relies on.
    QVERIFY(QTest::qWaitForWindowActive(panel.window.get()));
    panel.connectDevice();
    panel.device.onCall = [&](const std::string &name, int n) {
        if (name != "EX_CheckScanStatus" || n != 5)
            return;
        if (how == QStringLiteral("btnExit")) {
            panel.postClick("btnExit");
        } else if (how == QStringLiteral("Alt+X")) {
            // The focus widget is looked up when the event is delivered, since the focus may have
            // moved after posting.
            panel.post([&panel] { QTest::keyClick(panel.window->focusWidget(), Qt::Key_X, Qt::AltModifier); });
        } else {
            // As the title bar's close button or Alt+F4 do: a close request
            // to the platform window.
            panel.post([&panel] { panel.window->windowHandle()->close(); });
        }
    };

    panel.click("btnStartScan");

    QVERIFY(!panel.window->isVisible());
    QCOMPARE(panel.device.count("EX_Stop"), 1);
    QCOMPARE(panel.device.count("EX_StopComplete"), 1);
    QVERIFY(panel.log().endsWith(QStringLiteral("Scan Ended\r\n")));
    QCOMPARE(panel.window->module().ScanRunning, std::int16_t(0));
    // One status call follows the stop, as after a clicked end, and then the loop leaves.
    QCOMPARE(panel.device.folded().back(), QStringLiteral("EX_CheckScanStatus*1"));
    QVERIFY(!panel.device.pollLimitHit);
}

// Here the start click is queued and runs inside exec(), so the poll loop is nested in the
// program's event loop. Closing the window must end both: exec() returns 0 when the last window
// closes, while the timer would make it return 99 after ten seconds.
void tst_scanRun::programExitsAfterCloseDuringScan()
{
    // The whole program: its event loop, a scan started from it, and the
    // window closed while the scan runs.
    PanelFixture panel;
    panel.connectDevice();
    panel.device.onCall = [&panel](const std::string &name, int n) {
        if (name == "EX_CheckScanStatus" && n == 20)
            panel.post([&panel] { panel.window->close(); });
    };
    panel.postClick("btnStartScan");
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); }); // would mean a hang

    const int status = QApplication::exec();

    QCOMPARE(status, 0);
    QCOMPARE(panel.device.count("EX_Stop"), 1);
    QCOMPARE(panel.device.folded().back(), QStringLiteral("EX_CheckScanStatus*1"));
    QVERIFY(panel.log().endsWith(QStringLiteral("Scan Ended\r\n")));
}

// Supplies main() with the application object that the widgets and exec() need. The .moc include
// follows because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_scanRun)
#include "tst_scanRun.moc"
