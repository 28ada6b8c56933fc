#pragma once

// Where an archive is extracted to, by the extraction mode.

#include <QByteArray>
#include <QString>

namespace corvanta {

enum class ExtractionMode
{
    None,         // neither option selected: no destination
    NewSubfolder, // the archive path without its whole ending (else cut before its last ".")
    InFolder,     // the archive's folder, cut before the last separator
};

// The destination for archivePath. An archive directly in the root goes to the root.
// Throws RuntimeError when the path has no "." (new subfolder) or no separator (in folder).
QString extractionDestination(const QString& archivePath, ExtractionMode mode);
// The same for a path as bytes, which need not be UTF-8 ("." and the separator are ASCII).
QByteArray extractionDestination(const QByteArray& archivePath, ExtractionMode mode);

// Creates folder (one level: its parent must exist). Throws RuntimeError on failure.
void createFolder(const QString& folder);

} // namespace corvanta
