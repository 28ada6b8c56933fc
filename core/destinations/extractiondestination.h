#pragma once

// Where an archive is extracted to, by the extraction mode.

#include <QByteArray>
#include <QString>

namespace corvanta::core {

enum class ExtractionMode
{
    None,         // neither option selected: no destination
    NewSubfolder, // the archive path without its whole ending (else cut before its last ".")
    InFolder,     // the archive's folder, cut before the last separator
    // a new subfolder named as for NewSubfolder, inside another folder chosen apart
    IntoOtherFolder,
};

// The destination for archivePath. An archive directly in the root goes to the root.
// Throws RuntimeError when the path has no "." (new subfolder) or no separator (in folder).
QString extractionDestination(const QString& archivePath, ExtractionMode mode);
// The same for a path as bytes, which need not be UTF-8 ("." and the separator are ASCII).
QByteArray extractionDestination(const QByteArray& archivePath, ExtractionMode mode);

// The destination in another folder: the archive's new-subfolder name inside otherFolder.
// Throws RuntimeError as for NewSubfolder.
QByteArray extractionDestinationInto(const QByteArray& archivePath, const QByteArray& otherFolder);

// Why otherFolder cannot take what is extracted from archives arriving in watchedFolder: it
// lies inside the watched tree (what lands there would be extracted again). Links are
// resolved first. Empty when it can, and for an empty otherFolder.
QString otherFolderRefusal(const QString& otherFolder, const QString& watchedFolder);

// Why otherFolder cannot be extracted into now: missing, not a folder or not writable. Names
// the folder; empty when it can.
QString otherFolderUnusable(const QString& otherFolder);
// The same as an archive's reason: "...; nothing was extracted".
QString otherFolderProblem(const QString& otherFolder);

// Creates folder (one level: its parent must exist). Throws RuntimeError on failure.
void createFolder(const QString& folder);

} // namespace corvanta::core
