#include "DataLogReader.h"

#include <QDir>
#include <QFile>

namespace {

// digits '.' exactly `decimals` digits, optionally signed.
bool parseFixed(QByteArrayView field, int decimals, bool signedValue, double &value)
{
    qsizetype i = 0;
    if (signedValue && i < field.size() && field[i] == '-')
        ++i;
    const qsizetype digitsStart = i;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9')
        ++i;
    if (i == digitsStart || i >= field.size() || field[i] != '.')
        return false;
    const qsizetype point = i++;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9')
        ++i;
    if (i != field.size() || i - point - 1 != decimals)
        return false;
    bool ok = false;
    value = field.toByteArray().toDouble(&ok);
    return ok;
}

} // namespace

DataLog readDataLog(const QString &path)
{
    DataLog log;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log.problem = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return log;
    }
    const QByteArray content = file.readAll();
    log.size = content.size();
    if (!content.endsWith('\n')) {
        log.problem = QStringLiteral("%1 does not end with a complete line").arg(path);
        return log;
    }
    const QList<QByteArray> lines = content.chopped(1).split('\n');
    if (lines.front() != kExpectedHeader) {
        log.problem = QStringLiteral("header is \"%1\"").arg(QString::fromLatin1(lines.front()));
        return log;
    }
    log.rows.reserve(lines.size() - 1);
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QList<QByteArray> fields = lines[n].split(',');
        std::array<double, 9> row{};
        bool ok = fields.size() == 9 && parseFixed(fields[0], 6, false, row[0]);
        for (int c = 1; ok && c < 9; ++c)
            ok = parseFixed(fields[c], 4, true, row[c]) && row[c] >= -10.0 && row[c] <= 10.0;
        if (ok && !log.rows.isEmpty() && row[0] <= log.rows.back()[0])
            ok = false;
        if (!ok) {
            log.problem = QStringLiteral("line %1 is \"%2\"").arg(n + 1).arg(QString::fromLatin1(lines[n]));
            return log;
        }
        log.rows.append(row);
    }
    return log;
}

QStringList dataLogNames(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}
