#include "ownfile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace corvanta::core {

namespace {

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString OwnFile::why() const
{
    switch (problem) {
    case Problem::None:
        return {};
    case Problem::Missing:
        return QStringLiteral("does not exist");
    case Problem::Link:
        return QStringLiteral("is a symbolic link");
    case Problem::NotRegular:
        return S_ISDIR(status.st_mode)    ? QStringLiteral("is a folder, not a file")
               : S_ISFIFO(status.st_mode) ? QStringLiteral("is a named pipe, not a file")
                                          : QStringLiteral("is not a regular file");
    case Problem::OtherOwner:
        return QStringLiteral("belongs to another user (uid %1)").arg(status.st_uid);
    case Problem::CannotOpen:
        return QStringLiteral("cannot be opened: %1").arg(errorText(error));
    }
    return {};
}

OwnFile openOwnFile(const QString& path, int flags)
{
    OwnFile file;
    file.fd = base::FileDescriptor(::open(QFile::encodeName(path).constData(),
                                          flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.fd) {
        file.error = errno;
        file.problem = file.error == ENOENT  ? OwnFile::Problem::Missing
                       : file.error == ELOOP ? OwnFile::Problem::Link
                                             : OwnFile::Problem::CannotOpen;
        // A folder opened for writing says EISDIR: the same as any folder in its place.
        if (file.error == EISDIR) {
            file.problem = OwnFile::Problem::NotRegular;
            file.status.st_mode = S_IFDIR;
        }
        return file;
    }
    if (::fstat(file.fd.get(), &file.status) != 0) {
        file.error = errno;
        file.problem = OwnFile::Problem::CannotOpen;
    } else if (!S_ISREG(file.status.st_mode)) {
        file.problem = OwnFile::Problem::NotRegular;
    } else if (file.status.st_uid != ::geteuid()) {
        file.problem = OwnFile::Problem::OtherOwner;
    } else {
        // Read as any file from now on: only the opening was not to wait.
        ::fcntl(file.fd.get(), F_SETFL, ::fcntl(file.fd.get(), F_GETFL) & ~O_NONBLOCK);
        return file;
    }
    file.fd.reset();
    return file;
}

std::optional<QByteArray> readAtMost(int fd, qint64 limit, QString* problem)
{
    QByteArray bytes;
    // One byte more than allowed tells a larger file, however its size was given.
    char buffer[65536];
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *problem = QStringLiteral("cannot be read: %1").arg(errorText(errno));
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
    }
    *problem = QStringLiteral("holds more than %1 bytes").arg(limit);
    return std::nullopt;
}

} // namespace corvanta::core
