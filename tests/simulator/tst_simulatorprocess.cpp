// Cases that need the library freshly loaded: every run of the probe is a
// new process with its own environment, so the settings are read anew, no
// connection exists yet, and the end of the process can be watched.
#include "DataLogReader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ProbeRun
{
    int exitCode = -1;
    QStringList out;
    QStringList err; // lines of standard error
};

// The words of the first output line of `command`, after the command.
QStringList reply(const ProbeRun &run, const QString &command)
{
    for (const QString &line : run.out) {
        QStringList words = line.split(QLatin1Char(' '));
        if (words.front() == command)
            return words.mid(1);
    }
    return {};
}

int modeOf(const QString &path)
{
    struct stat st
    {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace

class SimulatorProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void connectSettings_data();
    void connectSettings();
    void rateSetting_data();
    void rateSetting();
    void callsBeforeAnyScan_data();
    void callsBeforeAnyScan();
    void dataFolder_data();
    void dataFolder();
    void dataLogNotCreated_data();
    void dataLogNotCreated();
    void endOfProcess_data();
    void endOfProcess();

private:
    // Runs the probe with args. The environment is this one without any
    // QZSIM_ or XDG_DATA_HOME variable, with HOME in the temporary folder,
    // no connect delay and the data folder {tmp}/data; then `env` applies:
    // "NAME=value" sets, "NAME" removes. {tmp} stands for the temporary folder.
    ProbeRun probe(const QStringList &args, const QStringList &env = {}, const QString &workDir = {}) const;
    QString tmp(const QString &relative = {}) const
    {
        return relative.isEmpty() ? m_tmp->path() : m_tmp->filePath(relative);
    }

    std::unique_ptr<QTemporaryDir> m_tmp;
};

void SimulatorProcessTest::initTestCase()
{
    ::umask(022); // the folders' modes below do not depend on the caller's umask
}

void SimulatorProcessTest::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    QVERIFY(QDir().mkpath(tmp(QStringLiteral("home"))));
}

ProbeRun SimulatorProcessTest::probe(const QStringList &args, const QStringList &env, const QString &workDir) const
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &name : e.keys()) {
        if (name.startsWith(QLatin1String("QZSIM_")))
            e.remove(name);
    }
    e.remove(QStringLiteral("XDG_DATA_HOME"));
    e.insert(QStringLiteral("HOME"), tmp(QStringLiteral("home")));
    e.insert(QStringLiteral("QZSIM_CONNECT_MS"), QStringLiteral("0"));
    e.insert(QStringLiteral("QZSIM_DATA_DIR"), tmp(QStringLiteral("data")));
    for (QString item : env) {
        item.replace(QLatin1String("{tmp}"), tmp());
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            e.remove(item);
        else
            e.insert(item.left(eq), item.mid(eq + 1));
    }

    QProcess process;
    process.setProcessEnvironment(e);
    process.setWorkingDirectory(workDir.isEmpty() ? tmp() : workDir);
    process.start(QStringLiteral(KORVEX_SIMPROBE), args);
    ProbeRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        run.err << QStringLiteral("probe did not finish");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const auto lines = [](const QByteArray &bytes) {
        QStringList list = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
        if (list.back().isEmpty())
            list.removeLast();
        return list;
    };
    run.out = lines(process.readAllStandardOutput());
    run.err = lines(process.readAllStandardError());
    return run;
}

void SimulatorProcessTest::connectSettings_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("connected"); // "connect RESULT ID-IN-THE-REFERENCE"
    QTest::addColumn<int>("searchMs");
    QTest::addColumn<QString>("warning"); // text in the one line on stderr; "" for none

    QTest::newRow("defaults") << QStringList{"QZSIM_CONNECT_MS"} << "connect 1 1" << 1500 << "";
    QTest::newRow("search of 300 ms") << QStringList{"QZSIM_CONNECT_MS=300"} << "connect 1 1" << 300 << "";
    QTest::newRow("no search") << QStringList{} << "connect 1 1" << 0 << "";
    QTest::newRow("negative id") << QStringList{"QZSIM_DEVICE_ID=-7"} << "connect 1 -7" << 0 << "";
    QTest::newRow("lowest id") << QStringList{"QZSIM_DEVICE_ID=-32768"} << "connect 1 -32768" << 0 << "";
    QTest::newRow("highest id") << QStringList{"QZSIM_DEVICE_ID=32767"} << "connect 1 32767" << 0 << "";
    QTest::newRow("id 0") << QStringList{"QZSIM_DEVICE_ID=0"} << "connect 1 0" << 0 << "";
    // Not found after the search; the reference keeps what it held.
    QTest::newRow("no device attached") << QStringList{"QZSIM_ATTACHED=0", "QZSIM_CONNECT_MS=200"} << "connect 0 12345"
                                        << 200 << "";
    QTest::newRow("device attached") << QStringList{"QZSIM_ATTACHED=1"} << "connect 1 1" << 0 << "";

    // Invalid values: one warning naming variable and value, then the default.
    QTest::newRow("id above the range") << QStringList{"QZSIM_DEVICE_ID=32768"} << "connect 1 1" << 0
                                        << "QZSIM_DEVICE_ID=\"32768\"";
    QTest::newRow("id below the range") << QStringList{"QZSIM_DEVICE_ID=-32769"} << "connect 1 1" << 0
                                        << "QZSIM_DEVICE_ID=\"-32769\"";
    QTest::newRow("id not a number") << QStringList{"QZSIM_DEVICE_ID=seven"} << "connect 1 1" << 0
                                     << "QZSIM_DEVICE_ID=\"seven\"";
    QTest::newRow("id with trailing text")
        << QStringList{"QZSIM_DEVICE_ID=12abc"} << "connect 1 1" << 0 << "QZSIM_DEVICE_ID=\"12abc\"";
    QTest::newRow("attached neither 0 nor 1")
        << QStringList{"QZSIM_ATTACHED=yes"} << "connect 1 1" << 0 << "QZSIM_ATTACHED=\"yes\"";
    QTest::newRow("negative search time")
        << QStringList{"QZSIM_CONNECT_MS=-1"} << "connect 1 1" << 1500 << "QZSIM_CONNECT_MS=\"-1\"";
    QTest::newRow("rate 0") << QStringList{"QZSIM_RATE_HZ=0"} << "connect 1 1" << 0 << "QZSIM_RATE_HZ=\"0\"";
    QTest::newRow("rate above the range")
        << QStringList{"QZSIM_RATE_HZ=1000001"} << "connect 1 1" << 0 << "QZSIM_RATE_HZ=\"1000001\"";
    QTest::newRow("rate not whole") << QStringList{"QZSIM_RATE_HZ=12.5"} << "connect 1 1" << 0
                                    << "QZSIM_RATE_HZ=\"12.5\"";
    QTest::newRow("seed negative") << QStringList{"QZSIM_SEED=-1"} << "connect 1 1" << 0 << "QZSIM_SEED=\"-1\"";
    QTest::newRow("empty data folder") << QStringList{"QZSIM_DATA_DIR="} << "connect 1 1" << 0 << "QZSIM_DATA_DIR=\"\"";
}

void SimulatorProcessTest::connectSettings()
{
    QFETCH(QStringList, env);
    QFETCH(QString, connected);
    QFETCH(int, searchMs);
    QFETCH(QString, warning);

    const ProbeRun run = probe({QStringLiteral("timed-connect")}, env);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.size(), 1);
    QStringList words = run.out.front().split(QLatin1Char(' '));
    QCOMPARE(words.size(), 4);
    const int ms = words.takeLast().toInt();
    QCOMPARE(words.join(QLatin1Char(' ')), connected);
    QVERIFY2(ms >= searchMs && ms < searchMs + 1000, qPrintable(QString::number(ms)));
    if (warning.isEmpty()) {
        QCOMPARE(run.err, QStringList());
    } else {
        QCOMPARE(run.err.size(), 1);
        QVERIFY2(run.err.front().contains(warning), qPrintable(run.err.front()));
    }
}

void SimulatorProcessTest::rateSetting_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<int>("rate");
    QTest::newRow("lowest") << QStringList{"QZSIM_RATE_HZ=1"} << 1;
    QTest::newRow("50 per second") << QStringList{"QZSIM_RATE_HZ=50"} << 50;
    QTest::newRow("default") << QStringList{} << 1000;
    QTest::newRow("invalid gives the default") << QStringList{"QZSIM_RATE_HZ=0"} << 1000;
    QTest::newRow("highest") << QStringList{"QZSIM_RATE_HZ=1000000"} << 1000000;
}

void SimulatorProcessTest::rateSetting()
{
    QFETCH(QStringList, env);
    QFETCH(int, rate);

    const ProbeRun run = probe({"connect", "run", "sleep", "300", "stop", "status", "complete"}, env);
    QCOMPARE(run.exitCode, 0);
    const QStringList status = reply(run, QStringLiteral("status"));
    QCOMPARE(status.size(), 4);
    const qint64 count = status[1].toLongLong();
    // At least the 300 ms between run and stop; at most a second more.
    QVERIFY2(count >= qint64(std::floor(rate * 0.3)) + 1 && count <= qint64(rate * 1.3) + 1,
             qPrintable(QString::number(count)));

    const QStringList logs = dataLogNames(tmp(QStringLiteral("data")));
    QCOMPARE(logs.size(), 1);
    const DataLog log = readDataLog(tmp(QStringLiteral("data/")) + logs.front());
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    QCOMPARE(log.rows.size(), count);
}

void SimulatorProcessTest::callsBeforeAnyScan_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("run, not connected") << QStringList{} << QStringList{"run"} << QStringList{"run 0"};
    QTest::newRow("options, not connected") << QStringList{} << QStringList{"opt", "9", "8"} << QStringList{"opt 0"};
    QTest::newRow("status, not connected") << QStringList{} << QStringList{"status"} << QStringList{"status 0 0 0 0"};
    QTest::newRow("stop, not connected") << QStringList{} << QStringList{"stop", "complete"}
                                         << QStringList{"stop 0", "complete 0"};
    QTest::newRow("no device attached") << QStringList{"QZSIM_ATTACHED=0"}
                                        << QStringList{"connect", "opt", "9", "8", "run", "status", "stop", "complete"}
                                        << QStringList{"connect 0 12345", "opt 0",  "run 0",
                                                       "status 0 0 0 0",  "stop 0", "complete 0"};
    QTest::newRow("null reference connects nothing")
        << QStringList{} << QStringList{"connect-null", "run", "connect", "run", "complete"}
        << QStringList{"connect-null 0", "run 0", "connect 1 1", "run 1", "complete 1"};
    QTest::newRow("connected, no scan yet") << QStringList{} << QStringList{"connect", "status", "stop", "complete"}
                                            << QStringList{"connect 1 1", "status 1 0 0 0", "stop 0", "complete 0"};
}

void SimulatorProcessTest::callsBeforeAnyScan()
{
    QFETCH(QStringList, env);
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);

    const ProbeRun run = probe(args, env);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    QCOMPARE(run.err, QStringList());
}

void SimulatorProcessTest::dataFolder_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("workDir");     // below {tmp}; made before the run
    QTest::addColumn<QString>("folder");      // where the data log must be, below {tmp}
    QTest::addColumn<QString>("createdFrom"); // first folder the library has to make

    QTest::newRow("QZSIM_DATA_DIR") << QStringList{"QZSIM_DATA_DIR={tmp}/logs/a/b"} << ""
                                    << "logs/a/b"
                                    << "logs";
    QTest::newRow("QZSIM_DATA_DIR relative to the working folder") << QStringList{"QZSIM_DATA_DIR=rel/logs"} << "work"
                                                                   << "work/rel/logs"
                                                                   << "work/rel";
    QTest::newRow("XDG_DATA_HOME") << QStringList{"QZSIM_DATA_DIR", "XDG_DATA_HOME={tmp}/xdg"} << ""
                                   << "xdg/korvex-panel/datalogs"
                                   << "xdg";
    QTest::newRow("HOME when no XDG_DATA_HOME") << QStringList{"QZSIM_DATA_DIR"} << ""
                                                << "home/.local/share/korvex-panel/datalogs"
                                                << "home/.local";
    QTest::newRow("relative XDG_DATA_HOME is ignored") << QStringList{"QZSIM_DATA_DIR", "XDG_DATA_HOME=xdg"} << ""
                                                       << "home/.local/share/korvex-panel/datalogs"
                                                       << "home/.local";
}

void SimulatorProcessTest::dataFolder()
{
    QFETCH(QStringList, env);
    QFETCH(QString, workDir);
    QFETCH(QString, folder);
    QFETCH(QString, createdFrom);

    if (!workDir.isEmpty())
        QVERIFY(QDir().mkpath(tmp(workDir)));
    const ProbeRun run = probe({"connect", "run", "complete"}, env, workDir.isEmpty() ? QString() : tmp(workDir));
    QCOMPARE(run.out, QStringList({"connect 1 1", "run 1", "complete 1"}));
    QCOMPARE(run.err, QStringList());

    const QStringList logs = dataLogNames(tmp(folder));
    QCOMPARE(logs.size(), 1);
    const DataLog log = readDataLog(tmp(folder) + QLatin1Char('/') + logs.front());
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));
    // Every folder the library made is the owner's alone.
    for (QString dir = folder; dir.size() >= createdFrom.size(); dir = QFileInfo(dir).path())
        QVERIFY2(modeOf(tmp(dir)) == 0700, qPrintable(QStringLiteral("%1: %2").arg(dir).arg(modeOf(tmp(dir)), 0, 8)));
}

void SimulatorProcessTest::dataLogNotCreated_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("message"); // text in the one line on stderr

    QTest::newRow("a file where a parent folder should be") << "file above"
                                                            << "cannot create the data folder";
    QTest::newRow("a file where the folder should be") << "file"
                                                       << "cannot open the data folder";
    QTest::newRow("symbolic link to a file at the name") << "link"
                                                         << "symbolic link";
    QTest::newRow("dangling symbolic link at the name") << "dangling link"
                                                        << "symbolic link";
}

void SimulatorProcessTest::dataLogNotCreated()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, message);

    const QString data = tmp(QStringLiteral("data"));
    const QString target = tmp(QStringLiteral("target.csv"));
    QStringList env;
    if (obstacle == QLatin1String("file above") || obstacle == QLatin1String("file")) {
        QFile file(tmp(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        env << (obstacle == QLatin1String("file") ? "QZSIM_DATA_DIR={tmp}/plain" : "QZSIM_DATA_DIR={tmp}/plain/logs");
    } else {
        // Links at this second's name and the next ones, where the scan
        // would put its data log.
        QVERIFY(QDir().mkpath(data));
        if (obstacle == QLatin1String("link")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me\n");
        }
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = -2; s <= 10; ++s) {
            const QString name = now.addSecs(s).toString(QStringLiteral("'scan-'yyyyMMdd-HHmmss'.csv'"));
            QVERIFY(QFile::link(target, data + QLatin1Char('/') + name));
        }
    }

    const ProbeRun run = probe({"connect", "run", "status"}, env);
    QVERIFY2(run.out == QStringList({"connect 1 1", "run 0", "status 1 0 0 0"}),
             qPrintable(run.out.join(QLatin1String("; ")) + QLatin1String(" with ")
                        + dataLogNames(data).join(QLatin1String(" "))));
    QCOMPARE(run.err.size(), 1);
    QVERIFY2(run.err.front().contains(message), qPrintable(run.err.front()));

    if (obstacle == QLatin1String("link")) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me\n"));
    } else if (obstacle == QLatin1String("dangling link")) {
        QVERIFY(!QFileInfo::exists(target));
    }
    if (obstacle.contains(QLatin1String("link"))) {
        for (const QString &name : dataLogNames(data))
            QVERIFY2(QFileInfo(data + QLatin1Char('/') + name).isSymLink(), qPrintable(name));
    }
}

void SimulatorProcessTest::endOfProcess_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("counted"); // the reply whose count the data log must match

    // Leaving, or unloading the library, with a scan running: the library
    // ends the scan itself, and every sample set up to then is in the file.
    // 155 ms is off the worker's 10 ms blocks, so some sample sets are still
    // unwritten when the end comes. After the unload the probe lives on for
    // a while: a worker left running in unmapped code would crash it.
    QTest::newRow("exit while scanning") << QStringList{"connect", "run", "sleep", "155", "elapsed"} << "elapsed";
    QTest::newRow("unload while scanning")
        << QStringList{"connect", "run", "sleep", "155", "elapsed", "unload", "sleep", "50"} << "elapsed";
    // EX_Stop leaves a complete file even when nothing else runs after it.
    QTest::newRow("EX_Stop, then _exit") << QStringList{"connect", "run", "sleep", "150", "stop", "status", "exit"}
                                         << "status";
    QTest::newRow("automatic end, then exit")
        << QStringList{"connect", "opt", "9", "4", "run", "wait-end"} << "wait-end";
}

void SimulatorProcessTest::endOfProcess()
{
    QFETCH(QStringList, args);
    QFETCH(QString, counted);
    constexpr int kRate = 5000;

    const ProbeRun run = probe(args, {QStringLiteral("QZSIM_RATE_HZ=5000")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QStringList());
    if (args.contains(QLatin1String("unload")))
        QCOMPARE(reply(run, QStringLiteral("unload")), QStringList{"1"});

    const QStringList logs = dataLogNames(tmp(QStringLiteral("data")));
    QCOMPARE(logs.size(), 1);
    const DataLog log = readDataLog(tmp(QStringLiteral("data/")) + logs.front());
    QVERIFY2(log.problem.isEmpty(), qPrintable(log.problem));

    const QStringList words = reply(run, counted);
    QVERIFY(!words.isEmpty());
    if (counted == QLatin1String("elapsed")) {
        // Everything up to the moment the probe began to leave.
        const qint64 due = qint64(words[0].toLongLong()) * kRate / 1000 + 1;
        QVERIFY2(log.rows.size() >= due, qPrintable(QStringLiteral("%1 < %2").arg(log.rows.size()).arg(due)));
    } else if (counted == QLatin1String("status")) {
        QCOMPARE(words[2], QStringLiteral("3"));
        QCOMPARE(log.rows.size(), words[1].toLongLong());
    } else {
        QCOMPARE(words[1], QStringLiteral("2"));
        QCOMPARE(log.rows.size(), words[0].toLongLong());
        QVERIFY(log.size <= 4096);
    }
}

QTEST_GUILESS_MAIN(SimulatorProcessTest)
#include "tst_simulatorprocess.moc"
