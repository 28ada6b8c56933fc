/*
 * Puts a failed opening into words and reads a descriptor to its end under a size limit. The texts
 * are meant to follow a file's name in a message, so each begins with a verb, those for failed
 * reading included.
 */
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
        // The wording depends on st_mode, so whoever sets NotRegular has to fill it in first;
        // without a type the general text is given.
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

std::optional<QByteArray> readAtMost(int fd, qint64 limit, QString* problem)
{
    QByteArray bytes;
    // One byte more than allowed tells a larger file, however its size was given.
    char buffer[65536];
    // With limit 10, a 10-byte file passes this test once more and the next read gives 0, its end;
    // 11 bytes leave the loop and are refused.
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
