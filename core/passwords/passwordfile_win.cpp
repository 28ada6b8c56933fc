#include "passwordfile.h"

#include <QFile>

namespace corvanta::core {

// Windows keeps a user's files private by the profile's access list; the file is read as it is.
PasswordFile readPasswordFile(const QString& path)
{
    PasswordFile file;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        file.refusal =
            QStringLiteral("The password file %1 cannot be read: %2").arg(path, in.errorString());
        return file;
    }
    for (QByteArray line : in.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && !file.passwords.contains(line))
            file.passwords.append(line);
    }
    return file;
}

} // namespace corvanta::core
