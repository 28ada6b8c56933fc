#include "samplesfolder.h"

#include "datafolder.h"
#include "runtimeerror.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace corvanta::frontend {

namespace {

const QString kSamples = QStringLiteral("Samples");

// Copies the folders and ordinary files below `from` into the empty folder `to`.
void copyTree(const QString& from, const QString& to)
{
    const QDir source(from);
    QDirIterator entries(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry = entries.nextFileInfo();
        const QString target = to + u'/' + source.relativeFilePath(entry.filePath());
        if (entry.isSymLink()) {
            continue; // a link could point anywhere; the samples are plain files
        } else if (entry.isDir()) {
            if (!QDir().mkpath(target))
                throw core::RuntimeError(
                    QStringLiteral("Cannot create the folder \"%1\"").arg(target));
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            if (!file.copy(target))
                throw core::RuntimeError(QStringLiteral("Cannot copy \"%1\" to \"%2\": %3")
                                             .arg(entry.filePath(), target, file.errorString()));
            // Installed files may be read-only; the user's copy is the user's.
            QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
        }
    }
}

} // namespace

QString userSamplesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/corvanta-archive-watch/") + kSamples;
}

QString samplesFolder(const QString& applicationFolder)
{
    const QString data = core::dataFolder(applicationFolder);
    const QString shipped = data + u'/' + kSamples;
    if (QDir::cleanPath(data) == QDir::cleanPath(applicationFolder))
        return shipped;

    const QString own = userSamplesFolder();
    // Once made, the copy is the user's: what was extracted or deleted there stays so.
    if (QFileInfo::exists(own) || !QFileInfo(shipped).isDir())
        return own;

    const QString parent = QFileInfo(own).absolutePath();
    if (!QDir().mkpath(parent))
        throw core::RuntimeError(QStringLiteral("Cannot create the folder \"%1\"").arg(parent));
    // Built beside under a hidden name and renamed in whole: a failed copy leaves no half
    // folder, and a watcher never sees archives while they are still being written.
    QTemporaryDir building(parent + QStringLiteral("/.Samples-XXXXXX"));
    if (!building.isValid())
        throw core::RuntimeError(QStringLiteral("Cannot create a folder in \"%1\": %2")
                                     .arg(parent, building.errorString()));
    copyTree(shipped, building.path());
    if (!QDir().rename(building.path(), own)) {
        // Another running copy may have made it in the meantime.
        if (QFileInfo(own).isDir())
            return own;
        throw core::RuntimeError(
            QStringLiteral("Cannot rename \"%1\" to \"%2\"").arg(building.path(), own));
    }
    building.setAutoRemove(false);
    return own;
}

} // namespace corvanta::frontend
