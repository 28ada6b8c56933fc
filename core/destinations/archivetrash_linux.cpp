/*
 * Reads a file's identity with lstat and makes the home trash folder under the user's data
 * location.
 */
#include "archivetrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/stat.h>

namespace corvanta::core {

std::optional<FileIdentity> fileIdentity(const QByteArray& path)
{
    struct stat st
    {
    };
    // lstat describes a link itself, so even a link to a regular file fails S_ISREG and has no
    // identity.
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
    return FileIdentity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

} // namespace corvanta::core

namespace corvanta::core {

void prepareHomeTrash()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        return;
    const QString trash = dataHome + QStringLiteral("/Trash");
    // A trash that already exists keeps its permissions.
    if (QFileInfo::exists(trash) || !QDir().mkpath(trash))
        return;
    QFile::setPermissions(trash, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace corvanta::core
