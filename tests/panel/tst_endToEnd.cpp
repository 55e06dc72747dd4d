// The panel on the real simulated device library, loaded through the real
// binding from the build's bin/ folder: connect, a scan that ends by
// itself at a small maximum size, and a scan ended with EndScan.
#include "LazyDeviceLibrary.h"
#include "frmMain.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvex;

namespace {

struct DataLog
{
    QString path;
    qint64 size = 0;
    QStringList lines; // without their line ends
    bool endsWithLineEnd = false;
};

DataLog readLog(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QByteArray bytes = file.readAll();
    DataLog log{path, bytes.size(), {}, bytes.endsWith('\n')};
    for (const QByteArray &line : bytes.split('\n'))
        log.lines << QString::fromLatin1(line);
    if (log.endsWithLineEnd)
        log.lines.removeLast();
    return log;
}

// Every data line has the elapsed time and eight voltages.
QString badLine(const DataLog &log)
{
    for (int i = 1; i < log.lines.size(); ++i) {
        const QStringList fields = log.lines[i].split(u',');
        bool numbers = fields.size() == 9;
        for (const QString &field : fields) {
            bool ok = false;
            field.toDouble(&ok);
            numbers = numbers && ok;
        }
        if (!numbers)
            return QStringLiteral("line %1: %2").arg(i + 1).arg(log.lines[i]);
    }
    return {};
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
    QCOMPARE(window.logText(), QStringLiteral("Connected to: -7\r\n"));
    QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("EditDevID"))->text(), QStringLiteral("-7"));
    QCOMPARE(QString::fromStdString(device.loadedFrom().string()),
             QDir(QStringLiteral(KORVEX_BIN_DIR)).filePath(QStringLiteral("libQZ_USB2k.so")));

    // 8 KiB at 20000 sample sets a second: the automatic end comes within
    // a few milliseconds, and the click returns once the scan has ended.
    window.findChild<QLineEdit *>(QStringLiteral("txtLogMaxSize"))->setText(QStringLiteral("8"));
    QTest::mouseClick(start, Qt::LeftButton);
    QCOMPARE(window.logText(), QStringLiteral("Connected to: -7\r\nScan Started\r\nConfigured for automatic "
                                              "scan-end\r\nScan Ended\r\n"));
    QVERIFY(start->isEnabled());
    QVERIFY(!end->isEnabled());

    QStringList files = QDir(data.path()).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 1);
    const DataLog full = readLog(data.filePath(files[0]));
    QVERIFY2(full.size <= 8 * 1024, qPrintable(QString::number(full.size)));
    QVERIFY(full.endsWithLineEnd);
    QVERIFY(full.lines.first().startsWith(QStringLiteral("elapsed_s,")));
    QCOMPARE(badLine(full), QString());
    // Full: one more line would not have fitted.
    QVERIFY2(full.size + full.lines.last().size() + 1 > 8 * 1024, qPrintable(QString::number(full.size)));

    // Without the automatic end the scan runs until EndScan is clicked.
    window.findChild<QCheckBox *>(QStringLiteral("chkEnableAutoEnd"))->setChecked(false);
    QTimer::singleShot(300, end, [end] { QTest::mouseClick(end, Qt::LeftButton); });
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(timer.elapsed() >= 300);
    QVERIFY(window.logText().endsWith(QStringLiteral("Scan Started\r\nScan Ended\r\n")));

    const QString first = files[0];
    files = QDir(data.path()).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 2);
    QVERIFY(files.removeOne(first));
    QCOMPARE(readLog(data.filePath(first)).size, full.size); // the first is untouched
    const DataLog clicked = readLog(data.filePath(files[0]));
    QVERIFY(clicked.endsWithLineEnd);
    QCOMPARE(badLine(clicked), QString());
    // About 0.3 s at 20000 a second; generous bounds for a loaded machine.
    QVERIFY2(clicked.lines.size() > 2000, qPrintable(QString::number(clicked.lines.size())));
}

QTEST_MAIN(tst_endToEnd)
#include "tst_endToEnd.moc"
