// The panel on the real simulated device library, loaded through the real
// binding from the build's bin/ folder: connect, a scan that ends by
// itself at a small maximum size, and a scan ended with EndScan.
#include "LazyDeviceLibrary.h"
#include "QtDataLog.h"
#include "frmMain.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvex;

namespace {

constexpr qint64 MaxBytes = 8 * 1024LL;

// The files named libQZ_USB2k.so that the process has mapped, as the
// system lists them.
QStringList mappedDeviceLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype path = line.indexOf('/');
        if (path >= 0 && line.endsWith("/libQZ_USB2k.so")) {
            const QString file = QString::fromLocal8Bit(line.mid(path));
            if (!files.contains(file))
                files << file;
        }
    }
    return files;
}

} // namespace

class tst_endToEnd : public QObject
{
    Q_OBJECT

private slots:
    void scansOnTheSimulatedDevice();
};

void tst_endToEnd::scansOnTheSimulatedDevice()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    // Read by the library when the binding loads it, at the first call.
    qputenv("QZSIM_DATA_DIR", data.path().toLocal8Bit());
    qputenv("QZSIM_CONNECT_MS", "50");
    qputenv("QZSIM_RATE_HZ", "20000");
    qputenv("QZSIM_DEVICE_ID", "-7");

    LazyDeviceLibrary device(KORVEX_BIN_DIR);
    frmMain window(device);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnStartScan"));
    auto *end = window.findChild<QPushButton *>(QStringLiteral("btnEndScan"));

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("BtnConnect")), Qt::LeftButton);
    QCOMPARE(QString::fromStdString(window.logText()), QStringLiteral("Connected to: -7\r\n"));
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("EditDevID"))->text(), QStringLiteral("-7"));
    // The library mapped into the process is the one beside the program.
    QCOMPARE(mappedDeviceLibraries(),
             QStringList{QDir(QStringLiteral(KORVEX_BIN_DIR)).filePath(QStringLiteral("libQZ_USB2k.so"))});

    // 8 KiB at 20000 sample sets a second: the automatic end comes within
    // a few milliseconds, and the click returns once the scan has ended.
    window.findChild<QLineEdit *>(QStringLiteral("txtLogMaxSize"))->setText(QStringLiteral("8"));
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(QString::fromStdString(window.logText()),
             QStringLiteral("Connected to: -7\r\nScan Started\r\nConfigured for automatic "
                            "scan-end\r\nScan Ended\r\n"));
    QVERIFY(start->isEnabled());
    QVERIFY(!end->isEnabled());

    QStringList files = dataLogNames(data.path());
    QCOMPARE(files.size(), 1);
    // The header and whole lines only, and full: one more line would not
    // have fitted.
    const DataLog full = readDataLog(data.filePath(files[0]));
    QVERIFY2(full.problem.empty(), full.problem.c_str());
    QVERIFY2(full.size <= MaxBytes && full.size > MaxBytes - LongestLine, qPrintable(QString::number(full.size)));

    // Without the automatic end the scan runs until EndScan is clicked.
    window.findChild<QCheckBox *>(QStringLiteral("chkEnableAutoEnd"))->setChecked(false);
    QTimer::singleShot(300, end, [end] { QTest::mouseClick(end, Qt::LeftButton); });
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(timer.elapsed() >= 300);
    QVERIFY(QString::fromStdString(window.logText()).endsWith(QStringLiteral("Scan Started\r\nScan Ended\r\n")));

    const QString first = files[0];
    files = dataLogNames(data.path());
    QCOMPARE(files.size(), 2);
    QVERIFY(files.removeOne(first));
    QCOMPARE(readDataLog(data.filePath(first)).size, full.size); // the first is untouched
    const DataLog clicked = readDataLog(data.filePath(files[0]));
    QVERIFY2(clicked.problem.empty(), clicked.problem.c_str());
    // About 0.3 s at 20000 a second; a generous bound for a loaded machine.
    QVERIFY2(clicked.rows.size() > 2000, qPrintable(QString::number(qsizetype(clicked.rows.size()))));
}

QTEST_MAIN(tst_endToEnd)
#include "tst_endToEnd.moc"
