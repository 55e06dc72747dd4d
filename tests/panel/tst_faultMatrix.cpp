// Faults, one table: each case runs the real window on the fake device or
// on the real simulated library and checks that the panel neither crashes
// nor hangs, that every scan that started was stopped exactly once, that
// the message log says what happened, and, on the real library, that every
// data log is complete.
#include "../scenarios/FakeDevice.h"
#include "LazyDeviceLibrary.h"
#include "QtDataLog.h"
#include "RecordingDevice.h"
#include "frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace korvex;
using namespace korvex::test;
using namespace std::chrono_literals;

namespace {

// Ends the process with a message if a case overruns its bound: a hang
// inside a blocking call or a loop that never yields cannot be caught by
// anything running on the GUI thread.
class Watchdog
{
public:
    // The members are declared with m_thread last, so the mutex, the condition variable and the
    // flag exist before the new thread touches them. The thread keeps the pointer passed as what,
    // so that string must outlive the watchdog; the callers pass literals or a name from the
    // static case table.
    Watchdog(const char *what, std::chrono::seconds bound)
        : m_thread([this, what, bound] {
              std::unique_lock lock(m_mutex);
              // The predicate covers a finish signalled before this thread starts to wait, and it
              // ignores spurious wake-ups. wait_for gives false when the bound has passed and
              // m_finished is still false.
              if (!m_done.wait_for(lock, bound, [this] { return m_finished; })) {
                  std::fprintf(stderr, "FAIL: %s did not finish within %llds\n", what,
                               static_cast<long long>(bound.count()));
                  // _Exit runs no destructors and no exit handlers, so a GUI thread that is stuck
                  // in a call cannot hold up the end of the process.
                  std::_Exit(3);
              }
          })
    {}
    // Runs on every way out of the scope, including the return inside a failed QVERIFY. The flag
    // is set under the mutex so that the waiting thread cannot miss it, and the join is required
    // because destroying a joinable std::thread terminates the program.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    Watchdog(Watchdog &&) = delete;
    Watchdog &operator=(Watchdog &&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    // Guarded by m_mutex, because the test thread writes it and the watchdog thread reads it.
    bool m_finished = false;
    std::thread m_thread;
};

// The window on some device, with what a case needs to drive it.
struct Bench
{
    // Declared before window, which is built on a reference to it. Members are destroyed in
    // reverse order, so the window goes first and the device is still there while it does.
    RecordingDevice device;
    frmMain window;

    explicit Bench(DeviceLibrary &inner) : device(inner), window(device)
    {
        window.show();
        // Keyboard cases need the active window. The wait below covers exposure alone, so a case
        // that sends a shortcut waits for activation itself.
        window.activateWindow();
        (void)QTest::qWaitForWindowExposed(&window);
    }

    // The search is by object name and type together: it gives null for an unknown name and also
    // for a control that is not a push button.
    QPushButton *button(const char *name) { return window.findChild<QPushButton *>(QLatin1String(name)); }
    // The click is delivered directly, so it returns when the button's handler has returned. For
    // btnStartScan that is after the scan has ended, which is why cases arrange whatever must
    // happen during a scan before they click.
    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    template <class F>
    void post(F action)
    {
        // The action does not run here but when the window's thread next processes events. Posted
        // before a click or from inside a device call, it therefore lands in the handler's next
        // yield. Qt drops it if the window is destroyed first.
        QMetaObject::invokeMethod(&window, std::move(action), Qt::QueuedConnection);
    }
    // A double click as the platform delivers it: press, release, double
    // click, release, each a separate event for the next yield.
    void postDoubleClick(const char *name)
    {
        QPushButton *target = button(name);
        const QPointF at = QPointF(target->rect().center());
        const auto send = [target, at](QEvent::Type type, Qt::MouseButtons buttons) {
            // postEvent takes ownership of the event, so it must be allocated with new and is not
            // deleted here.
            QCoreApplication::postEvent(
                target, new QMouseEvent(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier));
        };
        // The last argument is the state of the buttons after the event: left is held after a
        // press, and nothing is held after a release.
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
    // Closes the native window rather than calling the widget's close(). The handle exists because
    // the constructor has already shown the window.
    void closeByWindowManager() { window.windowHandle()->close(); }
    void altX() { QTest::keyClick(&window, Qt::Key_X, Qt::AltModifier); }
    // The size is the text of the maximum size box, in KiB. It is written even when the automatic
    // end is switched off.
    void setAutoEnd(bool on, const QString &size = QStringLiteral("5000"))
    {
        window.findChild<QCheckBox *>(QStringLiteral("chkEnableAutoEnd"))->setChecked(on);
        window.findChild<QLineEdit *>(QStringLiteral("txtLogMaxSize"))->setText(size);
    }
    [[nodiscard]] QString log() const { return QString::fromStdString(window.logText()); }
};

// One row of the table. script prepares the fake before the window exists, run drives the window,
// and faults() then applies the checks that are common to all rows.
struct Case
{
    std::string name;
    std::function<void(FakeDevice &)> script; // nullptr: the real simulated library
    // The fake is passed in on the real library too, but then it is not connected to the window
    // and changing it has no effect.
    std::function<void(Bench &, FakeDevice &)> run;
    // Compared with endsWith, so text before this tail is not checked. A case that cares about the
    // whole log compares it inside run.
    QString logEnd; // how the message log must end
    // Covers building the window, the run, the common checks and the window's destruction.
    int bound = 20; // seconds
};

// The message log ends its lines with CR LF, while the table is written with plain \n: "Scan
// Ended\n" becomes "Scan Ended\r\n".
QString crlf(const char *text)
{
    return QString::fromLatin1(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

// The order matters because btnStartScan stays disabled until a connect has succeeded. When this
// returns, a scan that started has also ended.
void connectAndStart(Bench &b, FakeDevice &)
{
    b.click("BtnConnect");
    b.click("btnStartScan");
}

// Built on the first call and kept until the process ends, so references to a case, and the
// pointer to its name held by the watchdog, stay valid.
const std::vector<Case> &cases()
{
    static const std::vector<Case> all = [] {
        std::vector<Case> out = {
            {"EX_Connect fails", [](FakeDevice &d) { d.connectResult = 0; },
             [](Bench &b, FakeDevice &) {
                 b.click("BtnConnect");
                 b.click("btnStartScan"); // still disabled: nothing happens
             },
             QStringLiteral("Failed to connect")},
            {"EX_Run fails", [](FakeDevice &d) { d.runResult = 0; }, connectAndStart, crlf("Failed to start scan\n")},
            {"EX_Connect blocks for seconds",
             [](FakeDevice &d) {
                 // The hook runs on the thread that makes the call, so sleeping here blocks the
                 // GUI thread just as a slow driver would.
                 d.onCall = [](const std::string &name, int) {
                     if (name == "EX_Connect")
                         std::this_thread::sleep_for(3s);
                 };
             },
             [](Bench &b, FakeDevice &) {
                 QElapsedTimer timer;
                 timer.start();
                 b.click("BtnConnect");
                 // The click covers the whole handler, so at least the three seconds of the
                 // blocked call must have passed by now.
                 QVERIFY(timer.elapsed() >= 3000);
                 QVERIFY(!b.window.findChild<QWidget *>(QStringLiteral("Frame1"))->isVisible());
                 QVERIFY(b.button("btnExit")->isEnabled());
             },
             crlf("Connected to: 1\n"), 15},
            {"automatic end on the first poll", [](FakeDevice &d) { d.autoEndOnPoll = 1; },
             [](Bench &b, FakeDevice &d) {
                 connectAndStart(b, d);
                 // The first poll already reports the end, so a count of 2 would mean that the
                 // loop went round once more.
                 QCOMPARE(b.device.polls, 1LL);
             },
             crlf("Scan Started\nConfigured for automatic scan-end\nScan Ended\n")},
            {"automatic end and EndScan in the same pass", [](FakeDevice &d) { d.autoEndOnPoll = 4; },
             [](Bench &b, FakeDevice &d) {
                 // The click is queued from inside the fourth poll, the same one that reports the
                 // automatic end, so both reasons to stop are pending together. The count of 4
                 // shows that no further poll follows, and the common checks in faults() show that
                 // the scan was stopped once and not twice.
                 d.onCall = [&b](const std::string &name, int n) {
                     if (name == "EX_CheckScanStatus" && n == 4)
                         QMetaObject::invokeMethod(
                             b.button("btnEndScan"), [&b] { b.click("btnEndScan"); }, Qt::QueuedConnection);
                 };
                 connectAndStart(b, d);
                 QCOMPARE(b.device.polls, 4LL);
             },
             crlf("Configured for automatic scan-end\nScan Ended\n")},
            {"window closed during the connect handler's yield", [](FakeDevice &) {},
             [](Bench &b, FakeDevice &) {
                 // Posted before the click, so the first yield inside the connect handler closes
                 // the window. The connect must still be carried through: it is counted and logged
                 // although the window is hidden.
                 b.post([&b] { b.closeByWindowManager(); });
                 b.click("BtnConnect");
                 QVERIFY(!b.window.isVisible());
                 QCOMPARE(b.device.connects, 1);
             },
             crlf("Connected to: 1\n")},
            {"double clicks on every button", [](FakeDevice &) {},
             [](Bench &b, FakeDevice &d) {
                 b.postDoubleClick("BtnConnect");
                 // A double click on an enabled button is two clicks, one for each press and
                 // release pair, hence two connects.
                 QTRY_COMPARE(b.device.connects, 2);
                 d.onCall = [&b](const std::string &name, int n) {
                     if (name == "EX_CheckScanStatus" && n == 3)
                         b.postDoubleClick("btnStartScan"); // disabled while the scan runs
                     // The first of the two clicks ends the scan. The second must not cause
                     // another stop, which the counts below would show.
                     if (name == "EX_CheckScanStatus" && n == 6)
                         b.postDoubleClick("btnEndScan");
                 };
                 // The first click's handler runs the scan while the second press and release are
                 // still queued. Its yields deliver them to a disabled button, so one scan starts
                 // and not two.
                 b.postDoubleClick("btnStartScan");
                 QTRY_COMPARE(b.device.stopCompletes, 1);
                 // Gives events still in the queue the time to start a second scan, so that the
                 // next comparison would see it.
                 QTest::qWait(50);
                 QCOMPARE(b.device.scansStarted, 1);
                 d.onCall = nullptr;
                 b.postDoubleClick("btnClear");
                 QTRY_COMPARE(b.log(), QString());
                 b.postDoubleClick("btnExit");
                 QTRY_VERIFY(!b.window.isVisible());
                 QCOMPARE(b.log(), QString());
             },
             QString()},
            {"window manager closes the window during a scan", nullptr,
             [](Bench &b, FakeDevice &) {
                 b.click("BtnConnect");
                 b.setAutoEnd(false);
                 // The click on btnStartScan blocks until the scan is over, so the timer is set
                 // first and fires in one of the scan's yields. With the automatic end off,
                 // closing the window is what ends this scan.
                 QTimer::singleShot(100, &b.window, [&b] { b.closeByWindowManager(); });
                 b.click("btnStartScan");
                 QVERIFY(!b.window.isVisible());
             },
             crlf("Scan Started\nScan Ended\n")},
            {"btnExit clicked during a scan", nullptr,
             [](Bench &b, FakeDevice &) {
                 b.click("BtnConnect");
                 b.setAutoEnd(false);
                 QTimer::singleShot(100, &b.window, [&b] { b.click("btnExit"); });
                 b.click("btnStartScan");
                 QVERIFY(!b.window.isVisible());
             },
             crlf("Scan Started\nScan Ended\n")},
            {"Alt+X pressed during a scan", nullptr,
             [](Bench &b, FakeDevice &) {
                 QVERIFY(QTest::qWaitForWindowActive(&b.window));
                 b.click("BtnConnect");
                 // The automatic end is on, but the limit is about 100 MB. In 100 ms the library
                 // produces some 2000 sample sets, far below that, so the key press ends the scan
                 // and not the size.
                 b.setAutoEnd(true, QStringLiteral("100000"));
                 QTimer::singleShot(100, &b.window, [&b] { b.altX(); });
                 b.click("btnStartScan");
                 QVERIFY(!b.window.isVisible());
             },
             crlf("Configured for automatic scan-end\nScan Ended\n")},
        };
        // Each of the six functions missing in turn.
        const std::pair<const char *, const char *> missing[] = {
            {"EX_Connect", "Failed to connect: %1"},  {"EX_SetDataLogOptions", "Failed to start scan: %1\n"},
            {"EX_Run", "Failed to start scan: %1\n"}, {"EX_CheckScanStatus", "%1\nScan Ended\n"},
            {"EX_Stop", "%1\nScan Ended\n"},          {"EX_StopComplete", "%1\nScan Ended\n"},
        };
        // The first three functions fail before a scan is running, so their logs end with the
        // failure. The other three fail after EX_Run has succeeded, so "Scan Ended" must still
        // follow the reason.
        for (const auto &[function, log] : missing) {
            const std::string name = function;
            const QString reason = QStringLiteral("function %1 not found in the fake library").arg(function);
            out.push_back({name + " missing",
                           [name](FakeDevice &d) {
                               d.missing = {name};
                               // Lets the scan end by itself where polling works, so that the
                               // cases without EX_Stop or EX_StopComplete get as far as calling
                               // them. Their log then ends with, for example, "function EX_Stop
                               // not found in the fake library", a line end and "Scan Ended".
                               d.autoEndOnPoll = 3;
                           },
                           connectAndStart, crlf(log).arg(reason)});
        }
        return out;
    }();
    return all;
}

} // namespace

class tst_faultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faults_data();
    void faults();
    void libraryMissing();
    void thousandCyclesOnTheRealLibrary();

private:
    // Checks every data log the real library has written since the last
    // check: the header, whole lines only.
    void checkNewDataLogs();

    // Declared before m_real, so the folder outlives the library object that writes into it.
    QTemporaryDir m_data;
    std::unique_ptr<LazyDeviceLibrary> m_real;
    // Names of the logs already read, kept across tests so that each file is checked once.
    QStringList m_checked;
};

void tst_faultMatrix::initTestCase()
{
    QVERIFY(m_data.isValid());
    // Read by the simulated library when it is loaded, at its first call.
    qputenv("QZSIM_DATA_DIR", m_data.path().toLocal8Bit());
    qputenv("QZSIM_CONNECT_MS", "20");
    qputenv("QZSIM_RATE_HZ", "20000");
    m_real = std::make_unique<LazyDeviceLibrary>(KORVEX_BIN_DIR);
}

void tst_faultMatrix::checkNewDataLogs()
{
    for (const QString &name : dataLogNames(m_data.path())) {
        if (m_checked.contains(name))
            continue;
        // Recorded before the file is read. A failed QVERIFY2 leaves this function at once, and a
        // bad log would otherwise be reported again by each later check.
        m_checked << name;
        const DataLog log = readDataLog(m_data.filePath(name));
        QVERIFY2(log.problem.empty(), log.problem.c_str());
    }
}

void tst_faultMatrix::faults_data()
{
    QTest::addColumn<int>("index");
    // The row carries the index and not the case itself, which QTest could not store without a
    // registered type. The name labels the row in the test output.
    for (int i = 0; i < int(cases().size()); ++i)
        QTest::newRow(cases()[i].name.c_str()) << i;
}

void tst_faultMatrix::faults()
{
    QFETCH(int, index);
    const Case &c = cases()[index];
    // Declared before the bench so that it outlives the window, and prepared before the window can
    // make a call.
    FakeDevice fake;
    if (c.script)
        c.script(fake);
    // The cast gives both branches the same type, so the expression is a reference to the chosen
    // device and copies nothing.
    DeviceLibrary &inner = c.script ? static_cast<DeviceLibrary &>(fake) : *m_real;
    const int filesBefore = int(dataLogNames(m_data.path()).size());
    {
        // Declared before the bench and therefore destroyed after it, so a hang while the window
        // is torn down is caught as well.
        const Watchdog watchdog(c.name.c_str(), std::chrono::seconds(c.bound));
        Bench bench(inner);
        c.run(bench, fake);
        // A failed QVERIFY or QCOMPARE inside run returns from the lambda alone, so the failure
        // has to be looked up here before going on.
        if (QTest::currentTestFailed())
            return;

        QVERIFY(!bench.button("btnEndScan")->isEnabled()); // no scan left running
        // Equality catches a missing stop and a repeated one alike, and it holds as 0 = 0 for a
        // case in which no scan started.
        QCOMPARE(bench.device.stops, bench.device.scansStarted);
        QCOMPARE(bench.device.stopCompletes, bench.device.scansStarted);
        QVERIFY2(bench.log().endsWith(c.logEnd), qPrintable(bench.log()));
        QVERIFY(!fake.pollLimitHit);
        if (!c.script) {
            // Limited to the real library, because the scripted cases provoke failed calls on
            // purpose and the fake adds no files to the data folder. The real one must leave one
            // new log for each scan started.
            QCOMPARE(bench.device.failedCalls, 0);
            QCOMPARE(int(dataLogNames(m_data.path()).size()), filesBefore + bench.device.scansStarted);
        }
    }
    checkNewDataLogs();
}

void tst_faultMatrix::libraryMissing()
{
    const Watchdog watchdog("library missing", 10s);
    QTemporaryDir empty;
    // The folder is empty, so the first device call finds nothing to load. The window itself must
    // still open normally.
    LazyDeviceLibrary absent(empty.path().toStdString(), "libQZ_USB2k_absent.so");
    Bench bench(absent);
    bench.click("BtnConnect");
    bench.click("btnStartScan");
    QVERIFY2(
        bench.log().startsWith(QStringLiteral("Failed to connect: device library libQZ_USB2k_absent.so not found")),
        qPrintable(bench.log()));
    // The failed connect is the one device call. btnStartScan stays disabled, so the second click
    // reaches no device function.
    QCOMPARE(bench.device.failedCalls, 1);
    QCOMPARE(bench.device.scansStarted, 0);
    QVERIFY(!bench.button("btnStartScan")->isEnabled());
    QVERIFY(bench.button("btnExit")->isEnabled());
    QVERIFY(!bench.window.findChild<QWidget *>(QStringLiteral("Frame1"))->isVisible());
}

void tst_faultMatrix::thousandCyclesOnTheRealLibrary()
{
    const Watchdog watchdog("1000 start/end cycles", 240s);
    Bench bench(*m_real);
    bench.click("BtnConnect");
    const int logsBefore = int(dataLogNames(m_data.path()).size());
    // 1 KiB fills in about a millisecond at 20000 sample sets a second;
    // every other scan is ended with EndScan instead.
    constexpr int Cycles = 1000;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        const bool automatic = cycle % 2 == 0;
        bench.setAutoEnd(automatic, QStringLiteral("1"));
        // A timer of 0 ms fires as soon as events are processed. The click below does not return
        // before the scan is over, so the EndScan click has to be set up beforehand and arrive
        // from within a yield.
        if (!automatic)
            QTimer::singleShot(0, &bench.window, [&bench] { bench.click("btnEndScan"); });
        bench.click("btnStartScan");
        // One stop is due per cycle, so cycle 0 must leave the count at 1. Checking inside the
        // loop names the first cycle that goes wrong, which the totals below could not.
        if (bench.device.stops != cycle + 1)
            QFAIL(qPrintable(QStringLiteral("cycle %1: %2 stops").arg(cycle).arg(bench.device.stops)));
    }
    QCOMPARE(bench.device.scansStarted, Cycles);
    QCOMPARE(bench.device.stopCompletes, Cycles);
    QCOMPARE(bench.device.failedCalls, 0);
    QCOMPARE(bench.log().count(QStringLiteral("Scan Ended\r\n")), Cycles);
    // Each scan must have a file of its own: a name used twice would overwrite a log and leave
    // fewer than 1000 new ones.
    QCOMPARE(int(dataLogNames(m_data.path()).size()), logsBefore + Cycles);
    checkNewDataLogs();
}

QTEST_MAIN(tst_faultMatrix)
#include "tst_faultMatrix.moc"
