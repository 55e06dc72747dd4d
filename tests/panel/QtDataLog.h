// The data-log reader (tests/simulator/DataLogReader.h) for tests that
// name their folders and files with Qt's strings.
#pragma once

#include "../simulator/DataLogReader.h"

#include <QString>
#include <QStringList>

inline DataLog readDataLog(const QString &path) { return readDataLog(std::filesystem::path(path.toStdString())); }

inline QStringList dataLogNames(const QString &dir)
{
    QStringList names;
    for (const std::string &name : dataLogNames(std::filesystem::path(dir.toStdString())))
        names << QString::fromStdString(name);
    return names;
}
