#include "filedescriptor.h"
#include "temporaryfolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::core {

namespace {

// Why a folder with this status is not ours alone; empty when it is.
QString notPrivate(const QString& folder, const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("the temporary folder %1 is a symbolic link; it is not used")
            .arg(folder);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("the temporary folder %1 is not a folder; it is not used")
            .arg(folder);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("the temporary folder %1 belongs to another user (uid %2); it is "
                              "not used")
            .arg(folder, QString::number(st.st_uid));
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("the temporary folder %1 has permissions %2 instead of 0700; it is "
                              "not used")
            .arg(folder, QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return {};
}

// Creates folder (0700) when missing, then checks it without following a link: a folder of
// this user that nobody else may enter. Returns the refusal, empty when it is fine.
QString preparePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // The mode of mkdir is narrowed by the umask only, never widened.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create the temporary folder %1: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("the temporary folder %1 cannot be used: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (QString refusal = notPrivate(folder, st); !refusal.isEmpty())
        return refusal;
    // Checked again on the folder itself: it may have been swapped since.
    const base::FileDescriptor opened(
        ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened || ::fstat(opened.get(), &st) != 0)
        return QStringLiteral("the temporary folder %1 cannot be used: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    return notPrivate(folder, st);
}

} // namespace

TemporaryFolder resolveTemporaryFolder()
{
    // An empty TEMP counts as unset: it would put the exchange files at the root.
    const QString temp = qEnvironmentVariable("TEMP");
    if (!temp.isEmpty()) {
        struct stat st
        {
        };
        // A folder that does not exist is the caller's to report.
        if (::stat(QFile::encodeName(temp).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return {temp, {}};
        if (st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
            return {temp, {}};
        // Shared (like /tmp) or someone else's: our own corner of it.
        const QString folder = QDir(temp).filePath(
            QStringLiteral("corvanta-archive-watch-%1").arg(QString::number(::geteuid())));
        return {folder, preparePrivateFolder(folder)};
    }

    QString cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cacheHome.isEmpty())
        cacheHome = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = cacheHome + QStringLiteral("/corvanta-archive-watch");
    QDir().mkpath(cacheHome);
    return {folder, preparePrivateFolder(folder)};
}

} // namespace corvanta::core
