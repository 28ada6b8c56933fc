#include "folderchooser.h"

#include <QFileDialog>

namespace corvanta {

QString QtFolderChooser::browseForFolder(QWidget* owner, const QString& title,
                                         const QString& current)
{
    return QFileDialog::getExistingDirectory(owner, title, current, QFileDialog::ShowDirsOnly);
}

} // namespace corvanta
