#include "extractiondestination.h"

#include "archivenames.h"
#include "exchangefiles.h"
#include "runtimeerror.h"

#include <QDir>

namespace corvanta {

QString extractionDestination(const QString& archivePath, ExtractionMode mode)
{
    switch (mode) {
    case ExtractionMode::None:
        return {};
    case ExtractionMode::NewSubfolder: {
        // The whole ending goes: "photos.tar.gz" and "film.part1.rar" give "photos" and "film".
        const qsizetype nameStart =
            archivePath.lastIndexOf(QLatin1Char(exchange::pathSeparator())) + 1;
        const QByteArray name = archivePath.mid(nameStart).toUtf8();
        if (const auto stem =
                exchange::destinationFolderName(std::string_view(name.data(), name.size())))
            return archivePath.left(nameStart) +
                   QString::fromUtf8(stem->data(), qsizetype(stem->size()));
        const qsizetype dot = archivePath.lastIndexOf(u'.');
        if (dot < 0)
            throw RuntimeError(
                QStringLiteral("Invalid procedure call or argument: \"%1\" has no extension")
                    .arg(archivePath));
        return archivePath.left(dot);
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
        return {};
    case ExtractionMode::NewSubfolder: {
        // The whole ending goes, as in the text form; the name's other bytes stay as they are.
        const qsizetype nameStart = archivePath.lastIndexOf(exchange::pathSeparator()) + 1;
        const QByteArray name = archivePath.mid(nameStart);
        if (const auto stem =
                exchange::destinationFolderName(std::string_view(name.data(), name.size())))
            return archivePath.left(nameStart) + QByteArray(stem->data(), qsizetype(stem->size()));
        const qsizetype dot = archivePath.lastIndexOf('.');
        if (dot < 0)
            extractionDestination(text, mode); // throws with the same text
        return archivePath.left(dot);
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

// Makes the last component only, so the parent must exist. mkdir also returns false for a folder
// that is already there, so that case throws as well.
void createFolder(const QString& folder)
{
    if (folder.isEmpty() || !QDir().mkdir(folder))
        throw RuntimeError(
            QStringLiteral("Path/File access error: cannot create the folder \"%1\"").arg(folder));
}

} // namespace corvanta
