/*
 * Finds an existing folder to start from and shows Qt's folder dialog.
 */
#include "folderchooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace corvanta::frontend {

QString chooserStartingFolder(const QString& shown)
{
    if (QDir::isAbsolutePath(shown)) {
        // Climbs to the nearest existing folder: if only "/data" exists, "/data/in/new" yields
        // "/data". A root is its own parent, which ends the climb.
        for (QString folder = QDir::cleanPath(shown);;) {
            if (QFileInfo(folder).isDir())
                return folder;
            const QString parent = QFileInfo(folder).path();
            if (parent == folder)
                break;
            folder = parent;
        }
    }
    return QDir::homePath();
}

QString QtFolderChooser::browseForFolder(QWidget* owner, const QString& title,
                                         const QString& current)
{
    // Cancelling gives an empty string.
    return QFileDialog::getExistingDirectory(owner, title, current, QFileDialog::ShowDirsOnly);
}

} // namespace corvanta::frontend
