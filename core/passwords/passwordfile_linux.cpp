#include "ownfile.h"
#include "passwordfile.h"
#include "passwordsource.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::core {

namespace {

// Far more than any list of passwords: a larger file is no such list.
constexpr qint64 kLargestFile = qint64(1) << 20;

QString refused(const QString& path, const QString& why)
{
    return QStringLiteral("The password file %1 %2").arg(path, why);
}

} // namespace

PasswordFile readPasswordFile(const QString& path)
{
    PasswordFile file;
    // Not following a link: its target would be looked at in place of the file named. Not
    // waiting on a named pipe either.
    const OwnFile own = openOwnFile(path);
    const struct stat& st = own.status;
    switch (own.problem) {
    case OwnFile::Problem::None:
        break;
    case OwnFile::Problem::Link:
        file.refusal = refused(path, QStringLiteral("is a symbolic link; name the file itself"));
        return file;
    case OwnFile::Problem::NotRegular:
        file.refusal = refused(path, QStringLiteral("is not a regular file"));
        return file;
    case OwnFile::Problem::OtherOwner:
        file.refusal = refused(path, QStringLiteral("belongs to another user (uid %1); only a file "
                                                    "of your own is used")
                                         .arg(st.st_uid));
        return file;
    case OwnFile::Problem::Missing:
    case OwnFile::Problem::CannotOpen:
        file.refusal = refused(path, QStringLiteral("cannot be read: %1")
                                         .arg(QString::fromLocal8Bit(std::strerror(own.error))));
        return file;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        file.refusal = refused(
            path, QStringLiteral("can be read or changed by others (mode %1); make it "
                                 "yours alone with: chmod 600 %2")
                      .arg(QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'), path));
        return file;
    }
    if (st.st_size > kLargestFile) {
        file.refusal = refused(path, QStringLiteral("is larger than 1 MiB: no list of passwords"));
        return file;
    }
    QByteArray bytes(qsizetype(st.st_size), '\0');
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(own.fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && !file.passwords.contains(line))
            file.passwords.append(line);
    }
    explicit_bzero(bytes.data(), size_t(bytes.size()));
    return file;
}

} // namespace corvanta::core
