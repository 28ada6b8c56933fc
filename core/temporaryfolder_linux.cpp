#include "temporaryfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvanta {

QString resolveTemporaryFolder()
{
    // An empty TEMP counts as unset: it would put the exchange files at the root.
    const QString temp = qEnvironmentVariable("TEMP");
    if (!temp.isEmpty())
        return temp;

    QString cacheHome = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cacheHome.isEmpty())
        cacheHome = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = cacheHome + QStringLiteral("/corvanta-archive-watch");

    // /tmp is shared by every user; this folder is ours alone, so nobody else can plant a
    // helper program or an exchange file in it.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(cacheHome);
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return folder;
}

} // namespace corvanta
