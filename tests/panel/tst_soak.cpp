// One long scan through the real window and the real binding on the real
// simulated library: ten million passes of the poll loop, then EndScan.
// Neither resident memory nor the set of open file descriptors may grow
// while the loop runs, and the scan must end as any other does.
#include "ForwardingDevice.h"
#include "LazyDeviceLibrary.h"
#include "QtDataLog.h"
#include "frmMain.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>

#include <cstdio>
#include <cstring>

using namespace korvex;
using korvex::test::ForwardingDevice;

namespace {

constexpr long long WarmUpPasses = 100'000;
constexpr long long TotalPasses = 10'000'000;

struct Usage
{
    long long rssKiB = -1;
    int fds = -1;
};

long long residentKiB()
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::atoll(line + 6);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// Entries of /proc/self/fd, less the one the listing itself holds open.
int openDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count - 1;
}

Usage usage() { return {residentKiB(), openDescriptors()}; }

// Passes every call to the real binding; counts the status calls of the
// scan, takes the usage after the warm-up and at the last pass, and then
// clicks EndScan (delivered by the poll loop's next yield).
class SoakDevice final : public ForwardingDevice
{
public:
    explicit SoakDevice(DeviceLibrary &inner) : ForwardingDevice(inner) {}

    QPushButton *endScan = nullptr;
    long long passes = 0;
    Usage afterWarmUp;
    Usage atEnd;
    std::int32_t finalCount = -1; // the status count once the scan has stopped

    CallResult EX_CheckScanStatus(std::int16_t devId, std::int32_t &statusA, std::uint8_t &statusB,
                                  std::int32_t &statusFlags) override
    {
        CallResult result = inner().EX_CheckScanStatus(devId, statusA, statusB, statusFlags);
        ++passes;
        if (passes == WarmUpPasses) {
            afterWarmUp = usage();
        } else if (passes == TotalPasses) {
            atEnd = usage();
            QPushButton *button = endScan;
            QMetaObject::invokeMethod(
                button, [button] { QTest::mouseClick(button, Qt::LeftButton); }, Qt::QueuedConnection);
        }
        return result;
    }
    CallResult EX_Stop(std::int16_t devId) override
    {
        CallResult result = inner().EX_Stop(devId);
        std::int32_t a = 0;
        std::uint8_t b = 0;
        std::int32_t flags = 0;
        if (inner().EX_CheckScanStatus(devId, a, b, flags).called())
            finalCount = a;
        return result;
    }
};

} // namespace

class tst_soak : public QObject
{
    Q_OBJECT

private slots:
    void tenMillionPolls();
};

void tst_soak::tenMillionPolls()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    // Read by the library when the binding loads it, at the first call. A
    // slow rate keeps the data log small over the long scan.
    qputenv("QZSIM_DATA_DIR", data.path().toLocal8Bit());
    qputenv("QZSIM_CONNECT_MS", "0");
    qputenv("QZSIM_RATE_HZ", "100");

    LazyDeviceLibrary binding(KORVEX_BIN_DIR);
    SoakDevice device(binding);
    frmMain window(device);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    device.endScan = window.findChild<QPushButton *>(QStringLiteral("btnEndScan"));
    window.findChild<QCheckBox *>(QStringLiteral("chkEnableAutoEnd"))->setChecked(false);

    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("BtnConnect")), Qt::LeftButton);
    QCOMPARE(QString::fromStdString(window.logText()), QStringLiteral("Connected to: 1\r\n"));
    const Usage idle = usage();

    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("btnStartScan")), Qt::LeftButton);
    const qint64 ms = timer.elapsed();
    const Usage afterScan = usage();
    std::printf("soak: %lld passes in %lld ms; VmRSS %lld KiB after %lld passes, %lld KiB at the end "
                "(%+lld KiB); %d open descriptors at both, %d before and %d after the scan\n",
                device.passes, static_cast<long long>(ms), device.afterWarmUp.rssKiB, WarmUpPasses, device.atEnd.rssKiB,
                device.atEnd.rssKiB - device.afterWarmUp.rssKiB, device.afterWarmUp.fds, idle.fds, afterScan.fds);

    // The click came on the last pass, the yield after it ended the scan,
    // and the loop's next pass saw the scan no longer running.
    QCOMPARE(device.passes, TotalPasses + 1);
    QVERIFY2(QString::fromStdString(window.logText()).endsWith(QStringLiteral("Scan Started\r\nScan Ended\r\n")),
             qPrintable(QString::fromStdString(window.logText())));
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("btnEndScan"))->isEnabled());

    QVERIFY(device.afterWarmUp.rssKiB > 0 && device.atEnd.rssKiB > 0);
    QVERIFY2(device.atEnd.rssKiB - device.afterWarmUp.rssKiB < 1024,
             qPrintable(QStringLiteral("VmRSS grew from %1 KiB to %2 KiB")
                            .arg(device.afterWarmUp.rssKiB)
                            .arg(device.atEnd.rssKiB)));
    // Both during the scan, with its data log open; and the scan leaves no
    // descriptor behind.
    QVERIFY(device.afterWarmUp.fds > 0);
    QCOMPARE(device.atEnd.fds, device.afterWarmUp.fds);
    QCOMPARE(afterScan.fds, idle.fds);

    const QStringList logs = dataLogNames(data.path());
    QCOMPARE(logs.size(), 1);
    const DataLog log = readDataLog(data.filePath(logs.front()));
    QVERIFY2(log.problem.empty(), log.problem.c_str());
    QCOMPARE(qsizetype(log.rows.size()), qsizetype(device.finalCount));
}

QTEST_MAIN(tst_soak)
#include "tst_soak.moc"
