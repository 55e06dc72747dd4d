// The data log on the real simulated library, through the real window and
// binding, for every way a scan ends: EndScan, the automatic end, the
// window closed during the scan, and the process ending right after EX_Stop
// without EX_StopComplete (in a child process). Each leaves a data log with
// its header and whole lines only, exactly as many sample sets as the status
// count reports, flushed to disk by the time EX_Stop returns; and no earlier
// data log is ever changed.
//
// "Flushed": this program defines fdatasync and fsync itself (it exports its
// symbols), so the library's calls come here first; each records the file
// it flushes and passes the call on to the C library.
#include "ForwardingDevice.h"
#include "LazyDeviceLibrary.h"
#include "QtDataLog.h"
#include "frmMain.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

using namespace korvex;
using korvex::test::ForwardingDevice;

namespace {

std::mutex g_syncedMutex;
std::set<std::string> g_synced; // files flushed so far, by their path

void noteSync(int fd)
{
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0)
        return;
    const std::lock_guard lock(g_syncedMutex);
    g_synced.emplace(path, static_cast<std::size_t>(length));
}

std::set<std::string> syncedFiles()
{
    const std::lock_guard lock(g_syncedMutex);
    return g_synced;
}

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// The C library's header names the parameter __fildes, a name reserved to it.
extern "C" int fdatasync(int fd) // NOLINT(readability-inconsistent-declaration-parameter-name)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    noteSync(fd);
    return real(fd);
}

extern "C" int fsync(int fd) // NOLINT(readability-inconsistent-declaration-parameter-name)
{
    static const auto real = next<int (*)(int)>("fsync");
    noteSync(fd);
    return real(fd);
}

namespace {

// Passes every call to the real binding. At EX_Stop it notes the files
// flushed by then and the status count once the scan has stopped; with
// exitAfterStop it prints both and ends the process there, as a crash or a
// kill right after the stop would.
class IntegrityDevice final : public ForwardingDevice
{
public:
    explicit IntegrityDevice(DeviceLibrary &inner) : ForwardingDevice(inner) {}

    bool exitAfterStop = false;
    std::int32_t finalCount = -1;
    std::set<std::string> syncedAtStop;

    CallResult EX_Stop(std::int16_t devId) override
    {
        CallResult result = inner().EX_Stop(devId);
        syncedAtStop = syncedFiles();
        std::int32_t a = 0;
        std::uint8_t b = 0;
        std::int32_t flags = 0;
        if (inner().EX_CheckScanStatus(devId, a, b, flags).called())
            finalCount = a;
        if (exitAfterStop) {
            std::printf("count %d\n", finalCount);
            for (const std::string &file : syncedAtStop)
                std::printf("synced %s\n", file.c_str());
            std::fflush(stdout);
            ::_exit(0);
        }
        return result;
    }
};

// The window on the decorated binding, shown, connected, ready to scan.
struct Panel
{
    IntegrityDevice device;
    frmMain window;

    explicit Panel(DeviceLibrary &binding) : device(binding), window(device)
    {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        click("BtnConnect");
    }
    QPushButton *button(const char *name) { return window.findChild<QPushButton *>(QLatin1String(name)); }
    void click(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    void setAutoEnd(bool on, const QString &kib = QStringLiteral("5000"))
    {
        window.findChild<QCheckBox *>(QStringLiteral("chkEnableAutoEnd"))->setChecked(on);
        window.findChild<QLineEdit *>(QStringLiteral("txtLogMaxSize"))->setText(kib);
    }
};

// The child: a scan ended with EndScan, and the process gone inside the
// end procedure right after EX_Stop.
int runChild()
{
    LazyDeviceLibrary binding(KORVEX_BIN_DIR);
    Panel panel(binding);
    panel.device.exitAfterStop = true;
    panel.setAutoEnd(false);
    QTimer::singleShot(150, &panel.window, [&panel] { panel.click("btnEndScan"); });
    panel.click("btnStartScan");
    std::fprintf(stderr, "the scan ended without EX_Stop\n");
    return 1;
}

QByteArray digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class tst_dataIntegrity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyWayOfEnding_data();
    void everyWayOfEnding();

private:
    QTemporaryDir m_data;
    std::unique_ptr<LazyDeviceLibrary> m_binding;
    std::map<QString, QByteArray> m_earlier; // data logs of earlier rows, by name
};

void tst_dataIntegrity::initTestCase()
{
    QVERIFY(m_data.isValid());
    // Read by the library when the binding loads it, at the first call;
    // the child inherits them.
    qputenv("QZSIM_DATA_DIR", m_data.path().toLocal8Bit());
    qputenv("QZSIM_CONNECT_MS", "0");
    qputenv("QZSIM_RATE_HZ", "20000");
    m_binding = std::make_unique<LazyDeviceLibrary>(KORVEX_BIN_DIR);
}

void tst_dataIntegrity::everyWayOfEnding_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("EndScan") << "EndScan";
    QTest::newRow("automatic end") << "automatic end";
    QTest::newRow("window closed during the scan") << "window closed";
    QTest::newRow("process ends after EX_Stop") << "process ends";
}

void tst_dataIntegrity::everyWayOfEnding()
{
    QFETCH(QString, way);
    const QStringList before = dataLogNames(m_data.path());

    std::int32_t count = -1;
    std::set<std::string> synced;
    if (way == QLatin1String("process ends")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVEX_INTEGRITY_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardError().constData());
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("count "))
                count = line.mid(6).toInt();
            else if (line.startsWith("synced "))
                synced.insert(line.mid(7).toStdString());
        }
    } else {
        Panel panel(*m_binding);
        if (way == QLatin1String("automatic end")) {
            panel.setAutoEnd(true, QStringLiteral("8"));
        } else {
            panel.setAutoEnd(false);
            QTimer::singleShot(150, &panel.window, [&panel, way] {
                if (way == QLatin1String("EndScan"))
                    panel.click("btnEndScan");
                else
                    panel.window.windowHandle()->close();
            });
        }
        panel.click("btnStartScan");
        QVERIFY2(QString::fromStdString(panel.window.logText()).endsWith(QStringLiteral("Scan Ended\r\n")),
                 qPrintable(QString::fromStdString(panel.window.logText())));
        QCOMPARE(panel.window.isVisible(), way != QLatin1String("window closed"));
        count = panel.device.finalCount;
        synced = panel.device.syncedAtStop;
    }

    QStringList added = dataLogNames(m_data.path());
    for (const QString &name : before)
        added.removeOne(name);
    QCOMPARE(added.size(), 1);
    const QString path = m_data.filePath(added.front());

    const DataLog log = readDataLog(path);
    QVERIFY2(log.problem.empty(), log.problem.c_str());
    QVERIFY(count > 0);
    QCOMPARE(qsizetype(log.rows.size()), qsizetype(count));
    if (way == QLatin1String("automatic end"))
        QVERIFY2(log.size <= qint64(8) * 1024, qPrintable(QString::number(log.size)));
    QVERIFY2(synced.count(QFileInfo(path).canonicalFilePath().toStdString()) == 1,
             qPrintable(path + QStringLiteral(" was not flushed when EX_Stop returned")));

    for (const auto &[name, hash] : m_earlier)
        QVERIFY2(digest(m_data.filePath(name)) == hash, qPrintable(name + QStringLiteral(" changed")));
    m_earlier[added.front()] = digest(path);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("KORVEX_INTEGRITY_CHILD"))
        return runChild();
    tst_dataIntegrity test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dataIntegrity.moc"
