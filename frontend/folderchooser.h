#pragma once

// The folder chooser goes through this interface so tests can answer it without a person.

#include <QString>

class QWidget;

namespace corvanta::frontend {

class FolderChooser
{
public:
    virtual ~FolderChooser() = default;

    // Shows the chooser modal to `owner` with `title`, folders only, opened at `current`
    // (see chooserStartingFolder). Gives the chosen folder's path, or empty text when the
    // user cancelled.
    virtual QString browseForFolder(QWidget* owner, const QString& title,
                                    const QString& current) = 0;
};

// Where the chooser opens for the folder shown: that folder, else its nearest existing parent,
// else the home folder (never the working folder, which a relative or empty text would name).
QString chooserStartingFolder(const QString& shown);

class QtFolderChooser final : public FolderChooser
{
public:
    QString browseForFolder(QWidget* owner, const QString& title, const QString& current) override;
};

} // namespace corvanta::frontend
