#include "extractiondestination.h"

#include "archivenames.h"
#include "exchangefiles.h"
#include "runtimeerror.h"

#include <QDir>
#include <QFileInfo>

namespace corvanta::core {

namespace {

// The new subfolder's name for the file name: the name without its whole ending ("photos.tar.gz"
// gives "photos"), else without its last ending. One that would name the folder the archive lies
// in or its parent (".zip" leaves nothing, "..zip" a ".") is the whole name instead, each "."
// made "_" (".zip" gives "_zip", ".tar.gz" "_tar_gz"): never the watched folder itself.
QByteArray subfolderName(const QByteArray& fileName)
{
    QByteArray stem;
    if (const auto parsed =
            base::destinationFolderName(std::string_view(fileName.data(), fileName.size())))
        stem = QByteArray(parsed->data(), qsizetype(parsed->size()));
    else
        stem = fileName.left(fileName.lastIndexOf('.'));
    if (stem.count('.') < stem.size())
        return stem;
    QByteArray whole = fileName;
    return whole.replace('.', '_');
}

} // namespace

QString extractionDestination(const QString& archivePath, ExtractionMode mode)
{
    switch (mode) {
    case ExtractionMode::None:
    case ExtractionMode::IntoOtherFolder: // needs the folder: extractionDestinationInto
        return {};
    case ExtractionMode::NewSubfolder: {
        // The whole ending goes: "photos.tar.gz" and "film.part1.rar" give "photos" and "film".
        const qsizetype nameStart =
            archivePath.lastIndexOf(QLatin1Char(exchange::pathSeparator())) + 1;
        if (archivePath.indexOf(u'.', nameStart) < 0)
            throw RuntimeError(
                QStringLiteral("Invalid procedure call or argument: \"%1\" has no extension")
                    .arg(archivePath));
        return archivePath.left(nameStart) +
               QString::fromUtf8(subfolderName(archivePath.mid(nameStart).toUtf8()));
    }
    case ExtractionMode::InFolder: {
        const QChar separator = QLatin1Char(exchange::pathSeparator());
        const qsizetype cut = archivePath.lastIndexOf(separator);
        if (cut < 0)
            throw RuntimeError(
                QStringLiteral("Invalid procedure call or argument: \"%1\" names no folder")
                    .arg(archivePath));
        // Cutting "/a.zip" before its separator would leave nothing: the root it lies in.
        return cut == 0 ? QString(separator) : archivePath.left(cut);
    }
    }
    return {};
}

QByteArray extractionDestination(const QByteArray& archivePath, ExtractionMode mode)
{
    // Cut where the text form is cut: undecodable bytes are never "." or a separator.
    const QString text = QString::fromUtf8(archivePath);
    switch (mode) {
    case ExtractionMode::None:
    case ExtractionMode::IntoOtherFolder:
        return {};
    case ExtractionMode::NewSubfolder: {
        // The whole ending goes, as in the text form; the name's other bytes stay as they are.
        const qsizetype nameStart = archivePath.lastIndexOf(exchange::pathSeparator()) + 1;
        if (archivePath.indexOf('.', nameStart) < 0)
            extractionDestination(text, mode); // throws with the same text
        return archivePath.left(nameStart) + subfolderName(archivePath.mid(nameStart));
    }
    case ExtractionMode::InFolder: {
        const char separator = exchange::pathSeparator();
        const qsizetype cut = archivePath.lastIndexOf(separator);
        if (cut < 0)
            extractionDestination(text, mode);
        return cut == 0 ? QByteArray(1, separator) : archivePath.left(cut);
    }
    }
    return {};
}

QByteArray extractionDestinationInto(const QByteArray& archivePath, const QByteArray& otherFolder)
{
    const QByteArray beside = extractionDestination(archivePath, ExtractionMode::NewSubfolder);
    const QByteArray name = beside.mid(beside.lastIndexOf(exchange::pathSeparator()) + 1);
    QByteArray folder = otherFolder;
    while (folder.size() > 1 && folder.endsWith(exchange::pathSeparator()))
        folder.chop(1);
    if (folder.endsWith(exchange::pathSeparator()))
        return folder + name;
    return folder + exchange::pathSeparator() + name;
}

QString otherFolderRefusal(const QString& otherFolder, const QString& watchedFolder)
{
    if (otherFolder.isEmpty() || watchedFolder.isEmpty())
        return {};
    // Through links as the watcher sees them: a link to the watched tree is inside it too.
    const auto resolved = [](const QString& folder) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        return QDir::cleanPath(canonical.isEmpty() ? QFileInfo(folder).absoluteFilePath()
                                                   : canonical);
    };
    const QString other = resolved(otherFolder);
    const QString watched = resolved(watchedFolder);
    const QString watchedPrefix = watched.endsWith(u'/') ? watched : watched + u'/';
    if (other != watched && !other.startsWith(watchedPrefix))
        return {};
    return QStringLiteral("The folder \"%1\" lies inside the watched folder \"%2\": what is "
                          "extracted there would be extracted again. Please select another "
                          "folder.")
        .arg(otherFolder, watchedFolder);
}

QString otherFolderUnusable(const QString& otherFolder)
{
    const QFileInfo info(otherFolder);
    if (otherFolder.isEmpty())
        return QStringLiteral("no folder to extract into was chosen");
    if (!info.exists())
        return QStringLiteral("the folder to extract into, %1, does not exist").arg(otherFolder);
    if (!info.isDir())
        return QStringLiteral("%1, chosen to extract into, is not a folder").arg(otherFolder);
    // New subfolders are made in it: writing and searching it are both needed.
    if (!info.isWritable() || !info.isExecutable())
        return QStringLiteral("the folder to extract into, %1, cannot be written").arg(otherFolder);
    return {};
}

QString otherFolderProblem(const QString& otherFolder)
{
    const QString unusable = otherFolderUnusable(otherFolder);
    return unusable.isEmpty() ? unusable : unusable + QStringLiteral("; nothing was extracted");
}

void createFolder(const QString& folder)
{
    if (folder.isEmpty() || !QDir().mkdir(folder))
        throw RuntimeError(
            QStringLiteral("Path/File access error: cannot create the folder \"%1\"").arg(folder));
}

} // namespace corvanta::core
