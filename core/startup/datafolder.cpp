#include "datafolder.h"

#include <QDir>
#include <QFileInfo>

namespace corvanta::core {

QString dataFolder(const QString& applicationFolder)
{
    // Relative to the executable, so a copy installed under any prefix (or unpacked from a
    // package into a staging folder) finds its own data and never another copy's.
    const QString installed =
        QDir::cleanPath(applicationFolder + u'/' + QStringLiteral(CORVANTA_DATA_FROM_BIN));
    return QFileInfo(installed).isDir() ? installed : applicationFolder;
}

} // namespace corvanta::core
