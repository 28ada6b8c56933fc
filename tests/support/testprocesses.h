#pragma once

// The helper programs as running processes, found through /proc.

#include "exchangefiles.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <string_view>

namespace corvanta::test {

// The processes running the helper program whose working folder is folder: helpers run
// from where they are built or installed, with the temporary folder they serve as their
// working folder. Found also once the program's file is gone.
inline QStringList processesOf(const QString& folder, std::string_view program)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString wanted = canonicalFolder.isEmpty() ? QDir::cleanPath(folder) : canonicalFolder;
    const QString programName = name(program);
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        target.remove(QStringLiteral(" (deleted)"));
        if (QFileInfo(target).fileName() != programName)
            continue;
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)) == wanted)
            found.append(pid);
    }
    return found;
}

inline QStringList watchersOf(const QString& folder)
{
    return processesOf(folder, exchange::watcherExecutableName());
}

// Whether the watcher serving folder has set up its watches: one for the stop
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

// Whether the process is stopped (SIGSTOP): how a test holds an extraction at a known point.
inline bool isStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // The state follows the name in parentheses, which may itself hold spaces.
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    return end >= 0 && text.mid(end + 2, 1) == "T";
}

} // namespace corvanta::test
