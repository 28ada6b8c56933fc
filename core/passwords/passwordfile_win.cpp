#include "passwordfile.h"

#include <QFile>
#include <QFileInfo>
#include <windows.h>

namespace corvanta::core {

namespace {

// Far more than any list of passwords: a larger file is no such list.
constexpr qint64 kLargestFile = qint64(1) << 20;

QString refused(const QString& path, const QString& why)
{
    return QStringLiteral("The password file %1 %2").arg(path, why);
}

} // namespace

// Windows keeps a user's files private by the profile's access list; links are refused as on
// Linux, since their target would be read in place of the file named.
PasswordFile readPasswordFile(const QString& path)
{
    PasswordFile file;
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction()) {
        file.refusal = refused(path, QStringLiteral("is a symbolic link; name the file itself"));
        return file;
    }
    if (info.exists() && !info.isFile()) {
        file.refusal = refused(path, QStringLiteral("is not a regular file"));
        return file;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        file.refusal = refused(path, QStringLiteral("cannot be read: %1").arg(in.errorString()));
        return file;
    }
    if (in.size() > kLargestFile) {
        file.refusal = refused(path, QStringLiteral("is larger than 1 MiB: no list of passwords"));
        return file;
    }
    QByteArray bytes = in.readAll();
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && !file.passwords.contains(line))
            file.passwords.append(line);
    }
    ::SecureZeroMemory(bytes.data(), size_t(bytes.size()));
    return file;
}

} // namespace corvanta::core
