#pragma once

// The folder chooser goes through this interface so tests can answer it without a person.

#include <QString>

class QWidget;

namespace corvanta {

class FolderChooser
{
public:
    virtual ~FolderChooser() = default;

    // Shows the chooser modal to `owner` with `title`, folders only, nothing pre-selected.
    // Gives the chosen folder's path, or empty text when the user cancelled.
    virtual QString BrowseForFolder(QWidget* owner, const QString& title) = 0;
};

class QtFolderChooser final : public FolderChooser
{
public:
    QString BrowseForFolder(QWidget* owner, const QString& title) override;
};

} // namespace corvanta
