#include "specialfolders.h"

#include "exchangefiles.h"
#include "runtimeerror.h"

#include <QDir>
#include <QStandardPaths>

namespace corvanta::core {

QString specialFolderPath(int folderId)
{
    if (folderId != kDesktopFolderId)
        return {};
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

QString desktopFolder()
{
    const QString path = specialFolderPath(kDesktopFolderId);
    if (path.isEmpty())
        throw RuntimeError(QStringLiteral("The desktop folder could not be found"));
    return path + QChar::fromLatin1(exchange::pathSeparator());
}

} // namespace corvanta::core
