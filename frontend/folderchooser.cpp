#include "folderchooser.h"

#include <QFileDialog>

namespace corvanta {

QString QtFolderChooser::BrowseForFolder(QWidget* owner, const QString& title)
{
    return QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
}

} // namespace corvanta
