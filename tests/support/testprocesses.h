#pragma once

// The helper programs as running processes, found through /proc.

#include "exchangefiles.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <string_view>

namespace corvanta::test {

// The processes running the program deployed into folder, also once the file is gone.
inline QStringList processesOf(const QString& folder, std::string_view program)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString path =
        QDir(canonicalFolder.isEmpty() ? folder : canonicalFolder).filePath(name(program));
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (target == path || target == path + QStringLiteral(" (deleted)"))
            found.append(pid);
    }
    return found;
}

inline QStringList watchersOf(const QString& folder)
{
    return processesOf(folder, exchange::watcherExecutableName());
}

// Whether the watcher deployed into folder has set up its watches: one for the stop
// marker's folder, then the monitored folders.
inline bool watcherReady(const QString& folder)
{
    for (const QString& pid : processesOf(folder, exchange::watcherExecutableName())) {
        int watches = 0;
        const QDir fdinfo(QStringLiteral("/proc/%1/fdinfo").arg(pid));
        for (const QString& fd : fdinfo.entryList(QDir::Files))
            watches += int(readAll(fdinfo.filePath(fd)).count("inotify wd:"));
        return watches >= 2;
    }
    return false;
}

} // namespace corvanta::test
