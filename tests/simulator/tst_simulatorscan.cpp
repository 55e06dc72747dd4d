// The simulated library loaded once into this process, connected, and
// scanning at 20 000 sample sets per second into a temporary data folder:
// the data log, the automatic end, stopping, the status, and callers on
// several threads.
#include "DataLogReader.h"
#include "SimulatorLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <optional>
#include <thread>

#include <sys/resource.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 20000;
constexpr std::int16_t kId = -42;

struct Status
{
    int result = 0;
    std::int32_t a = 0;
    std::uint8_t b = 0;
    std::int32_t flags = 0;
};

// Sample sets due between a start and a stop: those at 0, 1/rate, ...
std::int64_t sampleSetsIn(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * kRate / 1'000'000 + 1;
}

} // namespace

class SimulatorScanTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dataLogFormat();
    void newDataLogEveryScanNeverOverwriting();
    void automaticEnd_data();
    void automaticEnd();
    void maximumSizeAppliesToTheNextScanOnly();
    void dataLogOptions_data();
    void dataLogOptions();
    void stopWritesEverySampleSet_data();
    void stopWritesEverySampleSet();
    void callsDuringAScan();
    void statusInOut();
    void writeFailureEndsTheScan();
    void concurrentCallers();

private:
    Status status(std::int32_t previousA = 0) const
    {
        Status s;
        s.a = previousA;
        s.result = m_lib.checkScanStatus(kId, &s.a, &s.b, &s.flags);
        return s;
    }
    // Polls until the acquisition is no longer running (5 s at most).
    Status waitUntilEnded() const
    {
        const auto deadline = Clock::now() + 5s;
        Status s = status();
        while ((s.flags & 1) != 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            s = status();
        }
        return s;
    }
    // The one data log that is new since `before`; empty when not exactly one.
    QString newDataLog(const QStringList &before) const
    {
        QStringList now = dataLogNames(m_dataDir);
        for (const QString &name : before)
            now.removeOne(name);
        return now.size() == 1 ? m_dataDir + QLatin1Char('/') + now.front() : QString();
    }

    QTemporaryDir m_tmp;
    QString m_dataDir;
    mutable SimulatorLibrary m_lib;
};

void SimulatorScanTest::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_dataDir = m_tmp.filePath(QStringLiteral("datalogs"));
    // The library reads these when it is loaded, just below.
    ::setenv("QZSIM_CONNECT_MS", "0", 1);
    ::setenv("QZSIM_DEVICE_ID", "-42", 1);
    ::setenv("QZSIM_RATE_HZ", "20000", 1);
    ::setenv("QZSIM_ATTACHED", "1", 1);
    ::setenv("QZSIM_DATA_DIR", QFile::encodeName(m_dataDir).constData(), 1);
    ::unsetenv("QZSIM_SEED");
    QVERIFY2(m_lib.load(), m_lib.error().c_str());

    std::int16_t id = 0;
    QCOMPARE(m_lib.connect(&id), 1);
    QCOMPARE(id, kId);
}

void SimulatorScanTest::init()
{
    // Each test starts with an empty data folder (made by the first scan).
    QDir dir(m_dataDir);
    for (const QString &name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden))
        QVERIFY(dir.remove(name));
}

void SimulatorScanTest::cleanup()
{
    // A failed test may leave a scan behind; the next one starts idle.
    m_lib.stopComplete(kId);
}

void SimulatorScanTest::dataLogFormat()
{
    const QStringList before = dataLogNames(m_dataDir);
    const QDateTime started = QDateTime::currentDateTime();
    QCOMPARE(m_lib.run(kId), 1);
    std::this_thread::sleep_for(150ms);
    QCOMPARE(m_lib.stop(kId), 1);
    const Status s = status();
    QCOMPARE(m_lib.stopComplete(kId), 1);

    const QString path = newDataLog(before);
    QVERIFY2(!path.isEmpty(), "one new data log per scan");
    // scan-YYYYMMDD-HHMMSS.csv, local time of the start.
    const QRegularExpressionMatch name =
        QRegularExpression(QStringLiteral("^scan-(\\d{8}-\\d{6})\\.csv$")).match(QFileInfo(path).fileName());
    QVERIFY2(name.hasMatch(), qPrintable(path));
    const QDateTime named = QDateTime::fromString(name.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
    QVERIFY2(std::abs(named.secsTo(started)) <= 2, qPrintable(name.captured(1)));

    const DataLog log = readDataLog(path);
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.rows.size(), s.a);
    QVERIFY(s.a >= kRate / 10);

    // The documented waveforms, within the noise (1 mV standard deviation)
    // plus rounding. Square and sawtooth are not compared right at their
    // jumps, where one sample period decides the side.
    constexpr double twoPi = 2 * std::numbers::pi;
    const auto phase = [](double cycles) { return cycles - std::floor(cycles); };
    const std::array<std::function<std::optional<double>(double)>, 7> expected = {
        [&](double t) { return std::optional(5 * std::sin(twoPi * t)); },
        [&](double t) { return std::optional(2 * std::sin(twoPi * 10 * t)); },
        [&](double t) -> std::optional<double> {
            const double p = phase(2 * t);
            const double twoSamples = 2 * 2.0 / kRate; // in cycles of the 2 Hz wave
            if (std::abs(p - 0.5) < twoSamples || p < twoSamples || p > 1 - twoSamples)
                return std::nullopt;
            return p < 0.5 ? 3.0 : -3.0;
        },
        [&](double t) {
            const double p = phase(0.5 * t);
            return std::optional(p < 0.5 ? -4 + 16 * p : 12 - 16 * p);
        },
        [&](double t) -> std::optional<double> {
            const double p = phase(t);
            if (p < 2.0 / kRate || p > 1 - 2.0 / kRate)
                return std::nullopt;
            return 5 * p;
        },
        [](double) { return std::optional(2.5); },
        [](double) { return std::optional(0.0); },
    };
    for (qsizetype i = 0; i < log.rows.size(); ++i) {
        const auto &row = log.rows[i];
        const double t = double(i) / kRate;
        QVERIFY2(std::abs(row[0] - t) < 0.6e-6, qPrintable(QString::number(i)));
        for (int c = 0; c < 7; ++c) {
            const std::optional<double> v = expected[c](t);
            if (v && std::abs(row[c + 1] - *v) > 0.008)
                QFAIL(qPrintable(QStringLiteral("line %1, ch%2: %3 V, expected %4 V")
                                     .arg(i + 2)
                                     .arg(c + 1)
                                     .arg(row[c + 1])
                                     .arg(*v)));
        }
        // Random walk from 0 V: small steps at this rate.
        const double previous = i == 0 ? 0.0 : log.rows[i - 1][8];
        QVERIFY2(std::abs(row[8] - previous) < 0.05, qPrintable(QString::number(i)));
    }
}

void SimulatorScanTest::newDataLogEveryScanNeverOverwriting()
{
    // Earlier data logs under the names of this second and the next ones.
    QVERIFY(QDir().mkpath(m_dataDir));
    const QDateTime now = QDateTime::currentDateTime();
    QSet<QString> earlierBases;
    for (int s = -2; s <= 10; ++s) {
        const QString base = now.addSecs(s).toString(QStringLiteral("'scan-'yyyyMMdd-HHmmss"));
        earlierBases.insert(base);
        QFile f(m_dataDir + QLatin1Char('/') + base + QStringLiteral(".csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier data\n");
    }
    const QStringList earlier = dataLogNames(m_dataDir);

    for (int scan = 0; scan < 3; ++scan) {
        QCOMPARE(m_lib.run(kId), 1);
        QCOMPARE(m_lib.stopComplete(kId), 1);
    }

    for (const QString &name : earlier) {
        QFile f(m_dataDir + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("earlier data\n"));
    }
    QStringList added = dataLogNames(m_dataDir);
    for (const QString &name : earlier)
        added.removeOne(name);
    QCOMPARE(added.size(), 3);
    const QRegularExpression numbered(QStringLiteral("^(scan-\\d{8}-\\d{6})-(\\d+)\\.csv$"));
    for (const QString &name : added) {
        const QRegularExpressionMatch m = numbered.match(name);
        QVERIFY2(m.hasMatch() && earlierBases.contains(m.captured(1)) && m.captured(2).toInt() >= 2, qPrintable(name));
        const DataLog log = readDataLog(m_dataDir + QLatin1Char('/') + name);
        QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    }
}

void SimulatorScanTest::automaticEnd_data()
{
    QTest::addColumn<int>("kib");
    QTest::newRow("1 KiB") << 1;
    QTest::newRow("8 KiB") << 8;
    QTest::newRow("200 KiB") << 200;
}

void SimulatorScanTest::automaticEnd()
{
    QFETCH(int, kib);
    const qint64 maxBytes = qint64(kib) * 1024;
    const QStringList before = dataLogNames(m_dataDir);
    QCOMPARE(m_lib.setDataLogOptions(kId, 9, kib, 0), 1);
    QCOMPARE(m_lib.run(kId), 1);
    const Status s = waitUntilEnded();

    QCOMPARE(s.result, 1);
    QCOMPARE(s.b, std::uint8_t(2));
    QCOMPARE(s.flags & (1 | 2 | 8 | 16), 2 | 8);

    // Complete lines only, never past the maximum, and filled up to it:
    // the line that would have crossed it is the one left out.
    const QString path = newDataLog(before);
    QVERIFY(!path.isEmpty());
    const DataLog log = readDataLog(path);
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QVERIFY2(log.size <= maxBytes, qPrintable(QString::number(log.size)));
    QVERIFY2(log.size > maxBytes - kLongestLine, qPrintable(QString::number(log.size)));
    QCOMPARE(log.rows.size(), s.a);

    // The acquisition has ended: nothing more arrives, before or after the
    // caller's stop, and the outcome stays reported.
    std::this_thread::sleep_for(30ms);
    QCOMPARE(QFileInfo(path).size(), log.size);
    QCOMPARE(m_lib.stop(kId), 1);
    QCOMPARE(m_lib.stopComplete(kId), 1);
    QCOMPARE(QFileInfo(path).size(), log.size);
    const Status after = status(s.a);
    QCOMPARE(after.b, std::uint8_t(2));
    QCOMPARE(after.a, s.a);
    QCOMPARE(after.flags, 2 | 8);
}

void SimulatorScanTest::maximumSizeAppliesToTheNextScanOnly()
{
    QStringList before = dataLogNames(m_dataDir);
    QCOMPARE(m_lib.setDataLogOptions(kId, 9, 1, 0), 1);
    QCOMPARE(m_lib.run(kId), 1);
    QCOMPARE(waitUntilEnded().b, std::uint8_t(2));
    const QString first = newDataLog(before);
    QVERIFY(!first.isEmpty());
    before = dataLogNames(m_dataDir);

    // Straight on to the next scan, without EX_Stop: the ended scan is
    // completed, and the new one has no maximum.
    QCOMPARE(m_lib.run(kId), 1);
    QCOMPARE(status().flags & (1 | 2 | 8), 1);
    std::this_thread::sleep_for(60ms); // some 1200 lines, far past 1 KiB
    Status s = status();
    QCOMPARE(s.flags & (1 | 2 | 8), 1);
    QCOMPARE(m_lib.stopComplete(kId), 1);
    s = status();

    const DataLog firstLog = readDataLog(first);
    QVERIFY2(firstLog.problem.isEmpty(), qPrintable(firstLog.problem));
    QVERIFY(firstLog.size <= 1024);
    const QString second = newDataLog(before);
    QVERIFY(!second.isEmpty());
    const DataLog secondLog = readDataLog(second);
    QVERIFY2(secondLog.problem.isEmpty(), qPrintable(secondLog.problem));
    QVERIFY(secondLog.size > 50 * 1024LL);
    QCOMPARE(secondLog.rows.size(), s.a);
}

void SimulatorScanTest::dataLogOptions_data()
{
    QTest::addColumn<int>("idOffset");
    QTest::addColumn<int>("option");
    QTest::addColumn<int>("kib");
    QTest::addColumn<int>("reserved");
    QTest::addColumn<bool>("accepted");

    // Accepted sizes are large enough not to end the 20 ms scan below.
    QTest::newRow("maximum size") << 0 << 9 << 4096 << 0 << true;
    QTest::newRow("reserved is ignored") << 0 << 9 << 4096 << 77 << true;
    // 2^31 - 1 KiB is some 2 TiB: in 32 bits it would wrap to a negative size.
    QTest::newRow("largest size") << 0 << 9 << INT_MAX << 0 << true;
    QTest::newRow("option 8") << 0 << 8 << 8 << 0 << false;
    QTest::newRow("option 10") << 0 << 10 << 8 << 0 << false;
    QTest::newRow("option 0") << 0 << 0 << 8 << 0 << false;
    QTest::newRow("option -9") << 0 << -9 << 8 << 0 << false;
    QTest::newRow("size 0") << 0 << 9 << 0 << 0 << false;
    QTest::newRow("size -1") << 0 << 9 << -1 << 0 << false;
    QTest::newRow("size INT_MIN") << 0 << 9 << INT_MIN << 0 << false;
    QTest::newRow("wrong id") << 1 << 9 << 8 << 0 << false;
    QTest::newRow("other id") << 42 + 42 << 9 << 8 << 0 << false; // +42: the id's sign flipped
}

void SimulatorScanTest::dataLogOptions()
{
    QFETCH(int, idOffset);
    QFETCH(int, option);
    QFETCH(int, kib);
    QFETCH(int, reserved);
    QFETCH(bool, accepted);

    QCOMPARE(m_lib.setDataLogOptions(std::int16_t(kId + idOffset), option, kib, reserved), accepted ? 1 : 0);
    // The next scan shows whether the maximum was armed (and a refused call
    // armed nothing).
    QCOMPARE(m_lib.run(kId), 1);
    std::this_thread::sleep_for(20ms);
    const Status s = status();
    QCOMPARE(s.flags & 2, accepted ? 2 : 0);
    QCOMPARE(s.flags & (1 | 8), 1);
    QCOMPARE(m_lib.stopComplete(kId), 1);
}

void SimulatorScanTest::stopWritesEverySampleSet_data()
{
    QTest::addColumn<bool>("stopFirst");
    QTest::newRow("EX_Stop, then EX_StopComplete") << true;
    QTest::newRow("EX_StopComplete alone") << false;
}

void SimulatorScanTest::stopWritesEverySampleSet()
{
    QFETCH(bool, stopFirst);
    const QStringList before = dataLogNames(m_dataDir);

    const auto beforeRun = Clock::now();
    QCOMPARE(m_lib.run(kId), 1);
    const auto afterRun = Clock::now();
    const QString path = newDataLog(before);
    QVERIFY(!path.isEmpty());
    std::this_thread::sleep_for(150ms);
    const auto beforeStop = Clock::now();
    QCOMPARE(stopFirst ? m_lib.stop(kId) : m_lib.stopComplete(kId), 1);
    const auto afterStop = Clock::now();

    const Status s = status();
    QCOMPARE(s.b, std::uint8_t(3));
    QCOMPARE(s.flags & (1 | 8 | 16), 0);
    // Paced by the clock: every sample set up to the stop, none beyond it.
    QVERIFY2(s.a >= sampleSetsIn(beforeStop - afterRun), qPrintable(QString::number(s.a)));
    QVERIFY2(s.a <= sampleSetsIn(afterStop - beforeRun), qPrintable(QString::number(s.a)));

    // All of them are in the file once EX_Stop returns.
    DataLog log = readDataLog(path);
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.rows.size(), s.a);
    QCOMPARE(log.rows.back()[0], std::round((s.a - 1) * 1e6 / kRate) / 1e6);

    if (stopFirst)
        QCOMPARE(m_lib.stopComplete(kId), 1);
    QCOMPARE(QFileInfo(path).size(), log.size);
    // Nothing is left to stop: harmless, and the report stays.
    QCOMPARE(m_lib.stop(kId), 0);
    QCOMPARE(m_lib.stopComplete(kId), 0);
    const Status after = status(s.a);
    QCOMPARE(after.a, s.a);
    QCOMPARE(after.b, std::uint8_t(3));
    QCOMPARE(after.flags, 0);
}

void SimulatorScanTest::callsDuringAScan()
{
    const QStringList before = dataLogNames(m_dataDir);
    QCOMPARE(m_lib.run(kId), 1);

    QCOMPARE(m_lib.run(kId), 0);                        // already runs
    QCOMPARE(m_lib.setDataLogOptions(kId, 9, 1, 0), 0); // not while scanning
    QCOMPARE(m_lib.stop(kId + 1), 0);                   // not our device
    QCOMPARE(m_lib.stopComplete(kId + 1), 0);
    std::int16_t id = 0;
    QCOMPARE(m_lib.connect(&id), 1); // same device, scan goes on
    QCOMPARE(id, kId);

    std::this_thread::sleep_for(50ms);
    const Status s = status();
    QCOMPARE(s.b, std::uint8_t(1));
    QCOMPARE(s.flags & (1 | 2 | 8), 1);
    QCOMPARE(m_lib.stopComplete(kId), 1);

    const Status done = status();
    const DataLog log = readDataLog(newDataLog(before));
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.rows.size(), done.a);
    QVERIFY(done.a > s.a);

    // The refused option armed nothing for the next scan either.
    QCOMPARE(m_lib.run(kId), 1);
    QCOMPARE(status().flags & 2, 0);
    QCOMPARE(m_lib.stopComplete(kId), 1);
}

void SimulatorScanTest::statusInOut()
{
    // Refused without writing: a null pointer, or another device's id.
    std::int32_t a = -5;
    std::uint8_t b = 99;
    std::int32_t flags = -7;
    QCOMPARE(m_lib.checkScanStatus(kId, nullptr, &b, &flags), 0);
    QCOMPARE(m_lib.checkScanStatus(kId, &a, nullptr, &flags), 0);
    QCOMPARE(m_lib.checkScanStatus(kId, &a, &b, nullptr), 0);
    QCOMPARE(m_lib.checkScanStatus(kId + 1, &a, &b, &flags), 0);
    QCOMPARE(a, -5);
    QCOMPARE(b, std::uint8_t(99));
    QCOMPARE(flags, -7);

    // While scanning, as the panel calls it: the three variables start at 0
    // and each call gets back what the previous one left. Bit 4 says the
    // count has moved since that previous call.
    a = 0;
    b = 0;
    flags = 0;
    QCOMPARE(m_lib.run(kId), 1);
    int moved = 0;
    int unchanged = 0;
    int wrong = 0;
    const auto until = Clock::now() + 150ms;
    while (Clock::now() < until) {
        const std::int32_t previous = a;
        if (m_lib.checkScanStatus(kId, &a, &b, &flags) != 1 || a < previous || b != 1
            || ((flags & 4) != 0) != (a != previous))
            ++wrong;
        ++((flags & 4) ? moved : unchanged);
    }
    QCOMPARE(wrong, 0);
    QVERIFY2(moved >= 5 && unchanged > 0, qPrintable(QStringLiteral("%1 %2").arg(moved).arg(unchanged)));

    // Stopped: the count stays, so only an out-of-date a gets bit 4.
    QCOMPARE(m_lib.stop(kId), 1);
    QCOMPARE(m_lib.checkScanStatus(kId, &a, &b, &flags), 1);
    const std::int32_t final = a;
    QCOMPARE(m_lib.checkScanStatus(kId, &a, &b, &flags), 1);
    QCOMPARE(flags & 4, 0);
    QCOMPARE(a, final);
    for (std::int32_t stale : {0, final - 1, final + 5}) {
        a = stale;
        QCOMPARE(m_lib.checkScanStatus(kId, &a, &b, &flags), 1);
        QCOMPARE(flags & 4, 4);
        QCOMPARE(a, final);
        QCOMPARE(b, std::uint8_t(3));
    }
    QCOMPARE(m_lib.stopComplete(kId), 1);
}

void SimulatorScanTest::writeFailureEndsTheScan()
{
    // A file-size limit makes writes fail as a full disk would, for root too.
    const QStringList before = dataLogNames(m_dataDir);
    constexpr rlim_t kLimit = 40000;
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kLimit)
        QSKIP("the file-size limit is already below what this test needs");
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = kLimit;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QCOMPARE(m_lib.run(kId), 1);
    const Status s = waitUntilEnded();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(s.b, std::uint8_t(4));
    QCOMPARE(s.flags & (1 | 2 | 8 | 16), 16);
    // Cut back to whole lines, every one of them counted.
    const DataLog log = readDataLog(newDataLog(before));
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QVERIFY(log.size <= qint64(kLimit));
    QVERIFY(log.size > qint64(kLimit) - kLongestLine);
    QCOMPARE(log.rows.size(), s.a);

    QCOMPARE(m_lib.stop(kId), 1);
    QCOMPARE(m_lib.stopComplete(kId), 1);
    QCOMPARE(status().b, std::uint8_t(4));
    QCOMPARE(status().flags & 16, 16);
}

void SimulatorScanTest::concurrentCallers()
{
    std::atomic<bool> done{false};
    std::atomic<long> polls{0};
    std::atomic<long> badPolls{0};
    std::atomic<long> badConnects{0};

    // The panel's busy loop, with a check that every report is consistent:
    // the scanning bit goes with state 1, the automatic end only when armed.
    std::thread poller([&] {
        std::int32_t a = 0;
        std::uint8_t b = 0;
        std::int32_t flags = 0;
        while (!done.load()) {
            const bool ok = m_lib.checkScanStatus(kId, &a, &b, &flags) == 1 && b <= 4 && a >= 0
                            && ((flags & 1) != 0) == (b == 1) && ((flags & 8) == 0 || (flags & 2) != 0)
                            && ((flags & 8) != 0) == (b == 2);
            if (!ok)
                ++badPolls;
            ++polls;
        }
    });
    std::thread connector([&] {
        while (!done.load()) {
            std::int16_t id = 0;
            if (m_lib.connect(&id) != 1 || id != kId)
                ++badConnects;
            std::this_thread::sleep_for(1ms);
        }
    });

    struct Scan
    {
        QString path;
        std::int32_t count;
    };
    QList<Scan> scans;
    bool allStarted = true;
    for (int i = 0; i < 24 && allStarted; ++i) {
        const QStringList before = dataLogNames(m_dataDir);
        const int variant = i % 3;
        if (variant == 2)
            m_lib.setDataLogOptions(kId, 9, 1, 0); // ends within a millisecond
        if (m_lib.run(kId) != 1) {
            allStarted = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 3));
        if (variant != 1)
            m_lib.stop(kId);
        m_lib.stopComplete(kId);
        scans.append({newDataLog(before), status().a});
    }
    done = true;
    poller.join();
    connector.join();

    QVERIFY(allStarted);
    QCOMPARE(badPolls.load(), 0L);
    QCOMPARE(badConnects.load(), 0L);
    QVERIFY(polls.load() > 1000);
    for (const Scan &scan : scans) {
        QVERIFY(!scan.path.isEmpty());
        const DataLog log = readDataLog(scan.path);
        QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
        QCOMPARE(log.rows.size(), scan.count);
    }
}

QTEST_GUILESS_MAIN(SimulatorScanTest)
#include "tst_simulatorscan.moc"
